#include "sequencefile.h"

#include <QFile>
#include <QSaveFile>
#include <QTextCodec>
#include <QUrl>

namespace sequencefile {

namespace {
// One line without its line end. Bytes that are not UTF-8, a sequence cut off at the line's end
// included, each show as U+FFFD; a byte-order mark alone leaves nothing.
void addLine(const QByteArray &bytes, int number, Content &content)
{
    static QTextCodec *const utf8 = QTextCodec::codecForMib(106);
    QTextCodec::ConverterState state;
    QString text = utf8->toUnicode(bytes.constData(), bytes.size(), &state);
    if (state.remainingChars > 0)
        text += QString(state.remainingChars, QChar::ReplacementCharacter);
    if (state.invalidChars > 0 || state.remainingChars > 0)
        content.undecodable << number;
    if (!text.isEmpty())
        content.lines << text;
}
} // namespace

std::optional<Content> read(const QString &path)
{
    QFile file(path);
    // Binary mode: the CR before each LF is removed below, on every platform alike.
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    Content content = read(file);
    // Nothing of the file could be read at all: that is no partial import.
    if (content.failedAtLine == 1)
        return std::nullopt;
    return content;
}

Content read(QIODevice &device)
{
    Content result;
    QByteArray pending; // the start of a line whose end has not been read yet
    int number = 0;
    char chunk[65536];
    for (;;) {
        const qint64 n = device.read(chunk, sizeof chunk);
        if (n < 0) {
            // What was read of the failing line may be cut anywhere: it is not imported.
            result.failedAtLine = number + 1;
            return result;
        }
        if (n == 0)
            break;
        pending.append(chunk, int(n));
        int start = 0;
        int end;
        while ((end = pending.indexOf('\n', start)) >= 0) {
            const int length = end - start - (end > start && pending.at(end - 1) == '\r' ? 1 : 0);
            addLine(pending.mid(start, length), ++number, result);
            start = end + 1;
        }
        pending.remove(0, start);
    }
    if (!pending.isEmpty())
        addLine(pending, ++number, result);
    return result;
}

QStringList problems(const QString &shownPath, const Content &content)
{
    QStringList shown;
    if (!content.undecodable.isEmpty()) {
        QStringList numbers;
        for (const int number : content.undecodable)
            numbers << QString::number(number);
        shown << "Sequence file " + shownPath + " is not UTF-8 text on line(s) " + numbers.join(", ")
                + "; the characters that could not be read are shown as " + QChar(QChar::ReplacementCharacter)
                + ".";
    }
    if (content.failedAtLine > 0) {
        shown << "Reading sequence file " + shownPath + " failed at line "
                + QString::number(content.failedAtLine) + "; only the "
                + QString::number(content.lines.size()) + " sequence(s) before it were imported.";
    }
    return shown;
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
        // The reader drops one byte-order mark at the start of each line, so a line that begins
        // with U+FEFF gets one more to come back whole.
        if (line.startsWith(QChar(QChar::ByteOrderMark)))
            content += "\xEF\xBB\xBF";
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
