#include "portinfo.h"

#include "logging/logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QSerialPortInfo>
#include <QSet>
#include <QStandardPaths>

#include <algorithm>
#include <limits>
#include <optional>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#endif

QStringList usablePortNamePrefixes()
{
#ifdef Q_OS_LINUX
    // USB-serial converters appear as ttyUSB/ttyACM here.
    return { QStringLiteral("COM"), QStringLiteral("tty."), QStringLiteral("ttyUSB"),
        QStringLiteral("ttyACM") };
#else
    return { QStringLiteral("COM"), QStringLiteral("tty.") };
#endif
}

bool isUsablePort(const PortInfo &port, const QStringList &namePrefixes)
{
    if (port.productIdentifier != devicePortProductId)
        return false;
    return std::any_of(namePrefixes.cbegin(), namePrefixes.cend(),
        [&](const QString &prefix) { return port.portName.startsWith(prefix, Qt::CaseSensitive); });
}

QString listedSerialNumber(const QString &serialNumber)
{
    return serialNumber.endsWith(QLatin1Char('A')) ? serialNumber.chopped(1) : serialNumber;
}

bool operator==(const PortInfo &a, const PortInfo &b)
{
    return a.portName == b.portName && a.systemLocation == b.systemLocation && a.description == b.description
        && a.manufacturer == b.manufacturer && a.serialNumber == b.serialNumber
        && a.vendorIdentifier == b.vendorIdentifier && a.productIdentifier == b.productIdentifier
        && a.hasVendorIdentifier == b.hasVendorIdentifier && a.hasProductIdentifier == b.hasProductIdentifier;
}

QList<PortInfo> listPorts()
{
    return systemPorts() + virtualPorts();
}

QList<PortInfo> systemPorts()
{
    QList<PortInfo> ports;
    const auto system = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : system) {
        PortInfo port;
        port.portName = info.portName();
        port.systemLocation = info.systemLocation();
        port.description = info.description();
        port.manufacturer = info.manufacturer();
        port.serialNumber = info.serialNumber();
        port.hasVendorIdentifier = info.hasVendorIdentifier();
        port.hasProductIdentifier = info.hasProductIdentifier();
        port.vendorIdentifier = info.vendorIdentifier();
        port.productIdentifier = info.productIdentifier();
        ports.append(port);
    }
    return ports;
}

QString virtualPortRegistryFolder()
{
    const QString configured = qEnvironmentVariable("DEVOLINK_VIRTUAL_PORTS");
    if (!configured.isEmpty())
        return configured;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty())
        return runtime + QStringLiteral("/devolink/ports");
#ifdef Q_OS_UNIX
    const QString user = QString::number(getuid());
#else
    const QString user = QStringLiteral("user");
#endif
    return QDir::tempPath() + QStringLiteral("/devolink-") + user + QStringLiteral("/ports");
}

namespace {
// Another local user can write in the shared temporary folder: what they plant there must not
// become a port the program connects to.
#ifdef Q_OS_UNIX
// Once per path and reason, so the safety re-reads do not repeat it.
void refuse(const QString &what, const QString &path, const char *reason)
{
    static QMutex lock;
    static QSet<QString> reported;
    const QString line
        = what + QLatin1Char(' ') + path + QStringLiteral(" refused: ") + QLatin1String(reason);
    {
        QMutexLocker locker(&lock);
        if (reported.contains(line))
            return;
        reported.insert(line);
    }
    Logger::instance()->log(line, true);
}

// Null when the user can trust it, else why not. Group members are other users too.
const char *distrust(const struct stat &status)
{
    if (status.st_uid != getuid())
        return "not owned by this user";
    if (status.st_mode & (S_IWGRP | S_IWOTH))
        return "writable by others";
    return nullptr;
}

bool trustedFolder(const QString &path)
{
    struct stat status { };
    // The folder itself, not what a link in its place points to.
    if (lstat(QFile::encodeName(path).constData(), &status) != 0)
        return false; // not there yet: nothing to list
    const char *reason = S_ISDIR(status.st_mode) ? distrust(status) : "not a folder";
    if (reason)
        refuse(QStringLiteral("Virtual port registry folder"), path, reason);
    return !reason;
}

// Entries are small; anything larger is no entry of ours.
constexpr qint64 entryLimit = 64 * 1024;

// Neither follows a link nor waits: a FIFO or a device put in an entry's place (even between
// the folder's listing and the open) is refused without ever blocking on it. Judged on what
// was opened, so the file cannot be swapped between the check and the read.
std::optional<QByteArray> readEntry(const QString &path)
{
    const int fd
        = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP)
            refuse(QStringLiteral("Virtual port entry"), path, "a symbolic link");
        return std::nullopt;
    }
    struct stat status { };
    const char *reason = nullptr;
    if (fstat(fd, &status) != 0)
        reason = "cannot be examined";
    else if (!S_ISREG(status.st_mode))
        reason = "not a file";
    else if (!(reason = distrust(status)) && status.st_size > entryLimit)
        reason = "too large";
    QByteArray bytes;
    if (!reason) {
        bytes.resize(int(status.st_size));
        qint64 got = 0;
        while (got < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + got, size_t(bytes.size() - got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += n;
        }
        bytes.truncate(int(got));
    }
    ::close(fd);
    if (reason) {
        refuse(QStringLiteral("Virtual port entry"), path, reason);
        return std::nullopt;
    }
    return bytes;
}

