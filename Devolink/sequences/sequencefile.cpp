#include "sequencefile.h"

#include <QFile>
#include <QSaveFile>
#include <QUrl>

namespace sequencefile {

std::optional<QStringList> read(const QString &path)
{
    QFile file(path);
    // Binary mode: the CR before each LF is removed below, on every platform alike.
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray content = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;

    QStringList lines;
    int start = 0;
    while (start < content.size()) {
        int end = content.indexOf('\n', start);
        const bool ended = end >= 0;
        if (!ended)
            end = content.size();
        int length = end - start;
        if (ended && length > 0 && content.at(end - 1) == '\r')
            --length;
        if (length > 0)
            lines << QString::fromUtf8(content.constData() + start, length);
        start = end + 1;
    }
    return lines;
}

bool write(const QString &path, const QStringList &lines)
{
    if (path.isEmpty())
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray content;
    for (const QString &line : lines) {
        content += line.toUtf8();
        content += "\r\n";
    }
    // The explicit flush matters: a write error during commit's own flush (disk full) would
    // otherwise still replace the old file with the truncated new one. An uncommitted QSaveFile
    // discards its staging file.
    if (file.write(content) != content.size() || !file.flush())
        return false;
    return file.commit();
}

QString localPath(const QString &url)
{
    return QUrl(url).toLocalFile();
}

} // namespace sequencefile
