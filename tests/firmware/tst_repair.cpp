// A device whose firmware is broken is recognised at connection and brought back by an update.
#include "updaterig.h"

using namespace updaterig;

class TestRepair : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { useTestTimings(); }
    void updateRepairsBrokenFirmware();
};

void TestRepair::updateRepairsBrokenFirmware()
{
    Options o;
    o.brokenFirmware = true;
    Rig rig(o);
    QVERIFY(!rig.connectDevice());
    QCOMPARE(rig.reports, QStringList { "connectedBF" });
    rig.reports.clear();
    // The type is unknown, so a valve image is as good as a pump image.
    rig.controller.updateFirmware(rig.image(3000, "TARX", "0.3.30.gfix"));
    QCOMPARE(rig.waitForOutcome(), QStringLiteral("Firmware updated successfully to 0.3.30.gfix"));
    PYX_TRY_COMPARE(rig.reports, (QStringList { "finished", "disconnected", "connected TARXU" }), 60000);
    QVERIFY(!rig.sim.hasBrokenFirmware());
    QCOMPARE(rig.sim.ispFlash().mid(8192, 4096), firmware::padToBlocks(rig.written));
    QCOMPARE(rig.progress.size(), 6);
}

QTEST_MAIN(TestRepair)
#include "tst_repair.moc"
