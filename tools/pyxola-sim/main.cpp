// pyxola-sim: a simulated Pyxola pump or TARQE/TARXU valve on a virtual serial port.
#include "pyxsim/simulator.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTextStream>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

using namespace pyxsim;

namespace {

// End 1 is written by the signal handler and end 0 is watched by the event loop. Both are -1 until
// main opens the pair, which it does before it installs the handler.
int signalPipe[2] = { -1, -1 };
bool shownPlugged = false; // what the last line printed said about the cable

// Runs in the middle of whatever the program was doing, so it may use only async-signal-safe
// calls. write() is one; Qt, stdio and memory allocation are not. The arrival of a byte is the
// whole message, its value does not matter.
void onSignal(int)
{
    const char c = 1;
    // A handler has no way to deal with a failed write, so the result is dropped, and the
    // attribute keeps the compiler quiet about it.
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &c, 1);
}

void say(const QString &text)
{
    // The temporary stream hands its text to stdout when it is destroyed at the end of this
    // statement. The fflush after it then empties the stdio buffer, without which a program
    // reading through a pipe could wait long for the line.
    QTextStream(stdout) << text << '\n';
    std::fflush(stdout);
}

// Shown by the help command and also appended to the --help text, so a new command needs its line
// only here.
const char *commandHelp
    = "Commands on standard input, one a line:\n"
      "  unplug                 close the port and remove its registry entry\n"
      "  plug                   a fresh port under the same name (prints its location)\n"
      "  busy <ms>              be busy for ms milliseconds\n"
      "  error <code>           report error code 0-15 until the next command\n"
      "  silent on|off          stop or start answering\n"
      "  split <pieces> <ms>    send answers in pieces, ms apart (split 1 0: whole)\n"
      "  extra <count> <ms>     send count status frames after each answer, ms apart\n"
      "  garbage <bytes>        replace every answer by random bytes (0: off)\n"
      "  poll-error <code>      error code on every status poll (0: off)\n"
      "  limit <n>|off          answer only the next n command lines\n"
      "  unplug-after <n> [<ms>] pull the cable at the line after the next n; replug ms later\n"
      "  cut-after <n> [<ms>]   answer the line after the next n by half, then pull the cable\n"
      "  pace on|off            both ways at the line's baud rate\n"
      "  time-factor <f>        scale move, delay and initialisation times\n"
      "  state                  print the device state\n"
      "  transcript <file>      write the transcript so far to a file\n"
      "  quit                   remove the registry entry and exit\n";

// Accepts low and high themselves. Base 0 lets the prefix choose the base: "16" and "0x10" both
// give 16, and "010" gives 8. The value is overwritten even on failure, so callers must look at
// the result first.
bool toInt(const QString &text, int *value, int low, int high)
{
    bool ok = false;
    *value = text.toInt(&ok, 0);
    return ok && *value >= low && *value <= high;
}

