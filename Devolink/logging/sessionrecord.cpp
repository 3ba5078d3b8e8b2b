#include "sessionrecord.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QThread>
#include <QUrl>

#include <algorithm>

namespace {
// Pruning lists the folder, so it is done at start and then after this much more writing.
constexpr qint64 pruneEveryBytes = 8LL * 1024 * 1024;
} // namespace

SessionRecord::SessionRecord(const QString &folder, const QString &program, FailureReport onFailure)
    : folder(folder),
      path(QDir(folder).filePath(
          fileName(program, QDateTime::currentDateTime(), QCoreApplication::applicationPid()))),
      onFailure(std::move(onFailure))
{
    writer.reset(QThread::create([this] { writerLoop(); }));
    writer->start(QThread::LowPriority);
}

SessionRecord::~SessionRecord()
{
    close();
}

QString SessionRecord::fileName(const QString &program, const QDateTime &start, qint64 pid)
{
    return program + start.toString(QStringLiteral("-yyyyMMdd-hhmmss-")) + QString::number(pid)
        + QStringLiteral(".txt");
}

bool SessionRecord::isRecordName(const QString &name)
{
    static const QRegularExpression pattern(
        QStringLiteral("^[A-Za-z][A-Za-z0-9_-]*-\\d{8}-\\d{6}-\\d+\\.txt$"));
    return pattern.match(name).hasMatch();
}

void SessionRecord::prune(const QString &folder, const QDateTime &now, const QString &inUse)
{
    QFileInfoList records;
    for (const QFileInfo &info : QDir(folder).entryInfoList(QDir::Files, QDir::Time | QDir::Reversed)) {
        if (isRecordName(info.fileName()))
            records << info;
    }
    const QDateTime oldest = now.addDays(-keptDays);
    qint64 total = 0;
    QFileInfoList kept;
    for (const QFileInfo &info : records) {
        if (info.fileName() != inUse && info.lastModified() < oldest)
            QFile::remove(info.filePath());
        else {
            kept << info;
            total += info.size();
        }
    }
    // Oldest first, as listed.
    for (const QFileInfo &info : kept) {
        if (total <= keptBytes)
            break;
        if (info.fileName() != inUse && QFile::remove(info.filePath()))
            total -= info.size();
    }
}

void SessionRecord::append(const char *prefix, int prefixSize, const QByteArray &text)
{
    const qint64 size = prefixSize + text.size() + 1;
    QMutexLocker lock(&mutex);
    if (closed) {
        // After the writer has stopped (the process is ending): straight to the file. A failure
        // is not reported, since reporting logs and the caller holds the logger.
        QByteArray line;
        line.reserve(int(size));
        line.append(prefix, prefixSize).append(text).append('\n');
        appended += size;
        write(line);
        handled += size;
        return;
    }
    const bool wasEmpty = pending.isEmpty();
    pending.append(prefix, prefixSize).append(text).append('\n');
    appended += size;
    // The writer sleeps until a first line arrives and then gathers for a while by itself.
    if (wasEmpty)
        wake.wakeOne();
}

void SessionRecord::flush()
{
    QMutexLocker lock(&mutex);
    if (closed)
        return;
    const qint64 target = appended;
    flushWanted = true;
    wake.wakeOne();
    while (handled < target)
        done.wait(&mutex);
}

void SessionRecord::close()
{
    {
        QMutexLocker lock(&mutex);
        if (closed)
            return;
        stopping = true;
        wake.wakeOne();
    }
    writer->wait();
    QByteArray rest;
    {
        QMutexLocker lock(&mutex);
        // Nothing is left unless the writer was gone already (a process ending on some systems
        // stops every other thread first).
        rest.swap(pending);
        closed = true;
        if (!rest.isEmpty())
            write(rest);
        handled += rest.size();
        done.wakeAll();
    }
}

void SessionRecord::writerLoop()
{
    prune(folder, QDateTime::currentDateTime(), QFileInfo(path).fileName());
    QMutexLocker lock(&mutex);
    for (;;) {
        while (pending.isEmpty() && !stopping && !flushWanted)
            wake.wait(&mutex);
        if (!stopping && !flushWanted)
            wake.wait(&mutex, flushIntervalMs);
        flushWanted = false;
        const bool last = stopping;
        QByteArray bytes;
        bytes.swap(pending);
        lock.unlock();
        bool ok = true;
        if (!bytes.isEmpty())
            ok = write(bytes);
        if (sincePrune >= pruneEveryBytes) {
            sincePrune = 0;
            prune(folder, QDateTime::currentDateTime(), QFileInfo(path).fileName());
        }
        report(ok);
        lock.relock();
        handled += bytes.size();
        done.wakeAll();
        if (last && pending.isEmpty())
            return;
    }
}

bool SessionRecord::write(const QByteArray &bytes)
{
    if (!QDir().mkpath(folder))
        return false;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text | QIODevice::Unbuffered))
        return false;
    const qint64 before = file.size();
    if (file.write(bytes) == bytes.size() && file.flush()) {
        sincePrune += bytes.size();
        return true;
    }
    // A line cut in half would run into the next write's first line.
    file.resize(before);
    return false;
}

void SessionRecord::report(bool ok)
{
    if (ok) {
        failing = false;
        return;
    }
    if (failing)
        return;
    failing = true;
    if (onFailure)
        onFailure(QUrl::fromLocalFile(path).toString());
}
