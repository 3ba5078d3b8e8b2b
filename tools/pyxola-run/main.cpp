// pyxola-run: runs sequences and commands on a device from scripts, without the window.
#include "interrupts.h"
#include "outcome.h"
#include "progress.h"
#include "session.h"

#include "connection/portaccess.h"
#include "connection/portinfo.h"
#include "connection/pyxcontroller.h"
#include "core/pumpdevice.h"
#include "logging/logger.h"
#include "operations/runcontrol.h"
#include "protocol/communicationmanager.h"
#include "sequences/sequencefile.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

// The exit codes listed here repeat the values of ExitCode in outcome.h, and the limits and
// defaults repeat those of the options in main: a change to one needs the other.
const char *const description = R"(Runs sequences and device commands on a Pyxola pump or a TARQE/TARXU valve.

Commands:
  ports                        list the usable ports: name, serial number, description,
                               and "in use" for a port that another program holds
  run FILE NAME                run the sequence NAME of a sequence file (.pyxs, .pyxm)
                               and wait until the device is ready again, showing its
                               progress (step, elapsed and remaining time, percentage)
                               from an estimate made on the device's state: one line
                               rewritten in place on a terminal, otherwise a plain line
                               a second at most; at the end the time it took beside
                               the estimate ("done in S s, estimated E s")
  run --dry-run FILE NAME      print the estimate only, opening no port: duration,
                               volumes picked up and dispensed, commands and loops,
                               and the first command the device would refuse (exit 4);
                               it starts from a homed device with its plunger at 0,
                               the valve at port 1 of 6, its own speed and a ratio of 1
  send COMMAND...              send raw device commands in order, waiting for the
                               device to be ready between them
  status                       print the device's information and data

Without --port, the one usable port present is used.
Nothing initialises (homes) the device unless --init is given: a device that needs
it refuses moves with "Device not initialized" (exit 4). With --init, run and send
first initialise a device that is not homed, as the window does on connection
("/_Z3R" at the lowest force, the device's own force restored afterwards).
Console lines go to standard output, errors to standard error; a closed standard
output ends the console lines, not the run.

Exit codes:
  0    done
  2    usage or file error (missing or unreadable file, unknown sequence name,
       several devices present and no --port, --repeat or --timeout out of range),
       or ports and status could not write their standard output
  3    no device, or the port cannot be opened (in use by another program, or
       not open to this account: the fix is printed)
  4    the device reported an error, or refused a command
  5    the device or its firmware is not usable (broken, outdated, OEM)
  6    time-out (the device is left running), the device stopped answering or did
       not answer a command, or it did not confirm the stop after Ctrl-C
  7    the device was unplugged
  130  interrupted by Ctrl-C, after the device confirmed the stop (143: SIGTERM))";

// Waits are timed in int milliseconds.
constexpr double maxTimeoutSeconds = 2e6;
// Far beyond any real use, and checked before connecting.
constexpr int maxRepeat = 1000000;

// Set once a write to standard output failed (closed, or a pipe whose reader is gone): nothing
// more is written there.
bool outputLost = false;

void writeOut(const QString &text)
{
    // The flag is never reset, so after one failure the rest of the process skips standard output,
    // while the run on the device goes on.
    if (outputLost)
        return;
    const QByteArray bytes = text.toUtf8();
    // Flushing after each text makes a failure show here and not at exit, and lets a progress line
    // without a newline appear at once.
    if (std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout) != size_t(bytes.size())
        || std::fflush(stdout) != 0)
        outputLost = true;
}

// The progress line of a run under way, which other lines push down.
ProgressPrinter *shownProgress = nullptr;

// Takes the progress line away, writes the text with its newline, then draws the progress again
// below it. Lines written straight through writeOut during a run would be appended to the progress
// line on a terminal.
void printOut(const QString &text)
{
    if (shownProgress)
        shownProgress->clearLine();
    writeOut(text + QLatin1Char('\n'));
    if (shownProgress)
        shownProgress->redraw();
}

