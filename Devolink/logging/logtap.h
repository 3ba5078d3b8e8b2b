#pragma once

#include <QString>

// Lets the owner of a thread see the lines logged on it: a device on its own thread gets its own
// console beside the process-wide one.
class LogTap {
public:
    virtual ~LogTap() = default;
    // The line as stamped for the log, and whether it is shown on the console.
    virtual void line(const QString &stamped, bool display) = 0;

    // Taps of the calling thread: the one installed last that is still there gets the lines.
    static void install(LogTap *tap);
    static void remove(LogTap *tap);
    static LogTap *current();
};
