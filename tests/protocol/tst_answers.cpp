/*
 * Checks how a raw answer becomes a log text and a payload, working on byte strings alone, without
 * a port or device. Each row of the table pairs an answer with its expected text and payload, and
 * the test of the same name passes that answer to both static functions. Two marker strings steer
 * it: one demands a null text, the other skips the payload check. The remaining tests cover a
 * missing answer and the names of device types.
 */
#include "protocol/communicationmanager.h"

#include <QTest>

// How an answer's status byte is judged and where its payload is.
class tst_Answers : public QObject {
    Q_OBJECT

private slots:
    void judgesAndExtracts_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("text"); // "<null>" for no log line
        QTest::addColumn<QString>("payload");

        // These three bytes close a full frame, so an OK without payload is 3 + 3 = 6 bytes long.
        const QByteArray end("\x03\r\n", 3);
        QTest::newRow("ready OK") << QByteArray("/0`") + end << "OK"
                                  << "";
        QTest::newRow("busy OK") << QByteArray("/0@") + end << "OK"
                                 << "";
        QTest::newRow("answer") << QByteArray("/0`1.3.34") + end << "Answer : 1.3.34"
                                << "1.3.34";
        QTest::newRow("answer utf-8")
            << QByteArray("/0`\xc3\xa9") + end << QString::fromUtf8("Answer : \xc3\xa9")
            << QString::fromUtf8("\xc3\xa9");
        // One byte short of those six gives KO, and the payload is then whatever follows the third
        // byte, end bytes included.
        QTest::newRow("five bytes") << QByteArray("/0`\x03\r") << "KO" << QString::fromLatin1("\x03\r");
        QTest::newRow("three bytes") << QByteArray("/0`") << "KO"
                                     << "";

        const char *const texts[] = { "Initialization error", "Invalid command", "Invalid operand",
            "Missing trailing [R]", "Mixer not initialized", "Mixer overload", "Device not initialized",
            "Internal failure (valve)", "Plunger overload", "Valve overload", "Plunger move not allowed",
            "Internal failure (plunger)", "Internal failure (mixer)", "A/D converter failure",
            "Command overflow" };
        // Code 0 is the OK above, so texts starts at code 1: code 7 is tried as 0x47 and 0x67, and
        // both must give texts[6], "Device not initialized", with payload 12 still extracted.
        for (int code = 1; code <= 15; ++code) {
            for (const int half : { 0x40, 0x60 }) {
                const QByteArray frame = QByteArray("/0") + char(half + code) + "12" + end;
                QTest::addRow("code %d at 0x%x", code, half + code) << frame << texts[code - 1] << "12";
            }
        }

        // Not device frames: the text itself, up to a NUL; their payload means nothing.
        const QString any("<any>");
        QTest::newRow("0x50") << QByteArray("/0P") + end << QString::fromLatin1("/0P\x03\r\n") << any;
        QTest::newRow("below 0x40") << QByteArray("/0!x") + end << QString::fromLatin1("/0!x\x03\r\n") << any;
        QTest::newRow("0x70") << QByteArray("/0p") + end << QString::fromLatin1("/0p\x03\r\n") << any;
        QTest::newRow("latin-1") << QByteArray("/0\xe9") << QString::fromLatin1("/0\xe9") << any;
        // The explicit length keeps the bytes after the NUL; without it the array would end at
        // "ab" and the row would prove nothing.
        QTest::newRow("nul") << QByteArray("ab\0cd", 5) << "ab" << any;
        QTest::newRow("one byte") << QByteArray("x") << "x"
                                  << "";
        QTest::newRow("two bytes") << QByteArray("xy") << "xy"
                                   << "";
        QTest::newRow("bootloader ack") << QByteArray("OK\r\n") << "<null>" << any;
        QTest::newRow("bootloader echo ack") << QByteArray("0\r\nOK\r\n") << "<null>" << any;
        QTest::newRow("OK without line end") << QByteArray("ok OK") << "ok OK" << any;
    }

    void judgesAndExtracts()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QString, text);
        QFETCH(QString, payload);
        const QString judged = CommunicationManager::answerStatusText(answer);
        // A null and an empty QString compare equal, so only isNull can tell "no log line" from an
        // empty one.
        if (text == "<null>")
            QVERIFY(judged.isNull());
        else
            QCOMPARE(judged, text);
        if (payload != "<any>")
            QCOMPARE(CommunicationManager::retrieveAnswer(answer), payload);
    }

    void missingAnswerHasTheNoAnswerPayload()
    {
        const QString none("Unable to retrieve answer from device.");
        // An empty array, no value and a value holding an empty array must read alike, because
        // send reports a silent device and a closed port differently.
        QCOMPARE(CommunicationManager::retrieveAnswer(QByteArray()), none);
        QCOMPARE(CommunicationManager::retrieveAnswer(std::optional<QByteArray>()), none);
        QCOMPARE(CommunicationManager::retrieveAnswer(std::optional<QByteArray>(QByteArray())), none);
    }

    void deviceTypeNames()
    {
        QCOMPARE(deviceTypeName(Pyxola), QString("Pyxola"));
        QCOMPARE(deviceTypeName(TARQE), QString("TARQE"));
        QCOMPARE(deviceTypeName(TARXU), QString("TARXU"));
        QCOMPARE(deviceTypeName(Unknown), QString("Unknown"));
        QCOMPARE(deviceTypeName(17), QString("Unknown"));
        QCOMPARE(deviceTypeName(-1), QString("Unknown"));
    }
};

QTEST_GUILESS_MAIN(tst_Answers)
#include "tst_answers.moc"
