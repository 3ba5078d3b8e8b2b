// pyxola-run as a script starts it, against the simulator on a real pty: exit codes, the lines the
// device received, and what the program prints.
#include "pyxolarun.h"
#include "sequences/macrorecorder.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

using namespace pyxolarun;
using pyxsim::Model;
// Starts pyxola-run as a child process, with a simulated device plugged in where one is needed,
// and compares its exit code, its output and the lines the device received with what is expected.
// A test usually writes a sequence file, plugs the simulator, starts a Run and calls finish();
// only then does it read the simulator's state, so that state shows what the program left behind.
// Slots ending in _data supply the rows for the slot of the same name. The metatype declaration
// lets pyxsim::Options be a column of such a table, as unusableDevice needs.
Q_DECLARE_METATYPE(pyxsim::Options)

class tst_PyxolaRun : public QObject {
    Q_OBJECT

private slots:
    void portsListsTheSimulator()
    {
        pyxsim::Options options = named("tty.lab-3");
        // The listing is expected to drop the trailing letter: PXS00077A goes in, and both the
        // text and the JSON form must show PXS00077.
        options.serialNumber = "PXS00077A";
        const auto simulator = plugSimulator(options);
        QVERIFY(simulator);
        Run text({ "ports" });
        QCOMPARE(text.finish(), 0);
        // The whole output is compared, so the tabs, the column order and the absence of any
        // further column or line are all part of what scripts may rely on.
        QCOMPARE(text.out, QString("tty.lab-3\tPXS00077\tPyxola simulator\n"));

        Run json({ "ports", "--json" });
        QCOMPARE(json.finish(), 0);
        const QJsonDocument document = QJsonDocument::fromJson(json.out.toUtf8());
        QVERIFY(document.isArray());
        QCOMPARE(document.array().size(), 1);
        const QJsonObject port = document.array().at(0).toObject();
        QCOMPARE(port.value("name").toString(), QString("tty.lab-3"));
        QCOMPARE(port.value("serialNumber").toString(), QString("PXS00077"));
        QCOMPARE(port.value("systemLocation").toString(), simulator->systemLocation());
        // Checked after both listings: finding and describing a port must not send the device a
        // single line.
        QVERIFY(receivedLines(*simulator).isEmpty());
    }

    // Plugs no simulator, since help and version have to work without a device. The texts are
    // searched for one by one, and a failure prints the missing one.
    void helpNamesTheExitCodes()
    {
        Run help({ "--help" });
        QCOMPARE(help.finish(), 0);
        for (const char *text : { "ports", "run FILE NAME", "send COMMAND...", "status", "--timeout",
                 "--init", "Nothing initialises (homes) the device unless --init is given",
                 "2    usage or file error", "7    the device was unplugged", "130  interrupted by Ctrl-C" })
            QVERIFY2(help.out.contains(text), text);
        Run version({ "--version" });
        QCOMPARE(version.finish(), 0);
        QVERIFY(version.out.startsWith("pyxola-run "));
    }

    void runSendsTheRecordedSequence_data()
    {
        QTest::addColumn<bool>("homed");
        QTest::addColumn<int>("repeat");
        QTest::addColumn<int>("busyMs");
        QTest::newRow("homed, once") << true << 1 << 0;
        QTest::newRow("not homed, --init") << false << 1 << 0;
        QTest::newRow("busy at the start: waits for ready") << true << 1 << 1500;
        QTest::newRow("three times, each after the last ended") << true << 3 << 0;
    }

