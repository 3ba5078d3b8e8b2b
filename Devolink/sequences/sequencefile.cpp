#include "sequencefile.h"

#include <QFile>
#include <QSaveFile>
#include <QTextCodec>
#include <QUrl>

namespace sequencefile {

std::optional<Content> read(const QString &path)
{
    QFile file(path);
    // Binary mode: the CR before each LF is removed below, on every platform alike.
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray content = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;

    QTextCodec *const utf8 = QTextCodec::codecForMib(106);
    Content result;
    int start = 0;
    int number = 0;
    while (start < content.size()) {
        ++number;
        int end = content.indexOf('\n', start);
        const bool ended = end >= 0;
        if (!ended)
            end = content.size();
        int length = end - start;
        if (ended && length > 0 && content.at(end - 1) == '\r')
            --length;
        if (length > 0) {
            QTextCodec::ConverterState state;
            result.lines << utf8->toUnicode(content.constData() + start, length, &state);
            if (state.invalidChars > 0 || state.remainingChars > 0)
                result.undecodable << number;
        }
        start = end + 1;
    }
    return result;
}

bool write(const QString &path, const QStringList &lines, QString *error)
{
    if (path.isEmpty())
        return false;
    QSaveFile file(path);
    const auto failed = [&file, error] {
        if (error)
            *error = file.errorString();
        return false;
    };
    if (!file.open(QIODevice::WriteOnly))
        return failed();
    QByteArray content;
    for (const QString &line : lines) {
        content += line.toUtf8();
        content += "\r\n";
    }
    // The explicit flush matters: a write error during commit's own flush (disk full) would
    // otherwise still replace the old file with the truncated new one. An uncommitted QSaveFile
    // discards its staging file.
    if (file.write(content) != content.size() || !file.flush() || !file.commit())
        return failed();
    return true;
}

QString localPath(const QString &url)
{
    return QUrl(url).toLocalFile();
}

} // namespace sequencefile
