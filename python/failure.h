#pragma once

#include <QString>

#include <stdexcept>

// What went wrong, as the device layer of the module tells it; the bindings turn each kind into
// its Python exception.
enum class FailureKind {
    Device, // the device reported an error (its status text)
    NotInitialized, // refused because the device is not homed
    NotConnected,
    PortInUse,
    Unplugged,
    Timeout,
    FirmwareUnusable, // broken, outdated or OEM firmware
    StopNotConfirmed,
    BadArgument, // caught before anything was sent
    File, // a file that cannot be read or written
};

struct Failure : std::runtime_error {
    Failure(FailureKind kind, const QString &message) : std::runtime_error(message.toStdString()), kind(kind)
    {
    }
    FailureKind kind;
};

[[noreturn]] inline void fail(FailureKind kind, const QString &message)
{
    throw Failure(kind, message);
}
