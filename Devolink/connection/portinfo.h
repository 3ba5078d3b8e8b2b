#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// Description of one serial port, alike for the system's ports and for the virtual ports that
// a simulator announces in the registry folder.
struct PortInfo {
    QString portName, systemLocation, description, manufacturer, serialNumber;
    quint16 vendorIdentifier = 0, productIdentifier = 0;
    bool hasVendorIdentifier = false, hasProductIdentifier = false;
};

bool operator==(const PortInfo &a, const PortInfo &b);
inline bool operator!=(const PortInfo &a, const PortInfo &b)
{
    return !(a == b);
}

// USB product identifier of the converter inside the maker's devices.
constexpr quint16 devicePortProductId = 0x6015;

// Name beginnings of ports that can carry a device on this platform.
QStringList usablePortNamePrefixes();

// A port can carry a device when its product identifier is the converter's and its name begins
// with one of the prefixes (case-sensitive).
bool isUsablePort(const PortInfo &port, const QStringList &namePrefixes = usablePortNamePrefixes());

// A serial number as the interface lists it: one trailing "A" (case-sensitive) is dropped.
QString listedSerialNumber(const QString &serialNumber);

// The ports the system lists, in its order, followed by the live virtual ports ordered by name.
// Each call reads the system afresh; the program's readers go through PortWatcher instead.
QList<PortInfo> listPorts();
QList<PortInfo> systemPorts();

// Folder in which virtual ports are announced, one "<portName>.port" JSON file each.
QString virtualPortRegistryFolder();
// Only entries the user can trust are read: a folder or entry owned by someone else or writable
// by others is refused (logged once), and an entry counts only while its owner is one of the
// user's own live processes and its node exists.
QList<PortInfo> virtualPorts();
