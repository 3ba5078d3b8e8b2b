// The simulator as a client sees it: through the pty, with QSerialPort at 9600 8N1.
#include "pyxsim/registry.h"
#include "pyxsim/simulator.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSerialPort>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace pyxsim;

namespace {

QByteArray frame(char status, const QByteArray &payload = {})
{
    return QByteArray("/0") + status + payload + "\x03\r\n";
}

// A serial client that reads like the program does: everything that arrives until the end of
// an answer, or until the line stays silent for the wait.
struct Client {
    QSerialPort port;

    bool open(const QString &location, qint32 baud = 9600)
    {
        port.setPortName(location);
        if (!port.open(QIODevice::ReadWrite))
            return false;
        return port.setBaudRate(baud) && port.setDataBits(QSerialPort::Data8)
            && port.setParity(QSerialPort::NoParity) && port.setStopBits(QSerialPort::OneStop)
            && port.setFlowControl(QSerialPort::NoFlowControl);
    }

    QByteArray read(int silenceMs)
    {
        QByteArray answer;
        while (port.isOpen() && port.waitForReadyRead(silenceMs)) {
            answer += port.readAll();
            if (answer.endsWith("\x03\r\n"))
                break;
        }
        return answer;
    }

    QByteArray exchange(const QByteArray &command, int silenceMs = 2000)
    {
        port.clear();
        port.write(command + '\r');
        port.waitForBytesWritten(silenceMs);
        return read(silenceMs);
    }

    // Polls the status until the device reports ready; the last answer.
    QByteArray waitReady(int limitMs = 30000)
    {
        QElapsedTimer t;
        t.start();
        QByteArray answer;
        do {
            answer = exchange("/_Q");
            if (answer.size() >= 3 && (uchar(answer.at(2)) & 0x20))
                break;
            QTest::qWait(20);
        } while (t.elapsed() < limitMs);
        return answer;
    }
};

Options fastOptions()
{
    Options o;
    o.timeFactor = 0.05;
    return o;
}

} // namespace

