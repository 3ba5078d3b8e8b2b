/*
 * Checks FSM, a list of integer states with a current position that next() moves forward and wraps
 * at the end. Most tests work on an instance directly. The guards end the process, so those tests
 * start this same program again with --violate, and main() then breaks one rule instead of running
 * the tests.
 */
#include "connection/fsm.h"

#include <QProcess>
#include <QTest>

class tst_FSM : public QObject {
    Q_OBJECT

private slots:
    void stepping_data()
    {
        QTest::addColumn<QList<int>>("states");
        QTest::addColumn<QList<int>>("setFirst"); // setState calls before stepping
        QTest::addColumn<int>("steps");
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("index");
        QTest::newRow("monitor starts disconnected") << QList<int> { 2, 1 } << QList<int> {} << 0 << 2 << 0;
        QTest::newRow("monitor toggles") << QList<int> { 2, 1 } << QList<int> {} << 1 << 1 << 1;
        QTest::newRow("monitor wraps") << QList<int> { 2, 1 } << QList<int> {} << 2 << 2 << 0;
        QTest::newRow("one element stays") << QList<int> { 7 } << QList<int> {} << 3 << 7 << 0;
        QTest::newRow("set to current value") << QList<int> { 2, 1 } << QList<int> { 2 } << 0 << 2 << 0;
        // Position follows value: 6 moves to index 5, then 1 moves back to index 0.
        QTest::newRow("reset to 1 from a step")
            << QList<int> { 1, 2, 3, 4, 5, 6, 7, 8, 9 } << QList<int> { 6, 1 } << 0 << 1 << 0;
        QTest::newRow("next after reset")
            << QList<int> { 1, 2, 3, 4, 5, 6, 7, 8, 9 } << QList<int> { 9, 1 } << 1 << 2 << 1;
        QTest::newRow("last of the steps wraps")
            << QList<int> { 1, 2, 3, 4, 5, 6, 7, 8, 9 } << QList<int> { 9 } << 1 << 1 << 0;
        // 5 stands at index 0 and 2. Setting it picks index 2, so one step gives 8 at index 3;
        // from index 0 it would give 3.
        QTest::newRow("duplicate takes last position")
            << QList<int> { 5, 3, 5, 8 } << QList<int> { 5 } << 1 << 8 << 3;
        QTest::newRow("non-consecutive values")
            << QList<int> { -4, 10, 0 } << QList<int> { 10 } << 1 << 0 << 2;
    }

    void stepping()
    {
        QFETCH(QList<int>, states);
        QFETCH(QList<int>, setFirst);
        QFETCH(int, steps);
        QFETCH(int, state);
        QFETCH(int, index);
        FSM fsm(states);
        for (int v : setFirst)
            fsm.setState(v);
        for (int i = 0; i < steps; ++i)
            fsm.next();
        QCOMPARE(fsm.getState(), state);
        QCOMPARE(fsm.getIndex(), index);
        // State and index must agree, whichever way they were reached.
        QCOMPARE(fsm.getStates().at(fsm.getIndex()), fsm.getState());
    }

    void statesAreACopy()
    {
        FSM fsm({ 2, 1 });
        QList<int> copy = fsm.getStates();
        copy[0] = 99;
        copy.append(3);
        QCOMPARE(fsm.getStates(), (QList<int> { 2, 1 }));
        QCOMPARE(fsm.getState(), 2);
    }

    // The guards stay in release builds: run them in a child process and read the report.
    void guardsStopTheProgram_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("expression");
        QTest::newRow("empty list") << "empty"
                                    << "!(states.isEmpty())";
        QTest::newRow("unknown state") << "unknown"
                                       << "states.contains(value)";
    }

    void guardsStopTheProgram()
    {
        QFETCH(QString, mode);
        QFETCH(QString, expression);
        QProcess child;
        // Joins both output channels, so the guard's message is found on either.
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), { "--violate", mode });
        QVERIFY(child.waitForFinished(30000));
        // How a guard ends the process may vary, so a crash and a non-zero exit code both count.
        QVERIFY(child.exitStatus() == QProcess::CrashExit || child.exitCode() != 0);
        const QString out = QString::fromLocal8Bit(child.readAll());
        QVERIFY2(out.contains(expression), qPrintable(out));
    }
};

int main(int argc, char *argv[])
{
    if (argc == 3 && qstrcmp(argv[1], "--violate") == 0) {
        // If the empty list got through, the run would go on to the other guard, whose different
        // text still fails the test.
        if (qstrcmp(argv[2], "empty") == 0)
            FSM fsm(QList<int> {});
        FSM fsm({ 2, 1 });
        fsm.setState(3);
        // Reached only when no guard fired; the parent takes exit code 0 as a failure.
        return 0;
    }
    QCoreApplication app(argc, argv);
    tst_FSM test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_fsm.moc"
