/*
 * Checks PYXController::firmwareAtLeast row by row: each names a device type and a version, and
 * says whether that version meets the type's minimum.
 */
#include "connection/pyxcontroller.h"

#include <QTest>

// The minimum-firmware check compares numbers, not text.
class tst_FirmwareVersion : public QObject {
    Q_OBJECT

private slots:
    void comparison_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("accepted");

        // The tag differs from the minimum's gxxxx, but only 1.0.74 counts.
        QTest::newRow("pyxola equal numbers") << int(Pyxola) << "L1.0.74.gabcd" << true;
        QTest::newRow("pyxola same text") << int(Pyxola) << "L1.0.74.gxxxx" << true;
        QTest::newRow("pyxola older") << int(Pyxola) << "L1.0.73.g1234" << false;
        // 100 is above 74, though as text it would sort below it.
        QTest::newRow("pyxola newer patch") << int(Pyxola) << "L1.0.100.g1" << true;
        QTest::newRow("pyxola newer major") << int(Pyxola) << "L2.0.0.g1" << true;
        // The numbers are high enough; the missing capital L alone gets it refused.
        QTest::newRow("pyxola without L") << int(Pyxola) << "1.0.80.g1234" << false;
        QTest::newRow("pyxola empty") << int(Pyxola) << "" << false;
        QTest::newRow("pyxola lower-case l") << int(Pyxola) << "l1.0.80" << false;
        // 2 is above 1, yet a version without a third number is refused.
        QTest::newRow("pyxola two parts") << int(Pyxola) << "L2.0" << false;
        QTest::newRow("tarqe 9 below 16") << int(TARQE) << "0.3.9.gxxxx" << false;
        QTest::newRow("tarqe 0.4.0") << int(TARQE) << "0.4.0.gxxxx" << true;
        QTest::newRow("tarqe equal numbers") << int(TARQE) << "0.3.16.gffff" << true;
        QTest::newRow("tarqe without tag") << int(TARQE) << "0.3.17" << true;
        // An error text in place of a version must count as too old.
        QTest::newRow("tarqe no answer") << int(TARQE) << "Unable to retrieve answer from device." << false;
        QTest::newRow("tarxu older") << int(TARXU) << "0.3.13.g9bcb" << false;
        QTest::newRow("tarxu minimum") << int(TARXU) << "0.3.14.g9bcb" << true;
    }

    void comparison()
    {
        QFETCH(int, type);
        QFETCH(QString, version);
        QFETCH(bool, accepted);
        // Any type other than the first two gets the last minimum, so a new type needs its own
        // branch.
        const QString minimum = type == Pyxola ? "L1.0.74.gxxxx"
            : type == TARQE                    ? "0.3.16.gxxxx"
                                               : "0.3.14.g9bcb";
        QCOMPARE(PYXController::firmwareAtLeast(type, version, minimum), accepted);
    }
};

QTEST_GUILESS_MAIN(tst_FirmwareVersion)
#include "tst_firmwareversion.moc"
