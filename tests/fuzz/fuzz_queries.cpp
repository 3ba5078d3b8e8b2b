// The typed queries over a real pseudo-terminal whose peer answers with fuzzed frames: each query
// must return its value or its fallback, never crash, and every exchange ends.
#include "../support/scripteddevice.h"
#include "protocol/communicationmanager.h"

#include <QCoreApplication>
#include <QSerialPort>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace {
struct Link {
    ScriptedDevice device;
    QSerialPort port;
    std::unique_ptr<CommunicationManager> manager;

    Link()
    {
        PortInfo info;
        info.portName = "tty.fuzzed";
        info.systemLocation = device.slavePath();
        port.setPortName(device.slavePath());
        if (device.isValid() && port.open(QIODevice::ReadWrite))
            manager = std::make_unique<CommunicationManager>(&port, info);
    }
};
} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Link link;
    if (!link.manager || size == 0)
        return 0;
    // First byte: which query; the rest: the answers, in order, cut at each byte 0xFF. Each gets the
    // frame end, so an exchange ends as soon as its answer is there.
    const QByteArray input(reinterpret_cast<const char *>(data) + 1, int(size - 1));
    QList<QByteArray> answers;
    for (const QByteArray &answer : input.split('\xFF'))
        answers.append(answer + QByteArray("\x03\r\n", 3));
    link.device.scriptAny(answers);

    CommunicationManager &m = *link.manager;
    switch (data[0] % 11) {
    case 0:
        m.fetchData(100);
        break;
    case 1:
        m.fetchInfo();
        break;
    case 2:
        m.getWorkingMode();
        break;
    case 3:
        m.getDeviceType();
        break;
    case 4:
        m.getPlungerForce(100);
        break;
    case 5:
        m.getFirmwareVersion();
        break;
    case 6:
        m.getPyxolaRscommAddress();
        break;
    case 7:
        m.hasBeenHomed();
        break;
    case 8:
        m.getPumpReductionRatio();
        break;
    case 9:
        m.getSyringeEEPROM();
        break;
    default:
        m.send("/_Q", Timeout::Short, "fuzzed send", true);
        break;
    }
    return 0;
}
