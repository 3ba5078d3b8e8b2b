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

void Logger::log(QString message, bool display)
{
    QString line;
    QString failedUrl;
    {
        QMutexLocker lock(&mutex);
        if (!display && message == lastMessage)
            return;
        if (lines >= linesPerFile) {
            const QString name = QDateTime::currentDateTime().toString("'log'-yyyyMMdd-hhmm'.txt'");
            const QString url = QUrl::fromLocalFile(QDir::currentPath() + '/' + name).toString();
            if (!writeBufferTo(url))
                failedUrl = url;
            buffer.clear();
            lines = 0;
        }
        lastMessage = message;
        line = QTime::currentTime().toString("hh:mm:ss:zzz") + " ---- " + message;
        buffer += line.toUtf8();
        buffer += '\n';
        ++lines;
    }
    // Signals go out after the lock is released, so a receiver may log in turn.
    if (!failedUrl.isEmpty())
        emit log_received("Error while saving log to: " + failedUrl);
    if (display)
        emit log_received(line);
}

void Logger::saveFileTo(QString url)
{
    bool written;
    {
        QMutexLocker lock(&mutex);
        written = writeBufferTo(url);
    }
    if (!written)
        emit log_received("Error while saving log to: " + url);
}

bool Logger::writeBufferTo(const QString &url)
{
    QFile file(QUrl(url).toLocalFile());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        return false;
    file.write(buffer);
    return true;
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