    // A file exported from recorded commands runs unchanged, and the program returns only once
    // the device has finished (the plunger stands where the sequence ends).
    void runSendsTheRecordedSequence()
    {
        QFETCH(bool, homed);
        QFETCH(int, repeat);
        QFETCH(int, busyMs);
        MacroRecorder recorder;
        recorder.registerData("/_A3000R", "Positioning plunger to 3000 steps");
        recorder.registerData("/_M100R", "100 millisecond(s) delay");
        recorder.registerData("/_A0R", "Positioning plunger to 0 steps");
        recorder.registerData("/_A1500R", "Positioning plunger to 1500 steps");
        // Wraps rows 0 to 2 in a loop of two passes. That puts g before A3000 and G2 after A0, and
        // leaves A1500 outside the loop as the last move.
        QVERIFY(recorder.loopCommands(0, 2, 2) >= 0);
        const QString sequence = recorder.createMacro();
        QCOMPARE(sequence, QString("/_gA3000M100A0G2A1500R"));
        SequenceFile file;
        // "Prime" is a decoy, so that picking the wrong entry shows up as /_A100R on the device.
        // The name that is run has a space and a non-ASCII letter, and must survive both the
        // command line and the file.
        QVERIFY(file.write({ line("Prime", "/_A100R"), line("Spülen 2", sequence) }));

        const auto simulator = plugSimulator(fast(homed));
        QVERIFY(simulator);
        // Must come before the Run is created, so that the program already meets a busy device
        // when it connects.
        if (busyMs)
            simulator->makeBusy(busyMs);
        QStringList arguments { "run", file.path, "Spülen 2", "--repeat", QString::number(repeat) };
        if (!homed)
            arguments << "--init";
        Run run(arguments);
        QCOMPARE(run.finish(), 0);
        // Each repeat sends the whole sequence again: with --repeat 3 the device receives the same
        // line three times, not one line with a larger loop count.
        QCOMPARE(countLines(*simulator, sequence.toUtf8()), repeat);
        QVERIFY(!receivedLines(*simulator).contains("/_A100R"));
        // Read straight after the program has ended, without any waiting here. A program that
        // returned right after sending would leave the device busy or the plunger short of 1500.
        const pyxsim::DeviceState state = simulator->deviceState();
        QVERIFY(!state.busy);
        QCOMPARE(state.plungerPosition, 1500);
        QCOMPARE(state.error, 0);
        QVERIFY2(run.out.contains(" ---- Running sequence Spülen 2"), qPrintable(run.out));
        QVERIFY(run.err.isEmpty());
        // Each repeat was sent to a ready device: the line before it is a poll answered ready.
        const QList<QByteArray> lines = receivedLines(*simulator);
        // Starts at 1 because each check looks one line back. Two copies of the sequence in a row,
        // with no poll between them, would fail here.
        for (int i = 1; i < lines.size(); ++i) {
            if (lines.at(i) == sequence.toUtf8())
                QCOMPARE(lines.at(i - 1), QByteArray("/_Q"));
        }
    }

