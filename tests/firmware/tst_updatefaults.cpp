// Firmware updates that go wrong on the way: refused or corrupted writes, port trouble, a port
// change or a reconnection while the worker is busy, a controller that goes away.
#include "updaterig.h"

#include "connection/pyxcontroller.h"

using namespace updaterig;

namespace {

// Data lines of 45 bytes the bootloader has received.
int dataLines(const Rig &rig)
{
    const QStringList lines = rig.received();
    return int(std::count_if(lines.cbegin(), lines.cend(), [](const QString &l) { return l.size() == 61; }));
}

// Once the update has ended, the monitor watches the port again: a device pulled out and
// plugged in again is detected.
void checkMonitorRuns(Rig &rig)
{
    PYX_TRY_VERIFY(rig.reports.size() >= 3, 60000);
    rig.reports.clear();
    rig.sim.unplug();
    PYX_TRY_COMPARE(rig.reports, QStringList { "disconnected" }, 60000);
    QVERIFY(rig.sim.plug());
    PYX_TRY_COMPARE(rig.reports.size(), 2, 60000);
}

const QString writeFailedLine
    = QStringLiteral("Error encountered while updating firmware : Unable to write the new firmware");

} // namespace

class TestUpdateFaults : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { useTestTimings(); }
    void refusedWriteEndsTheUpdate_data();
    void refusedWriteEndsTheUpdate();
    void portTroubleDuringTheWriteEndsTheUpdate_data();
    void portTroubleDuringTheWriteEndsTheUpdate();
    void portClosedWhileAStepWaits();
    void portChangeIsRefusedWhileTheWorkerIsBusy_data();
    void portChangeIsRefusedWhileTheWorkerIsBusy();
    void reconnectionUnderTheUpdateLeavesTheNewPortAlone();
    void controllerGoesAwayDuringTheWrite();
    void startsOnlyOneUpdateAndOnlyWithADevice();
    void updateAfterADisconnectionIsRefused();
    void imageDataNeverPassesForTheWorkersState();
    void imageLargerThanTheFlashIsRefusedBeforeTheErase();
    void faultLeavesADeviceTheNextConnectionRecognises_data();
    void faultLeavesADeviceTheNextConnectionRecognises();
    void nextUpdateRepairsWithoutAPowerCycle_data();
    void nextUpdateRepairsWithoutAPowerCycle();
    void replyLaterThanItsWaitIsNoAnswerOfTheReconnectedDevice();
    void repeatedReplyNeverPassesForARefusedWrite_data();
    void repeatedReplyNeverPassesForARefusedWrite();
};

void TestUpdateFaults::refusedWriteEndsTheUpdate_data()
{
    QTest::addColumn<int>("resendChecksum");
    QTest::addColumn<char>("failCommand");
    QTest::addColumn<int>("silentAfterLines");
    QTest::addColumn<int>("corruptCopy");
    QTest::addColumn<QString>("refusal");
    QTest::newRow("checksum answered RESEND") << 2 << char(0) << -1 << 0 << "-> RESEND\r\n";
    QTest::newRow("write refused") << 0 << 'W' << -1 << 0 << "W 268436224 4096 -> 13\r\n";
    // Seven lines of dialogue, the write and 20 data lines, then nothing more: the first
    // checksum is not answered.
    QTest::newRow("bootloader falls silent")
        << 0 << char(0) << 7 + 1 + 20 << 0 << "write: %1 -> No anwser received";
    QTest::newRow("copy differs from the image")
        << 0 << char(0) << -1 << 1 << "Flash differs from the image: M 8192 268436224 4096 -> 10\r\n2048\r\n";
}

