#pragma once

#include <QIODevice>
#include <QString>
#include <QStringList>

#include <optional>

// Sequence files: UTF-8 without byte-order mark, one "name" U+241C "command" line per sequence.
// Lines are written with CR LF everywhere, so a file saved on Linux is byte-identical to one
// saved on Windows; LF and CR LF both read back.
namespace sequencefile {

// The U+241C separator between a sequence's name and its command.
constexpr char16_t separator = u'\u241C';

// A sequence line is a few hundred bytes and a file of 100 000 of them a few MiB: anything far
// beyond is no sequence file, and is refused before it is held in memory.
constexpr int maxLineBytes = 1 << 20;
constexpr qint64 maxFileBytes = qint64(64) << 20;

// File line numbers (from 1): the first ones, and how many there are in all.
struct LineNumbers {
    static constexpr int kept = 100;
    QList<int> first;
    int count = 0;
    void add(int number)
    {
        if (first.size() < kept)
            first << number;
        ++count;
    }
};

struct Content {
    QStringList lines; // the non-empty lines, in order
    QList<int> undecodable; // file line numbers (from 1) with bytes that are not UTF-8
    LineNumbers notText; // lines with NUL or other control bytes: not imported
    LineNumbers tooLong; // lines above maxLineBytes: not imported
    bool tooLarge = false; // above maxFileBytes: nothing was read
    int failedAtLine = 0; // the line (from 1) at which reading failed; 0 when read to the end
};

// No value when the file cannot be opened. Bytes that are not UTF-8 become U+FFFD, so the rest
// of such a line is still imported; a read failure keeps the lines read before it. Each byte is
// looked at once, however long its line.
std::optional<Content> read(const QString &path);
// The same from an open device, read to its end.
Content read(QIODevice &device);

// The console lines that tell the user what of a read file was not imported as it stands.
QStringList problems(const QString &shownPath, const Content &content);

// Replaces the file with the given lines. The old file stays untouched unless the whole new
// content was written, so a failed export never destroys sequences saved earlier.
// A failure's reason goes to error when given.
bool write(const QString &path, const QStringList &lines, QString *error = nullptr);

// The local path of a file URL as the file dialog gives it; empty when the URL is no local file.
QString localPath(const QString &url);

} // namespace sequencefile
