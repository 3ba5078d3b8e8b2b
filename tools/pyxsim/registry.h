#pragma once

#include <QString>
#include <optional>

namespace pyxsim {

// The folder of announced virtual ports: one JSON file "<portName>.port" per port, written by the
// port's owner and read by anyone who lists serial ports.
struct RegistryEntry {
    QString portName;
    QString systemLocation;
    QString serialNumber;
    QString description;
    QString manufacturer;
    int vendorIdentifier = 0;
    int productIdentifier = 0;
    qint64 ownerPid = 0;
};

namespace registry {

// $DEVOLINK_VIRTUAL_PORTS, else $XDG_RUNTIME_DIR/devolink/ports, else
// <temp>/devolink-<uid>/ports.
QString folder();
QString entryPath(const QString &portName);

// Atomically (temporary file, then rename); creates the folder when needed.
bool write(const RegistryEntry &entry, QString *error = nullptr);
void remove(const QString &portName);
std::optional<RegistryEntry> read(const QString &path);
// The owner is alive and the pty still exists.
bool isLive(const RegistryEntry &entry);

// Takes the name for this process if no live entry and no other simulator here holds it.
bool claim(const QString &portName);
void release(const QString &portName);
// The first "<base><n>" (n from 1) that claim() grants.
QString claimFree(const QString &base);

} // namespace registry
} // namespace pyxsim
