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

struct Content {
    QStringList lines; // the non-empty lines, in order
    QList<int> undecodable; // file line numbers (from 1) with bytes that are not UTF-8
    int failedAtLine = 0; // the line (from 1) at which reading failed; 0 when read to the end
};

// No value when the file cannot be opened. Bytes that are not UTF-8 become U+FFFD, so the rest
// of such a line is still imported; a read failure keeps the lines read before it.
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
