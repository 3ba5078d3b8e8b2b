// Times a whole firmware update of a 16 KB image against the simulated device, whose answers
// are paced at the line's baud rate, beside lpc21isp programming and verifying the same image on
// the same simulator, and the time the bytes need on the wire at 115200 baud.
#include "plugin/serialcontroller.h"
#include "pyxsim/simulator.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <cstdio>

using namespace pyxsim;

namespace {

// Seconds lpc21isp takes to program and verify the image on a paced simulator that starts in
// its bootloader; negative when it is missing or fails.
double lpc21isp(const QString &path, QString *note)
{
    const QString programmer = QStandardPaths::findExecutable(QStringLiteral("lpc21isp"));
    if (programmer.isEmpty()) {
        *note = QStringLiteral("lpc21isp not installed (scripts/install-deps.sh installs it): skipped");
        return -1;
    }
    Options options;
    options.bootloader = true;
    options.pace = true;
    Simulator sim(options);
    if (!sim.plug()) {
        *note = QStringLiteral("cannot plug the simulator for lpc21isp");
        return -1;
    }
    QProcess isp;
    isp.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer clock;
    clock.start();
    isp.start(programmer, { "-bin", "-verify", path, sim.systemLocation(), "115200", "12000" });
    if (!isp.waitForFinished(600000) || isp.exitCode() != 0
        || !isp.readAll().contains("Download Finished and Verified correct")) {
        *note = QStringLiteral("lpc21isp failed");
        return -1;
    }
    return clock.elapsed() / 1000.0;
}

} // namespace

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
    qint64 wireBytes = 0, firstQuestion = -1, firstWrite = -1, lastCompare = -1, go = -1;
    bool inBootloader = false;
    for (const TranscriptEntry &e : sim.transcript()) {
        if (e.kind == TranscriptEntry::Received && e.bytes == "?" && firstQuestion < 0) {
            inBootloader = true;
            firstQuestion = e.elapsedMs;
        }
        if (!inBootloader || e.kind == TranscriptEntry::Note)
            continue;
        wireBytes += e.bytes.size() + (e.kind == TranscriptEntry::Received ? 1 : 0);
        if (e.kind == TranscriptEntry::Received && firstWrite < 0 && e.bytes.startsWith("W 268436224"))
            firstWrite = e.elapsedMs;
        if (e.kind == TranscriptEntry::Received && e.bytes.startsWith("M "))
            lastCompare = e.elapsedMs;
        if (e.kind == TranscriptEntry::Received && e.bytes.startsWith("G ")) {
            inBootloader = false;
            go = e.elapsedMs;
        }
    }
    const double wire = wireBytes * 10.0 / 115200.0;
    const double loop = (lastCompare - firstWrite) / 1000.0;
    QString note;
    const double reference = lpc21isp(path, &note);

    const int blocks = imageSize / 4096;
    std::printf(
        "image: %d bytes, %d blocks of 4096, simulator paced at the line's baud rate\n", imageSize, blocks);
    std::printf("outcome: %s\n", qPrintable(outcome));
    std::printf("our update, start to outcome:       %8.2f s  (verified by a compare after each copy)\n",
        outcomeMs / 1000.0);
    std::printf("our update, start to reconnected:   %8.2f s\n", reconnectedMs / 1000.0);
    if (reference >= 0)
        std::printf("lpc21isp -bin -verify:              %8.2f s\n", reference);
    else
        std::printf("lpc21isp -bin -verify:              %s\n", qPrintable(note));
    std::printf("wire limit at 115200 baud:          %8.2f s  (%lld bytes both ways, 10 bits a byte)\n", wire,
        static_cast<long long>(wireBytes));
    std::printf("write loop, first W to last M:      %8.2f s  (%.2f x the wire limit)\n", loop, loop / wire);
    std::printf("  first ? to first W (sync .. erase): %6.2f s\n", (firstWrite - firstQuestion) / 1000.0);
    std::printf("  last M to G (restart routine):      %6.2f s\n", (go - lastCompare) / 1000.0);
    return outcome.contains("successfully") ? 0 : 1;
}
