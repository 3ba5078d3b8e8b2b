/*
 * Checks the helpers that prepare a firmware image for transfer and judge it: line encoding, byte
 * sums, padding, type tag, version text and the device's final answer. The helpers are called
 * directly, with no device involved. Qt Test runs each function ending in _data first and then its
 * partner once per row, so a new case is usually just a new row. The encoder is additionally
 * compared with Python's, which guards against expected lines that share a mistake with the code.
 */
#include "firmware/firmwareimage.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QtTest>

using namespace firmware;

class TestFirmwareImage : public QObject {
    Q_OBJECT

private slots:
    void encodesLines_data();
    void encodesLines();
    void encodingMatchesAnIndependentEncoder();
    void sums_data();
    void sums();
    void padsToWholeBlocks_data();
    void padsToWholeBlocks();
    void checksTheTypeTag_data();
    void checksTheTypeTag();
    void readsTheVersion_data();
    void readsTheVersion();
    void judgesTheResult_data();
    void judgesTheResult();
};

void TestFirmwareImage::encodesLines_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("line");
    // The first character is the length plus 32, here 64 or "@". The 32 bytes are filled up to 33,
    // which makes 11 groups of 4 characters, 44 in all. A zero is written as a backtick, not as a
    // space.
    QTest::newRow("32 zero bytes") << QByteArray(32, '\0')
                                   << (QStringLiteral("@") + QString(44, QLatin1Char('`')));
    // The 24 bits of "abc" split into 24, 22, 9 and 35; adding 32 to each gives "8", "6", ")" and
    // "C".
    QTest::newRow("abc") << QByteArray("abc") << QStringLiteral("#86)C");
    // The missing two bytes count as zero, so the groups are 24, 16, 0 and 0. The length character
    // still says 1, which tells the reader to drop the filling.
    QTest::newRow("one byte padded") << QByteArray("a") << QStringLiteral("!80``");
    QTest::newRow("all bits set") << QByteArray(3, char(0xFF)) << QStringLiteral("#____");
    // Sixteen bytes, so the length character is "0" (48) and 24 characters follow.
    QTest::newRow("restart routine") << resetRoutine() << QStringLiteral("0`4@\"20%@_N<,[0#@!`#Z!0``");
}

void TestFirmwareImage::encodesLines()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, line);
    QCOMPARE(uuEncodeLine(bytes), line);
}

// Sends the same inputs to Python's binascii and compares line by line. It is skipped, not failed,
// where Python isn't installed.
void TestFirmwareImage::encodingMatchesAnIndependentEncoder()
{
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty())
        QSKIP("python3 is not installed");

    // Every length up to the encoder's 45-byte limit, the line sizes of the update among them,
    // with random contents.
    QList<QByteArray> inputs;
    for (int length = 1; length <= 45; ++length) {
        QByteArray bytes(length, '\0');
        // The upper bound is exclusive, so this covers 0 to 255. The contents differ from run to
        // run.
        for (char &c : bytes)
            c = char(QRandomGenerator::global()->bounded(256));
        inputs.append(bytes);
    }
    inputs.append(QByteArray(32, char(0xFF)));
    inputs.append(resetRoutine());

    QProcess process;
    // Reads one hex line per input, so that arbitrary bytes, line breaks among them, pass through
    // text input intact. The backtick option makes Python write zeros the way the encoder here
    // does.
    process.start(python,
        { QStringLiteral("-c"),
            QStringLiteral("import sys, binascii\n"
                           "for l in sys.stdin:\n"
                           "    sys.stdout.write(binascii.b2a_uu(bytes.fromhex(l.strip()), "
                           "backtick=True).decode())\n") });
    QVERIFY(process.waitForStarted(30000));
    for (const QByteArray &bytes : inputs)
        process.write(bytes.toHex() + '\n');
    // Python's loop ends at the end of its input; with the channel left open the process would
    // wait on and the next check would time out.
    process.closeWriteChannel();
    QVERIFY(process.waitForFinished(60000));
    QCOMPARE(process.exitCode(), 0);
    const QList<QByteArray> expected = process.readAllStandardOutput().split('\n');
    // Each encoded line ends in a line break, so splitting leaves one empty piece at the end: 47
    // inputs give 48 pieces.
    QCOMPARE(expected.size(), inputs.size() + 1);
    for (int i = 0; i < inputs.size(); ++i)
        QCOMPARE(uuEncodeLine(inputs.at(i)), QString::fromLatin1(expected.at(i)));
}

void TestFirmwareImage::sums_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("sum");
    QTest::newRow("zero line") << QByteArray(32, '\0') << 0;
    // 97 + 98 + 99.
    QTest::newRow("abc") << QByteArray("abc") << 294;
    // 32 times 255. Read as signed characters, the same bytes would add up to -32.
    QTest::newRow("bytes are unsigned") << QByteArray(32, char(0xFF)) << 8160;
    QTest::newRow("restart routine") << resetRoutine() << 1462;
}

void TestFirmwareImage::sums()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, sum);
    QCOMPARE(byteSum(bytes), sum);
}

void TestFirmwareImage::padsToWholeBlocks_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("padded");
    // Blocks are 4096 bytes. An empty image gets no block at all, a full multiple gets no extra
    // one, and 10000 bytes need three blocks, 12288.
    QTest::newRow("empty") << 0 << 0;
    QTest::newRow("one byte") << 1 << 4096;
    QTest::newRow("10000") << 10000 << 12288;
    QTest::newRow("8192 stays") << 8192 << 8192;
    QTest::newRow("8193") << 8193 << 12288;
}