void TestUpdateFaults::refusedWriteEndsTheUpdate()
{
    QFETCH(int, resendChecksum);
    QFETCH(char, failCommand);
    QFETCH(int, silentAfterLines);
    QFETCH(int, corruptCopy);
    QFETCH(QString, refusal);
    Options o;
    o.ispFaults.resendChecksum = resendChecksum;
    o.ispFaults.failCommand = failCommand;
    o.ispFaults.failCode = 13;
    o.ispFaults.silentAfterLines = silentAfterLines;
    o.ispFaults.corruptCopy = corruptCopy;
    Rig rig(o);
    QVERIFY(rig.startUpdate(4096, "KEBU", "L1.3.0"));
    QCOMPARE(rig.waitForOutcome(), writeFailedLine);
    // The checksum of the first 20 lines.
    refusal.replace("%1", QString::number(firmware::byteSum(firmware::padToBlocks(rig.written).left(900))));
    const auto refused = std::find_if(
        rig.shown.cbegin(), rig.shown.cend(), [&](const QString &line) { return line.endsWith(refusal); });
    QVERIFY2(refused != rig.shown.cend(), qPrintable(rig.shown.join('\n')));
    // The device never restarts into a half-written or wrong image.
    QVERIFY(!rig.received().contains("G 268435456 T"));
    checkMonitorRuns(rig);
}

void TestUpdateFaults::portTroubleDuringTheWriteEndsTheUpdate_data()
{
    QTest::addColumn<bool>("pullCable");
    QTest::newRow("cable pulled") << true;
    QTest::newRow("port error through the monitor") << false;
}

void TestUpdateFaults::portTroubleDuringTheWriteEndsTheUpdate()
{
    QFETCH(bool, pullCable);
    Options o;
    // Slow enough that the write is still going when the trouble comes.
    o.ispFaults.replyDelayMs = 50;
    // Seven lines of dialogue, the write, then the fourteenth data line pulls the cable.
    if (pullCable)
        o.ispFaults.unplugAfterLines = 7 + 1 + 13;
    Rig rig(o);
    QVERIFY(rig.startUpdate(4096, "KEBU", "L1.3.0"));
    if (!pullCable) {
        PYX_TRY_VERIFY(dataLines(rig) >= 3, updateLimitMs);
        // What the port reports when it fails under the write; only the monitor hears it.
        emit rig.controller.connectionController()->serialPort()->errorOccurred(QSerialPort::ResourceError);
    }
    PYX_TRY_VERIFY(!rig.outcomeLine().isEmpty(), updateLimitMs);
    QCOMPARE(rig.outcomeLine(), writeFailedLine);
    QCOMPARE(rig.sim.isPlugged(), !pullCable);
    QVERIFY(dataLines(rig) < 92);
    QVERIFY(!rig.received().contains("G 268435456 T"));
    PYX_TRY_VERIFY(rig.reports.contains("disconnected"), 60000);
}

void TestUpdateFaults::portClosedWhileAStepWaits()
{
    Options o;
    o.ispFaults.ignoredSyncs = 1000;
    Rig rig(o);
    QVERIFY(rig.startUpdate(4096, "KEBU", "L1.3.0"));
    PYX_TRY_VERIFY(rig.received().count("?") >= 2, updateLimitMs);
    rig.controller.connectionController()->serialPort()->close();
    QCOMPARE(rig.waitForOutcome(), writeFailedLine);
    QVERIFY(rig.received().count("?") < 9);
}

void TestUpdateFaults::portChangeIsRefusedWhileTheWorkerIsBusy_data()
{
    QTest::addColumn<QString>("moment");
    QTest::newRow("handing over to the bootloader") << "/_@FWUPDATER";
    QTest::newRow("in the write loop") << "W 268436224 4096";
}

void TestUpdateFaults::portChangeIsRefusedWhileTheWorkerIsBusy()
{
    QFETCH(QString, moment);
    Options o;
    o.ispFaults.replyDelayMs = 20;
    Rig rig(o);
    QVERIFY(rig.startUpdate(4096, "KEBU", "L1.3.0"));
    PYX_TRY_VERIFY(rig.received().contains(moment), updateLimitMs);
    rig.controller.selectPort(rig.sim.portName());
    QVERIFY(rig.shown.last().endsWith("A firmware update is running: the port stays as it is until it ends"));
    QCOMPARE(rig.waitForOutcome(), QStringLiteral("Firmware updated successfully to L1.3.0"));
    PYX_TRY_COMPARE(rig.reports, (QStringList { "finished", "disconnected", "connected Pyxola" }), 60000);
}

