/*
 * Joins the simulated device to a pseudo-terminal, so that a client can use it like a serial port.
 * Bytes read from the terminal pass through optional wire pacing to receive, which hands them to
 * the device or the bootloader depending on mode; answers are queued as chunks that pumpOutput
 * writes when they are due. Faults such as silence, cut answers, split frames and pulled cables
 * are applied on the way. Timers drive it all from the event loop, and a restart rebuilds the
 * device from the tag and version held in flash.
 */
#include "pyxsim/link.h"

#include "pyxsim/registry.h"

#include <QCoreApplication>

#include <unistd.h>

namespace pyxsim {

namespace {
constexpr int deviceBaud = 9600;
constexpr int bootloaderBaud = 115200;
constexpr int maxLineLength = 1024;
// Where the application image starts in flash, and where it carries its type tag and version.
constexpr quint32 imageStart = 8192;
constexpr int imageTagOffset = 16;
constexpr int imageVersionOffset = 24;
// A client that never reads the first half of a cut answer still gets its cable pulled.
constexpr int hangUpPatienceMs = 1000;

// Nanoseconds a byte takes on the wire: start, eight data bits, stop.
qint64 byteNs(int baud)
{
    // Ten bits at 9600 baud take 1041666 ns, at 115200 baud 86805 ns. The qMax guards against a
    // baud rate of 0.
    return 10000000000LL / qMax(1, baud);
}

// Cuts bytes after each line end (CR LF together), so that every piece holds at most one line.
QList<QByteArray> linePieces(const QByteArray &bytes)
{
    QList<QByteArray> pieces;
    int start = 0;
    for (int i = 0; i < bytes.size(); ++i) {
        if (bytes.at(i) != '\r' && bytes.at(i) != '\n')
            continue;
        if (bytes.at(i) == '\r' && i + 1 < bytes.size() && bytes.at(i + 1) == '\n')
            ++i;
        pieces.append(bytes.mid(start, i + 1 - start));
        start = i + 1;
    }
    // What follows the last line end is kept as a piece of its own: "A\r\nB" gives "A\r\n" and
    // "B".
    if (start < bytes.size())
        pieces.append(bytes.mid(start));
    return pieces;
}

// restartFromFlash compares against these same four bytes, so a model added here needs a branch
// there too.
QByteArray imageTag(Model model)
{
    switch (model) {
    case Model::Pyxola:
        return "KEBU";
    case Model::Tarqe:
        return "TARQ";
    case Model::Tarxu:
        return "TARX";
    }
    return {};
}
} // namespace

// Prepares the timers, faults and flash contents, but opens no port; that is left to plug.
Link::Link(const Options &o, Transcript *t, QElapsedTimer c)
    : options(o),
      transcript(t),
      clock(c),
      device(o),
      deviceTimer(this),
      outputTimer(this),
      replugTimer(this),
      hangUpTimer(this),
      inputTimer(this),
      pace(o.pace)
{
    deviceTimer.setSingleShot(true);
    deviceTimer.setTimerType(Qt::PreciseTimer);
    outputTimer.setSingleShot(true);
    outputTimer.setTimerType(Qt::PreciseTimer);
    connect(&deviceTimer, &QTimer::timeout, this, &Link::onDeviceTimer);
    connect(&outputTimer, &QTimer::timeout, this, &Link::pumpOutput);
    inputTimer.setSingleShot(true);
    inputTimer.setTimerType(Qt::PreciseTimer);
    connect(&inputTimer, &QTimer::timeout, this, &Link::deliverArrivals);
    replugTimer.setSingleShot(true);
    connect(&replugTimer, &QTimer::timeout, this, [this] {
        QString error;
        if (!plug(&error))
            note("replug failed: " + error.toUtf8());
    });
    hangUpTimer.setInterval(1);
    connect(&hangUpTimer, &QTimer::timeout, this, &Link::hangUpWhenRead);
    setFaults(o.faults);
    isp.setFaults(o.ispFaults);
    if (o.brokenFirmware) {
        mode = Mode::Broken;
    } else {
        // The flash holds the firmware that runs, so that a restart without a new image
        // brings the same device back.
        const QString version
            = o.firmwareVersion.isEmpty() ? defaultFirmwareVersion(o.model) : o.firmwareVersion;
        isp.setMemory(imageStart + imageTagOffset, imageTag(o.model));
        // The zero byte ends the version, as restartFromFlash cuts the text there.
        isp.setMemory(imageStart + imageVersionOffset, version.toLatin1() + '\0');
    }
    if (o.bootloader)
        enterBootloader();
}

// The name outlives unplug so that a replug can use it again, and is given back here.
Link::~Link()
{
    unplug();
    if (!name.isEmpty())
        registry::release(name);
}

void Link::note(const QByteArray &text)
{
    transcript->add(TranscriptEntry::Note, now(), text);
}

// Does nothing when the port is already open. The name is claimed on the first call and kept, so
// the device returns under the same name after a replug. The terminal has to open before the
// registry entry is written, because the entry holds its path; if writing fails, the terminal is
// closed again.
bool Link::plug(QString *error)
{
    if (pty.isOpen())
        return true;
    if (name.isEmpty()) {
        if (options.portName.isEmpty()) {
            name = registry::claimFree(QStringLiteral("tty.pyxsim-"));
        } else if (registry::claim(options.portName)) {
            name = options.portName;
        } else {
            if (error)
                *error = QStringLiteral("port name %1 is in use").arg(options.portName);
            return false;
        }
    }
    if (!pty.open(error))
        return false;
    RegistryEntry entry;
    entry.portName = name;
    entry.systemLocation = pty.slavePath();
    entry.serialNumber = options.serialNumber;
    entry.description = options.description;
    entry.manufacturer = options.manufacturer;
    entry.vendorIdentifier = options.vendorId;
    entry.productIdentifier = options.productId;
    entry.ownerPid = ::getpid();
    if (!registry::write(entry, error)) {
        pty.close();
        return false;
    }
    notifier = std::make_unique<QSocketNotifier>(pty.masterFd(), QSocketNotifier::Read);
    connect(notifier.get(), &QSocketNotifier::activated, this, &Link::onReadable);
    lineBuffer.clear();
    note("plugged " + name.toUtf8() + " at " + pty.slavePath().toUtf8());
    emit pluggedChanged(true);
    return true;
}

// Drops whatever is in transit in both directions. The device timer keeps going, so a running
// program carries on without the cable. The notifier is destroyed first because it watches the
// descriptor that closes below.
void Link::unplug()
{
    if (!pty.isOpen())
        return;
    notifier.reset();
    output.clear();
    outputTimer.stop();
    arrivals.clear();
    inputTimer.stop();
    hangUpTimer.stop();
    // The entry goes first, so that no reader finds a port that is already gone.
    registry::remove(name);
    pty.close();
    note("unplugged");
    emit pluggedChanged(false);
}

void Link::setFaults(const Faults &f)
{
    // A counter is refilled only if its setting differs from the current one, so changing another
    // fault in between doesn't restart a countdown.
    if (f.answerLimit != currentFaults.answerLimit)
        answerCredit = f.answerLimit;
    if (f.unplugAfterLines != currentFaults.unplugAfterLines)
        unplugCredit = f.unplugAfterLines;
    if (f.cutAfterLines != currentFaults.cutAfterLines)
        cutCredit = f.cutAfterLines;
    currentFaults = f;
    // At least one piece, so an unset or negative number still sends the answer whole.
    currentFaults.splitPieces = qMax(1, f.splitPieces);
    device.setPollError(f.pollError);
}

void Link::setTimeFactor(double factor)
{
    device.setTimeFactor(factor);
}

void Link::injectError(int code)
{
    device.injectError(code);
}

void Link::makeBusy(int ms)
{
    device.makeBusy(ms, startTime());
    scheduleDevice();
}

void Link::onReadable()
{
    const QByteArray bytes = pty.readAll();
    if (bytes.isEmpty())
        return;
    if (!pace) {
        receive(bytes);
        return;
    }
    // A line is heard once its last byte has crossed the wire, one byte after the other.
    const qint64 perByte = byteNs(pty.baudRate());
    for (const QByteArray &piece : linePieces(bytes)) {
        // A piece starts once the line is free of the one before. Nine bytes at 9600 baud occupy
        // it for about 9.4 ms, and a second line read together with them starts after that.
        const qint64 start = qMax(clock.nsecsElapsed(), inputFreeNs);
        inputFreeNs = start + piece.size() * perByte;
        arrivals.push_back({ piece, start, inputFreeNs });
    }
    deliverArrivals();
}

void Link::deliverArrivals()
{
    while (!arrivals.empty()) {
        const qint64 t = clock.nsecsElapsed();
        if (arrivals.front().endNs > t) {
            // Rounded up to whole milliseconds, so that the timer doesn't fire just before the
            // piece is complete.
            inputTimer.start(int((arrivals.front().endNs - t + 999999) / 1000000));
            return;
        }
        // Copied and removed before handling, since receive can unplug the link and clear the
        // queue.
        const Arrival a = arrivals.front();
        arrivals.pop_front();
        // Set just while this piece is handled; receiveInBootloader times the echo from it, and -1
        // means that no start is known.
        arrivalStartNs = a.startNs;
        receive(a.bytes);
        arrivalStartNs = -1;
        // The line may have gone with what was just handled.
        if (!pty.isOpen())
            return;
    }
}

void Link::receive(const QByteArray &bytes)
{
    switch (mode) {
    case Mode::Bootloader:
        receiveInBootloader(bytes);
        break;
    case Mode::Commands:
    case Mode::Broken: {
        const int baud = pty.baudRate();
        if (baud != deviceBaud) {
            // At another speed the device sees only noise.
            lineBuffer.clear();
            note(QByteArray::number(bytes.size()) + " bytes at " + QByteArray::number(baud)
                + " baud, ignored");
            return;
        }
        lineBuffer += bytes;
        int cr;
        // A line can start the bootloader, which empties lineBuffer, so bytes sent behind that
        // command are dropped rather than read as further lines.
        while (mode != Mode::Bootloader && (cr = lineBuffer.indexOf('\r')) >= 0) {
            const QByteArray line = lineBuffer.left(cr);
            lineBuffer.remove(0, cr + 1);
            handleLine(line);
        }
        // Checked after the complete lines are taken out, so it limits an unfinished line and not
        // a large batch of short ones.
        if (lineBuffer.size() > maxLineLength) {
            note("line too long, dropped");
            lineBuffer.clear();
        }
        break;
    }
    }
}

void Link::handleLine(const QByteArray &raw)
{
    QByteArray line = raw;
    line.replace('\n', QByteArray());
    transcript->add(TranscriptEntry::Received, now(), line);
    emit lineReceived(line);
    // With a setting of 2, two lines are handled as usual and the third pulls the cable. That line
    // is still recorded but gets no answer. Setting both values to -1 makes this happen once and
    // lets the same number be armed again.
    if (unplugCredit == 0) {
        unplugCredit = -1;
        currentFaults.unplugAfterLines = -1;
        pullCable();
        return;
    }
    if (unplugCredit > 0)
        --unplugCredit;
    // The line that finds the counter at 0 has its answer cut, and the decrement to -1 then
    // switches the fault off. If there is no answer to cut, the cable goes at once.
    const bool cut = cutCredit == 0;
    if (cutCredit >= 0)
        --cutCredit;
    if (cut)
        currentFaults.cutAfterLines = -1;
    const QByteArray answer = respond(line);
    if (!answer.isEmpty())
        queueAnswer(answer, cut);
    else if (cut)
        pullCable();
}

// What the device answers to a line, empty for nothing.
QByteArray Link::respond(const QByteArray &line)
{
    // Tested before the updater command, so a silent device doesn't enter the bootloader either. A
    // negative credit means no limit; a positive one is also used up by lines that turn out to
    // have no answer.
    if (currentFaults.silent || answerCredit == 0)
        return {};
    if (answerCredit > 0)
        --answerCredit;
    if (isUpdaterCommand(line)) {
        // The frame has to be built before the mode changes. Broken firmware gives no answer but
        // still starts the bootloader.
        const QByteArray answer = mode == Mode::Commands ? device.statusFrame() : QByteArray();
        enterBootloader();
        return answer;
    }
    if (mode == Mode::Broken)
        return {};
    // Work that is due by now has to finish first, or a new command would be refused as if the
    // device were still busy.
    device.advance(now());
    const QByteArray answer = device.handleLine(line, startTime());
    scheduleDevice();
    return answer;
}

void Link::pullCable()
{
    unplug();
    // A negative delay leaves the cable out for good, unless plug is called.
    if (currentFaults.replugAfterMs >= 0)
        replugTimer.start(currentFaults.replugAfterMs);
}

// Polled every millisecond after a cut answer was written, until the client has read it or the
// patience runs out.
void Link::hangUpWhenRead()
{
    // Bytes still in the line when the cable goes are lost to the client.
    if (pty.unread() > 0 && !hangUpWait.hasExpired(hangUpPatienceMs))
        return;
    hangUpTimer.stop();
    pullCable();
}

bool Link::isUpdaterCommand(const QByteArray &line) const
{
    return line.size() > 2 && line.at(0) == '/'
        && (line.at(1) == '_' || QLatin1Char(line.at(1)) == options.address) && line.mid(2) == "@FWUPDATER";
}

void Link::enterBootloader()
{
    mode = Mode::Bootloader;
    isp.reset();
    ispLine.clear();
    ispPending.clear();
    lineBuffer.clear();
    note("serial bootloader started");
}

// Goes through the bytes twice: once to split them into lines for the transcript, and once to feed
// the bootloader and queue its replies. The first pass has no effect on the bootloader.
void Link::receiveInBootloader(const QByteArray &bytes)
{
    const int baud = pty.baudRate();
    if (baud != bootloaderBaud) {
        note(QByteArray::number(bytes.size()) + " bytes at " + QByteArray::number(baud)
            + " baud, ignored by the bootloader");
        return;
    }
    // The transcript shows the bootloader's lines; the synchronisation "?" comes without a
    // line end.
    ispLine += bytes;
    for (;;) {
        if (ispLine.startsWith('?') && !isp.isSynchronized()) {
            ispLine.remove(0, 1);
            transcript->add(TranscriptEntry::Received, now(), "?");
            emit lineReceived("?");
            continue;
        }
        int end = -1;
        for (int i = 0; i < ispLine.size() && end < 0; ++i)
            if (ispLine.at(i) == '\r' || ispLine.at(i) == '\n')
                end = i;
        if (end < 0)
            break;
        const QByteArray line = ispLine.left(end);
        ispLine.remove(0, end + 1);
        // A CR LF pair ends two lines here, the second of them empty, so empty ones are not
        // recorded.
        if (!line.isEmpty()) {
            transcript->add(TranscriptEntry::Received, now(), line);
            emit lineReceived(line);
        }
    }
    if (ispLine.size() > maxLineLength)
        ispLine.clear();
    if (currentFaults.silent)
        return;
    // One line at a time, so that each echo is told from its reply.
    for (const QByteArray &piece : linePieces(bytes)) {
        // A line may arrive over several reads, so its bytes are gathered until the line end to
        // have the full text to compare with the echo.
        ispPending += piece;
        const bool lineEnds = piece.endsWith('\r') || piece.endsWith('\n');
        const QByteArray answer = isp.receive(piece);
        QByteArray reply = answer;
        if (lineEnds && !ispPending.isEmpty() && answer.startsWith(ispPending)) {
            // The echo leaves as the line comes in: on a full-duplex line it costs no time.
            Chunk echo { ispPending, 0 };
            echo.echo = true;
            if (pace && arrivalStartNs >= 0)
                echo.dueNs = arrivalStartNs + byteNs(pty.baudRate());
            output.push_back(echo);
            reply = answer.mid(ispPending.size());
        }
        if (lineEnds)
            ispPending.clear();
        if (!reply.isEmpty()) {
            const LpcIsp::Faults &f = isp.currentFaults();
            ++ispReplies;
            // With a setting of 3, replies 3, 6, 9 and so on are late. The count covers replies
            // alone, not echoes.
            const bool late = f.replyDelayEvery > 0 && ispReplies % f.replyDelayEvery == 0;
            // The upper bound of bounded is exclusive, so the + 1 lets the jitter reach its full
            // value.
            const int jitter = f.replyJitterMs > 0 ? int(random.bounded(f.replyJitterMs + 1)) : 0;
            queuePieces(reply, f.replyPieces, (late ? f.replyDelayMs : 0) + jitter, f.replyGapMs);
            if (f.duplicateEvery > 0 && ispReplies % f.duplicateEvery == 0)
                queuePieces(reply, 1, f.duplicateGapMs, 0);
        }
        pumpOutput();
        if (isp.unplugRequested()) {
            LpcIsp::Faults f = isp.currentFaults();
            // Disarmed first, so that the fault doesn't strike again after the next plug. This
            // path calls unplug directly and so starts no replug timer.
            f.unplugAfterLines = -1;
            isp.setFaults(f);
            unplug();
            return;
        }
        if (isp.hasRestarted()) {
            restartFromFlash();
            return;
        }
    }
}

// Both queues are emptied because bytes in transit don't survive the loss of power, but the port
// itself stays open.
void Link::powerCycle()
{
    output.clear();
    outputTimer.stop();
    arrivals.clear();
    inputTimer.stop();
    isp.reset();
    note("power cycled");
    restartFromFlash();
}

// Chooses the model from the tag in flash and replaces the device with a new one, not homed and
// with nothing running. An unknown tag leaves the link in broken mode, where it still listens for
// the updater command.
void Link::restartFromFlash()
{
    const QByteArray image = isp.memory(imageStart, 4096);
    const QByteArray tag = image.mid(imageTagOffset, 4);
    Options o = options;
    if (tag == "KEBU")
        o.model = Model::Pyxola;
    else if (tag == "TARQ")
        o.model = Model::Tarqe;
    else if (tag == "TARX")
        o.model = Model::Tarxu;
    else {
        mode = Mode::Broken;
        lineBuffer.clear();
        note("restarted without a valid image: broken firmware");
        return;
    }
    QByteArray version = image.mid(imageVersionOffset, 64);
    const int zero = version.indexOf('\0');
    if (zero >= 0)
        version.truncate(zero);
    // The configuration text belongs to the old model; once cleared, the Device constructor fills
    // in the new model's default.
    if (o.model != options.model)
        o.configuration.clear();
    o.firmwareVersion = QString::fromLatin1(version);
    o.homed = false;
    // Kept for later restarts, which start from the model and version set here.
    options = o;
    device = Device(o);
    mode = Mode::Commands;
    lineBuffer.clear();
    note("restarted as " + modelName(o.model).toLatin1() + " " + version);
    // The new device is idle, so this stops a timer left from the old one and reports the end of a
    // busy state.
    scheduleDevice();
}

void Link::queueAnswer(const QByteArray &answer, bool cut)
{
    QByteArray bytes = answer;
    if (currentFaults.garbageBytes > 0) {
        // The random bytes replace the answer entirely and set its length; nothing of the real one
        // remains.
        bytes.resize(currentFaults.garbageBytes);
        for (char &c : bytes)
            c = char(random.bounded(256));
    }
    if (cut)
        bytes.truncate(qMax(1, bytes.size() / 2));
    queuePieces(bytes, currentFaults.splitPieces, 0, currentFaults.splitGapMs);
    if (cut) {
        // queuePieces adds at least one chunk even for empty input, so back() refers to the end of
        // this answer.
        output.back().hangUp = true;
    } else {
        for (int i = 0; i < currentFaults.extraFrames; ++i)
            output.push_back({ device.statusFrame(), currentFaults.extraFrameGapMs });
    }
    pumpOutput();
}

void Link::queuePieces(const QByteArray &bytes, int pieces, int delayMs, int gapMs)
{
    pieces = qBound(1, pieces, qMax(1, int(bytes.size())));
    int start = 0;
    for (int p = 0; p < pieces; ++p) {
        // Computing each end from the total spreads the remainder: 7 bytes in 3 pieces end at 2, 4
        // and 7. Bounding pieces by the size avoids empty chunks.
        const int end = int(qint64(bytes.size()) * (p + 1) / pieces);
        output.push_back({ bytes.mid(start, end - start), p == 0 ? delayMs : gapMs });
        start = end;
    }
}

// Writes as much as is due now, then sets the timer for the rest. It can be called at any time,
// because progress is kept in the chunks themselves.
void Link::pumpOutput()
{
    while (!output.empty()) {
        Chunk &c = output.front();
        const qint64 t = clock.nsecsElapsed();
        if (c.dueNs < 0)
            c.dueNs = t + c.gapBefore * 1000000;
        if (t < c.dueNs) {
            outputTimer.start(int((c.dueNs - t + 999999) / 1000000));
            return;
        }
        int allowed = c.bytes.size() - c.sent;
        if (pace) {
            // One byte after the other, once the line has carried what went before.
            if (c.startNs < 0)
                c.startNs = qMax(c.dueNs, outputFreeNs);
            const qint64 perByte = byteNs(pty.baudRate());
            if (t < c.startNs) {
                outputTimer.start(int((c.startNs - t + 999999) / 1000000));
                return;
            }
            // The first byte is due at the start and one more after each byte time: 3 ms into a
            // chunk at 9600 baud, 3000000 / 1041666 + 1 gives 3 bytes.
            const qint64 due = (t - c.startNs) / perByte + 1;
            allowed = int(qBound<qint64>(0, due - c.sent, allowed));
            if (c.sent + allowed == c.bytes.size())
                outputFreeNs = c.startNs + c.bytes.size() * perByte;
        }
        if (allowed > 0) {
            const QByteArray piece = c.bytes.mid(c.sent, allowed);
            const qint64 written = pty.write(piece);
            // A failed write discards the whole queue, including a pending hang-up.
            if (written < 0) {
                output.clear();
                return;
            }
            if (written > 0) {
                transcript->add(TranscriptEntry::Sent, now(), piece.left(int(written)), c.echo);
                emit bytesSent(piece.left(int(written)));
            }
            c.sent += int(written);
        }
        if (c.sent < c.bytes.size()) {
            // Covers both a partial write and bytes that pacing still holds back; the next try
            // comes a millisecond later.
            outputTimer.start(1);
            return;
        }
        const bool hangUp = c.hangUp;
        output.pop_front();
        if (hangUp) {
            hangUpWait.start();
            hangUpTimer.start();
            return;
        }
    }
}

// Call this after anything that may change the device's activity, or the timer keeps the old end
// and busyChanged is not emitted.
void Link::scheduleDevice()
{
    const bool busy = device.isBusy();
    if (busy != wasBusy) {
        wasBusy = busy;
        emit busyChanged(busy);
    }
    const qint64 next = device.nextEventMs();
    if (next < 0) {
        deviceTimer.stop();
        return;
    }
    // The wait is capped at one day to fit the timer's int. If it fires before the event,
    // onDeviceTimer finds nothing due and sets it again. An overdue event gives 0 and runs on the
    // next turn of the event loop.
    deviceTimer.start(int(qBound<qint64>(0, next - now(), 24 * 3600 * 1000)));
}

void Link::onDeviceTimer()
{
    device.advance(now());
    scheduleDevice();
}

} // namespace pyxsim