// Prints a failed outcome with the program's name before each line of its message, and hands the
// code back so callers can return it directly. A successful outcome prints nothing.
int report(const Outcome &outcome)
{
    if (!outcome.ok()) {
        for (const QString &line : outcome.message.split(QLatin1Char('\n')))
            std::fputs(
                (QStringLiteral("pyxola-run: ") + line + QLatin1Char('\n')).toUtf8().constData(), stderr);
        std::fflush(stderr);
    }
    return outcome.code;
}

#ifdef Q_OS_UNIX
// A script may start us with a standard stream closed (`>&-`): the next file opened, the device's
// port among them, would take its number and receive what is meant for that stream. Each closed
// one is held by /dev/null instead; true when standard output was open.
bool holdStandardStreams()
{
    bool outputOpen = true;
    // The order must be ascending, because open returns the lowest free number. With 0 and 1 both
    // closed, the first open fills 0 and the second fills 1; going downwards, the open meant for 1
    // would return 0.
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
        // Only EBADF means that the descriptor is closed; one that is open, or that fails
        // otherwise, is left alone.
        if (fcntl(descriptor, F_GETFD) != -1 || errno != EBADF)
            continue;
        if (descriptor == 1)
            outputOpen = false;
        // The lowest free number is the one just found closed.
        if (open("/dev/null", descriptor == 0 ? O_RDONLY : O_WRONLY) != descriptor)
            std::_Exit(UsageError);
    }
    return outputOpen;
}
#endif

QString portList(const QList<PortInfo> &ports)
{
    QStringList names;
    for (const PortInfo &port : ports)
        names << port.portName;
    return names.isEmpty() ? QStringLiteral("none") : names.join(QStringLiteral(", "));
}

// The port named by --port (its name or system location), or the only usable port present.
Outcome choosePort(const QString &wanted, PortInfo *chosen)
{
    // The unfiltered list is kept as well, so that a port which exists but is filtered out gets
    // another message than a port which does not exist.
    const QList<PortInfo> all = listPorts();
    const QList<PortInfo> usable = PYXController::filterPorts(all);
    if (wanted.isEmpty()) {
        if (usable.isEmpty())
            return Outcome::fail(NoDevice, QStringLiteral("no device found (no usable port)"));
        // Choosing among several would risk moving the wrong device, so this is a usage error that
        // lists the candidates.
        if (usable.size() > 1)
            return Outcome::fail(UsageError,
                QStringLiteral("several devices found (%1); choose one with --port").arg(portList(usable)));
        *chosen = usable.first();
        return {};
    }
    // The comparison is exact, so upper and lower case count.
    const auto named
        = [&](const PortInfo &port) { return port.portName == wanted || port.systemLocation == wanted; };
    for (const PortInfo &port : usable) {
        if (named(port)) {
            *chosen = port;
            return {};
        }
    }
    if (std::any_of(all.cbegin(), all.cend(), named))
        return Outcome::fail(NoDevice, QStringLiteral("port %1 carries no device of ours").arg(wanted));
    return Outcome::fail(
        NoDevice, QStringLiteral("no port %1; usable ports: %2").arg(wanted, portList(usable)));
}

QString lineNumbers(const QList<int> &numbers)
{
    QStringList texts;
    for (const int number : numbers)
        texts << QString::number(number);
    return (numbers.size() == 1 ? QStringLiteral("line ") : QStringLiteral("lines ")) + texts.join(", ");
}

