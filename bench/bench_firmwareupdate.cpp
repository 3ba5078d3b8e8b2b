// Times a whole firmware update of a 16 KB image against the simulated device, whose answers
// are paced at the line's baud rate, and sets it beside the pacing of the write loop and the
// time the bytes need on the wire at 115200 baud.
#include "plugin/serialcontroller.h"
#include "pyxsim/simulator.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <cstdio>

using namespace pyxsim;

int main(int argc, char **argv)
{
    QTemporaryDir dir;
    qputenv("DEVOLINK_VIRTUAL_PORTS", dir.filePath(QStringLiteral("ports")).toLocal8Bit());
    QCoreApplication app(argc, argv);

    constexpr int imageSize = 16384;
    QByteArray image(imageSize, '\0');
    for (int i = 0; i < imageSize; ++i)
        image[i] = char((i * 131 + 17) & 0xFF);
    image.replace(16, 4, "KEBU");
    image.replace(24, 15, QByteArray("L1.0.99.gbench\0", 15));
    const QString path = dir.filePath(QStringLiteral("image.bin"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(image) != imageSize)
        return 1;
    file.close();

    Options options;
    options.homed = true;
    options.pace = true;
    Simulator sim(options);
    if (!sim.plug()) {
        std::fprintf(stderr, "cannot plug the simulator: %s\n", qPrintable(sim.errorString()));
        return 1;
    }
    SerialController controller;
    bool connected = false;
    QObject::connect(&controller, &SerialController::connected, [&] { connected = true; });
    controller.selectPort(sim.portName());
    if (!connected) {
        std::fprintf(stderr, "the simulated device did not connect\n");
        return 1;
    }

    QElapsedTimer clock;
    qint64 outcomeMs = -1, reconnectedMs = -1;
    QString outcome;
    QObject::connect(&controller, &SerialController::log_received, [&](const QString &line) {
        if (outcomeMs < 0 && (line.contains("Firmware updated") || line.contains("Error encountered"))) {
            outcomeMs = clock.elapsed();
            outcome = line;
        }
    });
    QObject::connect(&controller, &SerialController::connectedOF, [&] {
        reconnectedMs = clock.elapsed();
        app.quit();
    });
    QObject::connect(&controller, &SerialController::connected, [&] {
        reconnectedMs = clock.elapsed();
        app.quit();
    });
    QObject::connect(&controller, &SerialController::connectedBF, [&] {
        reconnectedMs = clock.elapsed();
        app.quit();
    });
    QTimer::singleShot(600000, &app, &QCoreApplication::quit);
    clock.start();
    sim.clearTranscript();
    controller.updateFirmware(QUrl::fromLocalFile(path).toString());
    app.exec();

    // What crossed the line during the bootloader dialogue, both ways, at 10 bits a byte.
    qint64 wireBytes = 0, firstWrite = -1, lastCopy = -1;
    bool inBootloader = false;
    for (const TranscriptEntry &e : sim.transcript()) {
        if (e.kind == TranscriptEntry::Received && e.bytes == "?")
            inBootloader = true;
        if (!inBootloader || e.kind == TranscriptEntry::Note)
            continue;
        wireBytes += e.bytes.size() + (e.kind == TranscriptEntry::Received ? 1 : 0);
        if (e.kind == TranscriptEntry::Received && firstWrite < 0 && e.bytes.startsWith("W 268436224"))
            firstWrite = e.elapsedMs;
        if (e.kind == TranscriptEntry::Received && e.bytes.startsWith("C "))
            lastCopy = e.elapsedMs;
        if (e.kind == TranscriptEntry::Received && e.bytes.startsWith("G "))
            inBootloader = false;
    }
    const int blocks = imageSize / 4096;
    const double pacedLoop = blocks * (128 * 195 + 255) / 1000.0;
    const double stepWaits = (600 + 100 + 100 + 100 + 200 + 100 + 100 + 600) / 1000.0;
    std::printf("image: %d bytes, %d blocks of 4096\n", imageSize, blocks);
    std::printf("outcome: %s\n", qPrintable(outcome));
    std::printf("update, start to outcome:           %8.2f s\n", outcomeMs / 1000.0);
    std::printf("update, start to reconnected:       %8.2f s\n", reconnectedMs / 1000.0);
    std::printf("write loop, first W to last C:      %8.2f s\n", (lastCopy - firstWrite) / 1000.0);
    std::printf("pacing formula, write loop:         %8.2f s  (n x (128 x 195 + 255) ms)\n", pacedLoop);
    std::printf("pacing formula, plus step waits:    %8.2f s\n", pacedLoop + stepWaits);
    std::printf("wire limit at 115200 baud:          %8.2f s  (%lld bytes both ways, 10 bits a byte)\n",
        wireBytes * 10.0 / 115200.0, static_cast<long long>(wireBytes));
    return outcome.contains("successfully") ? 0 : 1;
}
