/*
 * Finds a server's lasting identity in the settings and names its data folder. load and saveName
 * build the same group from the key, so a saved name is found at the next start.
 */
#include "identity.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>
#include <QUrl>
#include <QUuid>

namespace identity {

namespace {

// "serial:12/3" becomes "servers/serial%3A12%2F3", one group below "servers".
QString group(const QString &key)
{
    // Serial numbers and names may hold anything, slashes included, which settings read as groups.
    return QStringLiteral("servers/") + QString::fromLatin1(QUrl::toPercentEncoding(key));
}

} // namespace

ServerIdentity load(const QString &key, const QString &defaultName)
{
    QSettings settings;
    settings.beginGroup(group(key));
    ServerIdentity id;
    id.key = key;
    id.uuid = settings.value(QStringLiteral("uuid")).toString();
    // A missing or malformed UUID reads as null. One with capitals is replaced by a new UUID, not
    // turned to lower case.
    if (QUuid(id.uuid).isNull() || id.uuid != id.uuid.toLower()) {
        id.uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        settings.setValue(QStringLiteral("uuid"), id.uuid);
        // Written out at once, so that a later crash does not cost the server its UUID.
        settings.sync();
    }
    id.name = settings.value(QStringLiteral("name"), defaultName).toString();
    return id;
}

void saveName(const QString &key, const QString &name)
{
    QSettings settings;
    settings.beginGroup(group(key));
    settings.setValue(QStringLiteral("name"), name);
    settings.sync();
}

QString dataFolder(const QString &uuid)
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).filePath(uuid);
}

} // namespace identity
