#include "logtap.h"

namespace {
thread_local LogTap *threadTap = nullptr;
} // namespace

LogTap *LogTap::install(LogTap *tap)
{
    LogTap *previous = threadTap;
    threadTap = tap;
    return previous;
}

LogTap *LogTap::current()
{
    return threadTap;
}
