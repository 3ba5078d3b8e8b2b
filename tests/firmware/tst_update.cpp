// Whole firmware updates through the controller, against the simulated device and its
// bootloader on a pseudo-terminal.
#include "firmware/firmwareimage.h"
#include "logging/logger.h"
#include "plugin/serialcontroller.h"
#include "pyxsim/simulator.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace pyxsim;

namespace {

constexpr int updateLimitMs = 240000;

class Rig {
public:
    explicit Rig(Options options = {}) : sim(withDefaults(options))
    {
        // Signals of the worker thread arrive here queued, in the order they were emitted.
        QObject::connect(
            &controller, &SerialController::updateProgress, &context, [this](double value, int size) {
                progress.append({ value, size });
            });
        QObject::connect(&controller, &SerialController::log_received, &context,
            [this](const QString &line) { shown.append(line); });
        for (auto signal : { &SerialController::disconnected })
            QObject::connect(
                &controller, signal, &context, [this] { reports.append(QStringLiteral("disconnected")); });
        QObject::connect(&controller, &SerialController::connected, &context,
            [this](const QString &, const QString &type) { reports.append("connected " + type); });
        QObject::connect(&controller, &SerialController::connectedBF, &context,
            [this](const QString &) { reports.append("connectedBF"); });
        QObject::connect(&controller, &SerialController::connectedOF, &context,
            [this](const QString &, const QString &version, const QString &, const QString &type) {
                reports.append("connectedOF " + type + " " + version);
            });
        QObject::connect(&controller, &SerialController::failToOpen, &context,
            [this](const QString &) { reports.append("failToOpen"); });
    }

    static Options withDefaults(Options o)
    {
        o.homed = true;
        return o;
    }

    bool connectDevice()
    {
        if (!sim.plug())
            return false;
        controller.selectPort(sim.portName());
        return reports.value(0).startsWith("connected ");
    }

    QString image(int size, const QByteArray &tag, const QByteArray &version)
    {
        QByteArray bytes(size, '\0');
        for (int i = 0; i < size; ++i)
            bytes[i] = char((i * 31 + 7) & 0xFF);
        bytes.replace(16, 4, tag);
        bytes.replace(24, version.size() + 1, QByteArray(version).append('\0'));
        written = bytes;
        const QString path = dir.filePath(QStringLiteral("image.bin"));
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != size)
            qFatal("cannot write the test image");
        return QUrl::fromLocalFile(path).toString();
    }

    // The outcome line, once the update has ended and the device is reconnected; empty when that
    // does not happen in time.
    QString waitForOutcome()
    {
        QDeadlineTimer deadline(updateLimitMs);
        while ((outcomeLine().isEmpty() || reports.size() < 2) && !deadline.hasExpired())
            QTest::qWait(50);
        return outcomeLine();
    }

    QString outcomeLine() const
    {
        for (const QString &line : shown) {
            for (const QLatin1String start : { QLatin1String("Firmware updated successfully to "),
                     QLatin1String("Error encountered while updating") }) {
                const int at = line.indexOf(start);
                if (at >= 0)
                    return line.mid(at);
            }
        }
        return {};
    }

    QStringList received() const
    {
        QStringList lines;
        for (const TranscriptEntry &e : sim.transcript())
            if (e.kind == TranscriptEntry::Received)
                lines.append(QString::fromLatin1(e.bytes));
        return lines;
    }

    Simulator sim;
    SerialController controller;
    QObject context;
    QTemporaryDir dir;
    QByteArray written;
    QList<QPair<double, int>> progress;
    QStringList shown;
    QStringList reports;
};

QStringList from(const QStringList &lines, const QString &first)
{
    const int at = lines.indexOf(first);
    return at < 0 ? QStringList() : lines.mid(at);
}

} // namespace

class TestUpdate : public QObject {
    Q_OBJECT

private slots:
    void writesTheImageAndReconnects();
    void imageForAnotherDeviceSendsNothing();
    void refusedWriteEndsTheUpdate_data();
    void refusedWriteEndsTheUpdate();
    void portTroubleDuringTheWriteEndsTheUpdate_data();
    void portTroubleDuringTheWriteEndsTheUpdate();
    void portClosedWhileAStepWaits();
    void controllerGoesAwayDuringTheWrite();
};

