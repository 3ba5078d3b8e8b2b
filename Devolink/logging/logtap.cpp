/*
 * Keeps a stack of unowned tap pointers per thread, the newest being current.
 */
#include "logtap.h"

#include <algorithm>
#include <vector>

namespace {
thread_local std::vector<LogTap *> threadTaps;
} // namespace

void LogTap::install(LogTap *tap)
{
    threadTaps.push_back(tap);
}

// Must run on the installing thread; elsewhere the pointer stays listed.
void LogTap::remove(LogTap *tap)
{
    // Owners may go in any order.
    threadTaps.erase(std::remove(threadTaps.begin(), threadTaps.end(), tap), threadTaps.end());
}

LogTap *LogTap::current()
{
    return threadTaps.empty() ? nullptr : threadTaps.back();
}
