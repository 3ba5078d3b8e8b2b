/*
 * Scripts a device's answers and checks what the manager's typed getters make of them, together
 * with the exact commands that reach the device. Each row of the table names a getter, plays a
 * script and compares both the result and the sent lines, so a fallback that sends one query too
 * many or too few fails. The later tests call fetchData and fetchInfo, which fill whole records
 * from several queries: first with good answers, then with a silent device or a closed port.
 * Silence, a rejected query and an unusable payload can lead to different results, and the rows
 * keep them apart.
 */
#include "../support/scripteddevice.h"
#include "logging/logger.h"
#include "protocol/communicationmanager.h"

#include <QSerialPort>
#include <QSignalSpy>
#include <QTest>

using Script = QList<QPair<QByteArray, QList<QByteArray>>>;
// The alias is needed because the macro would take the commas in the full type as separators
// between its arguments.
Q_DECLARE_METATYPE(Script)

// The typed queries and their fallbacks for missing and malformed answers.
class tst_Queries : public QObject {
    Q_OBJECT

    struct Link {
        // Declared in this order so that the manager is destroyed before the port it uses, and the
        // port before the device.
        ScriptedDevice device;
        QSerialPort port;
        std::unique_ptr<CommunicationManager> manager;
        bool open()
        {
            PortInfo info;
            info.portName = "tty.scripted";
            info.systemLocation = device.slavePath();
            port.setPortName(device.slavePath());
            if (!device.isValid() || !port.open(QIODevice::ReadWrite))
                return false;
            manager = std::make_unique<CommunicationManager>(&port, info);
            return true;
        }
        // Each step sets the answers to one command; the order in which commands must arrive is
        // checked through the device's lines, not here.
        void play(const Script &script)
        {
            for (const auto &step : script)
                device.script(step.first, step.second);
        }
    };

