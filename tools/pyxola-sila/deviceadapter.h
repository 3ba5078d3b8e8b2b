#pragma once

#include <QString>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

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

class DeviceHost;
class PumpDevice;
struct Reply;

// The server's only way to its device (the device core's PumpDevice, on a thread of its own):
// connecting and taking the device back after an unplug, its commands, and a snapshot of its
// state that a poll of its own keeps fresh, quickly while something moves. Every public member
// may be called from any thread; the device's own work is done on its thread, each call waiting
// for it with a bound.
class DeviceAdapter {
public:
    // portName: the port (its name or system location); empty: the one usable port there is.
    explicit DeviceAdapter(const QString &portName);
    ~DeviceAdapter();
    DeviceAdapter(const DeviceAdapter &) = delete;
    DeviceAdapter &operator=(const DeviceAdapter &) = delete;

    // Finds and connects the device, waiting for it to appear. False, with `error`, for a
    // device that cannot be driven or an ambiguous choice of port.
    bool connectFirst(QString *error);

    DeviceSnapshot snapshot() const;
    // Waits at most `wait` for a snapshot newer than `seen`; the current one either way.
    DeviceSnapshot waitChange(unsigned long long seen, std::chrono::milliseconds wait) const;

    // Movements: each returns once the device has taken (or refused) the command.
    DeviceReply movePlunger(int steps, int u); // to an absolute position at speed u
    DeviceReply turnValve(int port, int mode); // 1 shortest way, 2 clockwise, 3 counter-clockwise
    DeviceReply initialise();
    DeviceReply pause();
    DeviceReply resume();
    // Stops what the device runs and waits until it reports ready; false when it did not.
    bool stop();
    // Stores the syringe volume in the device and reads it back.
    DeviceReply setSyringeVolume(int microlitres);

private:
    class Worker;
    template<typename F> auto onDeviceThread(F f, std::chrono::milliseconds bound);
    DeviceReply command(const std::function<Reply(PumpDevice &)> &send);

    std::unique_ptr<DeviceHost> host;
    Worker *worker = nullptr; // lives on the device's thread
    mutable std::mutex lock;
    mutable std::condition_variable changed;
    DeviceSnapshot current;
};