void TestUpdateFaults::reconnectionUnderTheUpdateLeavesTheNewPortAlone()
{
    Rig rig;
    QVERIFY(rig.startUpdate(4096, "KEBU", "L1.3.0"));
    PYX_TRY_VERIFY(rig.received().contains("/_@FWUPDATER"), updateLimitMs);
    // A reconnection while the worker waits for the hand-over, before its speed change.
    PYXController *connection = rig.controller.connectionController();
    const PortInfo info = *connection->portInfo();
    connection->connectDevice(&info);
    QCOMPARE(rig.waitForOutcome(), writeFailedLine);
    // The queued speed change was meant for the port that is gone, not for the new one.
    QVERIFY(rig.shown.filter("Unable to set Baud rate to 115200").size() == 1);
    QVERIFY(!rig.received().contains("?"));
    PYX_TRY_VERIFY(rig.reports.contains("disconnected"), 60000);
}

void TestUpdateFaults::controllerGoesAwayDuringTheWrite()
{
    Options o;
    o.homed = true;
    // The worker is waiting for a reply when the controller goes.
    o.ispFaults.replyDelayMs = testTimings().replyTimeoutMs * 2 / 5;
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
    PYX_TRY_VERIFY(std::any_of(sim.transcript().cbegin(), sim.transcript().cend(),
                       [](const TranscriptEntry &e) { return e.bytes.startsWith("W 2684362"); }),
        updateLimitMs);
    const int logged = Logger::instance()->contents().size();
    // Quitting the program mid-update stops the worker before the objects it uses go away: it
    // reports nothing, not even the port that closes after it.
    controller.reset();
    const QString after = Logger::instance()->contents().mid(logged);
    QVERIFY2(!after.contains("while updating firmware") && !after.contains("Bootloader refused"),
        qPrintable(after));
    QVERIFY(!sim.transcript().isEmpty());
    QVERIFY(!sim.transcript().last().bytes.startsWith("G "));
}

void TestUpdateFaults::startsOnlyOneUpdateAndOnlyWithADevice()
{
    Options o;
    o.ispFaults.ignoredSyncs = 1000;
    Rig rig(o);
    rig.controller.updateFirmware(rig.image(4096, "KEBU", "L1.3.0"));
    QVERIFY(rig.shown.last().endsWith("Unable to update firmware: no device connected"));

    QVERIFY(rig.connectDevice());
    rig.reports.clear();
    const QString url = rig.image(4096, "KEBU", "L1.3.0");
    rig.controller.updateFirmware(url);
    rig.controller.updateFirmware(url);
    QCOMPARE(rig.waitForOutcome(),
        QStringLiteral("Error encountered while updating firmware : Too many synchronization request"));
    QCOMPARE(rig.shown.filter("A firmware update is already running").size(), 1);
    QCOMPARE(rig.received().count("/_@FWUPDATER"), 1);
    // The first request and its eight repetitions.
    QCOMPARE(rig.received().count("?"), 9);
    checkMonitorRuns(rig);
}

void TestUpdateFaults::updateAfterADisconnectionIsRefused()
{
    Rig rig;
    QVERIFY(rig.connectDevice());
    rig.sim.unplug();
    PYX_TRY_VERIFY(rig.reports.contains("disconnected"), 60000);
    rig.reports.clear();
    rig.controller.updateFirmware(rig.image(4096, "KEBU", "L1.3.0"));
    QVERIFY(rig.shown.last().endsWith("Unable to update firmware: no device connected"));
    // The monitor still runs: the device plugged in again is detected.
    QVERIFY(rig.sim.plug());
    PYX_TRY_COMPARE(rig.reports, QStringList { "connected Pyxola" }, 60000);
    QVERIFY(!rig.received().contains("/_@FWUPDATER"));
}

void TestUpdateFaults::imageDataNeverPassesForTheWorkersState()
{
    Rig rig;
    QVERIFY(rig.startUpdate(4096, "KEBU", "Partially_finished"));
    // Written and restarted; the text is no pump version, so the outcome is an error, but the
    // update ends.
    QCOMPARE(rig.waitForOutcome(),
        QStringLiteral("Error encountered while updating firmware : Partially_finished"));
    QVERIFY(rig.received().contains("G 268435456 T"));
}

