#include "serialcontroller.h"

#include "logging/logger.h"
#include "sequences/sequencefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// Why a file that could not be read for import could not be opened.
QString unreadableReason(const QString &path)
{
    if (path.isEmpty())
        return "not a local file";
    if (QFileInfo(path).isDir())
        return "it is a folder";
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return file.errorString();
    return "it cannot be read";
}

} // namespace

QList<QString> SerialController::processFile(QString url, bool existing, QList<QString> macros)
{
    const QString path = sequencefile::localPath(url);
    // Name the file as the user chose it; fall back to the URL text when it is no local file.
    const QString shown = path.isEmpty() ? url : QDir::toNativeSeparators(path);
    if (existing) {
        const std::optional<sequencefile::Content> content = sequencefile::read(path);
        if (!content) {
            Logger::instance()->log(
                "Unable to read sequence file: " + shown + " (" + unreadableReason(path) + ")", true);
            return {};
        }
        for (const QString &problem : sequencefile::problems(shown, *content))
            Logger::instance()->log(problem, true);
        Logger::instance()->log(
            QString::number(content->lines.size()) + " sequence(s) imported from " + shown, true);
        return content->lines;
    }
    QString error;
    const bool written = sequencefile::write(path, macros, &error);
    if (written)
        Logger::instance()->log(QString::number(macros.size()) + " sequence(s) exported to " + shown, true);
    else
        Logger::instance()->log("Unable to write sequence file: " + shown + " ("
                + (error.isEmpty() ? "not a local file" : error) + ")",
            true);
    emit sequencesExported(written);
    return {};
}
