#pragma once

#include "connection/fsm.h"

#include <QElapsedTimer>
#include <QMetaObject>
#include <QObject>
#include <QSerialPort>
#include <QString>

class PYXController;
class QTimer;

// The monitor's tick. The device is polled at the standard one; tests scale it down.
struct MonitorTimings {
    int pollMs = 500;

    // What the next monitor takes: the standard tick unless replaced.
    static MonitorTimings current();
    static void setCurrent(const MonitorTimings &timings);
};

// Watches the connection twice a second: detection while disconnected, status polling while
// connected, and the reaction to port errors. Not a thread: it runs on the interface's thread.
class ConnectionThread : public QObject, public FSM {
    Q_OBJECT

public:
    enum ConnectionState { Connected = 1, Disconnected = 2 };

    explicit ConnectionThread(
        PYXController *controller, const MonitorTimings &timings = MonitorTimings::current());
    ~ConnectionThread() override;

    void toggleConnection();
    void disconnectDevice();
    void connectPortErrors();
    void disconnectPortErrors();
    QTimer *getTimer() const { return timer; }
    bool isDeviceReady() const { return deviceReady; }
    void setController(PYXController *value) { controller = value; }

signals:
    void connected(QString portName, QString deviceType);
    void connectedBF(QString portName);
    void connectedOF(QString portName, QString version, QString target, QString deviceType);
    void connectedOEM(QString portName, QString deviceType);
    void disconnected(bool enable);
    void updateFirmwareFailed();
    void busy();
    void available();
    void availableError(QString error);
    void busyError(QString error);
    // After every status poll that found the device busy, once the poll's exchange is over.
    void busyPolled();

private slots:
    void checkConnection();
    void handlePortError(QSerialPort::SerialPortError error);
    void finishPortLoss();

private:
    void pollStatus();
    void reportDetected(const QString &portName);
    void losePort();

    PYXController *controller;
    QTimer *timer;
    bool deviceReady = false;
    bool deviceError = false;
    QMetaObject::Connection portErrors;
    // A lost port is closed from the event loop, never from inside the port's own notification.
    bool portLossPending = false;
    // Bounds how often a burst of read errors re-reads the port listing.
    QElapsedTimer lastListingCheck;
};
