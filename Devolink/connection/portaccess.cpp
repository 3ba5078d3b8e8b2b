#include "portaccess.h"

#include <QFile>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace portaccess {

namespace {
#ifdef Q_OS_UNIX
// Where serial programs keep their "LCK..<node>" files.
const char *const lockFolders[] = { "/var/lock", "/run/lock", "/var/lock/lockdev", "/etc/locks",
    "/var/spool/locks", "/var/spool/uucp", "/tmp", "/var/tmp" };

QString groupName(gid_t gid)
{
    if (const group *entry = getgrgid(gid))
        return QString::fromLocal8Bit(entry->gr_name);
    return QString::number(gid);
}
#endif
} // namespace

OpenFailure diagnose(const PortInfo &port, QSerialPort::SerialPortError error)
{
    if (error != QSerialPort::PermissionError)
        return OpenFailure::Other;
#ifdef Q_OS_UNIX
    // Qt reports a refused lock, a node held exclusively and a node we may not open alike; only
    // the node itself tells them apart, as seen with our own credentials.
    const QByteArray node = QFile::encodeName(port.systemLocation);
    const int descriptor = ::open(node.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor >= 0) {
        ::close(descriptor);
        return OpenFailure::InUse;
    }
    if (errno == EACCES || errno == EPERM)
        return OpenFailure::NoPermission;
    if (errno == EBUSY)
        return OpenFailure::InUse;
    return OpenFailure::Other;
#else
    // Windows refuses a port that another program has open with "access denied".
    Q_UNUSED(port)
    return OpenFailure::InUse;
#endif
}

QString inUseText(const QString &portName)
{
    return QStringLiteral("Port %1 is in use by another program").arg(portName);
}

QString explanation(const PortInfo &port, OpenFailure failure)
{
    switch (failure) {
    case OpenFailure::InUse:
        return inUseText(port.portName);
    case OpenFailure::NoPermission: {
        QString group = QStringLiteral("that owns it");
#ifdef Q_OS_UNIX
        struct stat status { };
        if (::stat(QFile::encodeName(port.systemLocation).constData(), &status) == 0)
            group = groupName(status.st_gid);
#endif
        return QStringLiteral("Your account may not open %1, which belongs to the group %2: join that group "
                              "(sudo usermod -aG %2 $USER), then log out and log in again.")
            .arg(port.systemLocation, group);
    }
    case OpenFailure::Other:
        break;
    }
    return QString();
}

bool isLockedByAnotherProcess(const PortInfo &port)
{
#ifdef Q_OS_UNIX
    QString node = port.systemLocation;
    if (node.startsWith(QLatin1String("/dev/")))
        node.remove(0, 5);
    const QString name = QStringLiteral("/LCK..") + node.replace(QLatin1Char('/'), QLatin1Char('_'));
    for (const char *folder : lockFolders) {
        QFile lock(QString::fromLatin1(folder) + name);
        if (!lock.open(QIODevice::ReadOnly))
            continue;
        // The first line is the holder's process number, as text.
        bool ok = false;
        const qint64 pid = lock.readLine(64).trimmed().toLongLong(&ok);
        if (!ok || pid <= 0 || pid == qint64(::getpid()))
            continue;
        if (::kill(pid_t(pid), 0) == 0 || errno == EPERM)
            return true;
    }
#else
    Q_UNUSED(port)
#endif
    return false;
}

} // namespace portaccess
