/*
 * Announces virtual ports as JSON files in a per-user folder and hands out port names. A name is
 * first claimed, then announced with write(), and at the end remove() deletes the file while
 * release() frees the name. Claims live in this process's memory, whereas other processes learn of
 * a port from its file. An entry left by a dead process counts as stale and does not block its
 * name.
 */
#include "pyxsim/registry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QSaveFile>
#include <QSet>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace pyxsim::registry {

namespace {
// Guards claimed, which simulators on different threads may use at once.
QMutex claimedLock;
QSet<QString> claimed; // names held by simulators of this process

// Only one of the user's own live processes holds a name: a pid that cannot be signalled, or
// (for root) one of another user, is not a simulator of ours.
bool processAlive(qint64 pid)
{
    // Signal 0 delivers nothing and just tests for existence. Zero and negative pids must be
    // excluded first, because kill() takes them as process groups: an entry without ownerPid reads
    // as 0 and would otherwise look alive.
    if (pid <= 0 || ::kill(pid_t(pid), 0) != 0)
        return false;
    struct stat status { };
    const QByteArray proc = QByteArrayLiteral("/proc/") + QByteArray::number(pid);
    // Where /proc has no such entry, the answer of kill() stands alone.
    return ::stat(proc.constData(), &status) != 0 || status.st_uid == ::getuid();
}

// Creates what is missing of the folder, private to the user, and accepts it only when it is
// the user's and nobody else can write in it: readers refuse anything else.
bool preparedFolder(const QString &dir, QString *error)
{
    const QStringList parts = dir.split(QLatin1Char('/'));
    QString path;
    // Builds the path one level at a time: "/run/x/ports" splits into "", "run", "x" and "ports",
    // and the empty first part is skipped. Levels that exist already are left as they are.
    for (int i = 0; i < parts.size(); ++i) {
        path += (i ? QStringLiteral("/") : QString()) + parts.at(i);
        if (path.isEmpty())
            continue;
        const QByteArray native = QFile::encodeName(path);
        if (::mkdir(native.constData(), 0700) == 0) {
            ::chmod(native.constData(), 0700); // whatever a default ACL would have granted
        } else if (errno != EEXIST) {
            if (error)
                *error = QStringLiteral("cannot create %1").arg(path);
            return false;
        }
    }
    const QByteArray native = QFile::encodeName(dir);
    struct stat status { };
    // lstat() does not follow a link in the last component, so a link standing there is refused
    // even when it leads to a folder.
    if (::lstat(native.constData(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        if (error)
            *error = QStringLiteral("cannot create %1").arg(dir);
        return false;
    }
    // Mode 0755 passes, 0775 does not.
    if (status.st_uid != ::getuid() || (status.st_mode & (S_IWGRP | S_IWOTH))) {
        if (error)
            *error = QStringLiteral("%1 is not this user's own folder").arg(dir);
        return false;
    }
    return true;
}
} // namespace

QString folder()
{
    // A variable that is set but empty counts as unset, here and below.
    const QByteArray own = qgetenv("DEVOLINK_VIRTUAL_PORTS");
    if (!own.isEmpty())
        return QString::fromLocal8Bit(own);
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty())
        return QString::fromLocal8Bit(runtime) + QStringLiteral("/devolink/ports");
    return QDir::tempPath() + QStringLiteral("/devolink-%1/ports").arg(::getuid());
}

QString entryPath(const QString &portName)
{
    return folder() + QLatin1Char('/') + portName + QStringLiteral(".port");
}

bool write(const RegistryEntry &e, QString *error)
{
    if (!preparedFolder(folder(), error))
        return false;
    QJsonObject o;
    o.insert(QStringLiteral("portName"), e.portName);
    o.insert(QStringLiteral("systemLocation"), e.systemLocation);
    o.insert(QStringLiteral("serialNumber"), e.serialNumber);
    o.insert(QStringLiteral("description"), e.description);
    o.insert(QStringLiteral("manufacturer"), e.manufacturer);
    o.insert(QStringLiteral("vendorIdentifier"), e.vendorIdentifier);
    o.insert(QStringLiteral("productIdentifier"), e.productIdentifier);
    o.insert(QStringLiteral("ownerPid"), e.ownerPid);
    // The entry appears under its final name only at commit(). If a step before that fails, the
    // temporary file is dropped and a previous entry stays as it was. Permissions are set before
    // the rename, so readers never meet the new entry with other ones.
    QSaveFile file(entryPath(e.portName));
    // Others may read an entry, never write it.
    if (!file.open(QIODevice::WriteOnly)
        || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
            | QFileDevice::ReadOther)
        || file.write(QJsonDocument(o).toJson()) < 0 || !file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

void remove(const QString &portName)
{
    QFile::remove(entryPath(portName));
}

std::optional<RegistryEntry> read(const QString &path)
{
    // Whatever sits at the path, a FIFO or a link to one included, must not hold the caller.
    const int fd
        = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat status { };
    // Just a regular file of up to 65536 bytes is parsed. Once file.open() succeeds, file owns fd
    // and closes it on every return below.
    QFile file;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size > 65536
        || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return std::nullopt;
    }
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();
    RegistryEntry e;
    // Missing or wrongly typed fields become empty strings or 0 rather than an error; without a
    // location or a pid, isLive() then rejects the entry.
    e.portName = o.value(QStringLiteral("portName")).toString();
    e.systemLocation = o.value(QStringLiteral("systemLocation")).toString();
    e.serialNumber = o.value(QStringLiteral("serialNumber")).toString();
    e.description = o.value(QStringLiteral("description")).toString();
    e.manufacturer = o.value(QStringLiteral("manufacturer")).toString();
    e.vendorIdentifier = o.value(QStringLiteral("vendorIdentifier")).toInt();
    e.productIdentifier = o.value(QStringLiteral("productIdentifier")).toInt();
    // JSON numbers are doubles, which hold integers up to 2^53 exactly, far beyond a pid.
    e.ownerPid = qint64(o.value(QStringLiteral("ownerPid")).toDouble());
    return e;
}

bool isLive(const RegistryEntry &e)
{
    return processAlive(e.ownerPid) && !e.systemLocation.isEmpty() && QFileInfo::exists(e.systemLocation);
}

bool claim(const QString &portName)
{
    QMutexLocker lock(&claimedLock);
    if (claimed.contains(portName))
        return false;
    // Read while the lock is held, so two threads cannot both find the name free. An unreadable or
    // stale entry is no obstacle; a later write() replaces it.
    const auto existing = read(entryPath(portName));
    if (existing && isLive(*existing))
        return false;
    claimed.insert(portName);
    return true;
}

// Frees the name within this process but leaves the file alone; deleting that is the job of
// remove().
void release(const QString &portName)
{
    QMutexLocker lock(&claimedLock);
    claimed.remove(portName);
}

QString claimFree(const QString &base)
{
    // Each try takes the lock anew. With "p1" claimed here and "p2" live elsewhere, base "p" gives
    // "p3".
    for (int n = 1;; ++n) {
        const QString name = base + QString::number(n);
        if (claim(name))
            return name;
    }
}

} // namespace pyxsim::registry