void TestUpdateFaults::imageLargerThanTheFlashIsRefusedBeforeTheErase()
{
    Rig rig;
    QVERIFY(rig.connectDevice());
    rig.reports.clear();
    rig.sim.clearTranscript();
    rig.controller.updateFirmware(rig.image(0x58000 - 8192 + 1, "KEBU", "L1.3.0"));
    QCOMPARE(rig.waitForOutcome(), writeFailedLine);
    QVERIFY(!rig.shown.filter("does not fit the flash").isEmpty());
    QVERIFY(!rig.received().contains("/_@FWUPDATER"));
    QVERIFY(!rig.received().contains("E 2 24"));
    PYX_TRY_COMPARE(rig.reports, (QStringList { "finished", "disconnected", "connected Pyxola" }), 60000);
    checkMonitorRuns(rig);
}

void TestUpdateFaults::faultLeavesADeviceTheNextConnectionRecognises_data()
{
    QTest::addColumn<int>("unplugAfterLines");
    QTest::addColumn<int>("silentAfterLines");
    QTest::addColumn<char>("failCommand");
    QTest::addColumn<int>("failAfter");
    QTest::addColumn<int>("failCode");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("afterPowerCycle");
    // Bootloader lines of a 4096-byte image: 7 of dialogue up to "E 2 24", the write and its 92
    // data lines and 5 checksums up to 105, then "P 2 24", "C ...", "M ..." (106-108), the restart
    // routine (109-111) and "G" (112).
    const QString failed = QStringLiteral("Error encountered while updating firmware : ");
    const QString writeFailed = failed + QStringLiteral("Unable to write the new firmware");
    const QString broken = QStringLiteral("connectedBF");
    const QString oldFirmware = QStringLiteral("connected Pyxola");
    const QString newFirmware = QStringLiteral("connectedOF Pyxola L1.0.50.gtest");
    // The port stays open under a pulled cable: the step waiting for the erase learns of it from
    // the missing answer.
    QTest::newRow("cable pulled during the erase")
        << 7 << -1 << char(0) << 0 << 0 << failed + "Unable to erase sectors: No anwser received"
        << "" << broken;
    QTest::newRow("cable pulled during a copy")
        << 107 << -1 << char(0) << 0 << 0 << writeFailed << "" << newFirmware;
    // The image is in flash and verified; only the restart is left to the user.
    QTest::newRow("cable pulled during the restart routine")
        << 110 << -1 << char(0) << 0 << 0 << "Firmware updated successfully to L1.0.50.gtest"
        << "Warning: Device might need to be manually restarted" << newFirmware;
    QTest::newRow("bootloader silent from the copy on")
        << -1 << 106 << char(0) << 0 << 0 << writeFailed
        << "Bootloader refused the firmware write: C 8192 268436224 4096 -> No anwser received" << broken;
    QTest::newRow("bootloader silent from the compare on")
        << -1 << 107 << char(0) << 0 << 0 << writeFailed
        << "Flash differs from the image: M 8192 268436224 4096 -> No anwser received" << newFirmware;
    QTest::newRow("prepare refused") << -1 << -1 << 'P' << 0 << 11
                                     << failed + "Unable to prepare sectors for operations: 11\r\n"
                                     << "" << oldFirmware;
    QTest::newRow("prepare refused before the copy")
        << -1 << -1 << 'P' << 1 << 11 << writeFailed
        << "Bootloader refused the firmware write: P 2 24 -> 11\r\n"
        << broken;
    QTest::newRow("unlock refused") << -1 << -1 << 'U' << 0 << 16
                                    << failed + "Unable to unlock command: 16\r\n"
                                    << "" << oldFirmware;
    QTest::newRow("erase refused") << -1 << -1 << 'E' << 0 << 9 << failed + "Unable to erase sectors: 9\r\n"
                                   << "" << oldFirmware;
    QTest::newRow("copy refused") << -1 << -1 << 'C' << 0 << 9 << writeFailed
                                  << "Bootloader refused the firmware write: C 8192 268436224 4096 -> 9\r\n"
                                  << broken;
}