    // A script holds a list of answers per command, and this is the common case of a single ready
    // frame with status OK.
    static QList<QByteArray> ok(const QByteArray &payload) { return { frame('`', payload) }; }

private slots:
    void fallbacks_data()
    {
        QTest::addColumn<QString>("call");
        QTest::addColumn<Script>("script");
        QTest::addColumn<QVariant>("expected");
        // The complete list of commands expected on the wire, in order and with repeats.
        QTest::addColumn<QList<QByteArray>>("sent");

        // An empty list of answers makes the device say nothing, whereas rejected is a real frame
        // with an error status and no payload.
        const QList<QByteArray> silent;
        const QList<QByteArray> rejected { frame('b') };
        using L = QList<QByteArray>;

        QTest::newRow("mode 3") << "mode" << Script { { "/_?77", ok("3") } } << QVariant(3) << L { "/_?77" };
        // The whole payload must be a number: "3a" is not read as 3 but gives -2, as does the
        // empty payload of a rejected query. Silence is told apart by -1.
        QTest::newRow("mode 3a") << "mode" << Script { { "/_?77", ok("3a") } } << QVariant(-2)
                                 << L { "/_?77" };
        QTest::newRow("mode rejected")
            << "mode" << Script { { "/_?77", rejected } } << QVariant(-2) << L { "/_?77" };
        QTest::newRow("mode silent") << "mode" << Script { { "/_?77", silent } } << QVariant(-1)
                                     << L { "/_?77" };

        QTest::newRow("type PYXOLA and more") << "type" << Script { { "/_?76", ok("PYXOLA_3P_R100") } }
                                              << QVariant(int(Pyxola)) << L { "/_?76" };
        QTest::newRow("type PYXOLA") << "type" << Script { { "/_?76", ok("PYXOLA") } }
                                     << QVariant(int(Pyxola)) << L { "/_?76" };
        QTest::newRow("type TARQE_") << "type" << Script { { "/_?76", ok("TARQE_06") } }
                                     << QVariant(int(TARQE)) << L { "/_?76" };
        // The underscore is part of what is matched here, while PYXOLA is accepted with or without
        // more text after it. Case matters too, as the lower-case row shows.
        QTest::newRow("type TARQE without underscore")
            << "type" << Script { { "/_?76", ok("TARQE") } } << QVariant(int(Unknown)) << L { "/_?76" };
        QTest::newRow("type TARXU_") << "type" << Script { { "/_?76", ok("TARXU_12") } }
                                     << QVariant(int(TARXU)) << L { "/_?76" };
        QTest::newRow("type lower case")
            << "type" << Script { { "/_?76", ok("pyxola") } } << QVariant(int(Unknown)) << L { "/_?76" };
        QTest::newRow("type silent") << "type" << Script { { "/_?76", silent } } << QVariant(int(Unknown))
                                     << L { "/_?76" };

        QTest::newRow("address") << "address" << Script { { "/_?26", ok("1") } } << QVariant(QChar('1'))
                                 << L { "/_?26" };
        // The rejected frame has an empty payload, and that is what makes the getter try /_?24.
        QTest::newRow("address older firmware")
            << "address" << Script { { "/_?26", rejected }, { "/_?24", ok("2") } } << QVariant(QChar('2'))
            << L { "/_?26", "/_?24" };
        // Only an empty payload sends the older query; a NUL byte is an address like any other.
        QTest::newRow("address NUL") << "address" << Script { { "/_?26", ok(QByteArray("\0", 1)) } }
                                     << QVariant(QChar(0)) << L { "/_?26" };
        // Silence gives the default '0' at once, without the older query, so a dead line costs one
        // wait and not two.
        QTest::newRow("address silent")
            << "address" << Script { { "/_?26", silent } } << QVariant(QChar('0')) << L { "/_?26" };
        // QChar() equals the QChar(0) of the NUL row, so it is the sent column that tells the two
        // cases apart.
        QTest::newRow("address both empty")
            << "address" << Script { { "/_?26", rejected }, { "/_?24", rejected } } << QVariant(QChar())
            << L { "/_?26", "/_?24" };
        QTest::newRow("address second silent")
            << "address" << Script { { "/_?26", rejected }, { "/_?24", silent } } << QVariant(QChar('0'))
            << L { "/_?26", "/_?24" };

        // Two answers decide: after /_?9010 the valve position is read, and a position other than
        // 0, here 3, counts as homed.
        QTest::newRow("homed by valve") << "homed" << Script { { "/_?9010", ok("1") }, { "/_?6", ok("3") } }
                                        << QVariant(true) << L { "/_?9010", "/_?6" };
        QTest::newRow("not homed by valve")
            << "homed" << Script { { "/_?9010", ok("1") }, { "/_?6", ok("0") } } << QVariant(false)
            << L { "/_?9010", "/_?6" };
        // A rejected first query does not settle the matter; the valve position alone then
        // decides, and 1 gives true.
        QTest::newRow("homed query rejected")
            << "homed" << Script { { "/_?9010", rejected }, { "/_?6", ok("1") } } << QVariant(true)
            << L { "/_?9010", "/_?6" };
        // An OK with nothing in it ends the check with false and no valve query, unlike the
        // rejected frame above.
        QTest::newRow("homed OK without payload")
            << "homed" << Script { { "/_?9010", ok("") } } << QVariant(false) << L { "/_?9010" };
        QTest::newRow("homed silent")
            << "homed" << Script { { "/_?9010", silent } } << QVariant(false) << L { "/_?9010" };
        QTest::newRow("homed valve silent")
            << "homed" << Script { { "/_?9010", ok("1") }, { "/_?6", silent } } << QVariant(false)
            << L { "/_?9010", "/_?6" };

        QTest::newRow("ratio") << "ratio" << Script { { "/_?333", ok("600") } } << QVariant(600)
                               << L { "/_?333" };
        // A first answer of 50 is not accepted and the query is repeated. The second answer here
        // is 0, which is replaced by the default 100; in the next row it is 250, which is kept.
        QTest::newRow("ratio 50 then 0")
            << "ratio" << Script { { "/_?333", { frame('`', "50"), frame('`', "0") } } } << QVariant(100)
            << L { "/_?333", "/_?333" };
        QTest::newRow("ratio 50 then 250")
            << "ratio" << Script { { "/_?333", { frame('`', "50"), frame('`', "250") } } } << QVariant(250)
            << L { "/_?333", "/_?333" };
        // Silence is also retried once before the default is used, so two commands leave.
        QTest::newRow("ratio silent")
            << "ratio" << Script { { "/_?333", silent } } << QVariant(100) << L { "/_?333", "/_?333" };

        // The number after "force" is the reduction ratio passed in, and the same answer means
        // different levels under different ratios: 22 is Normal at 600 but Low at 300.
        QTest::newRow("force 22 at 600")
            << "force 600" << Script { { "/_?300", ok("22") } } << QVariant(int(Normal)) << L { "/_?300" };
        QTest::newRow("force 22 at 300")
            << "force 300" << Script { { "/_?300", ok("22") } } << QVariant(int(Low)) << L { "/_?300" };
        QTest::newRow("force 150 at 300")
            << "force 300" << Script { { "/_?300", ok("150") } } << QVariant(int(High)) << L { "/_?300" };
        // This row and the next pin the border between the two scales: at 499 an answer of 50 is
        // still Medium, while at 500 an answer of 30 is already High.
        QTest::newRow("force 50 at 499")
            << "force 499" << Script { { "/_?300", ok("50") } } << QVariant(int(Medium)) << L { "/_?300" };
        QTest::newRow("force 30 at 500")
            << "force 500" << Script { { "/_?300", ok("30") } } << QVariant(int(High)) << L { "/_?300" };
        QTest::newRow("force 16 at 600")
            << "force 600" << Script { { "/_?300", ok("16") } } << QVariant(int(Medium)) << L { "/_?300" };
        QTest::newRow("force not a number")
            << "force 600" << Script { { "/_?300", ok("x") } } << QVariant(int(Low)) << L { "/_?300" };
        // Ratio 0 asks the getter to find the ratio itself, but without a force answer it returns
        // Low and does not send /_?333.
        QTest::newRow("force silent")
            << "force 0" << Script { { "/_?300", silent } } << QVariant(int(Low)) << L { "/_?300" };
        // The sent column fixes the order: the force query goes out first and the ratio query
        // follows, after which 22 is judged on the scale for 600.
        QTest::newRow("force reads the ratio first")
            << "force 0" << Script { { "/_?300", ok("22") }, { "/_?333", ok("600") } }
            << QVariant(int(Normal)) << L { "/_?300", "/_?333" };
        QTest::newRow("force reads the ratio even for a bad answer")
            << "force 0" << Script { { "/_?300", ok("x") }, { "/_?333", ok("600") } } << QVariant(int(Low))
            << L { "/_?300", "/_?333" };

        QTest::newRow("syringe 2500")
            << "syringe" << Script { { "/_?600", ok("2500") } } << QVariant(2500) << L { "/_?600" };
        QTest::newRow("syringe 25") << "syringe" << Script { { "/_?600", ok("25") } } << QVariant(25)
                                    << L { "/_?600" };
        // A readable number is not enough: 300 is turned into 0, while 25 and 2500 above pass
        // unchanged.
        QTest::newRow("syringe 300") << "syringe" << Script { { "/_?600", ok("300") } } << QVariant(0)
                                     << L { "/_?600" };
        QTest::newRow("syringe silent")
            << "syringe" << Script { { "/_?600", silent } } << QVariant(0) << L { "/_?600" };
    }

