// Sequence files from Python: the same reader and writer as the window's import and export.
#include "bindings.h"
#include "failure.h"

#include "sequences/sequencefile.h"

#include <pybind11/stl.h>

#include <QFileInfo>

namespace {

QString lineList(const QList<int> &numbers)
{
    QStringList texts;
    for (const int number : numbers)
        texts << QString::number(number);
    return (numbers.size() == 1 ? QStringLiteral("line ") : QStringLiteral("lines ")) + texts.join(", ");
}

// Reads the file with the interpreter lock released, turns each way of failing into its own
// exception, and only then builds the dict, so a partly read file yields no result.
py::dict readSequences(const std::string &pathText)
{
    const QString path = toQString(pathText);
    std::optional<sequencefile::Content> content;
    {
        py::gil_scoped_release release;
        if (QFileInfo(path).isFile())
            content = sequencefile::read(path);
    }
    // A folder counts as missing too, and so does a file that went away since the first look.
    if (!QFileInfo(path).isFile()) {
        // The tuple becomes the constructor's arguments, so Python fills in errno (2, ENOENT),
        // strerror and filename as it does for its own open().
        PyErr_SetObject(PyExc_FileNotFoundError, py::make_tuple(2, "No such file", pathText).ptr());
        throw py::error_already_set();
    }
    if (!content)
        fail(FailureKind::File, QStringLiteral("%1: cannot be read").arg(path));
    if (content->failedAtLine > 0)
        fail(FailureKind::File,
            QStringLiteral("%1: reading failed at line %2").arg(path).arg(content->failedAtLine));
    if (!content->undecodable.isEmpty())
        fail(FailureKind::BadArgument,
            QStringLiteral("%1: %2 not UTF-8 text").arg(path, lineList(content->undecodable)));
    py::dict sequences;
    for (const QString &line : qAsConst(content->lines)) {
        const int separator = line.indexOf(QChar(sequencefile::separator));
        // A line without a separator names no sequence and is passed over without an error.
        if (separator < 0)
            continue;
        // As pyxola-run and the window's import read it: the first line of a name wins, and the
        // command ends at any second separator.
        const py::str name = toPython(line.left(separator));
        if (sequences.contains(name))
            continue;
        // Writing | for the separator, "wash|ZR|note" is stored as "ZR" under "wash": section 0 of
        // the rest stops at the second separator.
        sequences[name] = toPython(line.mid(separator + 1).section(QChar(sequencefile::separator), 0, 0));
    }
    return sequences;
}

// Checks every pair and collects the lines before the file is touched, so one bad name leaves the
// earlier file alone. Names repeated in an iterable are all written; reading the file back keeps
// the first.
void writeSequences(const std::string &pathText, const py::object &sequences)
{
    // Iterating a dict directly would give only its keys; anything else has to yield the pairs
    // itself.
    py::object items = py::isinstance<py::dict>(sequences) ? sequences.attr("items")() : sequences;
    QStringList lines;
    for (const py::handle item : items) {
        const auto pair = item.cast<std::pair<std::string, std::string>>();
        const QString name = toQString(pair.first), command = toQString(pair.second);
        const auto breaks = [](const QString &text) {
            return text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'));
        };
        // A separator in the name would move the split when the file is read back, and a line
        // break would cut the entry in two.
        if (name.isEmpty() || name.contains(QChar(sequencefile::separator)) || breaks(name))
            fail(FailureKind::BadArgument,
                QStringLiteral("sequence name %1 is empty or holds a line break or U+241C").arg(name));
        if (command.contains(QChar(sequencefile::separator)) || breaks(command))
            fail(FailureKind::BadArgument,
                QStringLiteral("the command of sequence %1 holds a line break or U+241C").arg(name));
        lines << name + QChar(sequencefile::separator) + command;
    }
    const QString path = toQString(pathText);
    QString error;
    bool written;
    {
        // Only Qt and C++ values are used in this block, so other Python threads can run during
        // the write.
        py::gil_scoped_release release;
        written = sequencefile::write(path, lines, &error);
    }
    if (!written)
        fail(FailureKind::File, QStringLiteral("%1: cannot be written: %2").arg(path, error));
}

} // namespace

void bindFiles(py::module_ &m)
{
    m.def(
        "read_sequences",
        [](const py::object &path) {
            // os.fspath accepts text and path objects such as pathlib.Path, and raises TypeError
            // for, say, an open file.
            return readSequences(py::str(py::module_::import("os").attr("fspath")(path)));
        },
        py::arg("path"),
        R"(Reads a sequence file (.pyxs, .pyxm) as exported by PyxolaQuick.

Returns a dict from sequence name to its command string, in file order. Of two sequences with
the same name the first is kept, as pyxola-run and the window's import do. Raises
FileNotFoundError for a missing file, OSError when reading fails part-way and ValueError for
lines that are not UTF-8 text.)");
    m.def(
        "write_sequences",
        [](const py::object &path, const py::object &sequences) {
            writeSequences(py::str(py::module_::import("os").attr("fspath")(path)), sequences);
        },
        py::arg("path"), py::arg("sequences"),
        R"(Writes sequences to a file as the window's export does (UTF-8, CR LF line ends).

`sequences` is a dict from name to command string, or an iterable of (name, command) pairs.
The earlier file stays as it was unless the whole new one was written. Raises ValueError for a
name or command holding a line break or the separator U+241C, OSError when writing fails.)");
}