// The command of the named sequence, read as an import into the window reads it: the text
// before the first separator is the name, the text after it (up to any second one) the command.
Outcome findSequence(const QString &path, const QString &name, QString *command)
{
    if (!QFileInfo(path).isFile())
        return Outcome::fail(UsageError, QStringLiteral("%1: no such file").arg(path));
    const std::optional<sequencefile::Content> content = sequencefile::read(path);
    if (!content)
        return Outcome::fail(UsageError, QStringLiteral("%1: cannot be read").arg(path));
    if (content->tooLarge)
        return Outcome::fail(UsageError, sequencefile::problems(path, *content).join(QLatin1Char(' ')));
    // Prepared here but reported only when it matters: if the wanted command holds damaged text,
    // or if the name is not found. Bad bytes in another sequence do not stop this one from
    // running.
    const QString undecodable = content->undecodable.isEmpty()
        ? QString()
        : QStringLiteral("%1: %2 not UTF-8 text").arg(path, lineNumbers(content->undecodable));

    QStringList names;
    for (const QString &line : content->lines) {
        // With S standing for the separator, the line aSbSc gives the name a and the command b. A
        // line without a separator names no sequence and is passed over.
        const int separator = line.indexOf(QChar(sequencefile::separator));
        if (separator < 0)
            continue;
        const QString lineName = line.left(separator);
        // Names are collected as the search goes on, for the "file holds" message. With duplicate
        // names the first line wins, since the function returns at the first match.
        names << QLatin1Char('"') + lineName + QLatin1Char('"');
        if (lineName != name)
            continue;
        *command = line.mid(separator + 1).section(QChar(sequencefile::separator), 0, 0);
        // The replacement character is what decoding leaves in place of invalid bytes. It is
        // treated as damage only when the file is known to have undecodable lines, because a valid
        // file may contain that character itself.
        if (!undecodable.isEmpty() && command->contains(QChar::ReplacementCharacter))
            return Outcome::fail(UsageError, undecodable);
        if (command->trimmed().isEmpty())
            return Outcome::fail(
                UsageError, QStringLiteral("%1: sequence \"%2\" has no command").arg(path, name));
        return {};
    }
    // Reached after all lines that could be read were searched, so a sequence that stands before
    // the point of failure can still be run.
    if (content->failedAtLine > 0)
        return Outcome::fail(UsageError,
            QStringLiteral("%1: reading failed at line %2, before a sequence named \"%3\"")
                .arg(path)
                .arg(content->failedAtLine)
                .arg(name));
    QString message = QStringLiteral("%1: no sequence named \"%2\" (the file holds %3)")
                          .arg(path, name, names.isEmpty() ? QStringLiteral("none") : names.join(", "));
    if (!undecodable.isEmpty())
        message += QStringLiteral("; ") + undecodable;
    return Outcome::fail(UsageError, message);
}

void listPortsCommand(bool json)
{
    // Lists the same filtered ports that choosePort accepts, so a name printed here can be given
    // to --port.
    const QList<PortInfo> ports = PYXController::filterPorts(listPorts());
    QJsonArray array;
    for (const PortInfo &port : ports) {
        const QString serial = listedSerialNumber(port.serialNumber);
        const bool inUse = portaccess::isLockedByAnotherProcess(port);
        if (json)
            array.append(QJsonObject { { "name", port.portName }, { "serialNumber", serial },
                { "description", port.description }, { "systemLocation", port.systemLocation },
                { "inUse", inUse } });
        else
            printOut(port.portName + QLatin1Char('\t') + serial + QLatin1Char('\t') + port.description
                + (inUse ? QStringLiteral("\tin use") : QString()));
    }
    // JSON goes out once, after the loop, so that the output is one document; without ports it is
    // an empty array.
    if (json)
        printOut(QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact)));
}

// The device's information and data in a fixed order, for text and JSON alike.
QList<QPair<QString, QJsonValue>> statusFields(Session &session, const PumpInfo &info, const PumpData &data)
{
    const PYXController &controller = session.controller();
    return {
        { "port", session.portName() },
        { "type", deviceTypeName(controller.deviceType()) },
        { "workingMode", controller.workingMode() },
        { "firmware", info.firmware_version },
        { "serial", info.pump_ID },
        { "configuration", info.pump_config },
        { "checksum", info.firmware_checksum },
        { "address", QString(data.rscomm_address) },
        { "valvePosition", qint64(data.valvePosition) },
        { "plungerPosition", data.plungerPosition },
        { "speed", qint64(data.speed) },
        { "resolution", data.resolution },
        { "portCount", data.portCount },
        { "plungerForce", data.plunger_force },
        { "reductionRatio", info.pump_reduction_ratio },
        { "syringeVolume", info.syringe_volume_eeprom },
    };
}