class tst_Simulator : public QObject {
    Q_OBJECT

private slots:
    void queries_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<bool>("homed");
        QTest::addColumn<int>("ratio");
        QTest::addColumn<int>("force");
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<QByteArray>("answer");
        const QByteArray none;
        QTest::newRow("firmware version")
            << "pyxola" << false << 100 << 2 << QByteArray("/_?23") << frame('`', "L1.0.80.g3f2a");
        QTest::newRow("working mode")
            << "pyxola" << false << 100 << 2 << QByteArray("/_?77") << frame('`', "3");
        QTest::newRow("configuration")
            << "pyxola" << false << 100 << 2 << QByteArray("/_?76") << frame('`', "PYXOLA_STD");
        QTest::newRow("valve configuration")
            << "tarqe" << false << 100 << 2 << QByteArray("/_?76") << frame('`', "TARQE_06");
        QTest::newRow("address") << "pyxola" << false << 100 << 2 << QByteArray("/_?26") << frame('`', "1");
        QTest::newRow("older address query")
            << "pyxola" << false << 100 << 2 << QByteArray("/_?24") << frame('`', "1");
        QTest::newRow("own address") << "pyxola" << false << 100 << 2 << QByteArray("/1?77")
                                     << frame('`', "3");
        QTest::newRow("other address is not answered")
            << "pyxola" << false << 100 << 2 << QByteArray("/2?77") << none;
        QTest::newRow("not a command line") << "pyxola" << false << 100 << 2 << QByteArray("?77") << none;
        QTest::newRow("ratio") << "pyxola" << false << 600 << 2 << QByteArray("/_?333") << frame('`', "600");
        QTest::newRow("force high, small ratio")
            << "pyxola" << false << 100 << 0 << QByteArray("/_?300") << frame('`', "150");
        QTest::newRow("force medium, small ratio")
            << "pyxola" << false << 499 << 2 << QByteArray("/_?300") << frame('`', "50");
        QTest::newRow("force normal, large ratio")
            << "pyxola" << false << 500 << 1 << QByteArray("/_?300") << frame('`', "22");
        QTest::newRow("force low, large ratio")
            << "pyxola" << false << 600 << 3 << QByteArray("/_?300") << frame('`', "10");
        QTest::newRow("not homed") << "pyxola" << false << 100 << 2 << QByteArray("/_?9010")
                                   << frame('`', "0");
        QTest::newRow("homed") << "pyxola" << true << 100 << 2 << QByteArray("/_?9010") << frame('`', "1");
        QTest::newRow("valve not initialised")
            << "pyxola" << false << 100 << 2 << QByteArray("/_?6") << frame('`', "0");
        QTest::newRow("valve at port 1")
            << "pyxola" << true << 100 << 2 << QByteArray("/_?6") << frame('`', "1");
        QTest::newRow("syringe") << "pyxola" << false << 100 << 2 << QByteArray("/_?600")
                                 << frame('`', "500");
        QTest::newRow("port count") << "tarxu" << false << 100 << 2 << QByteArray("/_?801")
                                    << frame('`', "6");
        QTest::newRow("speed is V150")
            << "pyxola" << false << 100 << 2 << QByteArray("/_?222") << frame('`', "20133");
        QTest::newRow("resolution") << "pyxola" << false << 100 << 2 << QByteArray("/_?28")
                                    << frame('`', "0");
        QTest::newRow("plunger position")
            << "pyxola" << false << 100 << 2 << QByteArray("/_?") << frame('`', "0");
        QTest::newRow("valve has no plunger")
            << "tarqe" << false << 100 << 2 << QByteArray("/_?") << frame('b');
        QTest::newRow("pump ID") << "pyxola" << false << 100 << 2 << QByteArray("/_?9000")
                                 << frame('`', "PYX-000142");
        QTest::newRow("checksum") << "pyxola" << false << 100 << 2 << QByteArray("/_?20")
                                  << frame('`', "0x5A3C91E0");
        QTest::newRow("unknown query")
            << "pyxola" << false << 100 << 2 << QByteArray("/_?4242") << frame('b');
        QTest::newRow("status") << "pyxola" << false << 100 << 2 << QByteArray("/_Q") << frame('`');
        QTest::newRow("harmless command")
            << "pyxola" << false << 100 << 2 << QByteArray("/_c0R") << frame('`');
    }

    void queries()
    {
        QFETCH(QString, model);
        QFETCH(bool, homed);
        QFETCH(int, ratio);
        QFETCH(int, force);
        QFETCH(QByteArray, command);
        QFETCH(QByteArray, answer);
        Options o;
        o.model = model == "tarqe" ? Model::Tarqe : model == "tarxu" ? Model::Tarxu : Model::Pyxola;
        o.homed = homed;
        o.reductionRatio = ratio;
        o.plungerForce = force;
        Simulator sim(o);
        QVERIFY2(sim.plug(), qPrintable(sim.errorString()));
        Client client;
        QVERIFY(client.open(sim.systemLocation()));
        QCOMPARE(client.exchange(command, answer.isEmpty() ? 300 : 2000), answer);
    }

    void rejectedQueriesAnswerInvalidCommand()
    {
        Options o;
        o.rejectedQueries = QStringList { "?26", "?9010" };
        Simulator sim(o);
        QVERIFY(sim.plug());
        Client client;
        QVERIFY(client.open(sim.systemLocation()));
        QCOMPARE(client.exchange("/_?26"), frame('b'));
        QCOMPARE(client.exchange("/_?9010"), frame('b'));
        QCOMPARE(client.exchange("/_?24"), frame('`', "1"));
    }

    // The program's connection sequence ends with Z3R when the device is not homed and then
    // polls: busy first, then ready and homed.
    void initialisationIsBusyThenReady()
    {
        Simulator sim(fastOptions());
        QVERIFY(sim.plug());
        Client client;
        QVERIFY(client.open(sim.systemLocation()));
        QSignalSpy busy(&sim, &Simulator::busyChanged);
        QCOMPARE(client.exchange("/_Z3R"), frame('@'));
        QCOMPARE(client.exchange("/_Q"), frame('@'));
        QCOMPARE(client.exchange("/_?9010"), frame('@', "0"));
        QCOMPARE(client.waitReady(), frame('`'));
        QCOMPARE(client.exchange("/_?9010"), frame('`', "1"));
        QCOMPARE(client.exchange("/_?6"), frame('`', "1"));
        QTRY_COMPARE_WITH_TIMEOUT(busy.count(), 2, 10000);
        QCOMPARE(busy.at(0).at(0).toBool(), true);
        QCOMPARE(busy.at(1).at(0).toBool(), false);
    }

    void clientCanCloseAndReopen()
    {
        Simulator sim;
        QVERIFY(sim.plug());
        for (int i = 0; i < 3; ++i) {
            Client client;
            QVERIFY(client.open(sim.systemLocation()));
            QCOMPARE(client.exchange("/_?77"), frame('`', "3"));
        }
    }

    void answersOnlyAtTheDeviceSpeed()
    {
        Simulator sim;
        QVERIFY(sim.plug());
        Client client;
        QVERIFY(client.open(sim.systemLocation(), 19200));
        QCOMPARE(client.exchange("/_?77", 300), QByteArray());
        QVERIFY(client.port.setBaudRate(9600));
        QCOMPARE(client.exchange("/_?77"), frame('`', "3"));
    }

    void registryEntryFollowsThePlug()
    {
        Options o;
        o.serialNumber = "SIM42";
        Simulator sim(o);
        QVERIFY(sim.plug());
        QCOMPARE(sim.portName(), QString("tty.pyxsim-1"));
        const QString path = registry::folder() + "/tty.pyxsim-1.port";
        QCOMPARE(path, qEnvironmentVariable("DEVOLINK_VIRTUAL_PORTS") + "/tty.pyxsim-1.port");
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QJsonObject entry = QJsonDocument::fromJson(file.readAll()).object();
        file.close();
        QCOMPARE(entry.value("portName").toString(), QString("tty.pyxsim-1"));
        QCOMPARE(entry.value("systemLocation").toString(), sim.systemLocation());
        QVERIFY(QFile::exists(sim.systemLocation()));
        QCOMPARE(entry.value("serialNumber").toString(), QString("SIM42"));
        QCOMPARE(entry.value("description").toString(), QString("Pyxola simulator"));
        QCOMPARE(entry.value("manufacturer").toString(), QString("Orvik"));
        QCOMPARE(entry.value("vendorIdentifier").toInt(), 0x0403);
        QCOMPARE(entry.value("productIdentifier").toInt(), 0x6015);
        QCOMPARE(qint64(entry.value("ownerPid").toDouble()), QCoreApplication::applicationPid());

        // A second simulator of the same process takes the next name.
        Simulator other;
        QVERIFY(other.plug());
        QCOMPARE(other.portName(), QString("tty.pyxsim-2"));

        sim.unplug();
        QVERIFY(!QFile::exists(path));
        QVERIFY(QFile::exists(registry::entryPath("tty.pyxsim-2")));
        QVERIFY(sim.plug());
        QCOMPARE(sim.portName(), QString("tty.pyxsim-1"));
        QVERIFY(QFile::exists(path));
    }
};

QTEST_GUILESS_MAIN(tst_Simulator)
#include "tst_simulator.moc"
