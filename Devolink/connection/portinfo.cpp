#include "portinfo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSerialPortInfo>
#include <QStandardPaths>

#include <algorithm>
#include <limits>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <csignal>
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

QList<PortInfo> listPorts()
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
    ports.append(virtualPorts());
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
bool ownerAlive(qint64 pid)
{
#ifdef Q_OS_UNIX
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max())
        return false;
    return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
#else
    Q_UNUSED(pid)
    return false;
#endif
}
} // namespace

QList<PortInfo> virtualPorts()
{
    QList<PortInfo> ports;
    const QDir folder(virtualPortRegistryFolder());
    const auto files = folder.entryInfoList({ QStringLiteral("*.port") }, QDir::Files | QDir::Readable);
    for (const QFileInfo &file : files) {
        QFile entry(file.absoluteFilePath());
        if (!entry.open(QIODevice::ReadOnly))
            continue;
        const QJsonDocument document = QJsonDocument::fromJson(entry.readAll());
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
