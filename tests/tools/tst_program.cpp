// pyxola-sim as a user starts it: options, its first lines, stdin commands and how it ends.
#include "pyxsim/registry.h"

#include <QFile>
#include <QProcess>
#include <QSerialPort>
#include <QTest>

#include <csignal>

namespace {

QByteArray frame(char status, const QByteArray &payload = {})
{
    // The prefix is a slash and the digit 0, not a null byte. An error code is added to the ready
    // status "`", so error 9 gives "i" and error 3 gives "c"; a busy device answers "@".
    return QByteArray("/0") + status + payload + "\x03\r\n";
}

QString program()
{
    // PYX_BIN_DIR has to be defined by the build as a string literal, as QStringLiteral accepts
    // nothing else.
    return QStringLiteral(PYX_BIN_DIR) + QStringLiteral("/pyxola-sim");
}

QByteArray readLine(QProcess &p)
{
    // Waits for a whole line, since output may arrive in pieces. After 10 seconds without new
    // output the placeholder text is returned, so a comparison fails with something readable
    // instead of hanging.
    while (!p.canReadLine())
        if (!p.waitForReadyRead(10000))
            return "(nothing)";
    return p.readLine().trimmed();
}

// Owns one simulator process and the two lines it prints first.
struct Running {
    QProcess process;
    QString name, location;

    bool start(const QStringList &args)
    {
        process.start(program(), args);
        if (!process.waitForStarted(10000))
            return false;
        // The name is printed before the location, so the two reads must stay in this order. Later
        // reads then begin with the answers to commands.
        name = QString::fromUtf8(readLine(process));
        location = QString::fromUtf8(readLine(process));
        return location.startsWith("/dev/");
    }
    // Expects one line of output per command. Lines the simulator prints unasked must be read
    // first, or they are taken for the answer.
    QByteArray command(const QByteArray &line)
    {
        process.write(line + '\n');
        return readLine(process);
    }
    // A failing QVERIFY leaves the test function early, and this still ends the process and waits
    // for it, so it does not outlive its test.
    ~Running()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(10000);
        }
    }
};

struct Client {
    QSerialPort port;
    bool open(const QString &location)
    {
        port.setPortName(location);
        return port.open(QIODevice::ReadWrite) && port.setBaudRate(9600);
    }
    // Returns what arrived up to the end of a frame or up to a silence of silenceMs. A device that
    // stays mute or is cut off thus gives an empty or partial answer, at the price of the full
    // wait.
    QByteArray exchange(const QByteArray &command, int silenceMs = 2000)
    {
        // Drops leftovers of an earlier exchange, which would otherwise be read as the start of
        // this answer.
        port.clear();
        port.write(command + '\r');
        port.waitForBytesWritten(silenceMs);
        QByteArray answer;
        while (port.waitForReadyRead(silenceMs)) {
            answer += port.readAll();
            if (answer.endsWith("\x03\r\n"))
                break;
        }
        return answer;
    }
};

} // namespace

