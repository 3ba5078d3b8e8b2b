/*
 * Writes whole lines to standard output or standard error under one shared mutex, so lines from
 * different threads do not mix, and flushes each at once.
 */
#include "console.h"

#include <cstdio>
#include <mutex>

namespace {
std::mutex lock;
}

void say(const QString &line)
{
    const QByteArray text = line.toUtf8();
    std::lock_guard<std::mutex> guard(lock);
    std::fprintf(stdout, "%s\n", text.constData());
    std::fflush(stdout);
}

void warn(const QString &line)
{
    const QByteArray text = line.toUtf8();
    std::lock_guard<std::mutex> guard(lock);
    std::fprintf(stderr, "%s\n", text.constData());
    std::fflush(stderr);
}
