/*
 * Supplies a TLS certificate and key as PEM text, either made and kept in a folder or read from
 * files the user names. ensureSelfSigned() reuses the kept pair when keptUuid() finds the wanted
 * UUID in an unexpired certificate; otherwise make() builds and signs a new one and write() stores
 * both files. What addUuidExtension() puts in is what keptUuid() reads back, so the two must agree
 * on the OID and on the plain text encoding. Failures come back in Credentials::error.
 */
#include "certificate.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QSaveFile>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace certificate {

namespace {

// Takes the OpenSSL free function as a template argument, so the deleter carries no function
// pointer and each alias below is tied to the one matching its type.
template<typename T, void (*Free)(T *)> struct Freer {
    void operator()(T *p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Freer<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Freer<BIO, BIO_free_all>>;
using Extension = std::unique_ptr<X509_EXTENSION, Freer<X509_EXTENSION, X509_EXTENSION_free>>;
using Object = std::unique_ptr<ASN1_OBJECT, Freer<ASN1_OBJECT, ASN1_OBJECT_free>>;
using Octets = std::unique_ptr<ASN1_OCTET_STRING, Freer<ASN1_OCTET_STRING, ASN1_OCTET_STRING_free>>;

QByteArray readAll(BIO *bio)
{
    char *data = nullptr;
    // The BIO owns this memory, so the bytes are copied into the QByteArray before the BIO is
    // freed.
    const long size = BIO_get_mem_data(bio, &data);
    return QByteArray(data, int(size));
}

bool addExtension(X509 *cert, int nid, const char *value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // Issuer and subject are the same certificate because it signs itself. The subject is also
    // where the "hash" key identifier finds the public key.
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    Extension ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
    return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

// The UUID as the extension's value: its 36 characters.
bool addUuidExtension(X509 *cert, const QString &uuid)
{
    // The 1 accepts only the dotted number form, with no lookup among OpenSSL's object names.
    Object oid(OBJ_txt2obj(serverUuidOid, 1));
    Octets value(ASN1_OCTET_STRING_new());
    const QByteArray bytes = uuid.toLatin1();
    if (!oid || !value
        || !ASN1_OCTET_STRING_set(
            value.get(), reinterpret_cast<const unsigned char *>(bytes.constData()), bytes.size()))
        return false;
    Extension ext(X509_EXTENSION_create_by_OBJ(nullptr, oid.get(), 0, value.get()));
    // X509_add_ext stores a copy, so `ext` still frees its own; -1 appends at the end.
    return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

QString altNames(const QStringList &hosts)
{
    QStringList names;
    for (const QString &host : hosts) {
        if (host.isEmpty())
            continue;
        QHostAddress address;
        const QString entry
            = address.setAddress(host) ? QStringLiteral("IP:") + host : QStringLiteral("DNS:") + host;
        if (!names.contains(entry))
            names << entry;
    }
    return names.join(QLatin1Char(','));
}

Credentials make(const QString &uuid, const QStringList &hosts)
{
    Credentials out;
    Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    Cert cert(X509_new());
    if (!key || !cert) {
        out.error = QStringLiteral("could not make a key");
        return out;
    }
    // The field counts from zero, so 2 means X.509 version 3, the version that allows extensions.
    X509_set_version(cert.get(), 2);
    // A random serial keeps certificates made again for the same UUID apart.
    BIGNUM *serial = BN_new();
    BN_rand(serial, 64, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY);
    BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(cert.get()));
    BN_free(serial);
    // Starts an hour in the past, so that a client whose clock runs a little behind does not find
    // the certificate not yet valid.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    // Ten years of 365 days, 315,360,000 seconds, which still fits a 32-bit long.
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 10L * 365 * 24 * 3600);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME *name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(
        name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("SiLA2"), -1, -1, 0);
    // The subject must be filled in before this, as the issuer is set from it; equal names go with
    // a self-signed certificate.
    X509_set_issuer_name(cert.get(), name);
    const QByteArray alt = altNames(hosts).toLatin1();
    // The chain stops at the first extension that fails. The public key must already be set, since
    // the subject key identifier is its hash. An empty name list leaves out the alternative names
    // and is no failure. Signing comes after all of this because the signature covers the
    // extensions too.
    const bool extended = addExtension(cert.get(), NID_basic_constraints, "critical,CA:TRUE")
        && addExtension(cert.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment,keyCertSign")
        && addExtension(cert.get(), NID_ext_key_usage, "serverAuth")
        && addExtension(cert.get(), NID_subject_key_identifier, "hash")
        && (alt.isEmpty() || addExtension(cert.get(), NID_subject_alt_name, alt.constData()))
        && addUuidExtension(cert.get(), uuid);
    if (!extended || !X509_sign(cert.get(), key.get(), EVP_sha256())) {
        out.error = QStringLiteral("could not sign the certificate");
        return out;
    }
    Bio certBio(BIO_new(BIO_s_mem())), keyBio(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(certBio.get(), cert.get());
    // No cipher and no passphrase: the key is written unencrypted, so the file permissions set in
    // ensureSelfSigned() are what restrict reading it.
    PEM_write_bio_PrivateKey(keyBio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    out.certificate = QString::fromLatin1(readAll(certBio.get()));
    out.privateKey = QString::fromLatin1(readAll(keyBio.get()));
    out.selfSigned = true;
    return out;
}

// The UUID a kept certificate carries, empty when it carries none or has expired.
QString keptUuid(const QByteArray &pem)
{
    Bio bio(BIO_new_mem_buf(pem.constData(), pem.size()));
    Cert cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    // The comparison gives a negative value for a time that has passed and 0 for one it cannot
    // read; both count as no usable certificate.
    if (!cert || X509_cmp_current_time(X509_get0_notAfter(cert.get())) <= 0)
        return {};
    Object oid(OBJ_txt2obj(serverUuidOid, 1));
    const int index = X509_get_ext_by_OBJ(cert.get(), oid.get(), -1);
    if (index < 0)
        return {};
    const ASN1_OCTET_STRING *data = X509_EXTENSION_get_data(X509_get_ext(cert.get(), index));
    return QString::fromLatin1(
        reinterpret_cast<const char *>(ASN1_STRING_get0_data(data)), ASN1_STRING_length(data));
}

bool write(const QString &path, const QString &text, QFileDevice::Permissions permissions)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Set before the text is written, so that a private key does not first land in a file with
    // default permissions. The text goes to a temporary file, and only commit() puts it in place
    // of the old one; commit() also fails if the write did.
    file.setPermissions(permissions);
    file.write(text.toLatin1());
    return file.commit();
}

} // namespace

Credentials ensureSelfSigned(const QString &folder, const QString &uuid, const QStringList &hosts)
{
    const QString certPath = QDir(folder).filePath(QStringLiteral("certificate.pem"));
    const QString keyPath = QDir(folder).filePath(QStringLiteral("key.pem"));
    QFile certFile(certPath), keyFile(keyPath);
    if (certFile.open(QIODevice::ReadOnly) && keyFile.open(QIODevice::ReadOnly)) {
        const QByteArray pem = certFile.readAll();
        // Only the UUID and the expiry decide on reuse; `hosts` matters only when a certificate is
        // made.
        if (keptUuid(pem) == uuid) {
            Credentials kept;
            kept.certificate = QString::fromLatin1(pem);
            kept.privateKey = QString::fromLatin1(keyFile.readAll());
            kept.selfSigned = true;
            return kept;
        }
    }
    Credentials made = make(uuid, hosts);
    if (!made.error.isEmpty())
        return made;
    // The folder must exist before its permissions can be set and the files written. The key goes
    // first: if the certificate cannot be written on first use, no certificate.pem is there and
    // the next call makes both again. On failure the new pair is still returned beside the error.
    if (!QDir().mkpath(folder)
        || !QFile::setPermissions(
            folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)
        || !write(keyPath, made.privateKey, QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        || !write(certPath, made.certificate,
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                | QFileDevice::ReadOther))
        made.error = QStringLiteral("could not keep the certificate in %1").arg(folder);
    return made;
}

Credentials load(const QString &certificateFile, const QString &keyFile)
{
    Credentials out;
    QFile cert(certificateFile), key(keyFile);
    if (!cert.open(QIODevice::ReadOnly)) {
        out.error
            = QStringLiteral("cannot read the certificate %1: %2").arg(certificateFile, cert.errorString());
        return out;
    }
    if (!key.open(QIODevice::ReadOnly)) {
        out.error = QStringLiteral("cannot read the key %1: %2").arg(keyFile, key.errorString());
        return out;
    }
    out.certificate = QString::fromLatin1(cert.readAll());
    out.privateKey = QString::fromLatin1(key.readAll());
    // Looks only for the PEM marker lines and parses nothing. The shorter key marker fits "BEGIN
    // PRIVATE KEY" as well as "BEGIN EC PRIVATE KEY". The text read stays in the result even when
    // an error is set.
    if (!out.certificate.contains(QLatin1String("-----BEGIN CERTIFICATE-----")))
        out.error = QStringLiteral("%1 holds no PEM certificate").arg(certificateFile);
    else if (!out.privateKey.contains(QLatin1String("PRIVATE KEY-----")))
        out.error = QStringLiteral("%1 holds no PEM private key").arg(keyFile);
    return out;
}

} // namespace certificate
