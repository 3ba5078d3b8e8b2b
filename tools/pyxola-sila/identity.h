#pragma once

#include <QString>

// Who a server is: its UUID and name are kept in the program's settings under a key (the device's
// serial number, or the name given on the command line), so that the same device gets the same
// server again and servers side by side never share one.
struct ServerIdentity {
    QString key;
    QString uuid;
    QString name;
    QString type;
    QString description;
    QString version;
    QString vendorUrl;
};

namespace identity {

// The key's UUID (made and kept on first use) and its kept name, else `defaultName`.
ServerIdentity load(const QString &key, const QString &defaultName);
void saveName(const QString &key, const QString &name);
// Where the server of this UUID keeps its certificate and key.
QString dataFolder(const QString &uuid);

} // namespace identity