// One stdin command; false when it asks to quit.
bool runCommand(Simulator &sim, const QString &line)
{
    // Repeated spaces make no empty words. There is no quoting, so a transcript file name with a
    // space counts as two words and the command is not recognised.
    const QStringList w = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (w.isEmpty())
        return true;
    const QString cmd = w.at(0);
    // Filled by the toInt calls inside the conditions below. Each condition tests the word count
    // first, because w.at(1) is only allowed when that word exists.
    int a = 0, b = 0;
    // Writes to its target only when exactly one argument follows and it is "on" or "off".
    auto onOff = [&](bool *on) {
        if (w.size() == 2 && (w.at(1) == QLatin1String("on") || w.at(1) == QLatin1String("off"))) {
            *on = w.at(1) == QLatin1String("on");
            return true;
        }
        return false;
    };
    bool on = false;
    if (cmd == QLatin1String("quit") || cmd == QLatin1String("exit"))
        return false;
    if (cmd == QLatin1String("unplug")) {
        sim.unplug();
        shownPlugged = false;
        say(QStringLiteral("unplugged"));
    } else if (cmd == QLatin1String("plug")) {
        // A failed attempt leaves shownPlugged alone, so it still matches the last cable state
        // printed.
        if (sim.plug()) {
            shownPlugged = true;
            say(QStringLiteral("plugged %1 at %2").arg(sim.portName(), sim.systemLocation()));
        } else {
            say(QStringLiteral("error: %1").arg(sim.errorString()));
        }
    } else if (cmd == QLatin1String("busy") && w.size() == 2 && toInt(w.at(1), &a, 0, 86400000)) {
        sim.makeBusy(a);
        say(QStringLiteral("ok"));
    } else if (cmd == QLatin1String("error") && w.size() == 2 && toInt(w.at(1), &a, 0, 15)) {
        sim.injectError(a);
        say(QStringLiteral("ok"));
    } else if (cmd == QLatin1String("silent") && onOff(&on)) {
        sim.setSilent(on);
        say(QStringLiteral("ok"));
    } else if (cmd == QLatin1String("split") && w.size() == 3 && toInt(w.at(1), &a, 1, 1000)
        && toInt(w.at(2), &b, 0, 60000)) {
        sim.setSplitAnswers(a, b);
        say(QStringLiteral("ok"));
    } else if (cmd == QLatin1String("extra") && w.size() == 3 && toInt(w.at(1), &a, 0, 1000)
        && toInt(w.at(2), &b, 0, 60000)) {
        sim.setExtraFrames(a, b);
        say(QStringLiteral("ok"));
    } else if (cmd == QLatin1String("garbage") && w.size() == 2 && toInt(w.at(1), &a, 0, 65536)) {
        sim.setGarbage(a);
        say(QStringLiteral("ok"));
    } else if (cmd == QLatin1String("poll-error") && w.size() == 2 && toInt(w.at(1), &a, 0, 15)) {
        sim.setPollError(a);
        say(QStringLiteral("ok"));
    } else if (cmd == QLatin1String("limit") && w.size() == 2
        && (w.at(1) == QLatin1String("off") || toInt(w.at(1), &a, 0, 1 << 30))) {
        // -1 stands for no limit, since 0 is a real one: "limit 0" answers no further line.
        sim.setAnswerLimit(w.at(1) == QLatin1String("off") ? -1 : a);
        say(QStringLiteral("ok"));
    } else if (cmd == QLatin1String("unplug-after") && (w.size() == 2 || w.size() == 3)
        && toInt(w.at(1), &a, 0, 1 << 30) && (w.size() == 2 || toInt(w.at(2), &b, 0, 3600000))) {
        // Without a third word the delay is -1, which keeps "no replug time given" apart from 0, a
        // replug without waiting. So "unplug-after 5" passes 5 and -1, "unplug-after 5 200" passes
        // 5 and 200.
        sim.setUnplugAfter(a, w.size() == 3 ? b : -1);
        say(QStringLiteral("ok"));
    } else if (cmd == QLatin1String("cut-after") && (w.size() == 2 || w.size() == 3)
        && toInt(w.at(1), &a, 0, 1 << 30) && (w.size() == 2 || toInt(w.at(2), &b, 0, 3600000))) {
        sim.setCutAfter(a, w.size() == 3 ? b : -1);
        say(QStringLiteral("ok"));
    } else if (cmd == QLatin1String("pace") && onOff(&on)) {
        sim.setPace(on);
        say(QStringLiteral("ok"));
    } else if (cmd == QLatin1String("time-factor") && w.size() == 2 && w.at(1).toDouble() >= 0) {
        sim.setTimeFactor(w.at(1).toDouble());
        say(QStringLiteral("ok"));
    } else if (cmd == QLatin1String("state")) {
        // Taken once, so the device fields in the line come from one and the same copy.
        const DeviceState s = sim.deviceState();
        // "paused" is printed only while the device is also busy; a device that is not busy shows
        // as "ready" whatever its paused flag says.
        say(QStringLiteral("%1 %2 homed=%3 error=%4 valve=%5 plunger=%6 resolution=%7 speed=%8 ports=%9")
                .arg(sim.isPlugged() ? QStringLiteral("plugged") : QStringLiteral("unplugged"),
                    s.busy ? (s.paused ? QStringLiteral("paused") : QStringLiteral("busy"))
                           : QStringLiteral("ready"))
                .arg(s.homed)
                .arg(s.error)
                .arg(s.valvePosition)
                .arg(s.plungerPosition)
                .arg(s.resolution)
                .arg(s.speed)
                .arg(s.portCount));
    } else if (cmd == QLatin1String("transcript") && w.size() == 2) {
        QString error;
        // The condition is evaluated before either branch, so the error text is already filled in
        // when the failure message is built.
        say(sim.saveTranscript(w.at(1), &error) ? QStringLiteral("ok")
                                                : QStringLiteral("error: %1").arg(error));
    } else if (cmd == QLatin1String("help")) {
        QTextStream(stdout) << commandHelp;
        std::fflush(stdout);
    } else {
        // Also reached by a known command with bad arguments, because the argument checks are part
        // of the conditions above: "error 16" is reported as unknown.
        say(QStringLiteral("error: unknown command \"%1\" (help lists them)").arg(line.trimmed()));
    }
    // A mistyped command is only reported; the session goes on.
    return true;
}

} // namespace

