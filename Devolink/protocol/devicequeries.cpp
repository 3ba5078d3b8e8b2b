// The typed device queries of CommunicationManager. Device bytes are outside input: every
// payload is parsed defensively and falls back to a documented value.
#include "communicationmanager.h"

namespace {
bool hasAnswer(const std::optional<QByteArray> &answer)
{
    // A closed port (no value) and a silent device (empty value) both count as no answer here.
    // Code that must tell them apart tests the optional itself, as the two fetch methods do.
    return answer && !answer->isEmpty();
}

// Payload read as a decimal integer, 0 when it is not one.
qint64 number(const QString &payload, bool *ok = nullptr)
{
    // The whole text has to parse: "12" gives 12, while "12x", an empty payload and the no-answer
    // text give 0. Callers that must tell a real 0 from a failure pass ok.
    bool parsed = false;
    const qint64 value = payload.toLongLong(&parsed);
    if (ok)
        *ok = parsed;
    return parsed ? value : 0;
}

// First byte of the payload in the local 8-bit encoding. Only an empty payload has none: a NUL
// byte is an address byte too, though the payload's text stops there.
std::optional<QChar> firstByte(const QByteArray &answer)
{
    const QByteArray raw = CommunicationManager::payload(answer);
    if (raw.isEmpty())
        return std::nullopt;
    // The payload is decoded as UTF-8 and encoded again locally, so a multi-byte character can
    // come out as one different byte: in a Latin-1 locale the bytes C3 A9 give E9.
    const QByteArray bytes = CommunicationManager::retrieveAnswer(answer).toLocal8Bit();
    if (raw.at(0) == '\0' || bytes.isEmpty())
        return QChar(static_cast<uchar>(raw.at(0)));
    return QChar(static_cast<uchar>(bytes.at(0)));
}
} // namespace

std::optional<QByteArray> CommunicationManager::query(const QString &body, const QString &sendLog)
{
    // With logAnswer and expectSignal both false, send() emits neither dataSent nor readSignal, so
    // a query is not announced the way a logged command is. The exchange ends at the first
    // complete frame or after 50 ms of silence.
    return send(QStringLiteral("/_") + body, Short, sendLog, false, false, true);
}

// Two negative codes lie outside the device's modes: -1 for no answer and -2 for an answer that is
// not a number.
WorkingMode CommunicationManager::getWorkingMode()
{
    const auto answer = query(QStringLiteral("?77"), QStringLiteral("Retrieving device working mode."));
    if (!hasAnswer(answer))
        return static_cast<WorkingMode>(-1);
    bool ok = false;
    const qint64 value = number(retrieveAnswer(answer), &ok);
    return static_cast<WorkingMode>(ok ? static_cast<qint16>(value) : -2);
}

DeviceType CommunicationManager::getDeviceType()
{
    const auto answer
        = query(QStringLiteral("?76"), QStringLiteral("Retrieving device working mode (string)."));
    if (!hasAnswer(answer))
        return Unknown;
    // Only the first six characters are compared, case-sensitively, so whatever follows the name
    // in the reply has no effect.
    const QString start = retrieveAnswer(answer).left(6);
    if (start == QLatin1String("PYXOLA"))
        return Pyxola;
    if (start == QLatin1String("TARQE_"))
        return TARQE;
    if (start == QLatin1String("TARXU_"))
        return TARXU;
    return Unknown;
}

QString CommunicationManager::getFirmwareVersion()
{
    return retrieveAnswer(query(QStringLiteral("?23"), QStringLiteral("Retrieving firmware version.")));
}

// Silence on the first query gives '0' at once; the second query is sent only when a reply arrives
// without payload. If the second reply has no payload either, the result is a null QChar, not '0'.
QChar CommunicationManager::getPyxolaRscommAddress()
{
    const auto answer = query(QStringLiteral("?26"), QStringLiteral("Retrieving device rscomm address."));
    if (!hasAnswer(answer))
        return QLatin1Char('0');
    if (const std::optional<QChar> address = firstByte(*answer))
        return *address;
    // Firmware 0.3.8 answers the address on another query.
    const auto older
        = query(QStringLiteral("?24"), QStringLiteral("Retrieving device rscomm address. (firmware 0.3.8)"));
    if (!hasAnswer(older))
        return QLatin1Char('0');
    return firstByte(*older).value_or(QChar());
}

bool CommunicationManager::hasBeenHomed()
{
    const auto answer = query(QStringLiteral("?9010"), QStringLiteral("Retrieving device 'homed' status."));
    if (!hasAnswer(answer))
        return false;
    if (answerStatusText(*answer).contains(QLatin1String("OK"))) {
        bool ok = false;
        const qint64 value = number(retrieveAnswer(answer), &ok);
        return ok && value == 1;
    }
    // Firmware without the homed query: a valve that has a position has been homed.
    const auto valve = query(QStringLiteral("?6"), QStringLiteral("Retrieving Valve position"));
    if (!hasAnswer(valve))
        return false;
    // Text that is not a number reads as position 0, hence as not homed.
    return number(retrieveAnswer(valve)) != 0;
}