void TestUpdate::writesTheImageAndReconnects()
{
    Rig rig;
    QVERIFY(rig.connectDevice());
    rig.reports.clear();
    const int logBefore = Logger::instance()->contents().size();
    // Older than the pump's minimum, so the reconnection reports the version back.
    rig.controller.updateFirmware(rig.image(3000, "KEBU", "L1.0.50.gtest"));
    QCOMPARE(rig.waitForOutcome(), QStringLiteral("Firmware updated successfully to L1.0.50.gtest"));
    QTRY_COMPARE_WITH_TIMEOUT(
        rig.reports, (QStringList { "disconnected", "connectedOF Pyxola L1.0.50.gtest" }), 60000);

    // The bootloader's flash holds the padded image from the first application address on.
    QCOMPARE(rig.sim.ispFlash().mid(8192, 4096), firmware::padToBlocks(rig.written));

    const QStringList lines = from(rig.received(), "/_@FWUPDATER");
    QCOMPARE(lines.mid(0, 8),
        (QStringList { "/_@FWUPDATER", "?", "Synchronized", "12000", "A 0", "P 2 24", "U 23130", "E 2 24" }));
    QCOMPARE(lines.at(8), QStringLiteral("W 268436224 32"));
    QCOMPARE(lines.at(8 + 3 * 127), QStringLiteral("W 268440288 32"));
    QCOMPARE(lines.mid(8 + 3 * 128, 7),
        (QStringList { "P 2 24", "C 8192 268436224 4096", "W 268435456 16",
            firmware::uuEncodeLine(firmware::resetRoutine()), "1462", "G 268435456 T", "/_?77" }));

    QCOMPARE(rig.progress.size(), 129);
    for (int i = 0; i < 128; ++i)
        QCOMPARE(rig.progress.at(i), qMakePair(i * 100.0 / 128, 4096));
    QCOMPARE(rig.progress.last(), qMakePair(100.0, 1));
}

void TestUpdate::imageForAnotherDeviceSendsNothing()
{
    Rig rig;
    QVERIFY(rig.connectDevice());
    rig.reports.clear();
    rig.sim.clearTranscript();
    rig.controller.updateFirmware(rig.image(4096, "TARQ", "0.4.0"));
    QCOMPARE(rig.waitForOutcome(),
        QStringLiteral(
            "Error encountered while updating firmware : Firmware file corrupted or incorrect (Device type "
            "requested)"));
    QTRY_COMPARE_WITH_TIMEOUT(rig.reports, (QStringList { "disconnected", "connected Pyxola" }), 60000);
    QVERIFY(!rig.received().contains("/_@FWUPDATER"));
    QCOMPARE(rig.progress, (QList<QPair<double, int>> { { 100.0, 1 } }));
}

void TestUpdate::refusedWriteEndsTheUpdate_data()
{
    QTest::addColumn<int>("resendChecksum");
    QTest::addColumn<char>("failCommand");
    QTest::addColumn<QString>("refusal");
    QTest::newRow("checksum answered RESEND") << 2 << char(0) << "-> RESEND\r\n";
    QTest::newRow("write refused") << 0 << 'W' << "W 268436288 32 -> 13\r\n";
}

void TestUpdate::refusedWriteEndsTheUpdate()
{
    QFETCH(int, resendChecksum);
    QFETCH(char, failCommand);
    QFETCH(QString, refusal);
    Options o;
    o.ispFaults.resendChecksum = resendChecksum;
    o.ispFaults.failCommand = failCommand;
    o.ispFaults.failCode = 13;
    o.ispFaults.failAfter = 2;
    Rig rig(o);
    QVERIFY(rig.connectDevice());
    rig.reports.clear();
    rig.controller.updateFirmware(rig.image(4096, "KEBU", "L1.3.0"));
    QCOMPARE(rig.waitForOutcome(),
        QStringLiteral("Error encountered while updating firmware : Unable to write the new firmware"));
    const auto refused = std::find_if(rig.shown.cbegin(), rig.shown.cend(),
        [](const QString &line) { return line.contains("Bootloader refused the firmware write: "); });
    QVERIFY(refused != rig.shown.cend());
    QVERIFY2(refused->endsWith(refusal), qPrintable(*refused));
    // The device never restarts into a half-written image.
    QVERIFY(!rig.received().contains("G 268435456 T"));
    QVERIFY(!rig.received().contains("C 8192 268436224 4096"));
}