// The parsed command line, filled in and range-checked by main before the device is opened. The
// arguments no longer contain the command word: for run, at(0) is the file and at(1) the sequence
// name.
struct Request {
    QString command;
    QStringList arguments;
    QString sequence; // run: the command of the named sequence
    QString port;
    int repeat = 1;
    int syringe = 0; // μL; 0: the device's own
    bool json = false;
    bool initialise = false;
    bool progress = false; // run: show its progress on standard output
};

// Where the run's progress goes: a terminal gets one line rewritten in place.
bool outputIsTerminal()
{
#ifdef Q_OS_UNIX
    return isatty(STDOUT_FILENO) == 1;
#else
    // Plain progress lines are used here, so no escape sequences are written.
    return false;
#endif
}

int dryRun(const Request &request)
{
    SequenceStart start;
    // No device is asked here, so a missing --syringe (0) is replaced by the session's default
    // volume.
    start.syringeVolume = request.syringe > 0 ? request.syringe : Session::defaultSyringe;
    RunPlan plan { estimateSequence(request.sequence, start), request.repeat };
    // The device stops at the first pass's refusal.
    if (plan.estimate.refusal != SequenceRefusal::None)
        plan.passes = 1;
    for (const QString &line : progress::dryRun(plan, request.arguments.at(1), start.syringeVolume))
        printOut(line);
    // Empty exactly when the estimate has no refusal, so it also decides the exit code.
    const QString refusal = progress::refusalLine(request.sequence, plan.estimate);
    if (refusal.isEmpty())
        return Done;
    // The refusal is written twice on purpose: here as part of the estimate on standard output,
    // and below as the error on standard error with exit code 4.
    printOut(QStringLiteral("refused: ") + refusal);
    return report(Outcome::fail(DeviceError, refusal));
}