// Never returns less than 100. Silence and unreadable text read as 0, which repeats the query
// once: replies of 0 then 400 give 400, and 0 twice gives 100.
ushort CommunicationManager::getPumpReductionRatio()
{
    const auto read = [this] {
        return static_cast<ushort>(number(retrieveAnswer(
            query(QStringLiteral("?333"), QStringLiteral("Retrieving pump reduction ratio.")))));
    };
    ushort ratio = read();
    if (ratio < 100)
        ratio = read();
    return ratio < 100 ? ushort(100) : ratio;
}

PlungerForces CommunicationManager::getPlungerForce(ushort pump_reduction_ratio)
{
    const auto answer = query(QStringLiteral("?300"), QStringLiteral("Retrieving Pyxola plunger force."));
    if (!hasAnswer(answer))
        return Low;
    bool ok = false;
    const auto value = static_cast<qint16>(number(retrieveAnswer(answer), &ok));
    // A caller without a known ratio can pass 0: the ratio is then read from the device, at the
    // cost of one or two more exchanges.
    if (pump_reduction_ratio < 100)
        pump_reduction_ratio = getPumpReductionRatio();
    if (!ok)
        return Low;
    // The force codes depend on the gearing.
    const bool lowRatio = pump_reduction_ratio < 500;
    // At a ratio of 400 the reply 150 means High; at 500 or above High is 30, and 150 matches
    // nothing there.
    if (value == (lowRatio ? 150 : 30))
        return High;
    if (value == (lowRatio ? 100 : 22))
        return Normal;
    if (value == (lowRatio ? 50 : 16))
        return Medium;
    // Codes that match none of the three levels end here too, so Low does not prove that the
    // device reported a low force.
    return Low;
}

ushort CommunicationManager::getSyringeEEPROM()
{
    const qint64 volume = number(
        retrieveAnswer(query(QStringLiteral("?600"), QStringLiteral("Retrieving pump syringe volume."))));
    static const qint64 known[] = { 0, 25, 50, 100, 250, 500, 1000, 2500, 5000 };
    for (const qint64 candidate : known) {
        // The comparison runs at full width, before the cast to 16 bits: 65561 would wrap to 25,
        // but here it matches nothing and gives 0.
        if (volume == candidate)
            return static_cast<ushort>(volume);
    }
    return 0;
}

PumpData CommunicationManager::fetchData(ushort pump_reduction_ratio)
{
    PumpData data;
    std::optional<QByteArray> answer;
    QString payload;
    // Only a missing or empty answer is asked for again; a malformed one ends the loop and reads
    // as 0. A silent device costs about 250 ms here, five waits of 50 ms.
    for (int attempt = 0; attempt < 5; ++attempt) {
        answer = query(QStringLiteral("?6"), QStringLiteral("Retrieving valve position."));
        payload = retrieveAnswer(answer);
        if (payload != noAnswerText)
            break;
    }
    data.valvePosition = static_cast<quint32>(number(payload));

    // A lost port skips the queries that follow; a silent device still gets every query.
    if (answer) {
        answer = query(QStringLiteral("?"), QStringLiteral("Retrieving plunger position."));
        data.plungerPosition = static_cast<qint32>(number(retrieveAnswer(answer)));
        if (answer) {
            answer = query(
                QStringLiteral("?28"), QStringLiteral("Retrieving plunger resolution (microstep mode)."));
            data.resolution = static_cast<quint8>(number(retrieveAnswer(answer)));
        }
    }
    // Sent whatever happened above, and its own answer decides whether the port count is asked
    // for. Fields whose query was skipped keep the defaults of PumpData.
    answer = query(QStringLiteral("?222"), QStringLiteral("Retrieving speed."));
    data.speed = static_cast<quint32>(number(retrieveAnswer(answer)));
    if (answer) {
        answer = query(QStringLiteral("?801"), QStringLiteral("Retrieving valve port count."));
        data.portCount = static_cast<quint8>(number(retrieveAnswer(answer)));
    }
    data.rscomm_address = getPyxolaRscommAddress();
    data.plunger_force = getPlungerForce(pump_reduction_ratio);
    return data;
}

PumpInfo CommunicationManager::fetchInfo()
{
    PumpInfo pump;
    // Filled in first so that a field whose query is skipped after a lost port holds the no-answer
    // text instead of an empty string.
    pump.pump_ID = pump.pump_config = pump.firmware_version = noAnswerText;
    auto answer = query(QStringLiteral("?9000"), QStringLiteral("Retrieving pump ID."));
    pump.pump_ID = retrieveAnswer(answer);
    if (answer) {
        answer = query(QStringLiteral("?76"), QStringLiteral("Retrieving pump configuration."));
        pump.pump_config = retrieveAnswer(answer);
        if (answer) {
            answer = query(QStringLiteral("?23"), QStringLiteral("Retrieving firmware version."));
            pump.firmware_version = retrieveAnswer(answer);
        }
    }
    // The checksum, ratio and volume are asked for even when the port was lost above; they then
    // settle on the no-answer text, 100 and 0.
    pump.firmware_checksum
        = retrieveAnswer(query(QStringLiteral("?20"), QStringLiteral("Retrieving firmware checksum.")));
    pump.pump_reduction_ratio = getPumpReductionRatio();
    pump.syringe_volume_eeprom = getSyringeEEPROM();
    return pump;
}
