// Times whole firmware updates of 16 KB and 64 KB images against the simulated device, paced
// like a full-duplex line at its baud rate both ways, beside lpc21isp programming and verifying
// the same image on the same simulator, and the wire limit: every line sent and every reply at
// 10 bits a byte, echoes left out (they travel while the line comes in). Both tools are timed
// from the first "?" of the synchronisation to the end of the reply to the last compare (ours)
// or of the last verification read (lpc21isp). A time below the wire limit cannot happen on a
// real line: the benchmark then fails.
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

struct Dialogue {
    double seconds = -1; // first "?" to the end of the last reply that verifies
    double wireLimit = -1;
    qint64 bytes = 0;
};

// From the first "?" to the end of the last reply to a line starting with lastLine (any line
// when empty): its time, and the wire time of what crossed the line meanwhile, echoes left out.
Dialogue measure(const QVector<TranscriptEntry> &entries, const QByteArray &lastLine)
{
    Dialogue d;
    int first = -1, last = -1;
    bool afterLast = false;
    for (int i = 0; i < entries.size(); ++i) {
        const TranscriptEntry &e = entries.at(i);
        if (e.kind == TranscriptEntry::Received && e.bytes == "?" && first < 0)
            first = i;
        if (first < 0 || e.kind == TranscriptEntry::Note)
            continue;
        if (e.kind == TranscriptEntry::Received)
            afterLast = e.bytes.startsWith(lastLine);
        else if (!e.echo && afterLast)
            last = i;
    }
    if (first < 0 || last < 0)
        return d;
    for (int i = first; i <= last; ++i) {
        const TranscriptEntry &e = entries.at(i);
        if (e.kind == TranscriptEntry::Received)
            d.bytes += e.bytes.size() + (e.bytes == "?" ? 0 : 1); // its carriage return
        else if (e.kind == TranscriptEntry::Sent && !e.echo)
            d.bytes += e.bytes.size();
    }
    d.wireLimit = d.bytes * 10.0 / 115200.0;
    d.seconds = (entries.at(last).elapsedMs - entries.at(first).elapsedMs) / 1000.0;
    return d;
}

// Dialogue of lpc21isp programming and verifying the image on a paced simulator that starts in
// its bootloader; seconds negative when it is missing or fails.
Dialogue lpc21isp(const QString &path, QString *note, double *wall)
{
    const QString programmer = QStandardPaths::findExecutable(QStringLiteral("lpc21isp"));
    if (programmer.isEmpty()) {
        *note = QStringLiteral("lpc21isp not installed (scripts/install-deps.sh installs it): skipped");
        return {};
    }
    Options options;
    options.bootloader = true;
    options.pace = true;
    Simulator sim(options);
    if (!sim.plug()) {
        *note = QStringLiteral("cannot plug the simulator for lpc21isp");
        return {};
    }
    QProcess isp;
    isp.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer clock;
    clock.start();
    isp.start(programmer, { "-bin", "-verify", path, sim.systemLocation(), "115200", "12000" });
    if (!isp.waitForFinished(600000) || isp.exitCode() != 0
        || !isp.readAll().contains("Download Finished and Verified correct")) {
        *note = QStringLiteral("lpc21isp failed");
        return {};
    }
    *wall = clock.elapsed() / 1000.0;
    // It ends with its verification, which reads the flash back.
    return measure(sim.transcript(), QByteArray());
}

struct Ours {
    Dialogue dialogue;
    double outcome = -1, reconnected = -1;
    QString line;
};

Ours ourUpdate(QCoreApplication &app, const QString &path)
{
    Ours result;
    Options options;
    options.homed = true;
    options.pace = true;
    Simulator sim(options);
    if (!sim.plug())
        return result;
    SerialController controller;
    bool connected = false;
    QObject::connect(&controller, &SerialController::connected, [&] { connected = true; });
    controller.selectPort(sim.portName());
    if (!connected)
        return result;
    QElapsedTimer clock;
    QObject::connect(&controller, &SerialController::log_received, [&](const QString &line) {
        if (result.outcome < 0 && (line.contains("Firmware updated") || line.contains("Error encountered"))) {
            result.outcome = clock.elapsed() / 1000.0;
            result.line = line;
        }
    });
    const auto reconnected = [&] {
        if (result.outcome >= 0 && result.reconnected < 0) {
            result.reconnected = clock.elapsed() / 1000.0;
            app.quit();
        }
    };
    QObject::connect(&controller, &SerialController::connectedOF, reconnected);
    QObject::connect(&controller, &SerialController::connected, reconnected);
    QObject::connect(&controller, &SerialController::connectedBF, reconnected);
    QTimer::singleShot(600000, &app, &QCoreApplication::quit);
    clock.start();
    sim.clearTranscript();
    controller.updateFirmware(QUrl::fromLocalFile(path).toString());
    app.exec();
    result.dialogue = measure(sim.transcript(), "M ");
    return result;
}

QString writeImage(const QTemporaryDir &dir, int size)
{
    QByteArray image(size, '\0');
    for (int i = 0; i < size; ++i)
        image[i] = char((i * 131 + 17) & 0xFF);
    image.replace(16, 4, "KEBU");
    image.replace(24, 15, QByteArray("L1.0.99.gbench\0", 15));
    const QString path = dir.filePath(QStringLiteral("image-%1.bin").arg(size));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(image) != size)
        return {};
    return path;
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir dir;
    qputenv("DEVOLINK_VIRTUAL_PORTS", dir.filePath(QStringLiteral("ports")).toLocal8Bit());
    QCoreApplication app(argc, argv);
    bool ok = true;
    std::printf("simulator paced like a full-duplex line at 115200 baud, both ways\n");
    for (const int size : { 16384, 65536 }) {
        const QString path = writeImage(dir, size);
        const Ours ours = ourUpdate(app, path);
        QString note;
        double wall = -1;
        const Dialogue reference = lpc21isp(path, &note, &wall);
        std::printf("\nimage: %d bytes, %d blocks of 4096\n", size, size / 4096);
        std::printf("outcome: %s\n", qPrintable(ours.line));
        std::printf("ours, first ? to last compare:      %7.2f s  wire limit %6.2f s  (%.2f x, %lld bytes)\n",
            ours.dialogue.seconds, ours.dialogue.wireLimit, ours.dialogue.seconds / ours.dialogue.wireLimit,
            static_cast<long long>(ours.dialogue.bytes));
        if (reference.seconds >= 0) {
            std::printf(
                "lpc21isp, first ? to last read:     %7.2f s  wire limit %6.2f s  (%.2f x, %lld bytes)\n",
                reference.seconds, reference.wireLimit, reference.seconds / reference.wireLimit,
                static_cast<long long>(reference.bytes));
            std::printf(
                "ours / lpc21isp:                    %7.2f\n", ours.dialogue.seconds / reference.seconds);
            std::printf("lpc21isp -bin -verify, whole run:   %7.2f s\n", wall);
        } else {
            std::printf("lpc21isp: %s\n", qPrintable(note));
        }
        std::printf("ours, click to outcome:             %7.2f s\n", ours.outcome);
        std::printf("ours, click to reconnection:        %7.2f s\n", ours.reconnected);
        ok = ok && ours.line.contains("successfully");
        for (const Dialogue &d : { ours.dialogue, reference }) {
            if (d.seconds >= 0 && d.seconds < d.wireLimit) {
                std::printf("IMPOSSIBLE: %.3f s is below the wire limit of %.3f s: the pacing is wrong\n",
                    d.seconds, d.wireLimit);
                ok = false;
            }
        }
    }
    return ok ? 0 : 1;
}