// Connects, does the command's work, and stops the device when Ctrl-C came meanwhile.
Outcome runOnDevice(const Request &request, Session &session)
{
    // The port is chosen before the session opens it, and each failed step returns its own exit
    // code. After a failed wait for homing the code goes on with that outcome, which keeps the
    // progress and the command loop below from starting.
    PortInfo port;
    Outcome outcome = choosePort(request.port, &port);
    if (!outcome.ok())
        return outcome;
    outcome = session.open(port, request.initialise);
    if (!outcome.ok())
        return outcome;
    // A device that is initialising is followed to the end, so the monitor can restore its force.
    if (session.homingStarted())
        outcome = session.waitReady(true);

    if (request.command == QLatin1String("status")) {
        if (!outcome.ok())
            return outcome;
        const PumpInfo info = session.info();
        const PumpData data = session.data();
        // Checked after both reads and before the first line is printed, so that values from a
        // device unplugged meanwhile are not shown as its status.
        if (!session.controller().isPortListed())
            return Outcome::fail(
                Unplugged, QStringLiteral("the device on %1 was unplugged").arg(port.portName));
        const auto fields = statusFields(session, info, data);
        if (request.json) {
            // QJsonObject keeps its keys sorted, so the JSON comes in alphabetical order and the
            // text in the order of the list.
            QJsonObject object;
            for (const auto &field : fields)
                object.insert(field.first, field.second);
            printOut(QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
        } else {
            for (const auto &field : fields)
                printOut(field.first + QStringLiteral(": ") + field.second.toVariant().toString());
        }
        return {};
    }

    const bool isRun = request.command == QLatin1String("run");
    // For run this is the number of passes of one sequence, for send the number of separate
    // commands; the loop below serves both.
    const int count = isRun ? request.repeat : request.arguments.size();
    std::unique_ptr<ProgressPrinter> progress;
    // The estimate starts from the device's state, so it is made after any homing has ended and
    // before the first pass is sent.
    if (isRun && request.progress && outcome.ok()) {
        int syringe = 0;
        const RunEstimate estimate = session.estimate(request.sequence, request.syringe, &syringe);
        // An invalid estimate is only announced. The run still goes ahead, and the device itself
        // decides whether to accept the command.
        if (!estimate.valid)
            printOut(QStringLiteral("estimate: ") + progress::refusalLine(request.sequence, estimate.detail));
        // It gets writeOut and not printOut: printOut calls clearLine and redraw on this same
        // printer, which would then write through printOut again without end.
        progress = std::make_unique<ProgressPrinter>(
            RunPlan { estimate.detail, count }, outputIsTerminal(), writeOut);
        // A plain pointer to an object owned by this function, so it must be reset before the
        // function returns.
        shownProgress = progress.get();
    }
    // For "send A B C" the order is A, wait, B, wait, C, with no wait after C. A run of two passes
    // waits before the first, between the two, and once more after the loop.
    for (int i = 0; i < count && outcome.ok(); ++i) {
        // Before the first command only an initialisation is waited for (the device may be
        // paused on purpose); between commands the device must be ready.
        if (i > 0 || isRun)
            outcome = session.waitReady(i > 0);
        // An interrupt may arrive during the wait. Nothing more is sent then, and the outcome can
        // still be Done: main looks at the interrupt status before it looks at the outcome.
        if (!outcome.ok() || Interrupts::exitCode() != 0)
            break;
        const QString &command = isRun ? request.sequence : request.arguments.at(i);
        // For the second of three passes the log line ends in " (2/3)"; a single pass gets no
        // counter.
        const QString log = !isRun ? QStringLiteral("Sending custom command : ") + command
                                   : QStringLiteral("Running sequence ") + request.arguments.at(1)
                + (count > 1 ? QStringLiteral(" (%1/%2)").arg(i + 1).arg(count) : QString());
        // The pass is started after the device took the command, so a refused command does not
        // start the progress clock.
        outcome = session.send(command, log);
        if (progress && outcome.ok())
            progress->startPass(i);
    }
    // A run is done when the device is ready again, while send is done once its last command was
    // accepted.
    if (outcome.ok() && isRun)
        outcome = session.waitReady(true);
    if (progress) {
        // Reset before finish, so that log lines printed from here on no longer touch the printer.
        shownProgress = nullptr;
        // Called on failure too, since it removes the progress line. The "done in" summary is left
        // out for a failed or interrupted run.
        progress->finish(outcome.ok() && Interrupts::exitCode() == 0);
    }
    return outcome;
}

} // namespace

