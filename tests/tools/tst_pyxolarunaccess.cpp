// pyxola-run where its surroundings get in the way: a port that is missing, held by another
// program or not ours to open, and a standard output that is closed or whose reader goes away.
#include "../support/permissions.h"
#include "pyxolarun.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSerialPort>

#include <sys/stat.h>

using namespace pyxolarun;

class tst_PyxolaRunAccess : public QObject {
    Q_OBJECT

private slots:
    void noDevice_data()
    {
        QTest::addColumn<QString>("cause");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("code");
        QTest::addColumn<QStringList>("messages");
        const QStringList status { "status" };
        QTest::newRow("nothing plugged") << "" << status << 3 << QStringList { "no device found" };
        QTest::newRow("unknown port") << "one" << QStringList { "status", "--port", "COM9" } << 3
                                      << QStringList { "no port COM9; usable ports: tty.one" };
        QTest::newRow("held by another program")
            << "held" << status << 3
            << QStringList { "pyxola-run: Port tty.one is in use by another program\n" };
        // The port's own error, then what to do about it.
        QTest::newRow("not ours to open")
            << "mode 000" << status << 3
            << QStringList { "pyxola-run: cannot open port tty.one (@pty): ",
                   "\npyxola-run: Your account may not open @pty, which belongs to the group @group: join "
                   "that "
                   "group (sudo usermod -aG @group $USER), then log out and log in again.\n" };
        QTest::newRow("several ports")
            << "two" << QStringList { "send", "/_ZR" } << 2
            << QStringList { "several devices found (tty.one, tty.two); choose one with --port" };
    }

    void noDevice()
    {
        QFETCH(QString, cause);
        QFETCH(QStringList, arguments);
        QFETCH(int, code);
        QFETCH(QStringList, messages);
        std::unique_ptr<pyxsim::Simulator> one, two;
        if (!cause.isEmpty()) {
            QVERIFY(one = plugSimulator(named("tty.one")));
            if (cause == "two")
                QVERIFY(two = plugSimulator(named("tty.two")));
        }
        const QString pty = one ? one->systemLocation() : QString();
        QSerialPort holder(pty);
        if (cause == "held")
            QVERIFY(holder.open(QIODevice::ReadWrite));
        if (cause == "mode 000") {
            QCOMPARE(::chmod(QFile::encodeName(pty).constData(), 0), 0);
            const QStringList probe = withPermissionsApplied("true", {});
            if (QProcess::execute(probe.first(), probe.mid(1)) != 0)
                QSKIP("this machine does not let root give up its capabilities");
        }
        const QStringList command = withPermissionsApplied(program(), arguments);
        Run run(command.first(), command.mid(1));
        QCOMPARE(run.finish(), code);
        for (QString message : qAsConst(messages)) {
            message.replace("@pty", pty).replace("@group", QFileInfo(pty).group());
            QVERIFY2(run.err.contains(message), qPrintable(run.err));
        }
        if (one)
            QVERIFY(receivedLines(*one).isEmpty());
    }

    // The listing reads the port's lock and never opens the port.
    void portsMarksAPortInUse()
    {
        const auto simulator = plugSimulator(named("tty.lab-4"));
        QVERIFY(simulator);
        QSerialPort holder(simulator->systemLocation());
        QVERIFY(holder.open(QIODevice::ReadWrite));
        Run held({ "ports" });
        QCOMPARE(held.finish(), 0);
        QCOMPARE(held.out, QString("tty.lab-4\tPXS00001\tPyxola simulator\tin use\n"));
        Run json({ "ports", "--json" });
        QCOMPARE(json.finish(), 0);
        QCOMPARE(QJsonDocument::fromJson(json.out.toUtf8()).array().at(0).toObject().value("inUse"),
            QJsonValue(true));

        holder.close();
        Run free({ "ports", "--json" });
        QCOMPARE(free.finish(), 0);
        QCOMPARE(QJsonDocument::fromJson(free.out.toUtf8()).array().at(0).toObject().value("inUse"),
            QJsonValue(false));
        QVERIFY(receivedLines(*simulator).isEmpty());
    }

    void closedOutput_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("position");
        // Its output is its product: nothing to do without it.
        QTest::newRow("status") << QStringList { "status" } << 2 << "pyxola-run: standard output is closed\n"
                                << -1;
        // Console lines only: the run goes on without them.
        QTest::newRow("send") << QStringList { "send", "/_A100R" } << 0 << "" << 100;
    }

    // Started with standard output closed (`>&-`): the port opened next must not take its place
    // and receive what was meant for it.
    void closedOutput()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, code);
        QFETCH(QString, message);
        QFETCH(int, position);
        const auto simulator = plugSimulator(fast());
        QVERIFY(simulator);
        Run run("/bin/sh", QStringList { "-c", "exec \"$0\" \"$@\" >&-", program() } + arguments);
        QCOMPARE(run.finish(), code);
        QCOMPARE(run.err, message);
        const QList<QByteArray> lines = receivedLines(*simulator);
        if (position < 0)
            QVERIFY(lines.isEmpty());
        for (const QByteArray &received : lines)
            QVERIFY2(received.startsWith("/_"), received.constData());
        if (position >= 0)
            QCOMPARE(simulator->deviceState().plungerPosition, position);
    }

    // `pyxola-run send ... | head -1`: the reader goes after the first line; every command is
    // still sent, each once the one before has ended.
    void readerGoesAway()
    {
        const auto simulator = plugSimulator(fast());
        QVERIFY(simulator);
        Run run("/bin/bash",
            { "-c", "\"$0\" \"$@\" | head -1; exit ${PIPESTATUS[0]}", program(), "send", "/_A3000R", "/_A0R",
                "/_A1500R" });
        QCOMPARE(run.finish(), 0);
        QCOMPARE(run.out.count('\n'), 1);
        QCOMPARE(run.err, QString());
        QByteArrayList moves;
        for (const QByteArray &received : receivedLines(*simulator)) {
            if (received.startsWith("/_A"))
                moves << received;
        }
        QCOMPARE(moves, QByteArrayList({ "/_A3000R", "/_A0R", "/_A1500R" }));
        // The last move was sent, not waited for.
        QTRY_COMPARE_WITH_TIMEOUT(simulator->deviceState().plungerPosition, 1500, patience);
    }
};

QTEST_GUILESS_MAIN(tst_PyxolaRunAccess)
#include "tst_pyxolarunaccess.moc"
