/*
 * Fronts a Link that lives on its own thread, so that callers can use it with plain blocking
 * calls. Commands and queries travel through onLine(), which runs a function on the link's thread
 * and waits for its result; editFaults() builds on it to change single fault settings. The link's
 * signals come back as signals of this object. The transcript is the exception: both threads reach
 * it directly, and it does its own locking.
 */
#include "pyxsim/simulator.h"

#include "pyxsim/link.h"

#include <QElapsedTimer>

namespace pyxsim {

// Reading, editing and storing happen in one call on the link's thread, so nothing else there can
// change the faults in between and be overwritten.
template<typename F> void Simulator::editFaults(F edit)
{
    onLine([&] {
        Faults f = link->faults();
        edit(f);
        link->setFaults(f);
    });
}

// Must not be called on the link's own thread, which would wait for itself forever. As the caller
// is blocked until f has run, f may capture its locals by reference. The return type is deduced,
// so this definition has to come before the ordinary members that use it.
template<typename F> auto Simulator::onLine(F f) const
{
    using R = decltype(f());
    if constexpr (std::is_void_v<R>) {
        QMetaObject::invokeMethod(link.get(), f, Qt::BlockingQueuedConnection);
    } else {
        // R must be default constructible; the link's thread fills the result before
        // invokeMethod() returns.
        R result {};
        QMetaObject::invokeMethod(
            link.get(), [&] { result = f(); }, Qt::BlockingQueuedConnection);
        return result;
    }
}

Simulator::Simulator(const Options &options, QObject *parent)
    : QObject(parent),
      initial(options),
      log(std::make_unique<Transcript>()),
      thread(std::make_unique<QThread>())
{
    QElapsedTimer clock;
    clock.start();
    // Failing to open the file is not fatal: entries are still kept in memory, and errorString()
    // holds the reason.
    if (!options.transcriptFile.isEmpty() && !log->setFile(options.transcriptFile, &lastError))
        qWarning("pyxsim: cannot write the transcript to %s: %s", qPrintable(options.transcriptFile),
            qPrintable(lastError));
    link = std::make_unique<Link>(options, log.get(), clock);
    // The connection type is decided at each emission. Signals emitted on the link's thread are
    // therefore queued to this object's thread and arrive when its event loop runs.
    connect(link.get(), &Link::lineReceived, this, &Simulator::lineReceived);
    connect(link.get(), &Link::bytesSent, this, &Simulator::bytesSent);
    connect(link.get(), &Link::busyChanged, this, &Simulator::busyChanged);
    connect(link.get(), &Link::pluggedChanged, this, &Simulator::pluggedChanged);
    thread->setObjectName(QStringLiteral("pyxsim"));
    // Moved before the thread starts, and from here on the link is reached through onLine().
    link->moveToThread(thread.get());
    thread->start();
}

Simulator::~Simulator()
{
    // The link and its timers belong to the simulator thread, so it dies there: moving it back
    // here first would leak Qt's pending timer re-registration.
    Link *const line = link.release();
    QMetaObject::invokeMethod(
        line,
        [line] {
            line->unplug();
            line->deleteLater();
        },
        Qt::BlockingQueuedConnection);
    // Deferred deletions are still carried out while the thread finishes, so after wait() the link
    // is gone. The log it points to is destroyed later, with the members.
    thread->quit();
    thread->wait();
}

bool Simulator::plug()
{
    // The link's thread writes to a local, and lastError changes on the calling thread. Success
    // leaves an older message in place.
    QString error;
    const bool ok = onLine([&] { return link->plug(&error); });
    if (!ok)
        lastError = error;
    return ok;
}

void Simulator::unplug()
{
    onLine([&] { link->unplug(); });
}

bool Simulator::isPlugged() const
{
    return onLine([&] { return link->isPlugged(); });
}

QString Simulator::portName() const
{
    return onLine([&] { return link->portName(); });
}

QString Simulator::systemLocation() const
{
    // Both questions go in one trip, so the cable cannot be pulled between them.
    return onLine([&] { return link->isPlugged() ? link->systemLocation() : QString(); });
}

Faults Simulator::faults() const
{
    return onLine([&] { return link->faults(); });
}

void Simulator::setFaults(const Faults &f)
{
    onLine([&] { link->setFaults(f); });
}

void Simulator::setSilent(bool on)
{
    editFaults([&](Faults &f) { f.silent = on; });
}

void Simulator::setSplitAnswers(int pieces, int gapMs)
{
    editFaults([&](Faults &f) {
        f.splitPieces = pieces;
        f.splitGapMs = gapMs;
    });
}

void Simulator::setExtraFrames(int count, int gapMs)
{
    editFaults([&](Faults &f) {
        f.extraFrames = count;
        f.extraFrameGapMs = gapMs;
    });
}

void Simulator::setGarbage(int bytes)
{
    editFaults([&](Faults &f) { f.garbageBytes = bytes; });
}

void Simulator::setPollError(int code)
{
    editFaults([&](Faults &f) { f.pollError = code; });
}

void Simulator::setAnswerLimit(int lines)
{
    onLine([&] { link->setAnswerLimit(lines); });
}

void Simulator::setUnplugAfter(int lines, int replugMs)
{
    // Shares replugAfterMs with setCutAfter(), and the later call wins: setUnplugAfter(3, 500)
    // followed by setCutAfter(1) keeps the 3 lines but sets the replug delay to -1.
    editFaults([&](Faults &f) {
        f.unplugAfterLines = lines;
        f.replugAfterMs = replugMs;
    });
}

void Simulator::setCutAfter(int lines, int replugMs)
{
    editFaults([&](Faults &f) {
        f.cutAfterLines = lines;
        f.replugAfterMs = replugMs;
    });
}

void Simulator::setTimeFactor(double factor)
{
    onLine([&] { link->setTimeFactor(factor); });
}

void Simulator::setPace(bool on)
{
    onLine([&] { link->setPace(on); });
}

void Simulator::injectError(int code)
{
    onLine([&] { link->injectError(code); });
}

void Simulator::setQueryPayload(const QString &body, const QByteArray &payload)
{
    onLine([&] { link->setQueryPayload(body, payload); });
}

void Simulator::makeBusy(int ms)
{
    onLine([&] { link->makeBusy(ms); });
}

DeviceState Simulator::deviceState() const
{
    // The state is returned by value, a snapshot that the link's thread may already have moved
    // past.
    return onLine([&] { return link->deviceState(); });
}

bool Simulator::isSending() const
{
    return onLine([&] { return link->isSending(); });
}

void Simulator::setIspFaults(const LpcIsp::Faults &f)
{
    onLine([&] { link->setIspFaults(f); });
}

QByteArray Simulator::ispFlash() const
{
    return onLine([&] { return link->ispFlash(); });
}

bool Simulator::inBootloader() const
{
    return onLine([&] { return link->inBootloader(); });
}

void Simulator::powerCycle()
{
    // Returns after the link has handled the call, so a query made next is run after it.
    onLine([&] { link->powerCycle(); });
}

bool Simulator::hasBrokenFirmware() const
{
    return onLine([&] { return link->hasBrokenFirmware(); });
}

} // namespace pyxsim
