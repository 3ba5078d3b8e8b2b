#pragma once

#include <QByteArray>
#include <QString>

namespace pyxsim {

// The master side of a pseudo-terminal whose slave a client opens like a serial port.
class Pty {
public:
    Pty() = default;
    Pty(const Pty &) = delete;
    Pty &operator=(const Pty &) = delete;
    ~Pty();

    bool open(QString *error);
    void close();
    bool isOpen() const { return master >= 0; }
    int masterFd() const { return master; }
    QString slavePath() const { return path; }

    // The speed the client configured on its side (the slave's settings, read through the
    // master); 0 when unknown.
    int baudRate() const;
    QByteArray readAll();
    // Bytes written, or -1; may be fewer than given when the client does not read.
    qint64 write(const QByteArray &bytes);
    // Bytes written that the client has not read yet.
    int unread() const;

private:
    int master = -1;
    // Held open so that a client closing its side does not hang the line up for us.
    int slaveKeeper = -1;
    QString path;
};

} // namespace pyxsim
