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
QList<PortInfo> listPorts();

// Folder in which virtual ports are announced, one "<portName>.port" JSON file each.
QString virtualPortRegistryFolder();
QList<PortInfo> virtualPorts();
