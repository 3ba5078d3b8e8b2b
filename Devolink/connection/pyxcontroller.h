#pragma once

#include "connection/portaccess.h"
#include "connection/portinfo.h"
#include "connection/portwatcher.h"
#include "protocol/devicetypes.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSerialPort>
#include <QString>

#include <memory>
#include <optional>

class CommunicationManager;

// Everything that belongs to the connection with one device: its port, its command exchange,
// what was read from the device at connection, and the usable ports known at the last refresh.
class PYXController : public QObject {
    Q_OBJECT

public:
    // Connection statuses beside the device's own working modes 1 to 4.
    enum Status : qint16 {
        Disconnected = 0,
        BrokenFirmware = -1,
        OutdatedFirmware = -2,
        PortNotOpened = -3,
    };

    explicit PYXController(QObject *parent = nullptr);
    ~PYXController() override;

    // The connection sequence; returns the connection status (working mode or negative status).
    qint16 connectDevice(const PortInfo *portInfo, qint32 baudRate = QSerialPort::Baud9600,
        QSerialPort::DataBits dataBits = QSerialPort::Data8,
        QSerialPort::FlowControl flowControl = QSerialPort::NoFlowControl,
        QSerialPort::Parity parity = QSerialPort::NoParity,
        QSerialPort::StopBits stopBits = QSerialPort::OneStop);

    // Whether the connection sequence initialises a device that has not been homed (on by
    // default, as the window wants; a script asks for it explicitly).
    void setHomesOnConnection(bool on) { homesOnConnection = on; }
    // Why the last attempt could not open its port, and the console line that says so (empty
    // when the port's own error text is all there is).
    portaccess::OpenFailure openFailure() const { return failure; }
    QString openFailureText() const;

    void selectMinimumFirmwareVersion();
    bool isFirmwareUpToDate() const;
    // Numeric comparison of dotted versions; a Pyxola version needs its leading "L".
    static bool firmwareAtLeast(int deviceType, const QString &version, const QString &minimum);

    static QList<PortInfo> filterPorts(const QList<PortInfo> &ports);
    // Every port of the system and of the registry, from the kept listing.
    QList<PortInfo> listedPorts() { return watcher.ports(); }
    void refreshPorts();
    QList<PortInfo> knownPorts()
    {
        takeInitialPorts();
        return known;
    }
    // Whether the port of the current connection still appears in the port listing.
    bool isPortListed();
    // The one usable port that is not known yet, if there is exactly one.
    std::optional<PortInfo> detectNewPort();
    // Port name of a newly detected and connected device, or a null string.
    QString detectAndConnect();

    QSerialPort *serialPort() const { return port.get(); }
    const PortInfo *portInfo() const { return info.get(); }
    CommunicationManager *communicationManager() const { return manager.get(); }

    qint16 workingMode() const { return mode; }
    void setWorkingMode(qint16 value) { mode = value; }
    DeviceType deviceType() const { return type; }
    QString firmwareVersion() const { return firmware; }
    QString minimumFirmwareVersion() const { return minimumFirmware; }
    qint16 plungerForce() const { return force; }
    void setPlungerForce(qint16 value) { force = value; }
    qint16 savedPlungerForce() const { return savedForce; }
    bool restorePlungerForce() const { return restoreForce; }
    void setRestorePlungerForce(bool value) { restoreForce = value; }
    // The device is gone: status 0, and nothing of it is to be restored on another.
    void markDisconnected();
    QChar rscommAddress() const { return address; }
    void setRscommAddress(QChar value) { address = value; }
    quint16 pumpReductionRatio() const { return reductionRatio; }
    void setPumpReductionRatio(quint16 value) { reductionRatio = value; }

    // Validates, keeps and sends a plunger force chosen by the user (operations/plungerforce.cpp).
    // Sets `refused` for a force that has no name (logged, nothing sent); otherwise what the
    // exchange returned (no value without a connection).
    std::optional<QByteArray> applyPlungerForce(PlungerForces force, bool *refused = nullptr);

signals:
    void connecting();
    // True when the sequence started the device's initialisation.
    void initialized(bool needToBeHomed);

private:
    // Objects of a replaced connection may still be on the call stack (a signal being delivered),
    // so they are released later by the event loop.
    struct LaterDeleter {
        void operator()(QObject *object) const;
    };
    void releaseConnection();
    void forgetPlungerForce();
    void takeInitialPorts();

    PortWatcher watcher;
    QList<PortInfo> known;
    bool initialPortsTaken = false;
    std::unique_ptr<QSerialPort, LaterDeleter> port;
    std::unique_ptr<PortInfo> info;
    std::unique_ptr<CommunicationManager, LaterDeleter> manager;
    qint16 mode = 0;
    QString firmware;
    QString minimumFirmware;
    DeviceType type = Unknown;
    qint16 force = Low;
    qint16 savedForce = Low;
    bool restoreForce = false;
    bool homesOnConnection = true;
    portaccess::OpenFailure failure = portaccess::OpenFailure::Other;
    QChar address = QLatin1Char('0');
    quint16 reductionRatio = 0;
};