    void fallbacks()
    {
        QFETCH(QString, call);
        QFETCH(Script, script);
        QFETCH(QVariant, expected);
        QFETCH(QList<QByteArray>, sent);
        Link link;
        QVERIFY(link.open());
        link.play(script);
        CommunicationManager &m = *link.manager;
        // Stays invalid if a row's call matches no branch below, so a mistyped name fails the
        // comparison instead of passing unnoticed.
        QVariant result;
        if (call == "mode")
            result = int(m.getWorkingMode());
        else if (call == "type")
            result = int(m.getDeviceType());
        else if (call == "address")
            result = m.getPyxolaRscommAddress();
        else if (call == "homed")
            result = m.hasBeenHomed();
        else if (call == "ratio")
            result = int(m.getPumpReductionRatio());
        else if (call.startsWith("force "))
            result = int(m.getPlungerForce(ushort(call.mid(6).toInt())));
        else if (call == "syringe")
            result = int(m.getSyringeEEPROM());
        QCOMPARE(result, expected);
        // Checked after the result, because two paths can return the same value and differ only in
        // what they sent.
        QCOMPARE(link.device.lines(), sent);
    }

    void recordsFromAnswers()
    {
        Link link;
        QVERIFY(link.open());
        // One script serves both records below. Values are picked to test the field types: a
        // negative plunger position, a speed far above 16 bits and a port count that does not fit
        // into 8.
        link.play({ { "/_?6", ok("4") }, { "/_?", ok("-1500") }, { "/_?28", ok("1") },
            { "/_?222", ok("4000000") }, { "/_?801", ok("300") }, // wider than the field: truncated
            { "/_?26", ok("1") }, { "/_?300", ok("22") }, { "/_?9000", ok("PYX-000142") },
            { "/_?76", ok("PYXOLA_3P") }, { "/_?23", ok("L1.0.80.gabcd") }, { "/_?20", ok("0x5A3C91E0") },
            { "/_?333", ok("600") }, { "/_?600", ok("500") } });
        // Passing 600 spares the ratio query and selects the scale on which the answer 22 becomes
        // Normal.
        const PumpData data = link.manager->fetchData(600);
        QCOMPARE(data.valvePosition, 4u);
        QCOMPARE(data.plungerPosition, -1500);
        QCOMPARE(data.resolution, quint8(1));
        QCOMPARE(data.speed, 4000000u);
        // 300 is 0x12C, and its low byte 0x2C leaves 44 in the field.
        QCOMPARE(data.portCount, quint8(300 & 0xFF));
        QCOMPARE(data.rscomm_address, QChar('1'));
        QCOMPARE(data.plunger_force, qint16(Normal));

        const PumpInfo info = link.manager->fetchInfo();
        QCOMPARE(info.pump_ID, QString("PYX-000142"));
        QCOMPARE(info.pump_config, QString("PYXOLA_3P"));
        QCOMPARE(info.firmware_version, QString("L1.0.80.gabcd"));
        QCOMPARE(info.firmware_checksum, QString("0x5A3C91E0"));
        QCOMPARE(info.pump_reduction_ratio, quint16(600));
        QCOMPARE(info.syringe_volume_eeprom, quint16(500));
    }