void TestUpdateFaults::faultLeavesADeviceTheNextConnectionRecognises()
{
    QFETCH(int, unplugAfterLines);
    QFETCH(int, silentAfterLines);
    QFETCH(char, failCommand);
    QFETCH(int, failAfter);
    QFETCH(int, failCode);
    QFETCH(QString, outcome);
    QFETCH(QString, shown);
    QFETCH(QString, afterPowerCycle);
    Options o;
    // A reply still on its way when the cable goes is lost with it.
    o.ispFaults.replyDelayMs = 20;
    o.ispFaults.unplugAfterLines = unplugAfterLines;
    o.ispFaults.silentAfterLines = silentAfterLines;
    o.ispFaults.failCommand = failCommand;
    o.ispFaults.failAfter = failAfter;
    o.ispFaults.failCode = failCode;
    Rig rig(o);
    QVERIFY(rig.startUpdate(4096, "KEBU", "L1.0.50.gtest"));
    PYX_TRY_VERIFY(!rig.outcomeLine().isEmpty(), updateLimitMs);
    QCOMPARE(rig.outcomeLine(), outcome);
    if (!shown.isEmpty())
        QVERIFY2(!rig.shown.filter(shown).isEmpty(), qPrintable(rig.shown.join('\n')));
    QVERIFY(!rig.received().contains("G 268435456 T"));

    // The device stays in its bootloader, which the next connection takes for broken firmware;
    // the monitor runs again and finds it when it is plugged in anew.
    PYX_TRY_VERIFY(rig.reports.contains("disconnected"), 60000);
    if (rig.sim.isPlugged()) {
        PYX_TRY_COMPARE(rig.reports, (QStringList { "finished", "disconnected", "connectedBF" }), 60000);
        rig.sim.unplug();
        PYX_TRY_COMPARE(rig.reports.count("disconnected"), 2, 60000);
    }
    QVERIFY(rig.sim.inBootloader());
    rig.reports.clear();
    QVERIFY(rig.sim.plug());
    PYX_TRY_COMPARE(rig.reports, QStringList { "connectedBF" }, 60000);

    // Switched off and on, it starts from what its flash holds.
    rig.sim.setIspFaults({});
    rig.sim.powerCycle();
    rig.reports.clear();
    rig.controller.selectPort(rig.sim.portName());
    QCOMPARE(rig.reports, (QStringList { "disconnected", afterPowerCycle }));
    if (afterPowerCycle != QLatin1String("connectedBF"))
        return;
    // Broken firmware is repaired with a new update.
    rig.reports.clear();
    rig.shown.clear();
    rig.controller.updateFirmware(rig.image(4096, "KEBU", "L1.0.50.gtest"));
    QCOMPARE(rig.waitForOutcome(), QStringLiteral("Firmware updated successfully to L1.0.50.gtest"));
    PYX_TRY_COMPARE(
        rig.reports, (QStringList { "finished", "disconnected", "connectedOF Pyxola L1.0.50.gtest" }), 60000);
}

void TestUpdateFaults::nextUpdateRepairsWithoutAPowerCycle_data()
{
    QTest::addColumn<char>("failCommand");
    QTest::addColumn<int>("unplugAfterLines");
    QTest::newRow("after a refused prepare, flash intact") << 'P' << -1;
    QTest::newRow("after a refused copy, flash erased") << 'C' << -1;
    QTest::newRow("after a cable pulled during the erase") << char(0) << 7;
}

