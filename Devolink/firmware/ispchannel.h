#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

class QSerialPort;

// The update's line to the serial bootloader, on the port's own thread. It stays bound to the
// port the update started on, and it never blocks: a reply is gathered as it arrives and ends
// at its own line end (bootloader replies carry no device frame), or at its time-out.
class IspChannel : public QObject {
    Q_OBJECT

public:
    explicit IspChannel(QSerialPort *port, QObject *parent = nullptr);

    // Writes the line and a carriage return. With a reply expected, replied() follows with the
    // reply, or with an empty array when none came within timeoutMs or the port closed.
    void exchange(const QString &data, int timeoutMs, const QString &sendLog, bool expectReply);
    // replied() with what comes within timeoutMs, up to its first line end, nothing written.
    void listen(int timeoutMs);
    // From now on bytes that come while no reply is awaited are kept and lead the next reply,
    // instead of being cleared away before the next line.
    void holdStrays() { holdingStrays = true; }
    // False when the bound port is closed, gone or refuses the speed.
    bool setBaudRate(qint32 rate);

    // Whether a reply to the line is complete: one line after the line's own echo, if any.
    static bool isComplete(const QByteArray &reply, const QByteArray &line);

signals:
    void replied(QByteArray reply);
    // The bound port closed or went away; sent before the reply it cuts short.
    void lost();

private:
    void collect();
    void finish();

    QPointer<QSerialPort> port;
    QTimer deadline;
    QByteArray line;
    QByteArray reply;
    QString sendLog;
    QByteArray strays;
    bool waiting = false;
    bool holdingStrays = false;
};