    void silentDeviceStillGetsEveryQuery()
    {
        Link link;
        QVERIFY(link.open());
        // Nothing is scripted, so every query meets silence, and the record must still come back
        // with its defaults.
        const PumpData data = link.manager->fetchData(600);
        QCOMPARE(data.valvePosition, 0u);
        QCOMPARE(data.rscomm_address, QChar('0'));
        // The valve position is tried five times and the other six queries once each, eleven lines
        // in all. The older address query is absent because silence does not trigger it.
        QCOMPARE(link.device.lines(),
            QList<QByteArray>({ "/_?6", "/_?6", "/_?6", "/_?6", "/_?6", "/_?", "/_?28", "/_?222", "/_?801",
                "/_?26", "/_?300" }));
    }

    void lostPortSkipsQueries()
    {
        Link link;
        QVERIFY(link.open());
        link.port.close();
        // Created after the port is closed, so that the counts below hold only what the two
        // fetches log.
        QSignalSpy shown(Logger::instance(), &Logger::log_received);
        // Of the eleven queries a silent device would get, eight leave a log line here; plunger
        // position, resolution and port count add none and stay 0.
        const PumpData data = link.manager->fetchData(600);
        QCOMPARE(data.valvePosition, 0u);
        QCOMPARE(data.plungerPosition, 0);
        QCOMPARE(data.resolution, quint8(0));
        QCOMPARE(data.speed, 0u);
        QCOMPARE(data.portCount, quint8(0));
        QCOMPARE(data.rscomm_address, QChar('0'));
        QCOMPARE(data.plunger_force, qint16(Low));
        // Five valve attempts, speed, address and force: each logs the disconnection.
        QCOMPARE(shown.size(), 8);
        for (const auto &line : shown)
            QVERIFY(
                line.at(0).toString().endsWith("Device on port tty.scripted has been disconnected. Please "
                                               "reconnect a device."));

        // Without this the eight lines from fetchData would be counted again for fetchInfo.
        shown.clear();
        // Configuration and firmware version add no log line of their own, yet they carry the same
        // no-answer text as the ID and the checksum.
        const PumpInfo info = link.manager->fetchInfo();
        const QString none("Unable to retrieve answer from device.");
        QCOMPARE(info.pump_ID, none);
        QCOMPARE(info.pump_config, none);
        QCOMPARE(info.firmware_version, none);
        QCOMPARE(info.firmware_checksum, none);
        // Both attempts at the ratio fail, which ends in the default 100 just as in the "ratio
        // silent" row.
        QCOMPARE(info.pump_reduction_ratio, quint16(100));
        QCOMPARE(info.syringe_volume_eeprom, quint16(0));
        // ID, checksum, the ratio twice and the syringe volume.
        QCOMPARE(shown.size(), 5);
    }
};

QTEST_GUILESS_MAIN(tst_Queries)
#include "tst_queries.moc"