void TestUpdateFaults::nextUpdateRepairsWithoutAPowerCycle()
{
    QFETCH(char, failCommand);
    QFETCH(int, unplugAfterLines);
    Options o;
    o.ispFaults.replyDelayMs = 20;
    o.ispFaults.failCommand = failCommand;
    o.ispFaults.failCode = 11;
    o.ispFaults.unplugAfterLines = unplugAfterLines;
    Rig rig(o);
    QVERIFY(rig.startUpdate(4096, "KEBU", "L1.3.0"));
    PYX_TRY_VERIFY(rig.outcomeLine().startsWith("Error encountered"), updateLimitMs);
    PYX_TRY_VERIFY(rig.reports.contains("disconnected"), 60000);
    rig.sim.setIspFaults({});
    if (!rig.sim.isPlugged())
        QVERIFY(rig.sim.plug());
    PYX_TRY_COMPARE(rig.reports.last(), QStringLiteral("connectedBF"), 60000);

    // The bootloader is still in its command handler; the user tries again.
    rig.reports.clear();
    rig.shown.clear();
    rig.controller.updateFirmware(rig.image(4096, "KEBU", "L1.0.50.gtest"));
    QCOMPARE(rig.waitForOutcome(), QStringLiteral("Firmware updated successfully to L1.0.50.gtest"));
    PYX_TRY_COMPARE(
        rig.reports, (QStringList { "finished", "disconnected", "connectedOF Pyxola L1.0.50.gtest" }), 60000);
    QCOMPARE(rig.sim.ispFlash().mid(8192, 4096), firmware::padToBlocks(rig.written));
}

void TestUpdateFaults::replyLaterThanItsWaitIsNoAnswerOfTheReconnectedDevice()
{
    // The erase's reply comes after its wait has given up: it reaches the line while the
    // connection sequence after the failed update asks the device, which is still in its
    // bootloader and answers nothing at the device's speed.
    Options o;
    o.ispFaults.replyDelayEvery = 7;
    o.ispFaults.replyDelayMs = testTimings().eraseTimeoutMs + 100;
    Rig rig(o);
    QVERIFY(rig.startUpdate(4096, "KEBU", "L1.3.0"));
    QCOMPARE(rig.waitForOutcome(),
        QStringLiteral(
            "Error encountered while updating firmware : Unable to erase sectors: No anwser received"));
    QCOMPARE(rig.reports, (QStringList { "finished", "disconnected", "connectedBF" }));
    QVERIFY(rig.sim.inBootloader());
    // The late reply did come, 100 ms after its wait, while the connection sequence asked.
    const auto lateReplySent = [&rig] {
        const QVector<TranscriptEntry> entries = rig.sim.transcript();
        return std::any_of(entries.cbegin(), entries.cend(),
            [](const TranscriptEntry &e) { return e.kind == TranscriptEntry::Sent && e.bytes == "0\r\n"; });
    };
    PYX_TRY_VERIFY(lateReplySent(), updateLimitMs);
}

void TestUpdateFaults::repeatedReplyNeverPassesForARefusedWrite_data()
{
    QTest::addColumn<int>("resendChecksum");
    QTest::addColumn<int>("corruptCopy");
    QTest::addColumn<int>("repeated");
    QTest::addColumn<int>("gapMs");
    // Replies of a 4096-byte image: 1-7 up to the erase, 8 the write, 9-13 the checksums, 14
    // the prepare, 15 the copy, 16 the compare. The repeat comes at once (in the same read),
    // soon (while the next line waits) or later (after the next reply).
    for (int gap : { 0, 3, 40 }) {
        QTest::addRow("first checksum's OK repeated %d ms later, second refused", gap) << 2 << 0 << 9 << gap;
        QTest::addRow("copy's 0 repeated %d ms later, compare differs", gap) << 0 << 1 << 15 << gap;
        QTest::addRow("prepare's 0 repeated %d ms later, compare differs", gap) << 0 << 1 << 14 << gap;
    }
}

void TestUpdateFaults::repeatedReplyNeverPassesForARefusedWrite()
{
    QFETCH(int, resendChecksum);
    QFETCH(int, corruptCopy);
    QFETCH(int, repeated);
    QFETCH(int, gapMs);
    Options o;
    o.ispFaults.resendChecksum = resendChecksum;
    o.ispFaults.corruptCopy = corruptCopy;
    o.ispFaults.duplicateEvery = repeated;
    o.ispFaults.duplicateGapMs = gapMs;
    Rig rig(o);
    QVERIFY(rig.startUpdate(4096, "KEBU", "L1.3.0"));
    QCOMPARE(rig.waitForOutcome(), writeFailedLine);
    QVERIFY(!rig.received().contains("G 268435456 T"));
}

QTEST_MAIN(TestUpdateFaults)
#include "tst_updatefaults.moc"
