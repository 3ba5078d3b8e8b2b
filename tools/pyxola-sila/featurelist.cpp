/*
 * Picks the features by kind of device and reads their definitions from the resources built into
 * the program.
 */
#include "featurelist.h"

#include <QFile>

namespace features {

std::vector<std::string> offered(bool pump)
{
    std::vector<std::string> list { silaService, cancelController, pauseController, deviceStatus };
    if (pump)
        list.insert(list.end(), { dosing, driveControl, syringe });
    list.push_back(valve);
    return list;
}

QString definition(const std::string &feature)
{
    // "originator/category/Identifier/vN": the file is named by the identifier.
    const QString id = QString::fromStdString(feature).section(QLatin1Char('/'), 2, 2);
    // "org.silastandard/core/SiLAService/v1" gives "SiLAService", so
    // ":/features/SiLAService.sila.xml". With fewer than three parts the identifier is empty and
    // no file is opened.
    QFile file(QStringLiteral(":/features/%1.sila.xml").arg(id));
    if (id.isEmpty() || !file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

} // namespace features
