#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

class QTimer;
class PYXController;

// What the server knows of its device, as of the last status poll.
struct DeviceSnapshot {
    bool connected = false;
    bool pump = false; // a Pyxola: plunger and valve; otherwise a valve module
    QString typeName, serialNumber, portName, firmware;
    bool busy = false;
    bool paused = false;
    bool answering = true; // false while the device leaves its polls unanswered
    int errorCode = 0; // of the last status poll
    QString errorText; // the device's text for it
    QString lastDeviceError; // the last error the device reported since connection
    int valvePosition = 0; // 0: not initialised
    int portCount = 0;
    int plungerSteps = 0; // at `resolution`
    int resolution = 0; // 0: 3000 steps a stroke, 1: 24000
    int syringeVolume = 0; // microlitres, as the device keeps it
    int speed = 0; // u
    double reductionRatio = 1;
    unsigned connection = 0; // counts the connections made
    unsigned long long polls = 0; // status polls answered since the start
    unsigned stops = 0; // stops asked for since the start
    unsigned long long version = 0; // grows with every change

    int fullStroke() const { return resolution == 0 ? 3000 : 24000; }
    double fillLevel() const
    {
        return fullStroke() ? double(plungerSteps) * syringeVolume / fullStroke() : 0;
    }
    QString state() const;
};

// How the device took one command.
struct DeviceReply {
    enum Outcome { Accepted, Rejected, Silent, NoConnection };
    Outcome outcome = NoConnection;
    QString text; // the device's own text of its answer
    unsigned long long polls = 0; // status polls answered before this answer
};

// The server's only way to its device: one object on the thread that runs the Qt event loop,
// which owns the connection, polls the device and takes it back after an unplug. Every public
// member but the constructor may be called from any thread; the device's own work is done on
// its thread, each call waiting for it with a bound.
class DeviceAdapter : public QObject {
    Q_OBJECT

public:
    // portName: the port (its name or system location); empty: the one usable port there is.
    explicit DeviceAdapter(const QString &portName, QObject *parent = nullptr);
    ~DeviceAdapter() override;

    // On the device's thread, before anything else: finds and connects the device, waiting for
    // it to appear. False, with `error`, for a device that cannot be driven or an ambiguous port.
    bool connectFirst(QString *error);

    DeviceSnapshot snapshot() const;
    // Waits at most `wait` for a snapshot newer than `seen`; the current one either way.
    DeviceSnapshot waitChange(unsigned long long seen, std::chrono::milliseconds wait) const;

    // A command line as the device takes it ("/_ZR"); long: the device answers slowly (settings).
    DeviceReply send(const QString &command, bool slowAnswer = false);
    DeviceReply pause();
    DeviceReply resume();
    // Stops what the device runs and waits until it reports ready; false when it did not.
    bool stop();
    // Stores the syringe volume in the device and reads it back.
    DeviceReply setSyringeVolume(int microlitres);

private:
    template<typename F> auto onDeviceThread(F f, std::chrono::milliseconds bound);
    DeviceReply exchange(const QString &command, int timeout, const QString &log);
    bool tryConnect(const class PortInfo &port, QString *error);
    void poll();
    void refreshPositions(bool moving);
    void lose(const QString &why);
    void lookForDevice();
    template<typename F> void change(F f);

    QString wantedPort;
    QString wantedSerial;
    std::unique_ptr<PYXController> pyx;
    QTimer *timer;
    bool wasBusy = false;
    mutable std::mutex lock;
    mutable std::condition_variable changed;
    DeviceSnapshot current;
};
