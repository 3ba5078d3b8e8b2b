#pragma once

#include <QString>
#include <QStringList>

// The server's TLS certificate and key, both PEM.
struct Credentials {
    QString certificate;
    QString privateKey;
    bool selfSigned = false;
    QString error; // set when neither could be had
};

namespace certificate {

// OID of the extension that carries a SiLA server's UUID in its certificate.
inline constexpr const char *serverUuidOid = "1.3.6.1.4.1.58583";

// The certificate kept in `folder` for this UUID, made on first use: self-signed (its own CA),
// common name "SiLA2", the UUID in its extension, and the host names and addresses given as
// alternative names. A kept certificate for another UUID, or one that has expired, is replaced.
Credentials ensureSelfSigned(const QString &folder, const QString &uuid, const QStringList &hosts);
// A certificate and key given by the user; error names what could not be read.
Credentials load(const QString &certificateFile, const QString &keyFile);

} // namespace certificate