// Names only: nothing is looked up behind an entry before readEntry has judged it.
QStringList entryPaths(const QString &folder)
{
    QStringList paths;
    DIR *dir = opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return paths;
    while (const dirent *entry = readdir(dir)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (name.endsWith(QLatin1String(".port")) && !name.startsWith(QLatin1Char('.')))
            paths << folder + QLatin1Char('/') + name;
    }
    closedir(dir);
    return paths;
}

// A process that cannot be signalled (EPERM) is someone else's, not a live owner.
bool ownerAlive(qint64 pid)
{
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max())
        return false;
    if (kill(static_cast<pid_t>(pid), 0) != 0)
        return false;
#ifdef Q_OS_LINUX
    // Signalling succeeds for any process when run by root.
    struct stat status { };
    const QByteArray proc = QByteArrayLiteral("/proc/") + QByteArray::number(pid);
    return stat(proc.constData(), &status) == 0 && status.st_uid == getuid();
#else
    return true;
#endif
}
#else
QStringList entryPaths(const QString &folder)
{
    QStringList paths;
    const auto files = QDir(folder).entryInfoList({ QStringLiteral("*.port") }, QDir::Files | QDir::Readable);
    for (const QFileInfo &file : files)
        paths << file.absoluteFilePath();
    return paths;
}
bool trustedFolder(const QString &)
{
    return true;
}
std::optional<QByteArray> readEntry(const QString &path)
{
    QFile entry(path);
    if (!entry.open(QIODevice::ReadOnly))
        return std::nullopt;
    return entry.readAll();
}
bool ownerAlive(qint64)
{
    return false;
}
#endif
} // namespace

QList<PortInfo> virtualPorts()
{
    QList<PortInfo> ports;
    const QString path = virtualPortRegistryFolder();
    if (!trustedFolder(path))
        return ports;
    for (const QString &file : entryPaths(path)) {
        const std::optional<QByteArray> bytes = readEntry(file);
        if (!bytes)
            continue;
        const QJsonDocument document = QJsonDocument::fromJson(*bytes);
        if (!document.isObject())
            continue;
        const QJsonObject object = document.object();
        PortInfo port;
        port.portName = object.value(QStringLiteral("portName")).toString();
        port.systemLocation = object.value(QStringLiteral("systemLocation")).toString();
        if (port.portName.isEmpty() || port.systemLocation.isEmpty()
            || !QFileInfo::exists(port.systemLocation))
            continue;
        if (!ownerAlive(static_cast<qint64>(object.value(QStringLiteral("ownerPid")).toDouble(-1))))
            continue;
        port.serialNumber = object.value(QStringLiteral("serialNumber")).toString();
        port.description = object.value(QStringLiteral("description")).toString();
        port.manufacturer = object.value(QStringLiteral("manufacturer")).toString();
        const QJsonValue vendor = object.value(QStringLiteral("vendorIdentifier"));
        const QJsonValue product = object.value(QStringLiteral("productIdentifier"));
        // An identifier out of the 16-bit range is no identifier, never a truncated one.
        const auto identifier = [](const QJsonValue &value, quint16 &out) {
            const int number = value.toInt(-1);
            if (!value.isDouble() || number < 0 || number > 0xFFFF)
                return false;
            out = static_cast<quint16>(number);
            return true;
        };
        port.hasVendorIdentifier = identifier(vendor, port.vendorIdentifier);
        port.hasProductIdentifier = identifier(product, port.productIdentifier);
        ports.append(port);
    }
    std::sort(ports.begin(), ports.end(),
        [](const PortInfo &a, const PortInfo &b) { return a.portName < b.portName; });
    return ports;
}