void TestUpdate::portTroubleDuringTheWriteEndsTheUpdate_data()
{
    QTest::addColumn<bool>("pullCable");
    QTest::newRow("cable pulled") << true;
    QTest::newRow("port error reported") << false;
}

void TestUpdate::portTroubleDuringTheWriteEndsTheUpdate()
{
    QFETCH(bool, pullCable);
    Options o;
    // Seven lines of dialogue, then the fifth data line pulls the cable.
    if (pullCable)
        o.ispFaults.unplugAfterLines = 7 + 3 * 4 + 2;
    Rig rig(o);
    QVERIFY(rig.connectDevice());
    rig.reports.clear();
    rig.controller.updateFirmware(rig.image(4096, "KEBU", "L1.3.0"));
    auto writes = [&rig] {
        const QStringList lines = rig.received();
        return std::count_if(
            lines.cbegin(), lines.cend(), [](const QString &l) { return l.startsWith("W 2684362"); });
    };
    if (!pullCable) {
        // What the monitor does when the port reports an error while an update runs.
        QTRY_VERIFY_WITH_TIMEOUT(writes() >= 3, updateLimitMs);
        rig.controller.updateFirmwareFailed();
    }
    QTRY_VERIFY_WITH_TIMEOUT(!rig.outcomeLine().isEmpty(), updateLimitMs);
    QCOMPARE(rig.outcomeLine(),
        QStringLiteral("Error encountered while updating firmware : Unable to write the new firmware"));
    QCOMPARE(rig.sim.isPlugged(), !pullCable);
    QVERIFY(writes() < 10);
    QVERIFY(!rig.received().contains("G 268435456 T"));
    QTRY_VERIFY_WITH_TIMEOUT(rig.reports.contains("disconnected"), 60000);
}

void TestUpdate::portClosedWhileAStepWaits()
{
    Options o;
    o.ispFaults.ignoredSyncs = 1000;
    Rig rig(o);
    QVERIFY(rig.connectDevice());
    rig.reports.clear();
    rig.controller.updateFirmware(rig.image(4096, "KEBU", "L1.3.0"));
    QTRY_VERIFY_WITH_TIMEOUT(rig.received().count("?") >= 2, updateLimitMs);
    // Choosing the port again closes it under the synchronisation step.
    rig.controller.selectPort(rig.sim.portName());
    QCOMPARE(rig.waitForOutcome(),
        QStringLiteral("Error encountered while updating firmware : Unable to write the new firmware"));
    QVERIFY(rig.received().count("?") < 9);
}

void TestUpdate::controllerGoesAwayDuringTheWrite()
{
    Options o;
    o.homed = true;
    Simulator sim(o);
    QVERIFY(sim.plug());
    auto controller = std::make_unique<SerialController>();
    QSignalSpy connected(controller.get(), &SerialController::connected);
    controller->selectPort(sim.portName());
    QCOMPARE(connected.count(), 1);
    QTemporaryDir dir;
    QFile file(dir.filePath("image.bin"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QByteArray image(4096, '\x5a');
    image.replace(16, 4, "KEBU");
    file.write(image);
    file.close();
    controller->updateFirmware(QUrl::fromLocalFile(file.fileName()).toString());
    auto writes = [&sim] {
        int count = 0;
        for (const TranscriptEntry &e : sim.transcript())
            count += e.kind == TranscriptEntry::Received && e.bytes.startsWith("W 2684362");
        return count;
    };
    QTRY_VERIFY_WITH_TIMEOUT(writes() >= 3, updateLimitMs);
    // Quitting the program mid-update stops the worker before the objects it uses go away.
    controller.reset();
    const int sent = writes();
    QTest::qWait(1000);
    QVERIFY(writes() <= sent + 1);
}

QTEST_MAIN(TestUpdate)
#include "tst_update.moc"
