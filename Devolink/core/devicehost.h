#pragma once

#include "core/pumpdevice.h"

#include <QDeadlineTimer>
#include <QMetaObject>
#include <QThread>

#include <future>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

// A PumpDevice on a thread of its own, for callers that are not on a device's thread (a server,
// a script binding, several devices side by side). The device is made and destroyed on that
// thread; call() hands it work and waits for the result.
class DeviceHost {
public:
    DeviceHost();
    // Destroys the device on its thread (closing its port), then ends the thread.
    ~DeviceHost();
    DeviceHost(const DeviceHost &) = delete;
    DeviceHost &operator=(const DeviceHost &) = delete;

    // For connecting to its signals (they arrive queued on the receiver's thread); never call
    // its members from another thread: go through call().
    PumpDevice *device() const { return pump; }
    QThread *thread() const { return worker.get(); }

    // Runs f(device) on the device's thread and returns its result, or none when the deadline
    // passes first: f then still runs, later, and its result is dropped. A void f gives true.
    // Called on the device's thread, f runs at once.
    template<typename F> auto call(F f, QDeadlineTimer deadline = QDeadlineTimer::Forever)
    {
        using R = std::invoke_result_t<F, PumpDevice &>;
        using Value = std::conditional_t<std::is_void_v<R>, bool, R>;
        // From the device's own thread (a slot of a receiver living there): at once, or the wait
        // below would never end.
        if (QThread::currentThread() == worker.get()) {
            if constexpr (std::is_void_v<R>) {
                f(*pump);
                return std::optional<Value>(true);
            } else {
                return std::optional<Value>(f(*pump));
            }
        }
        auto promise = std::make_shared<std::promise<Value>>();
        std::future<Value> result = promise->get_future();
        PumpDevice *target = pump;
        QMetaObject::invokeMethod(
            pump,
            [target, promise, f = std::move(f)]() mutable {
                if constexpr (std::is_void_v<R>) {
                    f(*target);
                    promise->set_value(true);
                } else {
                    promise->set_value(f(*target));
                }
            },
            Qt::QueuedConnection);
        std::optional<Value> value;
        if (deadline.isForever()) {
            result.wait();
        } else if (result.wait_for(std::chrono::milliseconds(qMax<qint64>(0, deadline.remainingTime())))
            != std::future_status::ready) {
            return value;
        }
        value = result.get();
        return value;
    }

private:
    std::unique_ptr<QThread> worker;
    PumpDevice *pump = nullptr;
};
