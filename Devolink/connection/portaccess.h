#pragma once

#include "connection/portinfo.h"

#include <QSerialPort>
#include <QString>

// Why a port could not be opened, where the system can tell more than the port's own error:
// another program holds it, or the user's account may not open its node.
namespace portaccess {

enum class OpenFailure {
    Other, // nothing more to say than the port's error text
    InUse, // another program has the port open, or holds its lock
    NoPermission, // the account may not open the node
};

// Judges an opening that failed with this error. It looks at the node again (opening and closing
// it at once, never configuring it), so call it only right after the failure.
OpenFailure diagnose(const PortInfo &port, QSerialPort::SerialPortError error);

// The console line for a failure; empty for Other.
QString explanation(const PortInfo &port, OpenFailure failure);

// "Port NAME is in use by another program".
QString inUseText(const QString &portName);

// Whether a live process other than this one holds the port's lock file, as Qt and the usual
// serial terminals take it. Reads the lock only: the port itself is not touched.
bool isLockedByAnotherProcess(const PortInfo &port);

} // namespace portaccess
