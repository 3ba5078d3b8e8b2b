#include "logger.h"

#include "logging/logtap.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMutexLocker>
#include <QSaveFile>
#include <QUrl>

#include <algorithm>

namespace {
// Created when the library loads, before any controller exists, and never destroyed.
[[maybe_unused]] Logger *const theLogger = Logger::instance();
} // namespace

Logger *Logger::instance()
{
    static Logger *const logger = new Logger;
    return logger;
}

namespace {
// Milliseconds since local midnight. Asking the system for the local time zone costs several
// microseconds, far more than the rest of a line, so its offset is asked once a second.
// Called only under the logger's lock.
qint64 localMsecsOfDay()
{
    static qint64 offsetSecond = -1;
    static qint64 offsetMs = 0;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (now / 1000 != offsetSecond) {
        offsetSecond = now / 1000;
        offsetMs = qint64(QDateTime::fromMSecsSinceEpoch(now).offsetFromUtc()) * 1000;
    }
    constexpr qint64 day = 24 * 3600 * 1000;
    return ((now + offsetMs) % day + day) % day;
}

// "hh:mm:ss:zzz ---- message", written digit by digit rather than through a format string.
QString stamped(const QString &message)
{
    const qint64 ms = localMsecsOfDay();
    const int fields[] = { int(ms / 3600000), int(ms / 60000 % 60), int(ms / 1000 % 60) };
    const QLatin1String arrow(" ---- ");
    QString line(12 + arrow.size() + message.size(), Qt::Uninitialized);
    QChar *out = line.data();
    for (const int field : fields) {
        *out++ = QLatin1Char(char('0' + field / 10));
        *out++ = QLatin1Char(char('0' + field % 10));
        *out++ = QLatin1Char(':');
    }
    const int milli = int(ms % 1000);
    *out++ = QLatin1Char(char('0' + milli / 100));
    *out++ = QLatin1Char(char('0' + milli / 10 % 10));
    *out++ = QLatin1Char(char('0' + milli % 10));
    for (const char c : arrow)
        *out++ = QLatin1Char(c);
    std::copy(message.cbegin(), message.cend(), out);
    return line;
}

// The whole buffer or nothing: a partial append is cut off again, so that the retry does not
// write its start twice.
bool appendAll(QFile &file, const QByteArray &bytes)
{
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text | QIODevice::Unbuffered))
        return false;
    const qint64 before = file.size();
    if (file.write(bytes) == bytes.size() && file.flush())
        return true;
    file.resize(before);
    return false;
}
} // namespace

void Logger::log(QString message, bool display)
{
    QString failure;
    QString line;
    {
        QMutexLocker lock(&mutex);
        if (!display && message == lastMessage)
            return;
        if (lines >= rollOverAt) {
            const QString failedUrl = rollOver();
            if (!failedUrl.isNull()) {
                failure = stamped("Error while saving log to: " + failedUrl
                    + " (the lines are kept and written with the next roll-over)");
                buffer += failure.toUtf8();
                buffer += '\n';
                ++lines;
            }
        }
        lastMessage = message;
        line = stamped(message);
        buffer += line.toUtf8();
        buffer += '\n';
        ++lines;
    }
    // Signals go out after the lock is released, so a receiver may log in turn.
    if (LogTap *tap = LogTap::current())
        tap->line(line, display);
    if (!failure.isNull())
        emit log_received(failure);
    if (display)
        emit log_received(line);
}

QString Logger::rollOver()
{
    const QString name = QDateTime::currentDateTime().toString("'log'-yyyyMMdd-hhmm'.txt'");
    QFile file(QDir::current().filePath(name));
    if (appendAll(file, buffer)) {
        buffer.clear();
        lines = 0;
        rollOverAt = linesPerFile;
        rollOverFailing = false;
        return QString();
    }
    rollOverAt = lines + linesPerFile;
    if (rollOverFailing)
        return QString();
    rollOverFailing = true;
    return QUrl::fromLocalFile(file.fileName()).toString();
}

void Logger::saveFileTo(QString url)
{
    bool written;
    {
        QMutexLocker lock(&mutex);
        // Written beside the chosen file and put in its place only when whole, so a save that
        // fails leaves an earlier file as it was. The explicit flush: commit alone takes a short
        // write of the buffered bytes for success.
        QSaveFile file(QUrl(url).toLocalFile());
        written = file.open(QIODevice::WriteOnly | QIODevice::Text) && file.write(buffer) == buffer.size()
            && file.flush() && file.commit();
    }
    if (!written)
        emit log_received("Error while saving log to: " + url);
}

QByteArray Logger::contents() const
{
    QMutexLocker lock(&mutex);
    return buffer;
}

int Logger::lineCount() const
{
    QMutexLocker lock(&mutex);
    return lines;
}