    void fileAndUsageErrors_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");
        // "Bad" is listed although its commands are not valid UTF-8: an entry that cannot be read
        // spoils only its own run, not the listing or the other entries.
        QTest::newRow("unknown name") << QStringList { "run", "@file", "Flush" }
                                      << "no sequence named \"Flush\" (the file holds \"Rinse\", \"Bad\")";
        QTest::newRow("missing file") << QStringList { "run", "@dir/none.pyxs", "Rinse" } << "no such file";
        QTest::newRow("not UTF-8") << QStringList { "run", "@file", "Bad" } << "line 3 not UTF-8 text";
        QTest::newRow("no command") << QStringList {} << "no command given";
        QTest::newRow("unknown command") << QStringList { "flush" } << "unknown command \"flush\"";
        QTest::newRow("run without name") << QStringList { "run", "@file" } << "run needs FILE and NAME";
        // 0 lies just below the accepted range, which starts at 1.
        QTest::newRow("bad repeat") << QStringList { "run", "@file", "Rinse", "--repeat", "0" } << "--repeat";
        // Refused before anything is built or connected: a count, not a list of copies.
        QTest::newRow("repeat above the limit") << QStringList { "run", "@file", "Rinse", "--repeat",
            "2000000000" } << "--repeat needs a whole number from 1 to 1000000";
        QTest::newRow("bad time-out") << QStringList { "status", "--timeout", "soon" } << "--timeout";
        // Both ends of the range and the special values. "nan" needs its own row because it
        // compares false with any bound, so a check that only rejects values too small or too
        // large would let it through.
        for (const char *timeout : { "nan", "-nan", "inf", "-1", "0", "1e300" })
            QTest::newRow(qPrintable(QString("time-out ") + timeout)) << QStringList { "send", "/_A100R",
                "--timeout", timeout } << "--timeout needs a number of seconds above 0 and at most 2000000";
        // The option itself is known, but not for this command; it has to be refused rather than
        // silently ignored.
        QTest::newRow("init for status")
            << QStringList { "status", "--init" } << "--init belongs to run and send";
        QTest::newRow("unknown option") << QStringList { "status", "--fast" } << "Unknown option 'fast'";
    }

    // Usage and file errors give 2, say what is wrong, and never touch the device.
    void fileAndUsageErrors()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        SequenceFile file;
        QVERIFY(file.write({ line("Rinse", "/_A10R") }));
        QFile raw(file.path);
        QVERIFY(raw.open(QIODevice::Append));
        // Appended as raw bytes, because 0xff and 0xfe cannot occur in UTF-8 and so could not be
        // written from a QString. The literal is split before "1R" since a hex escape takes in
        // every hex digit that follows: "\xfe1" would be read as one escape.
        raw.write("\r\nBad\xe2\x90\x9c/_A\xff\xfe"
                  "1R\r\n");
        raw.close();
        // The rows are built before the temporary file exists, so they carry @file and @dir, which
        // are filled in here.
        for (QString &argument : arguments)
            argument.replace("@file", file.path).replace("@dir", file.dir.path());

        // A usable device is plugged in even though no row should reach it; without one, the check
        // that nothing was received would prove nothing.
        const auto simulator = plugSimulator(fast());
        QVERIFY(simulator);
        Run run(arguments);
        QCOMPARE(run.finish(), 2);
        QVERIFY2(run.err.contains(message), qPrintable(run.err));
        QVERIFY(receivedLines(*simulator).isEmpty());
    }

    void unusableDevice_data()
    {
        QTest::addColumn<pyxsim::Options>("options");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("code");
        QTest::newRow("OEM") << deviceOptions(Model::Tarqe, 1, true) << "OEM device" << 5;
        // The first two numbers match the required version and the third decides: 50 is below 74.
        QTest::newRow("outdated") << deviceOptions(Model::Pyxola, 3, true, "L1.0.50.g0000")
                                  << "firmware L1.0.50.g0000, older than L1.0.74.gxxxx" << 5;
        // This row and the ones after it start from the same usable device and change one thing
        // each, so the expected result can come only from that change.
        pyxsim::Options broken = deviceOptions(Model::Pyxola, 3, true);
        broken.brokenFirmware = true;
        QTest::newRow("broken") << broken << "does not identify itself" << 5;
        pyxsim::Options garbled = deviceOptions(Model::Pyxola, 3, true);
        garbled.faults.garbageBytes = 7;
        // Random bytes may read as any working mode: only the exit code is certain.
        QTest::newRow("garbled answers") << garbled << "" << 5;
        pyxsim::Options noVersion = deviceOptions(Model::Pyxola, 3, true);
        // The device answers everything else, so it is identified first and refused only for want
        // of a version. /_?23 is the query that returns the firmware version.
        noVersion.rejectedQueries << "?23";
        QTest::newRow("refuses the version query") << noVersion << "did not report its firmware version" << 5;
        // Lost half-way through the connection: no verdict on its firmware.
        pyxsim::Options fading = deviceOptions(Model::Pyxola, 3, true);
        // The code is 3, as for a port that cannot be opened, and not 5, which stands for a device
        // that answered and was found unfit.
        fading.faults.answerLimit = 3;
        QTest::newRow("falls silent while connecting")
            << fading << "was lost or stopped answering during the connection" << 3;
    }

    // The device is never sent the sequence.
    void unusableDevice()
    {
        QFETCH(pyxsim::Options, options);
        QFETCH(QString, message);
        QFETCH(int, code);
        SequenceFile file;
        QVERIFY(file.write({ line("Rinse", "/_A10R") }));
        const auto simulator = plugSimulator(options);
        QVERIFY(simulator);
        Run run({ "run", file.path, "Rinse" });
        QCOMPARE(run.finish(), code);
        QVERIFY2(run.err.contains(message), qPrintable(run.err));
        QVERIFY(!receivedLines(*simulator).contains("/_A10R"));
    }

    void homesOnlyWhenAsked_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("homed");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QByteArrayList>("sent");
        const QByteArrayList move { "/_A100R" };
        QTest::newRow("status reads only")
            << QStringList { "status" } << false << 0 << "" << QByteArrayList();
        // The move is in the expected list because the program does send it; the refusal comes
        // from the device, and the program adds the hint about --init.
        QTest::newRow("a move is refused")
            << QStringList { "send", "/_A100R" } << false << 4
            << "the device reported an error: Device not initialized (--init initialises it first)" << move;
        // At the lowest force, the device's own force (0 here) restored before the command.
        QTest::newRow("--init homes first") << QStringList { "send", "/_A100R", "--init" } << false << 0 << ""
                                            << QByteArrayList { "/_Z3R", "/_!300", "/_A100R" };
        QTest::newRow("--init leaves a homed device alone")
            << QStringList { "send", "/_A100R", "--init" } << true << 0 << "" << move;
    }

    // A script that reads must not move anything: only --init homes the device.
    void homesOnlyWhenAsked()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, homed);
        QFETCH(int, code);
        QFETCH(QString, message);
        QFETCH(QByteArrayList, sent);
        pyxsim::Options options = fast(homed);
        // Differs from the 3 in the homing command /_Z3R, so a force that was not put back
        // afterwards would show in the final check of plungerForce.
        options.plungerForce = 0;
        const auto simulator = plugSimulator(options);
        QVERIFY(simulator);
        Run run(arguments);
        QCOMPARE(run.finish(), code);
        QVERIFY2(run.err.contains(message), qPrintable(run.err));
        // The lines that change the device, in order; queries and polls left out.
        QByteArrayList changes;
        // Whatever is neither a query nor a poll counts as a change, so an unexpected command
        // fails the comparison even if it leaves position and force as they were.
        for (const QByteArray &received : receivedLines(*simulator)) {
            if (!received.startsWith("/_?") && received != "/_Q")
                changes << received;
        }
        QVERIFY2(changes == sent, changes.join(' ').constData());
        const pyxsim::DeviceState state = simulator->deviceState();
        QCOMPARE(state.plungerForce, 0);
        // Only a move that was both sent and accepted ends at 100. The refused row sends /_A100R
        // too but has code 4, so its plunger must still be at 0.
        QCOMPARE(state.plungerPosition, code == 0 && sent.contains("/_A100R") ? 100 : 0);
    }

    // Each answer is printed as the console shows it, and a command waits for the one before.
    void sendPrintsEachAnswer()
    {
        const auto simulator = plugSimulator(fast());
        QVERIFY(simulator);
        // The order matters: the last query can answer 100 only if it was sent after the move had
        // ended.
        Run run({ "send", "/_?23", "/_A100R", "/_?" });
        QCOMPARE(run.finish(), 0);
        const QStringList lines = run.out.split('\n', Qt::SkipEmptyParts);
        QStringList answers;
        for (const QString &text : lines) {
            if (text.contains(" ---- Sending custom command : "))
                answers << text.section(" ---- Sending custom command : ", 1);
        }
        QCOMPARE(answers,
            QStringList({ "/_?23 -> Answer : " + pyxsim::defaultFirmwareVersion(Model::Pyxola),
                "/_A100R -> OK", "/_? -> Answer : 100" }));
        // The time stamp has milliseconds as a fourth group. value(0) yields an empty string when
        // nothing was printed, so the check fails instead of going out of range.
        QVERIFY(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d:\\d\\d\\d ---- ").match(lines.value(0)).hasMatch());

        // --quiet also hides the answer to a query, so the exit code is all that a script gets.
        Run quiet({ "send", "/_?23", "--quiet" });
        QCOMPARE(quiet.finish(), 0);
        QCOMPARE(quiet.out, QString());
    }

    // A dry run prints the estimate and touches no port, even with a device present.
    void dryRunPrintsTheEstimate_data()
    {
        QTest::addColumn<QString>("sequence");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("code");
        // Each entry has to equal a whole printed line. In the first row half a stroke takes 10 s
        // and the delay 0.5 s, which leaves 0.1 s for the valve turn: 10.6 s, rounded to 0:11 in
        // the clock form.
        QTest::addColumn<QStringList>("lines");
        // 1500 steps at V150 of R 1 (20 s a stroke), then the valve from 1 to 2 and a delay.
        QTest::newRow("move, turn, delay")
            << "/_A1500B2M500R" << QStringList() << 0
            << QStringList { "commands: 3, loops: 0, steps: 3", "duration: 0:11 (10.6 s)",
                   "picked up: 250 μL", "dispensed: 0 μL", "syringe: 500 μL" };
        // 300 of 3000 steps is a tenth of the stroke: 2 s and 100 μL of a 1000 μL syringe. Two
        // passes in two runs make four strokes each way, hence 16 s and 400 μL both picked up and
        // dispensed. The loop counts as one step, whatever it holds.
        QTest::newRow("a loop, twice, another syringe")
            << "/_gP300D300G2R" << QStringList { "--repeat", "2", "--syringe", "1000" } << 0
            << QStringList { "commands: 2, loops: 1, steps: 1", "duration: 0:16 (16.0 s) (2 runs)",
                   "picked up: 400 μL", "dispensed: 400 μL", "syringe: 1000 μL" };
        // All 4 commands are counted, but only the 2 steps before the refusal, M5 and Z, and only
        // their time. Character 5 is the P, counting from 0 at the slash. The exit code is 4, as
        // when a real device refuses.
        QTest::newRow("refused part-way")
            << "/_M5ZP9000M1R" << QStringList() << 4
            << QStringList { "commands: 4, loops: 0, steps: 2", "duration: 0:02 (2.0 s), up to the refusal",
                   "refused: the device would refuse \"P9000\" at character 5: a plunger move beyond the "
                   "stroke" };
    }

    void dryRunPrintsTheEstimate()
    {
        QFETCH(QString, sequence);
        QFETCH(QStringList, options);
        QFETCH(int, code);
        QFETCH(QStringList, lines);
        SequenceFile file;
        QVERIFY(file.write({ line("Plan", sequence) }));
        const auto simulator = plugSimulator(fast());
        QVERIFY(simulator);
        Run run(QStringList { "run", "--dry-run", file.path, "Plan" } + options);
        QCOMPARE(run.finish(), code);
        const QStringList printed = run.out.split('\n', Qt::SkipEmptyParts);
        QCOMPARE(printed.value(0), QStringLiteral("sequence: Plan"));
        for (const QString &expected : lines)
            QVERIFY2(printed.contains(expected), qPrintable(expected + " in\n" + run.out));
        // Error output must be empty exactly when the run would succeed, so a refusal is reported
        // there as well as in the estimate.
        QCOMPARE(run.err.isEmpty(), code == 0);
        QVERIFY(receivedLines(*simulator).isEmpty());
    }

    // While the device runs the sequence its progress is shown: plain lines at most once a
    // second into a pipe, one line rewritten in place on a terminal; then the time it took.
    void runShowsItsProgress_data()
    {
        QTest::addColumn<bool>("terminal");
        QTest::newRow("pipe") << false;
        QTest::newRow("terminal") << true;
    }

    void runShowsItsProgress()
    {
        QFETCH(bool, terminal);
        // Two 1.5 s strokes with half a second between them.
        const QString sequence = "/_u268435A3000M500A0R";
        SequenceFile file;
        QVERIFY(file.write({ line("Strokes", sequence) }));
        const auto simulator = plugSimulator(deviceOptions(Model::Pyxola, 3, true));
        QVERIFY(simulator);
        QElapsedTimer took;
        took.start();
        const QStringList arguments { "run", file.path, "Strokes", "--timeout", "60" };
        // script runs the program on a pseudo-terminal, and its -e option passes on the program's
        // exit code, which finish() needs. The command is one string that a shell splits again, so
        // no argument here, the file path included, may contain a space.
        std::unique_ptr<Run> run = terminal
            ? std::make_unique<Run>(QStringLiteral("script"),
                QStringList { "-qec", program() + " " + arguments.join(' '), "/dev/null" })
            : std::make_unique<Run>(arguments);
        QCOMPARE(run->finish(), 0);
        // Includes starting and connecting, so it is an upper limit on the time in which progress
        // could be shown.
        const double seconds = took.elapsed() / 1000.0;
        QCOMPARE(countLines(*simulator, sequence.toUtf8()), 1);
        const QRegularExpression progress("step ([1-4])/4  elapsed 0:0\\d  remaining 0:0\\d  (\\d+) %");
        QRegularExpressionMatchIterator shown = progress.globalMatch(run->out);
        int count = 0;
        int lastPercent = -1;
        while (shown.hasNext()) {
            const int percent = shown.next().captured(2).toInt();
            // The percentage may stand still but not fall back, and it stays below 100: the end is
            // announced by the "done in" line alone.
            QVERIFY2(percent >= lastPercent && percent < 100, qPrintable(run->out));
            lastPercent = percent;
            ++count;
        }
        QVERIFY2(count >= 2, qPrintable(run->out));
        // The estimate is exact, 1.5 + 0.5 + 1.5 s, while the measured time may be anything from
        // 3.0 to 9.9 s to allow for a slow machine.
        QVERIFY2(run->out.contains(QRegularExpression("done in [3-9]\\.\\d s, estimated 3\\.5 s")),
            qPrintable(run->out));
        if (terminal) {
            // Rewritten in place: no line ends between two showings of the line.
            QVERIFY2(run->out.contains("\r\x1b[Kstep "), qPrintable(run->out));
            QVERIFY(!QRegularExpression("%\\r?\\n[^\\n]*step ").match(run->out).hasMatch());
        } else {
            QVERIFY(!run->out.contains('\r'));
            // At one line a second, a run of 5.2 s may show six: one at the start and one after
            // each full second.
            QVERIFY2(count <= int(seconds) + 1, qPrintable(run->out));
        }
    }

    // Each run keeps its own record beside the program's, unless told not to.
    void keepsARunRecord()
    {
        pyxsim::Options options = fast();
        options.serialNumber = "PXS00321";
        const auto simulator = plugSimulator(options);
        QVERIFY(simulator);
        const QDir logs(qEnvironmentVariable("XDG_DATA_HOME") + "/Orvik/PyxolaQuick/logs");
        const auto records = [&] { return logs.entryList({ "pyxola-run-*.txt" }, QDir::Files); };
        // Other runs leave records in the same directory, so the new one is found by comparing
        // with the names present before.
        const QStringList before = records();

        Run run({ "send", "/_A100R", "--quiet" });
        // The process ID is 0 until the process has started, and the record's file name is
        // expected to end in that ID.
        QVERIFY(run.process.waitForStarted(patience));
        const QString name = QString("pyxola-run-*-%1.txt").arg(run.process.processId());
        QCOMPARE(run.finish(), 0);
        QStringList made = records();
        for (const QString &old : before)
            made.removeAll(old);
        QCOMPARE(made.size(), 1);
        QVERIFY2(QDir::match(name, made.first()), qPrintable(made.first()));
        QFile file(logs.filePath(made.first()));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        // The run was quiet, yet the record must hold its command line, the connection and the
        // answer.
        for (const QString &line : { QString("pyxola-run send /_A100R --quiet"),
                 "Connecting to the device with serial number PXS00321 on port " + simulator->portName(),
                 QString("/_A100R -> OK") }) {
            // The text is escaped because paths and port names can hold characters with a meaning
            // in a pattern. The dot does not match a line break, so the time stamp must stand on
            // the same line as the text.
            QVERIFY2(QRegularExpression("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d:\\d{3} ---- .*"
                         + QRegularExpression::escape(line))
                         .match(text)
                         .hasMatch(),
                qPrintable(line + " in\n" + text));
        }

        Run unrecorded({ "send", "/_A0R", "--quiet", "--no-record" });
        QCOMPARE(unrecorded.finish(), 0);
        // Still one more than before the first run: the second run added no file.
        QCOMPARE(records().size(), before.size() + 1);
    }

    void deviceErrors_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("injected");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("console");
        QTest::newRow("refused at once")
            << "/_A99999R" << 0 << 4 << "the device reported an error: Invalid operand"
            << "/_A99999R -> Invalid operand";
        // The device accepts the delay, so the console says OK, and the fault comes while it runs.
        // The exit code must follow the later fault, not the first answer.
        QTest::newRow("fault while running")
            << "/_M60000R" << 9 << 4 << "the device reported an error: Plunger overload"
            << "/_M60000R -> OK";
        // Without its start and address the line is not for the device, which stays silent.
        QTest::newRow("not a command")
            << "hello" << 0 << 6 << "no answer from the device on @port to \"hello\""
            << "hello -> No answer from the device";
    }

    // The device's verdict, its silence included, is on the console and in the exit code; the
    // next command is not sent.
    void deviceErrors()
    {
        QFETCH(QString, command);
        QFETCH(int, injected);
        QFETCH(int, code);
        QFETCH(QString, message);
        QFETCH(QString, console);
        const auto simulator = plugSimulator(deviceOptions(Model::Pyxola, 3, true));
        QVERIFY(simulator);
        Run run({ "send", command, "/_A100R" });
        // Waits until the device has the command. An error injected earlier would already be there
        // when the command arrives, and the row would no longer test a fault during a run.
        QVERIFY(receives(*simulator, command.toUtf8()));
        if (injected)
            simulator->injectError(injected);
        QCOMPARE(run.finish(), code);
        message.replace("@port", simulator->portName());
        QVERIFY2(run.err.contains(message), qPrintable(run.err));
        // The line break at the end makes the verdict the whole rest of the line, so longer text
        // after it would fail.
        QVERIFY2(run.out.contains(" ---- Sending custom command : " + console + "\n"), qPrintable(run.out));
        QVERIFY(!receivedLines(*simulator).contains("/_A100R"));
    }

    void statusHoldsTheDeviceValues()
    {
        pyxsim::Options options = deviceOptions(Model::Pyxola, 4, true, "L1.2.3.gbeef");
        options.pumpId = "PYX-000777";
        // The address is a character, not a number, and is therefore expected as the string "5" in
        // the JSON.
        options.address = '5';
        options.plungerPosition = 1234;
        options.speed = 4321;
        options.resolution = 1;
        options.portCount = 8;
        options.plungerForce = 1;
        options.syringeVolume = 250;
        const auto simulator = plugSimulator(options);
        QVERIFY(simulator);
        Run run({ "status", "--json" });
        QCOMPARE(run.finish(), 0);
        QJsonParseError error;
        const QJsonObject status = QJsonDocument::fromJson(run.out.toUtf8(), &error).object();
        // The whole of standard output must parse as one document, so a console line such as the
        // one announcing the connection, which the text form does print, must not appear with
        // --json.
        QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(run.out));
        QCOMPARE(status.value("port").toString(), simulator->portName());
        QCOMPARE(status.value("type").toString(), QString("Pyxola"));
        QCOMPARE(status.value("workingMode").toInt(), 4);
        QCOMPARE(status.value("firmware").toString(), QString("L1.2.3.gbeef"));
        QCOMPARE(status.value("serial").toString(), QString("PYX-000777"));
        QCOMPARE(status.value("address").toString(), QString("5"));
        QCOMPARE(status.value("valvePosition").toInt(), 1);
        QCOMPARE(status.value("plungerPosition").toInt(), 1234);
        QCOMPARE(status.value("speed").toInt(), 4321);
        QCOMPARE(status.value("resolution").toInt(), 1);
        QCOMPARE(status.value("portCount").toInt(), 8);
        QCOMPARE(status.value("plungerForce").toInt(), 1);
        QCOMPARE(status.value("syringeVolume").toInt(), 250);

        Run text({ "status" });
        QCOMPARE(text.finish(), 0);
        // The line breaks on both sides tie the match to a whole line, so neither a longer name
        // nor a longer number can pass.
        QVERIFY2(text.out.contains("\nplungerPosition: 1234\n"), qPrintable(text.out));
        QVERIFY(text.out.contains(" ---- Connected to device on port name: " + simulator->portName()));
    }
};

// Gives the tests a QCoreApplication, which is enough for processes and serial ports, so they need
// no display. The moc file is included below because the Q_OBJECT class is defined in this source
// file, not in a header.
QTEST_GUILESS_MAIN(tst_PyxolaRun)
#include "tst_pyxolarun.moc"
