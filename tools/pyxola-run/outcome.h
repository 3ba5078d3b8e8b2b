#pragma once

#include <QString>

// Exit codes of pyxola-run; scripts rely on them, so their values never change.
enum ExitCode {
    Done = 0,
    UsageError = 2, // bad arguments, missing or unreadable file, unknown sequence
    NoDevice = 3, // no usable port, or the port cannot be opened
    DeviceError = 4, // the device reported an error
    DeviceUnusable = 5, // broken or outdated firmware, OEM device
    TimedOut = 6, // --timeout passed, or the device stopped answering
    Unplugged = 7, // the device went away after it was connected
    Interrupted = 130, // Ctrl-C; the device's run was stopped first
};

// How a step ended: Done, or an exit code with the message for standard error.
struct Outcome {
    int code = Done;
    QString message;

    bool ok() const { return code == Done; }
    static Outcome fail(int code, const QString &message) { return { code, message }; }
};