// Works in stages whose order matters: first the standard streams, then all checks of options and
// files, then the commands that need no session (ports and the dry run), and last the record, the
// watchdog and the device. A mistake in the arguments is thus reported before a port is opened for
// a run.
int main(int argc, char *argv[])
{
#ifdef Q_OS_UNIX
    // Must come before anything that opens a file, since that file could otherwise take the number
    // of a closed standard stream.
    const bool outputOpen = holdStandardStreams();
    // A reader that goes away (`| head -1`) must not end the run half-way: writes fail instead.
    std::signal(SIGPIPE, SIG_IGN);
#else
    const bool outputOpen = true;
#endif
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("pyxola-run"));
    QCoreApplication::setApplicationVersion(QStringLiteral(PYX_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromUtf8(description));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption portOption(
        "port", "The device's port (name or system location); needed when several are present.", "PORT");
    const QCommandLineOption repeatOption(
        "repeat", "run: run the sequence N times (default 1, at most 1000000).", "N", "1");
    const QCommandLineOption timeoutOption("timeout",
        "Give up after this many seconds in all (default 600, at most 2000000).", "SECONDS", "600");
    const QCommandLineOption jsonOption("json", "ports, status: print JSON instead of text.");
    const QCommandLineOption quietOption("quiet", "Print no console lines, only errors.");
    const QCommandLineOption initOption("init",
        "run, send: first initialise (home) a device that is not homed, as the window does on connection.");
    const QCommandLineOption dryRunOption(
        "dry-run", "run: print the sequence's estimate without opening any port or sending anything.");
    const QCommandLineOption syringeOption("syringe",
        "run: the syringe's volume for the estimate (default: the device's stored one; 500 for --dry-run).",
        "MICROLITRES");
    const QCommandLineOption noRecordOption(
        "no-record", "Keep no run record (a dated copy of every log line) in the program's logs folder.");
    parser.addOptions({ portOption, repeatOption, timeoutOption, jsonOption, quietOption, initOption,
        dryRunOption, syringeOption, noRecordOption });
    parser.addPositionalArgument("command", "ports, run, send or status.");
    parser.addPositionalArgument("arguments", "run: FILE NAME; send: COMMAND...", "[arguments...]");

    const auto usage = [](const QString &message) {
        return report(Outcome::fail(UsageError, message + QStringLiteral(" (see --help)")));
    };
    // parse only reports errors, where process would exit by itself with status 1. Usage errors
    // can so return 2, but help and version have to be handled by hand below.
    if (!parser.parse(app.arguments()))
        return usage(parser.errorText());
    // showHelp and showVersion end the process and do not return.
    if (parser.isSet(QStringLiteral("help")))
        parser.showHelp(Done);
    if (parser.isSet(QStringLiteral("version")))
        parser.showVersion();

    Request request;
    QStringList positional = parser.positionalArguments();
    if (positional.isEmpty())
        return usage(QStringLiteral("no command given"));
    request.command = positional.takeFirst();
    request.arguments = positional;
    request.port = parser.value(portOption);
    request.json = parser.isSet(jsonOption);
    request.initialise = parser.isSet(initOption);
    const QString &command = request.command;

    bool numberOk = false;
    const double timeoutSeconds = parser.value(timeoutOption).toDouble(&numberOk);
    // NaN passes every comparison below as false: it is refused first.
    if (!numberOk || !std::isfinite(timeoutSeconds) || timeoutSeconds <= 0
        || timeoutSeconds > maxTimeoutSeconds)
        return usage(QStringLiteral("--timeout needs a number of seconds above 0 and at most %1")
                         .arg(qint64(maxTimeoutSeconds)));
    request.repeat = parser.value(repeatOption).toInt(&numberOk);
    if (!numberOk || request.repeat < 1 || request.repeat > maxRepeat)
        return usage(QStringLiteral("--repeat needs a whole number from 1 to %1").arg(maxRepeat));

    // For these two commands the printed text is the whole result, so a closed or failing standard
    // output is an error. For run and send the work on the device is the result, and the output
    // may be lost.
    const bool printsResult = command == QLatin1String("ports") || command == QLatin1String("status");
    if (printsResult && !outputOpen)
        return report(Outcome::fail(UsageError, QStringLiteral("standard output is closed")));
    // Replaces only a Done: an error found earlier keeps its own code, even when the output was
    // lost as well.
    const auto printed = [](int code) {
        if (code == Done && outputLost)
            return report(Outcome::fail(UsageError, QStringLiteral("standard output could not be written")));
        return code;
    };

    if (command == QLatin1String("ports")) {
        if (!positional.isEmpty() || parser.isSet(portOption) || parser.isSet(repeatOption))
            return usage(QStringLiteral("ports takes no arguments"));
        if (request.initialise)
            return usage(QStringLiteral("--init belongs to run and send"));
        listPortsCommand(request.json);
        return printed(Done);
    }
    if (command == QLatin1String("run")) {
        if (positional.size() != 2)
            return usage(QStringLiteral("run needs FILE and NAME"));
        QString sequence;
        // The file is read before connecting, so a wrong path or name is reported without the
        // device being touched.
        const int code = report(findSequence(positional.at(0), positional.at(1), &sequence));
        if (code != Done)
            return code;
        request.sequence = sequence;
    } else if (command == QLatin1String("send")) {
        if (positional.isEmpty())
            return usage(QStringLiteral("send needs at least one COMMAND"));
    } else if (command != QLatin1String("status")) {
        return usage(QStringLiteral("unknown command \"%1\"").arg(command));
    } else if (!positional.isEmpty()) {
        return usage(QStringLiteral("status takes no arguments"));
    }
    // isSet is true only for an option that was typed, so the default value of 1 does not trigger
    // this.
    if (parser.isSet(repeatOption) && command != QLatin1String("run"))
        return usage(QStringLiteral("--repeat belongs to run"));
    // ports has already returned above, which is why status is the one command left that may use
    // --json.
    if (request.json && command != QLatin1String("status"))
        return usage(QStringLiteral("--json belongs to ports and status"));
    if (request.initialise && command == QLatin1String("status"))
        return usage(QStringLiteral("--init belongs to run and send"));
    const bool dry = parser.isSet(dryRunOption);
    if ((dry || parser.isSet(syringeOption)) && command != QLatin1String("run"))
        return usage(QStringLiteral("--dry-run and --syringe belong to run"));
    // Without the option the value stays 0, which stands for the device's own volume in a run and
    // for the default in a dry run.
    if (parser.isSet(syringeOption)) {
        request.syringe = parser.value(syringeOption).toInt(&numberOk);
        if (!numberOk || request.syringe < 1 || request.syringe > 100000)
            return usage(QStringLiteral("--syringe needs a volume in μL from 1 to 100000"));
    }
    // Returns before the record, the watchdog and the session exist, so a dry run leaves no log
    // record and ignores the time limit.
    if (dry)
        return printed(dryRun(request));
    request.progress = !parser.isSet(quietOption) && outputOpen;

    // Started before the session is created, so that the record covers the connection as well.
    if (!parser.isSet(noRecordOption)) {
        Logger::instance()->startRecord(Logger::recordFolder(), QStringLiteral("pyxola-run"));
        Logger::instance()->log(
            QStringLiteral("pyxola-run ") + app.arguments().mid(1).join(QLatin1Char(' ')), false);
    }

    // Rounded up so that a tiny positive limit does not become 0: 0.0001 s is 0.1 ms and gives 1
    // ms. The largest limit, 2000000 s, is 2000000000 ms and still fits an int.
    const auto limit = std::chrono::milliseconds(qint64(std::ceil(timeoutSeconds * 1000)));
    // These objects are destroyed in reverse order: the session first, then the interrupts, and
    // the watchdog last. It therefore still guards the session's destructor, should an exchange
    // block there.
    const Watchdog watchdog(limit);
    Interrupts interrupts;
    // The same limit as the watchdog's, but without its grace period, so the session's own waits
    // run out first and can report an ordinary time-out.
    Session session { QDeadlineTimer(limit.count()) };
    QObject::connect(&interrupts, &Interrupts::interrupted, &session, &Session::interrupt);
    // After the controller's port report: a script's output starts with its own connection.
    if (!parser.isSet(quietOption) && !request.json)
        QObject::connect(
            Logger::instance(), &Logger::log_received, &app, [](const QString &line) { printOut(line); });

    const Outcome outcome = runOnDevice(request, session);
    // An interrupt takes precedence over the outcome, even over Done, because the device may still
    // be working and has to be stopped first.
    if (const int interrupted = Interrupts::exitCode()) {
        // When the stop is confirmed or there was nothing to stop, the exit code is the signal's
        // own, such as 130 or 143. Without confirmation it is 6, which tells a script that the
        // device may still be moving.
        switch (session.terminate()) {
        case Session::Stop::NothingToStop:
            return report(Outcome::fail(interrupted, QStringLiteral("interrupted")));
        case Session::Stop::Stopped:
            return report(
                Outcome::fail(interrupted, QStringLiteral("interrupted; the device's run was stopped")));
        case Session::Stop::Unconfirmed:
            return report(
                Outcome::fail(TimedOut, QStringLiteral("interrupted; ") + runcontrol::unconfirmedStopText));
        }
    }
    const int code = report(outcome);
    // A lost standard output changes the exit code for status but not for run and send.
    return printsResult ? printed(code) : code;
}