void TestFirmwareImage::padsToWholeBlocks()
{
    QFETCH(int, size);
    QFETCH(int, padded);
    // A filling other than zero, so that the image can be told from the zero padding checked
    // below.
    const QByteArray image(size, char(0xA5));
    const QByteArray result = padToBlocks(image);
    QCOMPARE(result.size(), padded);
    QVERIFY(result.startsWith(image));
    QCOMPARE(result.mid(size), QByteArray(padded - size, '\0'));
}

void TestFirmwareImage::checksTheTypeTag_data()
{
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<int>("deviceType");
    QTest::addColumn<QString>("error");

    // Builds a block of zeros with the four-letter tag at offset 16, where the check looks for it.
    auto tagged = [](const char *tag) {
        QByteArray image(4096, '\0');
        image.replace(16, 4, tag);
        return image;
    };
    // The messages name the type that was asked for, not the one found in the image.
    const QString pump = QStringLiteral("Firmware file corrupted or incorrect (Device type requested)");
    const QString tarqe = QStringLiteral("Firmware file corrupted or incorrect (TARQE type requested)");
    const QString tarxu = QStringLiteral("Firmware file corrupted or incorrect (TARXU type requested)");
    const QString unknown = QStringLiteral("Firmware file corrupted or incorrect (Unknown type requested)");

    QTest::newRow("pump image on pump") << tagged("KEBU") << 0 << QString();
    QTest::newRow("valve image on pump") << tagged("TARQ") << 0 << pump;
    QTest::newRow("TARQE image on TARQE") << tagged("TARQ") << 1 << QString();
    QTest::newRow("TARXU image on TARQE") << tagged("TARX") << 1 << tarqe;
    QTest::newRow("TARXU image on TARXU") << tagged("TARX") << 2 << QString();
    QTest::newRow("pump image on TARXU") << tagged("KEBU") << 2 << tarxu;
    // Types 0, 1 and 2 each accept a single tag, while type 3 accepts any of the three but still
    // refuses others.
    QTest::newRow("unknown type takes KEBU") << tagged("KEBU") << 3 << QString();
    QTest::newRow("unknown type takes TARQ") << tagged("TARQ") << 3 << QString();
    QTest::newRow("unknown type takes TARX") << tagged("TARX") << 3 << QString();
    QTest::newRow("unknown type, foreign tag") << tagged("ABCD") << 3 << unknown;
    QTest::newRow("tag is case-sensitive") << tagged("kebu") << 0 << pump;
    QTest::newRow("empty image") << QByteArray() << 0 << pump;
    // The tag would fill bytes 16 to 19, but the image has 19 bytes and so ends one letter short.
    // It must be refused without reading past the end.
    QTest::newRow("image ends inside the tag") << QByteArray("0123456789abcdefKEB") << 3 << unknown;
}

void TestFirmwareImage::checksTheTypeTag()
{
    QFETCH(QByteArray, image);
    QFETCH(int, deviceType);
    QFETCH(QString, error);
    QCOMPARE(typeTagError(image, deviceType), error);
}

void TestFirmwareImage::readsTheVersion_data()
{
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<QString>("version");
    // The version text starts at offset 24, so every row but the last puts 24 filler bytes before
    // it.
    const QByteArray head(24, 'x');
    // The length is given because the text contains a zero byte, at which the constructor would
    // otherwise stop: 6 characters, the zero and 7 more make 14.
    QTest::newRow("terminated") << head + QByteArray("L1.2.0\0garbage", 14) << QStringLiteral("L1.2.0");
    QTest::newRow("empty text") << head + QByteArray(8, '\0') << QString();
    QTest::newRow("runs to the end") << head + "0.3.16.g9bcb" << QStringLiteral("0.3.16.g9bcb");
    // The byte E9 has to become one character; taken as UTF-8 it would be invalid.
    QTest::newRow("Latin-1") << head + QByteArray("v\xe9\0", 3) << QStringLiteral("v\u00e9");
    QTest::newRow("image too short") << QByteArray(10, 'x') << QString();
}

void TestFirmwareImage::readsTheVersion()
{
    QFETCH(QByteArray, image);
    QFETCH(QString, version);
    QCOMPARE(imageVersion(image), version);
}

// A pump (type 0) answers with "L" and a digit, the valves (1 and 2) with a digit first, and for
// type 3 either form counts. Error texts arrive in the same string, so the form alone decides
// between success and failure.
void TestFirmwareImage::judgesTheResult_data()
{
    QTest::addColumn<QString>("result");
    QTest::addColumn<int>("deviceType");
    QTest::addColumn<bool>("success");
    QTest::newRow("pump version on pump") << "L1.2.0" << 0 << true;
    QTest::newRow("pump version on TARQE") << "L1.2.0" << 1 << false;
    QTest::newRow("valve version on TARXU") << "0.3.16.g9bcb" << 2 << true;
    QTest::newRow("valve version on pump") << "0.3.16" << 0 << false;
    QTest::newRow("L without digit") << "Lx" << 0 << false;
    QTest::newRow("unknown type, pump form") << "L1" << 3 << true;
    QTest::newRow("unknown type, valve form") << "9" << 3 << true;
    QTest::newRow("error text") << "Unable to write the new firmware" << 3 << false;
    QTest::newRow("empty") << "" << 0 << false;
    // An Arabic-Indic three, which QChar::isDigit accepts; only 0 to 9 may count here.
    QTest::newRow("non-ASCII digit") << QStringLiteral("\u0663.1") << 1 << false;
}

void TestFirmwareImage::judgesTheResult()
{
    QFETCH(QString, result);
    QFETCH(int, deviceType);
    QFETCH(bool, success);
    QCOMPARE(isFirmwareVersion(result, deviceType), success);
}

QTEST_GUILESS_MAIN(TestFirmwareImage)
#include "tst_firmwareimage.moc"
