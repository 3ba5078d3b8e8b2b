// Firmware updates that go wrong on the way: refused writes, port trouble, a controller that
// goes away.
#include "updaterig.h"

using namespace updaterig;

class TestUpdateFaults : public QObject {
    Q_OBJECT

private slots:
    void refusedWriteEndsTheUpdate_data();
    void refusedWriteEndsTheUpdate();
    void portTroubleDuringTheWriteEndsTheUpdate_data();
    void portTroubleDuringTheWriteEndsTheUpdate();
    void portClosedWhileAStepWaits();
    void controllerGoesAwayDuringTheWrite();
    void startsOnlyOneUpdateAndOnlyWithADevice();
};

void TestUpdateFaults::refusedWriteEndsTheUpdate_data()
{
    QTest::addColumn<int>("resendChecksum");
    QTest::addColumn<char>("failCommand");
    QTest::addColumn<QString>("refusal");
    QTest::newRow("checksum answered RESEND") << 2 << char(0) << "-> RESEND\r\n";
    QTest::newRow("write refused") << 0 << 'W' << "W 268436288 32 -> 13\r\n";
}

void TestUpdateFaults::refusedWriteEndsTheUpdate()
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

void TestUpdateFaults::portTroubleDuringTheWriteEndsTheUpdate_data()
{
    QTest::addColumn<bool>("pullCable");
    QTest::newRow("cable pulled") << true;
    QTest::newRow("port error reported") << false;
}

void TestUpdateFaults::portTroubleDuringTheWriteEndsTheUpdate()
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

void TestUpdateFaults::portClosedWhileAStepWaits()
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

void TestUpdateFaults::controllerGoesAwayDuringTheWrite()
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
}

QTEST_MAIN(TestUpdateFaults)
#include "tst_updatefaults.moc"
