#include "serialcontroller.h"

#include "logging/logger.h"
#include "sequences/sequencefile.h"

#include <QDir>

QList<QString> SerialController::processFile(QString url, bool existing, QList<QString> macros)
{
    const QString path = sequencefile::localPath(url);
    // Name the file as the user chose it; fall back to the URL text when it is no local file.
    const QString shown = path.isEmpty() ? url : QDir::toNativeSeparators(path);
    if (existing) {
        const std::optional<sequencefile::Content> content = sequencefile::read(path);
        if (!content) {
            Logger::instance()->log("Unable to read sequence file: " + shown, true);
            return {};
        }
        for (const QString &problem : sequencefile::problems(shown, *content))
            Logger::instance()->log(problem, true);
        return content->lines;
    }
    const bool written = sequencefile::write(path, macros);
    if (!written)
        Logger::instance()->log("Unable to write sequence file: " + shown, true);
    emit sequencesExported(written);
    return {};
}
