// Sequence files as a user might bring them: any bytes are read without a crash, and what was
// read is written and read back unchanged (an export of an import loses nothing).
#include "sequences/sequencefile.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static QTemporaryDir dir;
    const QString input = dir.filePath("input.pyxs"), output = dir.filePath("output.pyxs");
    {
        QFile file(input);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        file.write(reinterpret_cast<const char *>(data), qint64(size));
    }
    const auto first = sequencefile::read(input);
    if (!first)
        return 0;
    if (!sequencefile::write(output, first->lines))
        return 0;
    const auto second = sequencefile::read(output);
    if (!second || second->lines != first->lines || !second->undecodable.isEmpty() || second->notText.count
        || second->tooLong.count)
        __builtin_trap();
    return 0;
}
