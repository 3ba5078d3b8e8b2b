#include "logger.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMutexLocker>
#include <QUrl>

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
QString stamped(const QString &message)
{
    return QTime::currentTime().toString("hh:mm:ss:zzz") + " ---- " + message;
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
        QFile file(QUrl(url).toLocalFile());
        written = file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)
            && file.write(buffer) == buffer.size() && file.flush();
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
