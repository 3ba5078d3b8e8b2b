#pragma once

#include "protocol/timeout.h"

#include <QByteArray>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QString>

#include <memory>

class ConnectionThread;
class CustomThread;
class IspChannel;
class PYXController;

// A firmware update of one connection: it starts the worker, links it to the exchange and the
// bootloader channel while it runs, and takes them apart when it has ended. Putting the
// connection back together afterwards is its owner's.
class FirmwareUpdate : public QObject {
    Q_OBJECT

public:
    explicit FirmwareUpdate(PYXController &connection);
    // Abandons a running worker and waits for it.
    ~FirmwareUpdate() override;

    // Starts writing the image that the file URL names; false, with a display line, without a
    // connected device or while an update runs. The monitor's polling stops meanwhile.
    bool start(const QString &url, ConnectionThread &monitor);
    bool isRunning() const { return worker != nullptr; }
    // Whether a running update has reported its end.
    bool hasEnded() const;
    QString result() const;
    bool succeeded() const;

    // A bootloader reply for the worker.
    void launchThread(QByteArray data);
    // A port error: the worker stops after its current line.
    void updateFirmwareFailed();
    // After the end: removes the links and disposes of the worker (its run may still be
    // returning; it is deleted from the event loop).
    void release();

signals:
    // Forwarded from the worker, on its thread.
    void send(
        QString data, Timeout timeout, QString sendLog, bool logAnswer = true, bool expectSignal = false);
    void updateProgress(double progress, int firmwareSize);
    void firmwareUpdatedSignal();

private:
    void portClosed();

    PYXController &connection;
    std::unique_ptr<CustomThread> worker;
    std::unique_ptr<IspChannel> channel;
    QString firmwareUrl;
    // The links that exist only while an update runs.
    QList<QMetaObject::Connection> links;
};
