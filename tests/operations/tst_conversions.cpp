/*
 * Checks the arithmetic between what a user enters and what the pump works with: volume to plunger
 * steps and back, speed u to flow rate, and the reading and printing of such values. A slot with a
 * table takes one row of its _data method at a time and compares the results with fixed numbers or
 * texts. Two slots need no table: one checks the full stroke of both modes, the other sweeps whole
 * U values at several ratios. No state is shared, so rows and slots do not depend on their order.
 */
#include "operations/conversions.h"

#include <QTest>

#include <cmath>
#include <limits>

using namespace conversions;

class tst_Conversions : public QObject {
    Q_OBJECT

private slots:
    // Steps are volume * fullStroke(mode) / syringe, rounded: 1.0 of 1000 gives 3 with the stroke
    // 3000 and 24 with 24000.
    void steps_data()
    {
        QTest::addColumn<double>("volume");
        QTest::addColumn<int>("syringe");
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("steps");
        QTest::addColumn<QString>("realVolume");
        QTest::newRow("1 of 1000, normal") << 1.0 << 1000 << 0 << 3 << "1.000";
        QTest::newRow("1 of 1000, fine") << 1.0 << 1000 << 1 << 24 << "1.000";
        // 1.5 steps: the half goes up, and the log shows what really moves.
        QTest::newRow("0.05 of 100, normal") << 0.05 << 100 << 0 << 2 << "0.067";
        QTest::newRow("10 of 1000, fine") << 10.0 << 1000 << 1 << 240 << "10.000";
        // Halves go away from zero on both sides.
        QTest::newRow("negative half") << -0.05 << 100 << 0 << -2 << "-0.067";
        // 0.049 * 3000 / 100 = 1.47 goes down to 1, and one step of this syringe is 100 / 3000 =
        // 0.033.
        QTest::newRow("just below half") << 0.049 << 100 << 0 << 1 << "0.033";
        QTest::newRow("full stroke of 5000") << 5000.0 << 5000 << 1 << 24000 << "5000.000";
        // 0.01 * 24000 / 25 = 9.6 becomes 10 steps, which move 0.0104, printed with three
        // decimals.
        QTest::newRow("25 ul syringe") << 0.01 << 25 << 1 << 10 << "0.010";
        // A value that no step count can hold stays defined instead of wrapping around.
        QTest::newRow("huge") << 1e30 << 25 << 1 << std::numeric_limits<int>::max() << "";
    }

    void steps()
    {
        QFETCH(double, volume);
        QFETCH(int, syringe);
        QFETCH(int, mode);
        QFETCH(int, steps);
        QFETCH(QString, realVolume);
        QCOMPARE(volumeToSteps(volume, syringe, quint8(mode)), steps);
        // The way back starts from the expected step count, not the computed one, so each
        // conversion is judged separately. A row with an empty realVolume checks the steps alone.
        if (!realVolume.isEmpty())
            QCOMPARE(realVolumeText(steps, syringe, quint8(mode)), realVolume);
    }

    void fullStrokeByMode()
    {
        QCOMPARE(fullStroke(0), 3000.0);
        QCOMPARE(fullStroke(1), 24000.0);
    }

    // round(6.7108864 * 150) = 1007, so u 1007 must print as 150.00, although the general formula
    // would give 1007 * 1000 / 6710.8864 = 150.05.
    void flowRate_data()
    {
        QTest::addColumn<int>("u");
        QTest::addColumn<int>("syringe");
        QTest::addColumn<double>("reducer");
        QTest::addColumn<QString>("text");
        // Whole-U speeds give the round flow of that U.
        QTest::newRow("u 1007 is U 150") << 1007 << 1000 << 1.0 << "150.00";
        QTest::newRow("u 1000 is U 149") << 1000 << 1000 << 1.0 << "149.00";
        QTest::newRow("u 1007 on 100") << 1007 << 100 << 1.0 << "15.000";
        QTest::newRow("whole U on 25 keeps fraction") << 1007 << 25 << 1.0 << "3.7500";
        QTest::newRow("u 0") << 0 << 1000 << 1.0 << "0.00";
        // Any other u takes the general formula: 1008 * 1000 / 6710.8864 = 150.2037...
        QTest::newRow("u 1008 general") << 1008 << 1000 << 1.0 << "150.20";
        // U 1 already rounds to u 7, so u 1 belongs to no whole U: 1000 / 6710.8864 = 0.149 prints
        // as 0.15.
        QTest::newRow("u 1 general") << 1 << 1000 << 1.0 << "0.15";
        // Ratio 3.5: u of U 100 is round(6.7108864 * 100 * 3.5) = 2349.
        QTest::newRow("ratio 3.5 whole U") << 2349 << 1000 << 3.5 << "100.00";
        QTest::newRow("ratio 3.5 general") << 2350 << 1000 << 3.5 << "100.05";
        // The product u * S must not overflow 32 bits: 2000000 * 5000 / 6710.8864.
        QTest::newRow("large product") << 2000001 << 5000 << 1.0 << "1490116.86";
        // A ratio of 0 (device information not read yet) must not crash the conversion.
        QTest::newRow("ratio 0") << 1007 << 1000 << 0.0 << "inf";
    }

