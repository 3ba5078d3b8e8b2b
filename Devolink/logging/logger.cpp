#include "logger.h"

#include "logging/logtap.h"
#include "sessionrecord.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMutexLocker>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>

#include <algorithm>
#include <cstdlib>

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
// The local time of a line: milliseconds since midnight and the date as "yyyy-MM-dd ".
struct LocalNow {
    qint64 msOfDay;
    const char *date;
};
constexpr int dateSize = 11;

// Asking the system for the local time zone costs several microseconds, far more than the rest
// of a line, so its offset and the date are asked once a second. Called only under the
// logger's lock.
LocalNow localNow()
{
    static qint64 offsetSecond = -1;
    static qint64 offsetMs = 0;
    static char date[dateSize + 1] = {};
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (now / 1000 != offsetSecond) {
        offsetSecond = now / 1000;
        const QDateTime local = QDateTime::fromMSecsSinceEpoch(now);
        offsetMs = qint64(local.offsetFromUtc()) * 1000;
        const QByteArray text = local.date().toString(QStringLiteral("yyyy-MM-dd ")).toLatin1();
        std::copy_n(text.constData(), std::min(int(text.size()), dateSize), date);
    }
    constexpr qint64 day = 24 * 3600 * 1000;
    return { ((now + offsetMs) % day + day) % day, date };
}

// "hh:mm:ss:zzz ---- message", written digit by digit rather than through a format string.
QString stamped(const QString &message, qint64 ms)
{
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
        const LocalNow now = localNow();
        if (lines >= rollOverAt) {
            const QString failedUrl = rollOver();
            if (!failedUrl.isNull()) {
                failure = stamped("Error while saving log to: " + failedUrl
                        + " (the lines are kept and written with the next roll-over)",
                    now.msOfDay);
                keep(failure.toUtf8(), now.date);
            }
        }
        lastMessage = message;
        line = stamped(message, now.msOfDay);
        keep(line.toUtf8(), now.date);
    }
    // Signals go out after the lock is released, so a receiver may log in turn.
    if (LogTap *tap = LogTap::current())
        tap->line(line, display);
    if (!failure.isNull())
        emit log_received(failure);
    if (display)
        emit log_received(line);
}

void Logger::keep(const QByteArray &line, const char *date)
{
    buffer += line;
    buffer += '\n';
    ++lines;
    if (record)
        record->append(date, dateSize, line);
}

QString Logger::rollOver()
{
    const QString name = QDateTime::currentDateTime().toString("'log'-yyyyMMdd-hhmm'.txt'");
    QFile file((rollOverFolder.isEmpty() ? QDir::current() : QDir(rollOverFolder)).filePath(name));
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

void Logger::setRollOverFolder(const QString &folder)
{
    QMutexLocker lock(&mutex);
    rollOverFolder = folder;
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

void Logger::startRecord(const QString &folder, const QString &program)
{
    QMutexLocker lock(&mutex);
    if (record)
        return;
    // The report runs on the record's writer, which holds no lock then.
    record = new SessionRecord(folder, program, [this](const QString &url) {
        log(QStringLiteral("Error while writing the run record to: ") + url, true);
    });
    // Lines from before the record started are of the same few moments, so of today.
    const char *date = localNow().date;
    for (const QByteArray &line : buffer.split('\n')) {
        if (!line.isEmpty())
            record->append(date, dateSize, line);
    }
    static bool exitHooked = false;
    if (!exitHooked) {
        exitHooked = true;
        std::atexit([] { Logger::instance()->stopRecord(); });
    }
}

void Logger::stopRecord()
{
    SessionRecord *current;
    {
        QMutexLocker lock(&mutex);
        current = record;
    }
    // Not under the lock: the writer may be reporting a failure, which logs.
    if (current)
        current->close();
}

void Logger::flushRecord()
{
    SessionRecord *current;
    {
        QMutexLocker lock(&mutex);
        current = record;
    }
    if (current)
        current->flush();
}

QString Logger::recordFile() const
{
    QMutexLocker lock(&mutex);
    return record ? record->filePath() : QString();
}

QString Logger::recordFolder()
{
    // The command-line tools go by names of their own; their records belong with the program's.
    const QString organization = QCoreApplication::organizationName();
    const QString application = QCoreApplication::applicationName();
    const bool ours = organization == QLatin1String("Orvik") && application == QLatin1String("PyxolaQuick");
    if (!ours) {
        QCoreApplication::setOrganizationName(QStringLiteral("Orvik"));
        QCoreApplication::setApplicationName(QStringLiteral("PyxolaQuick"));
    }
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (!ours) {
        QCoreApplication::setOrganizationName(organization);
        QCoreApplication::setApplicationName(application);
    }
    return QDir(folder).filePath(QStringLiteral("logs"));
}
