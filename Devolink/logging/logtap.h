#pragma once

#include <QString>

// Lets the owner of a thread see the lines logged on it: a device on its own thread gets its own
// console beside the process-wide one.
class LogTap {
public:
    virtual ~LogTap() = default;
    // The line as stamped for the log, and whether it is shown on the console.
    virtual void line(const QString &stamped, bool display) = 0;

    // The tap of the calling thread (none by default); returns the one it replaces.
    static LogTap *install(LogTap *tap);
    static LogTap *current();
};
