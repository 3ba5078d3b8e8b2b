// Whole firmware updates through the controller, against the simulated device and its
// bootloader on a pseudo-terminal.
#include "updaterig.h"

using namespace updaterig;

class TestUpdate : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { useTestTimings(); }
    void writesTheImageAndReconnects_data();
    void writesTheImageAndReconnects();
    void imageForAnotherDeviceSendsNothing();
    void pacedLineEndsEachUpdateAsItShould_data();
    void pacedLineEndsEachUpdateAsItShould();
};

void TestUpdate::writesTheImageAndReconnects_data()
{
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<int>("every");
    QTest::addColumn<int>("pieces");
    // Late by a tenth and by two fifths of the reply's time-out.
    const int timeout = testTimings().replyTimeoutMs;
    QTest::newRow("prompt bootloader") << 0 << 1 << 1;
    // Late replies used to fail the write after the flash was erased.
    QTest::newRow("replies a little late") << timeout / 10 << 4 << 1;
    QTest::newRow("replies very late") << timeout * 2 / 5 << 16 << 1;
    QTest::newRow("replies split across reads") << 0 << 1 << 3;
}

void TestUpdate::writesTheImageAndReconnects()
{
    QFETCH(int, delayMs);
    QFETCH(int, every);
    QFETCH(int, pieces);
    Options o;
    o.ispFaults.replyDelayMs = delayMs;
    o.ispFaults.replyDelayEvery = every;
    o.ispFaults.replyPieces = pieces;
    o.ispFaults.replyGapMs = pieces > 1 ? 20 : 0;
    Rig rig(o);
    QVERIFY(rig.connectDevice());
    rig.reports.clear();
    const int logBefore = Logger::instance()->contents().size();
    // Older than the pump's minimum, so the reconnection reports the version back.
    rig.controller.updateFirmware(rig.image(3000, "KEBU", "L1.0.50.gtest"));
    QCOMPARE(rig.waitForOutcome(), QStringLiteral("Firmware updated successfully to L1.0.50.gtest"));
    PYX_TRY_COMPARE(
        rig.reports, (QStringList { "finished", "disconnected", "connectedOF Pyxola L1.0.50.gtest" }), 60000);
    // The speed changed before the first "?" went out, so it was answered at once.
    QVERIFY(!Logger::instance()->contents().mid(logBefore).contains("Requesting synchronization... ("));

    // The bootloader's flash holds the padded image from the first application address on.
    QCOMPARE(rig.sim.ispFlash().mid(8192, 4096), firmware::padToBlocks(rig.written));

    const QStringList lines = from(rig.received(), "/_@FWUPDATER");
    QCOMPARE(lines.mid(0, 8),
        (QStringList { "/_@FWUPDATER", "?", "Synchronized", "12000", "A 0", "P 2 24", "U 23130", "E 2 24" }));
    // The block in one write: 91 lines of 45 bytes and one of 1, a checksum after every 20.
    const QByteArray padded = firmware::padToBlocks(rig.written);
    QCOMPARE(lines.at(8), QStringLiteral("W 268436224 4096"));
    QCOMPARE(lines.at(9), firmware::uuEncodeLine(padded.left(45)));
    QCOMPARE(lines.at(29), QString::number(firmware::byteSum(padded.left(900))));
    QCOMPARE(lines.at(8 + 96), firmware::uuEncodeLine(padded.mid(4095)));
    QCOMPARE(lines.at(8 + 97), QString::number(firmware::byteSum(padded.mid(3600))));
    QCOMPARE(lines.mid(8 + 98, 8),
        (QStringList { "P 2 24", "C 8192 268436224 4096", "M 8192 268436224 4096", "W 268435456 16",
            firmware::uuEncodeLine(firmware::resetRoutine()), "1462", "G 268435456 T", "/_?77" }));

    // Once per checksum group.
    QCOMPARE(rig.progress.size(), 6);
    for (int i = 0; i < 5; ++i)
        QCOMPARE(rig.progress.at(i), qMakePair(i * 900 * 100.0 / 4096, 4096));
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
    PYX_TRY_COMPARE(rig.reports, (QStringList { "finished", "disconnected", "connected Pyxola" }), 60000);
    QVERIFY(!rig.received().contains("/_@FWUPDATER"));
    QCOMPARE(rig.progress, (QList<QPair<double, int>> { { 100.0, 1 } }));
}

void TestUpdate::pacedLineEndsEachUpdateAsItShould_data()
{
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<int>("pieces");
    QTest::addColumn<int>("repeatEvery");
    QTest::addColumn<bool>("written");
    const int timeout = testTimings().replyTimeoutMs;
    QTest::newRow("late replies") << timeout * 2 / 5 << 1 << 0 << true;
    QTest::newRow("split replies") << 0 << 3 << 0 << true;
    // A reply that comes twice puts the dialogue out of step: the update refuses to go on.
    QTest::newRow("repeated replies") << 0 << 1 << 9 << false;
}

void TestUpdate::pacedLineEndsEachUpdateAsItShould()
{
    QFETCH(int, delayMs);
    QFETCH(int, pieces);
    QFETCH(int, repeatEvery);
    QFETCH(bool, written);
    // Both ways at the baud rate, as on a real line.
    Options o;
    o.pace = true;
    o.ispFaults.replyDelayMs = delayMs;
    o.ispFaults.replyDelayEvery = 3;
    o.ispFaults.replyPieces = pieces;
    o.ispFaults.replyGapMs = pieces > 1 ? 2 : 0;
    o.ispFaults.duplicateEvery = repeatEvery;
    o.ispFaults.duplicateGapMs = 1;
    Rig rig(o);
    QVERIFY(rig.connectDevice());
    rig.reports.clear();
    rig.controller.updateFirmware(rig.image(8192, "KEBU", "L1.0.50.gtest"));
    if (!written) {
        QCOMPARE(rig.waitForOutcome(),
            QStringLiteral("Error encountered while updating firmware : Unable to write the new firmware"));
        QVERIFY(!rig.received().contains("G 268435456 T"));
        return;
    }
    QCOMPARE(rig.waitForOutcome(), QStringLiteral("Firmware updated successfully to L1.0.50.gtest"));
    PYX_TRY_COMPARE(
        rig.reports, (QStringList { "finished", "disconnected", "connectedOF Pyxola L1.0.50.gtest" }), 60000);
    QCOMPARE(rig.sim.ispFlash().mid(8192, 8192), firmware::padToBlocks(rig.written));
}

QTEST_MAIN(TestUpdate)
#include "tst_update.moc"
