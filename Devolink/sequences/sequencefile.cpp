#include "sequencefile.h"

#include <QFile>
#include <QSaveFile>
#include <QTextCodec>
#include <QUrl>

#include <cstring>

namespace sequencefile {

namespace {
// Text may hold tabs (and a CR not before an LF); other control bytes, NUL above all, mean the
// file is no text file, or a damaged one.
bool isText(const QByteArray &bytes)
{
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && u != '\t' && u != '\r') || u == 0x7F)
            return false;
    }
    return true;
}

// One line without its line end. Bytes that are not UTF-8, a sequence cut off at the line's end
// included, each show as U+FFFD; a byte-order mark alone leaves nothing.
void addLine(const QByteArray &bytes, int number, Content &content)
{
    if (bytes.isEmpty())
        return;
    if (!isText(bytes)) {
        content.notText.add(number);
        return;
    }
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

QString numbered(const QList<int> &first, int count)
{
    QStringList numbers;
    for (const int number : first)
        numbers << QString::number(number);
    QString text = numbers.join(QStringLiteral(", "));
    if (count > first.size())
        text += QStringLiteral(" and %1 more").arg(count - first.size());
    return text;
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
    if (!device.isSequential() && device.size() > maxFileBytes) {
        result.tooLarge = true;
        return result;
    }
    QByteArray pending; // the start of a line whose end has not been read yet
    bool overlong = false; // the current line is past the limit: its bytes are dropped
    int number = 0;
    qint64 total = 0;
    const auto endLine = [&] {
        ++number;
        if (pending.endsWith('\r'))
            pending.chop(1);
        if (overlong || pending.size() > maxLineBytes)
            result.tooLong.add(number);
        else
            addLine(pending, number, result);
        pending.clear();
        overlong = false;
    };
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
        total += n;
        if (total > maxFileBytes) {
            // A pipe or device says its size only by running on.
            result = Content();
            result.tooLarge = true;
            return result;
        }
        const char *at = chunk;
        const char *const end = chunk + n;
        while (at < end) {
            const auto *lineEnd = static_cast<const char *>(memchr(at, '\n', size_t(end - at)));
            const char *const stop = lineEnd ? lineEnd : end;
            if (!overlong) {
                // One byte more than the limit may be the CR of a CR LF.
                if (pending.size() + (stop - at) > maxLineBytes + 1) {
                    overlong = true;
                    pending.clear();
                } else {
                    pending.append(at, int(stop - at));
                }
            }
            if (!lineEnd)
                break;
            endLine();
            at = lineEnd + 1;
        }
    }
    if (overlong || !pending.isEmpty())
        endLine();
    return result;
}

QStringList problems(const QString &shownPath, const Content &content)
{
    QStringList shown;
    if (content.tooLarge) {
        shown << "Sequence file " + shownPath + " is larger than " + QString::number(maxFileBytes >> 20)
                + " MiB, so it is no sequence file; nothing of it was imported.";
        return shown;
    }
    if (content.notText.count > 0) {
        shown << "Sequence file " + shownPath + " holds bytes that are not text (NUL or other control "
                + "bytes) on line(s) " + numbered(content.notText.first, content.notText.count)
                + "; those lines were not imported.";
    }
    if (content.tooLong.count > 0) {
        shown << "Sequence file " + shownPath + " has line(s) longer than "
                + QString::number(maxLineBytes >> 20) + " MiB: "
                + numbered(content.tooLong.first, content.tooLong.count) + "; those lines were not imported.";
    }
    if (!content.undecodable.isEmpty()) {
        shown << "Sequence file " + shownPath + " is not UTF-8 text on line(s) "
                + numbered(content.undecodable.mid(0, LineNumbers::kept), content.undecodable.size())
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
