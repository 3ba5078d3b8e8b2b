#pragma once

#include "connection/fsm.h"
#include "connection/portinfo.h"
#include "protocol/devicetypes.h"
#include "protocol/timeout.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QSerialPort>
#include <QString>

#include <optional>

// Every exchange with the device of one connection: writes a command line, gathers the answer
// frame, judges its status byte and logs the exchange. Its state machine is the step of a running
// firmware update (1: none).
class CommunicationManager : public QObject, public FSM {
    Q_OBJECT

public:
    // The port belongs to the connection; it is watched, so a port deleted under us reads as
    // closed.
    CommunicationManager(QSerialPort *port, const PortInfo &portInfo, QObject *parent = nullptr);

    // The no-answer payload; number readers take it as 0.
    static const QString noAnswerText;

    // The payload bytes of an answer frame as they came (empty for none).
    static QByteArray payload(const QByteArray &answer);
    // Payload of an answer frame, or the no-answer text for a missing or empty answer.
    static QString retrieveAnswer(const QByteArray &answer);
    static QString retrieveAnswer(const std::optional<QByteArray> &answer);
    // Judged text of an answer by its status byte; null for a bootloader acknowledgement.
    static QString answerStatusText(const QByteArray &answer);

    QSerialPort *port() const { return serialPort; }
    const PortInfo &portInfo() const { return info; }

public slots:
    // No value: the port is not open. Empty: the device stayed silent. Otherwise the answer.
    std::optional<QByteArray> send(QString data, Timeout timeout, QString sendLog, bool logAnswer = true,
        bool expectSignal = false, bool oneLineAns = true);

    // Device queries: each has a fallback value for a missing or malformed answer.
    PumpData fetchData(ushort pump_reduction_ratio);
    PumpInfo fetchInfo();
    WorkingMode getWorkingMode();
    DeviceType getDeviceType();
    PlungerForces getPlungerForce(ushort pump_reduction_ratio);
    QString getFirmwareVersion();
    QChar getPyxolaRscommAddress();
    bool hasBeenHomed();
    ushort getPumpReductionRatio();
    ushort getSyringeEEPROM();

signals:
    void dataSent(QString data, QString sendLog);
    void readSignal(QByteArray answer);
    // Every exchange made on an open port, with its raw answer; a firmware update judges the
    // lines that its steps do not examine.
    void exchanged(QString data, QByteArray answer);

private:
    struct Bounds;
    QByteArray read(Timeout timeout, Bounds &bounds);
    std::optional<QByteArray> query(const QString &body, const QString &sendLog);

    QPointer<QSerialPort> serialPort;
    const PortInfo info;
};