// Works in stages: read and check the options, prepare the signal handling, create the simulator,
// then let the event loop plug in the port and run commands from standard input. The order
// matters, since a bad option has to end the program before a port is announced. Bad options and a
// failed first plug give exit code 2; quit and the handled signals give 0.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("pyxola-sim"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral(
            "Simulates a Pyxola syringe pump or a TARQE/TARXU rotary valve on a pseudo-terminal and\n"
            "announces it as a virtual serial port in the registry folder ($DEVOLINK_VIRTUAL_PORTS,\n"
            "else $XDG_RUNTIME_DIR/devolink/ports, else <tmp>/devolink-<uid>/ports).\n"
            "Prints the port name on the first line and the pty path on the second.\n\n")
        + QLatin1String(commandHelp));
    parser.addHelpOption();
    const QCommandLineOption model({ "m", "model" }, "pyxola (default), tarqe or tarxu.", "model", "pyxola");
    const QCommandLineOption mode("mode", "Working mode 1-4 (default 3).", "n", "3");
    const QCommandLineOption firmware("firmware", "Firmware version text.", "version");
    const QCommandLineOption config(
        "config", "Configuration text (PYXOLA..., TARQE_..., TARXU_...).", "text");
    const QCommandLineOption pumpId("pump-id", "Pump ID text.", "text");
    const QCommandLineOption checksum("checksum", "Firmware checksum text.", "text");
    const QCommandLineOption ratio("ratio", "Reduction ratio times 100 (default 100).", "n", "100");
    const QCommandLineOption syringe("syringe", "Syringe volume in microlitres (default 500).", "uL", "500");
    const QCommandLineOption force("force", "Plunger force code 0-3 (default 2).", "code", "2");
    const QCommandLineOption ports("ports", "Valve port count (default 6).", "n", "6");
    const QCommandLineOption homed("homed", "Start homed (valve at port 1).");
    const QCommandLineOption address("address", "Communication address character (default 1).", "char", "1");
    const QCommandLineOption reject(
        "reject-query", "Answer this query (e.g. ?26) as an invalid command; repeatable.", "query");
    const QCommandLineOption timeFactor(
        "time-factor", "Scale of move, delay and initialisation times (default 1).", "f", "1");
    const QCommandLineOption pace("pace", "Send at the line's baud rate (10 bits a byte).");
    const QCommandLineOption portName("port-name", "Port name (default: first free tty.pyxsim-<n>).", "name");
    const QCommandLineOption productId(
        "product-id", "USB product identifier (default 0x6015).", "id", "0x6015");
    const QCommandLineOption vendorId("vendor-id", "USB vendor identifier (default 0x0403).", "id", "0x0403");
    const QCommandLineOption serial("serial", "Serial number.", "text");
    const QCommandLineOption description("description", "Port description.", "text");
    const QCommandLineOption manufacturer("manufacturer", "Manufacturer (default Orvik).", "text");
    const QCommandLineOption transcript(
        "transcript", "Write the transcript to this file as it happens.", "file");
    const QCommandLineOption silent("silent", "Answer nothing.");
    const QCommandLineOption split("split", "Send answers in pieces ms apart.", "pieces:ms");
    const QCommandLineOption extra(
        "extra-frames", "Send status frames after each answer, ms apart.", "count:ms");
    const QCommandLineOption garbage("garbage", "Replace every answer by this many random bytes.", "bytes");
    const QCommandLineOption pollError("poll-error", "Error code 1-15 on every status poll.", "code");
    const QCommandLineOption limit("answer-limit", "Stop answering after this many command lines.", "n");
    const QCommandLineOption unplugAfter("unplug-after",
        "Pull the cable at the line after the first n, and plug in again ms later.", "n[:ms]");
    const QCommandLineOption cutAfter("cut-after",
        "Answer the line after the first n by half, then pull the cable; plug in again ms later.", "n[:ms]");
    const QCommandLineOption position(
        "position", "Plunger position in steps when homed (default 0).", "steps", "0");
    const QCommandLineOption resolution(
        "resolution", "Plunger resolution 0 (3000 steps) or 1 (24000).", "n", "0");
    const QCommandLineOption speed("speed", "Plunger speed in u (default: the u of V150).", "u", "0");
    const QCommandLineOption delay(
        "plug-delay", "Wait this long before plugging in, so a running program sees a new port.", "ms", "0");
    const QCommandLineOption bootloader(
        "bootloader", "Start in the serial bootloader (115200 baud), as after /_@FWUPDATER.");
    const QCommandLineOption broken("broken-firmware", "Answer nothing but /_@FWUPDATER.");
    parser.addOptions({ bootloader, broken });
    parser.addOptions({ model, mode, firmware, config, pumpId, checksum, ratio, syringe, force, ports, homed,
        address, reject, timeFactor, pace, portName, productId, vendorId, serial, description, manufacturer,
        transcript, silent, split, extra, garbage, pollError, limit, unplugAfter, cutAfter, position,
        resolution, speed, delay });
    // Ends the process itself for --help or an unknown option, which is fine here because nothing
    // has been set up yet.
    parser.process(app);

    // Returns the exit code so that main can report and leave in one statement.
    auto fail = [](const QString &message) {
        QTextStream(stderr) << "pyxola-sim: " << message << '\n';
        return 2;
    };
    // The option counterpart of toInt, with the same base rule: the default "0x6015" is read as
    // 24597.
    auto number = [&](const QCommandLineOption &o, int low, int high, int *out) {
        bool ok = false;
        *out = parser.value(o).toInt(&ok, 0);
        return ok && *out >= low && *out <= high;
    };
    // Reads "first[:second]" in decimal. "3:20" gives 3 and 20, and "3" gives 3 and 0, because ok2
    // starts out true when there is no colon. "3:" fails since an empty part is no number, and
    // "1:2:3" fails on its part count.
    auto pair = [&](const QCommandLineOption &o, int *first, int *second) {
        const QStringList parts = parser.value(o).split(QLatin1Char(':'));
        bool ok1 = false, ok2 = parts.size() == 1;
        *first = parts.value(0).toInt(&ok1);
        *second = parts.size() > 1 ? parts.at(1).toInt(&ok2) : 0;
        return ok1 && ok2 && parts.size() <= 2 && *first >= 0 && *second >= 0;
    };

    Options o;
    const QString m = parser.value(model).toLower();
    if (m == QLatin1String("pyxola"))
        o.model = Model::Pyxola;
    else if (m == QLatin1String("tarqe"))
        o.model = Model::Tarqe;
    else if (m == QLatin1String("tarxu"))
        o.model = Model::Tarxu;
    else
        return fail(QStringLiteral("unknown model %1").arg(m));
    // Holds the USB identifiers until their range is checked. Cast to 16 bits straight away, 70000
    // would quietly become 4464.
    int v = 0;
    if (!number(mode, -32768, 32767, &o.workingMode))
        return fail(QStringLiteral("bad --mode"));
    if (!number(ratio, 0, 65535, &o.reductionRatio) || !number(syringe, 0, 65535, &o.syringeVolume)
        || !number(force, 0, 3, &o.plungerForce) || !number(ports, 1, 64, &o.portCount))
        return fail(QStringLiteral("bad --ratio, --syringe, --force or --ports"));
    if (!number(productId, 0, 0xffff, &v))
        return fail(QStringLiteral("bad --product-id"));
    o.productId = quint16(v);
    if (!number(vendorId, 0, 0xffff, &v))
        return fail(QStringLiteral("bad --vendor-id"));
    o.vendorId = quint16(v);
    if (parser.value(address).size() != 1)
        return fail(QStringLiteral("--address takes one character"));
    o.address = parser.value(address).at(0);
    bool ok = false;
    o.timeFactor = parser.value(timeFactor).toDouble(&ok);
    // Zero is allowed; only text that is no number and negative factors are refused.
    if (!ok || o.timeFactor < 0)
        return fail(QStringLiteral("bad --time-factor"));
    // The texts from here to the manufacturer are copied only when given, so that an absent option
    // keeps the default in Options instead of replacing it with an empty string.
    if (parser.isSet(firmware))
        o.firmwareVersion = parser.value(firmware);
    if (parser.isSet(config))
        o.configuration = parser.value(config);
    if (parser.isSet(pumpId))
        o.pumpId = parser.value(pumpId);
    if (parser.isSet(checksum))
        o.checksum = parser.value(checksum);
    if (parser.isSet(serial))
        o.serialNumber = parser.value(serial);
    if (parser.isSet(description))
        o.description = parser.value(description);
    if (parser.isSet(manufacturer))
        o.manufacturer = parser.value(manufacturer);
    o.homed = parser.isSet(homed);
    o.pace = parser.isSet(pace);
    o.bootloader = parser.isSet(bootloader);
    o.brokenFirmware = parser.isSet(broken);
    // These are copied without an isSet test: an absent option gives an empty string, or an empty
    // list for the rejected queries.
    o.portName = parser.value(portName);
    o.transcriptFile = parser.value(transcript);
    o.rejectedQueries = parser.values(reject);
    o.faults.silent = parser.isSet(silent);
    // isSet has to come first, because pair writes to its targets even when it fails and would
    // overwrite the defaults of an absent option.
    if (parser.isSet(split) && !pair(split, &o.faults.splitPieces, &o.faults.splitGapMs))
        return fail(QStringLiteral("bad --split"));
    if (parser.isSet(extra) && !pair(extra, &o.faults.extraFrames, &o.faults.extraFrameGapMs))
        return fail(QStringLiteral("bad --extra-frames"));
    if (parser.isSet(garbage) && !number(garbage, 0, 65536, &o.faults.garbageBytes))
        return fail(QStringLiteral("bad --garbage"));
    if (parser.isSet(pollError) && !number(pollError, 0, 15, &o.faults.pollError))
        return fail(QStringLiteral("bad --poll-error"));
    if (parser.isSet(limit) && !number(limit, 0, 1 << 30, &o.faults.answerLimit))
        return fail(QStringLiteral("bad --answer-limit"));
    // Both cable faults take "n[:ms]": the line count, and the replug delay when given.
    const auto cableFault = [&](const QCommandLineOption &option, int *lines) {
        // An absent option must touch nothing; otherwise checking --cut-after would wipe the delay
        // that --unplug-after has just set.
        if (!parser.isSet(option))
            return true;
        // Both options store their delay in the same field, so when both are given the one handled
        // last, --cut-after, decides it.
        if (!pair(option, lines, &o.faults.replugAfterMs))
            return false;
        // pair reports 0 for a missing delay, so the colon tells the two cases apart: "5" becomes
        // -1 here, while "5:0" keeps 0.
        if (!parser.value(option).contains(QLatin1Char(':')))
            o.faults.replugAfterMs = -1;
        return true;
    };
    if (!cableFault(unplugAfter, &o.faults.unplugAfterLines))
        return fail(QStringLiteral("bad --unplug-after"));
    if (!cableFault(cutAfter, &o.faults.cutAfterLines))
        return fail(QStringLiteral("bad --cut-after"));
    if (!number(position, 0, 24000, &o.plungerPosition) || !number(resolution, 0, 1, &o.resolution)
        || !number(speed, 0, 1048575, &o.speed))
        return fail(QStringLiteral("bad --position, --resolution or --speed"));
    int plugDelay = 0;
    if (!number(delay, 0, 3600000, &plugDelay))
        return fail(QStringLiteral("bad --plug-delay"));

    // Signals only wake the event loop; the simulator's destructor then removes the entry.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return fail(QStringLiteral("socketpair failed"));
    // The byte is left unread, as the first wake-up already quits. A signal that comes before the
    // loop runs is not lost either, because its byte waits in the socket until the notifier is
    // served.
    QSocketNotifier signalNotifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    // The empty braces zero the whole structure, sa_flags included. With the empty mask, no
    // further signals are blocked while the handler runs.
    struct sigaction sa { };
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGHUP, &sa, nullptr);
    // A reader of our output that goes away must not kill us before the entry is removed.
    ::signal(SIGPIPE, SIG_IGN);

    // Declared after app, so it is destroyed before it when main returns. It must also outlive
    // exec(), because the functions below hold it by reference.
    Simulator sim(o);
    // Means that the first plug has succeeded, not that the cable is in now. It stays true after
    // an unplug, or the "plug" command could no longer be run.
    bool pluggedIn = false;
    // Input that has not been run yet: whole lines waiting for the port, or the start of a line
    // whose end has not arrived.
    QByteArray pending;
    // Commands typed before the port is there wait for it.
    auto runPending = [&] {
        int nl;
        // Takes one whole line at a time. From "state\nbu" it runs "state" and keeps "bu" until
        // the rest of that line comes in.
        while (pluggedIn && (nl = pending.indexOf('\n')) >= 0) {
            const QString line = QString::fromLocal8Bit(pending.left(nl)).trimmed();
            // The extra 1 removes the newline too; left in place, it would be found again as an
            // empty line.
            pending.remove(0, nl + 1);
            // Returning at once matters: quit() only asks the loop to end, and lines typed after
            // "quit" must not run.
            if (!runCommand(sim, line)) {
                app.quit();
                return;
            }
        }
    };
    // A fault that pulls or plugs the cable is reported like the commands that do it.
    QObject::connect(&sim, &Simulator::pluggedChanged, &app, [&](bool plugged) {
        // Skips a state that has already been printed, and the very first plug, which the timer
        // below announces in its own two-line form.
        if (plugged == shownPlugged || !pluggedIn)
            return;
        shownPlugged = plugged;
        if (plugged)
            say(QStringLiteral("plugged %1 at %2").arg(sim.portName(), sim.systemLocation()));
        else
            say(QStringLiteral("unplugged"));
    });
    // Even a delay of 0 fires only once the event loop runs. That is needed for the failure path,
    // because exit() has no effect before exec() has started.
    QTimer::singleShot(plugDelay, &app, [&] {
        if (!sim.plug()) {
            // Used only to print; its return value goes nowhere inside a callback, so the exit
            // code is set separately with app.exit.
            fail(sim.errorString());
            app.exit(2);
            return;
        }
        // Callers rely on the name being the first line and the path the second, so both are
        // printed before any waiting command can add output.
        say(sim.portName());
        say(sim.systemLocation());
        shownPlugged = true;
        // Opens the gate in runPending, and so must be set before the call that runs the commands
        // gathered during the delay.
        pluggedIn = true;
        runPending();
    });

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[1024];
        // The notifier fires only when there is something to read, so this does not hold up the
        // loop. Input beyond 1024 bytes makes it fire again.
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        // At end of input the descriptor stays readable, so a notifier left on would fire without
        // pause. A last line without a newline stays in pending and is not run.
        if (n <= 0) {
            // Without a terminal (started in the background) the simulator keeps running.
            input.setEnabled(false);
            return;
        }
        // One read may bring half a line or several, so the bytes are gathered first and split
        // into lines in runPending.
        pending.append(buffer, int(n));
        runPending();
    });
    // Quit, signals and a failed plug all end here rather than leaving the process directly, so
    // that the locals are destroyed and the simulator can remove its registry entry.
    return app.exec();
}