// Each test starts its own simulator, so options and faults do not leak from one test to the next.
class tst_Program : public QObject {
    Q_OBJECT

private slots:
    void endsCleanly_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("quit") << "quit";
        QTest::newRow("SIGTERM") << "term";
        QTest::newRow("SIGINT") << "int";
    }

    void endsCleanly()
    {
        QFETCH(QString, how);
        Running sim;
        QVERIFY(sim.start({}));
        QCOMPARE(sim.name, QString("tty.pyxsim-1"));
        const QString entry = pyxsim::registry::entryPath(sim.name);
        QVERIFY(QFile::exists(entry));
        Client client;
        QVERIFY(client.open(sim.location));
        QCOMPARE(client.exchange("/_?77"), frame('`', "3"));
        // "quit" is written directly because command() would wait for an answer line.
        if (how == "quit")
            sim.process.write("quit\n");
        else
            ::kill(pid_t(sim.process.processId()), how == "term" ? SIGTERM : SIGINT);
        QVERIFY(sim.process.waitForFinished(10000));
        // A signal left to its default action would count as a crash exit. A normal exit with code
        // 0, and the registry entry gone, show that the signals take the same orderly way out as
        // "quit".
        QCOMPARE(sim.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(sim.process.exitCode(), 0);
        QVERIFY(!QFile::exists(entry));
    }

    void optionsShapeTheDevice()
    {
        Running sim;
        QVERIFY(sim.start({ "--model", "tarxu", "--mode", "1", "--firmware", "0.3.10.gabcd", "--config",
            "TARXU_X", "--port-name", "tty.lab-7", "--product-id", "0x6001", "--serial", "LAB7", "--ports",
            "12", "--homed" }));
        QCOMPARE(sim.name, QString("tty.lab-7"));
        const auto entry = pyxsim::registry::read(pyxsim::registry::entryPath("tty.lab-7"));
        QVERIFY(entry.has_value());
        // The option is given as hexadecimal text and must arrive as that number, not as decimal
        // 6001.
        QCOMPARE(entry->productIdentifier, 0x6001);
        QCOMPARE(entry->serialNumber, QString("LAB7"));
        QCOMPARE(entry->systemLocation, sim.location);
        QCOMPARE(entry->ownerPid, sim.process.processId());
        Client client;
        QVERIFY(client.open(sim.location));
        QCOMPARE(client.exchange("/_?77"), frame('`', "1"));
        QCOMPARE(client.exchange("/_?76"), frame('`', "TARXU_X"));
        QCOMPARE(client.exchange("/_?23"), frame('`', "0.3.10.gabcd"));
        QCOMPARE(client.exchange("/_?801"), frame('`', "12"));
        QCOMPARE(client.exchange("/_?6"), frame('`', "1"));
        QCOMPARE(client.exchange("/_?"), frame('b'));
    }

    // One session runs through the whole test, so each fault has to be lifted before the next step
    // relies on a ready device.
    void stdinCommands()
    {
        Running sim;
        QVERIFY(sim.start({ "--homed" }));
        Client client;
        QVERIFY(client.open(sim.location));
        QCOMPARE(sim.command("silent on"), QByteArray("ok"));
        // Silence is the expected result and the full wait is spent on it, hence the short 300 ms.
        QCOMPARE(client.exchange("/_Q", 300), QByteArray());
        QCOMPARE(sim.command("silent off"), QByteArray("ok"));
        QCOMPARE(client.exchange("/_Q"), frame('`'));
        QCOMPARE(sim.command("error 9"), QByteArray("ok"));
        QCOMPARE(client.exchange("/_Q"), frame('i'));
        QCOMPARE(client.exchange("/_u1000R"), frame('`'));
        // The busy time is far longer than the test, so the state line below can only say ready
        // because "/_T" ended it.
        QCOMPARE(sim.command("busy 60000"), QByteArray("ok"));
        QCOMPARE(client.exchange("/_Q"), frame('@'));
        QCOMPARE(client.exchange("/_T"), frame('`'));
        QCOMPARE(sim.command("poll-error 3"), QByteArray("ok"));
        QCOMPARE(client.exchange("/_Q"), frame('c'));
        QCOMPARE(sim.command("poll-error 0"), QByteArray("ok"));
        QVERIFY(sim.command("state").startsWith("plugged ready homed=1 error=0 valve=1"));
        QVERIFY(sim.command("error 99").startsWith("error:"));
        QVERIFY(sim.command("jump").startsWith("error: unknown command"));

        QCOMPARE(sim.command("unplug"), QByteArray("unplugged"));
        QVERIFY(!QFile::exists(pyxsim::registry::entryPath(sim.name)));
        // The client lets go of the old port before the replug. The location may differ
        // afterwards, so it is taken anew from the text after the last space of the answer.
        client.port.close();
        const QByteArray plugged = sim.command("plug");
        QVERIFY2(plugged.startsWith("plugged " + sim.name.toUtf8() + " at /dev/"), plugged.constData());
        QVERIFY(QFile::exists(pyxsim::registry::entryPath(sim.name)));
        Client again;
        QVERIFY(again.open(QString::fromUtf8(plugged.mid(plugged.lastIndexOf(' ') + 1))));
        QCOMPARE(again.exchange("/_?9010"), frame('`', "1"));

        // The cable pulled by a fault is reported on its own, and so is the replug.
        QCOMPARE(sim.command("unplug-after 0 200"), QByteArray("ok"));
        // Written without exchange(), as the cable goes with this very command and no answer is
        // expected. Both lines the simulator then prints must be read before the next command().
        again.port.write("/_Q\r");
        again.port.waitForBytesWritten(1000);
        QCOMPARE(readLine(sim.process), QByteArray("unplugged"));
        const QByteArray replugged = readLine(sim.process);
        QVERIFY2(replugged.startsWith("plugged " + sim.name.toUtf8() + " at /dev/"), replugged.constData());
        again.port.close();

        // Half an answer, then the cable.
        Client third;
        QVERIFY(third.open(QString::fromUtf8(replugged.mid(replugged.lastIndexOf(' ') + 1))));
        QCOMPARE(sim.command("cut-after 0"), QByteArray("ok"));
        const QByteArray whole = frame('`', "L1.0.80.g3f2a");
        // The whole frame has 19 bytes, so 9 arrive: "/0`L1.0.8". With no frame end in sight,
        // exchange() returns them after its wait.
        QCOMPARE(third.exchange("/_?23"), whole.left(whole.size() / 2));
        QCOMPARE(readLine(sim.process), QByteArray("unplugged"));
        sim.process.write("quit\n");
        QVERIFY(sim.process.waitForFinished(10000));
        QCOMPARE(sim.process.exitCode(), 0);
    }

    // Commands typed before the delayed plug wait for the port.
    void plugDelay()
    {
        Running sim;
        // Running::start() would wait for the location, which comes only after the delay. Starting
        // by hand lets "state" be sent first, and its answer must follow the two opening lines.
        sim.process.start(program(), { "--plug-delay", "300" });
        QVERIFY(sim.process.waitForStarted(10000));
        sim.process.write("state\n");
        QCOMPARE(readLine(sim.process), QByteArray("tty.pyxsim-1"));
        QVERIFY(readLine(sim.process).startsWith("/dev/"));
        QVERIFY(readLine(sim.process).startsWith("plugged ready homed=0"));
        QVERIFY(QFile::exists(pyxsim::registry::entryPath("tty.pyxsim-1")));
    }

    void helpAndBadOptions()
    {
        QProcess help;
        help.start(program(), { "--help" });
        QVERIFY(help.waitForFinished(10000));
        QCOMPARE(help.exitCode(), 0);
        const QByteArray text = help.readAllStandardOutput();
        // Covers both the options and the commands for stdin. Passing the word to QVERIFY2 names
        // the missing one on failure.
        for (const char *word : { "--model", "--mode", "--firmware", "--config", "--homed", "--time-factor",
                 "--pace", "--port-name", "--product-id", "--transcript", "--silent", "--split",
                 "--extra-frames", "--garbage", "--poll-error", "--answer-limit", "--plug-delay",
                 "--unplug-after", "--cut-after", "cut-after", "--position", "--resolution", "--speed",
                 "unplug-after", "unplug", "plug", "busy <ms>", "error <code>", "silent on|off", "quit" })
            QVERIFY2(text.contains(word), word);

        QProcess bad;
        bad.start(program(), { "--model", "kettle" });
        QVERIFY(bad.waitForFinished(10000));
        // A wrong option value must end the program with a failure code and name the value on
        // standard error, so a script can notice it.
        QVERIFY(bad.exitCode() != 0);
        QVERIFY(bad.readAllStandardError().contains("unknown model kettle"));
    }
};

QTEST_GUILESS_MAIN(tst_Program)
#include "tst_program.moc"