    void flowRate()
    {
        QFETCH(int, u);
        QFETCH(int, syringe);
        QFETCH(double, reducer);
        QFETCH(QString, text);
        QCOMPARE(flowRateText(u, syringe, reducer), text);
    }

    void wholeUIsExact()
    {
        // For every U the slider can reach, its own u gives exactly U * S / 1000.
        for (const double reducer : { 1.0, 2.0, 3.5, 6.0 }) {
            for (quint32 U = 0; U <= 6000; ++U) {
                const int u = int(std::round(6.7108864 * U * reducer));
                const double flow = speedToFlowRate(u, 1000, reducer);
                // With a syringe of 1000 the expected flow is U itself, which a double holds
                // exactly, so the comparison needs no tolerance. QFAIL leaves at the first
                // mismatch, and 17 digits show even a difference in the last bit.
                if (flow != double(U))
                    QFAIL(qPrintable(
                        QString("U %1 ratio %2 gave %3").arg(U).arg(reducer).arg(flow, 0, 'g', 17)));
            }
        }
    }

    // Both limits belong to the finer side: 50 still gets 4 decimals and 500 still gets 3.
    void decimals_data()
    {
        QTest::addColumn<int>("syringe");
        QTest::addColumn<int>("decimals");
        QTest::newRow("25") << 25 << 4;
        QTest::newRow("50") << 50 << 4;
        QTest::newRow("51") << 51 << 3;
        QTest::newRow("500") << 500 << 3;
        QTest::newRow("501") << 501 << 2;
        QTest::newRow("5000") << 5000 << 2;
    }

    void decimals()
    {
        QFETCH(int, syringe);
        QFETCH(int, decimals);
        QCOMPARE(decimalsForSyringe(syringe), decimals);
    }

    // Text that is not a finite number counts as 0. The printed form has at most six significant
    // digits, so 12345678 switches to an exponent.
    void volumeTexts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("whole") << "10"
                               << "10";
        QTest::newRow("zero") << "0"
                              << "0";
        QTest::newRow("not a number") << "abc"
                                      << "0";
        QTest::newRow("empty") << ""
                               << "0";
        QTest::newRow("infinite") << "inf"
                                  << "0";
        QTest::newRow("nan") << "nan"
                             << "0";
        QTest::newRow("six digits") << "1234.5678"
                                    << "1234.57";
        QTest::newRow("exponent") << "0.0000123"
                                  << "1.23e-05";
        QTest::newRow("large") << "12345678"
                               << "1.23457e+07";
        QTest::newRow("trailing zeros dropped") << "2.50"
                                                << "2.5";
        QTest::newRow("negative") << "-3"
                                  << "-3";
    }

    void volumeTexts()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QCOMPARE(volumeErrorText(volumeFromText(text)), shown);
    }

    // 257 keeps only its low 8 bits, 257 - 256 = 1. Unreadable text falls back to 0, which is a
    // valid mode.
    void resolutionPayload_data()
    {
        QTest::addColumn<QString>("payload");
        QTest::addColumn<int>("mode");
        QTest::newRow("one") << "1" << 1;
        QTest::newRow("zero") << "0" << 0;
        QTest::newRow("two is passed on for rejection") << "2" << 2;
        QTest::newRow("empty") << "" << 0;
        QTest::newRow("not a number") << "x1" << 0;
        QTest::newRow("no answer text") << "Unable to retrieve answer from device." << 0;
        QTest::newRow("held in 8 bits") << "257" << 1;
    }

    void resolutionPayload()
    {
        QFETCH(QString, payload);
        QFETCH(int, mode);
        QCOMPARE(int(resolutionFromPayload(payload)), mode);
    }
};

QTEST_GUILESS_MAIN(tst_Conversions)
#include "tst_conversions.moc"
