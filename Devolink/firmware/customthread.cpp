/*
 * Runs the update steps on a worker thread and hands all port access to the channel's thread. Each
 * round of run() gives one answer to the steps; a step without a result has sent a line, and the
 * loop then sleeps in takeAnswer() until deliver() brings the reply. Calls to the channel are
 * queued, so they take effect in the order in which the worker made them. losePort() and abandon()
 * both wake a sleeping worker, but the first ends in a reported failure and the second in silence.
 */
#include "customthread.h"

#include "connection/pyxcontroller.h"
#include "firmware/firmwareimage.h"
#include "firmware/ispchannel.h"
#include "logging/logger.h"
#include "logging/logtap.h"
#include "protocol/communicationmanager.h"

#include <QSemaphore>

#include <memory>

CustomThread::CustomThread(
    PYXController *p, IspChannel *ch, QString url, QByteArray answer, const UpdateTimings &t)
    : QThread(nullptr),
      channel(ch),
      tap(LogTap::current()),
      manager(p->communicationManager()),
      connectedType(p->deviceType()),
      firmwareUrl(std::move(url)),
      firstAnswer(std::move(answer)),
      timings(t)
{
}

CustomThread::~CustomThread()
{
    // Must come before the wait: a worker asleep in takeAnswer() would otherwise never wake, and
    // the wait would not end.
    abandon();
    wait();
}

void CustomThread::deliver(const QByteArray &answer)
{
    QMutexLocker lock(&mutex);
    answers.enqueue(answer);
    wake.wakeAll();
}

void CustomThread::losePort()
{
    // The flag changes under the mutex so that the wake cannot fall between takeAnswer()'s test of
    // it and its sleep.
    QMutexLocker lock(&mutex);
    portLost = true;
    requestInterruption();
    wake.wakeAll();
}

void CustomThread::abandon()
{
    QMutexLocker lock(&mutex);
    abandoned = true;
    requestInterruption();
    wake.wakeAll();
}

std::optional<QByteArray> CustomThread::takeAnswer()
{
    QMutexLocker lock(&mutex);
    // A loop, since a wait condition may also wake without cause.
    while (answers.isEmpty() && !stopping())
        wake.wait(&mutex);
    // Stopping wins over queued answers, which then stay untaken.
    if (stopping())
        return std::nullopt;
    return answers.dequeue();
}

QString CustomThread::result() const
{
    QMutexLocker lock(&mutex);
    return finalText;
}

void CustomThread::run()
{
    if (tap)
        LogTap::install(tap);
    QByteArray answer = firstAnswer;
    for (;;) {
        // Kept to tell whether the step moved on; the manager is told of changes only.
        const int before = state.getState();
        const std::optional<QString> result = portLost ? std::optional<QString>(UpdateSteps::writeFailed)
                                                       : steps.processData(firmwareUrl, answer, state);
        if (abandoned)
            return;
        if (state.getState() != before) {
            const int step = state.getState();
            QMetaObject::invokeMethod(
                channel,
                [m = manager, step] {
                    // Tested when the queued call runs, as the manager may have gone since it was
                    // posted.
                    if (m)
                        m->setState(step);
                },
                Qt::QueuedConnection);
        }
        if (!result) {
            const std::optional<QByteArray> next = takeAnswer();
            if (!next && abandoned)
                return;
            // Without an answer the port is lost, which the next round reports.
            if (next)
                answer = *next;
            continue;
        }
        success = firmware::isFirmwareVersion(*result, deviceType());
        {
            QMutexLocker lock(&mutex);
            finalText = *result;
        }
        // Set after the outcome and the text, so whoever sees the end finds both in place. From
        // here FirmwareUpdate drops late replies.
        ended = true;
        if (success)
            log(QStringLiteral("Firmware updated successfully to ") + *result, true);
        else
            log(QStringLiteral("Error encountered while updating firmware : ") + *result, true);
        emit firmwareUpdatedSignal();
        return;
    }
}

void CustomThread::sendCommand(const QString &data, Timeout timeout, const QString &sendLog)
{
    if (!abandoned)
        emit send(data, timeout, sendLog, false, false);
}

QByteArray CustomThread::sendLine(const QString &data, Reply reply, int timeoutMs, const QString &sendLog)
{
    // NextStep and Await both make the channel answer, but only Await blocks here; a NextStep
    // reply is left for the next round of run().
    if (stopping())
        return {};
    IspChannel *target = channel;
    QMetaObject::invokeMethod(
        channel,
        [target, data, timeoutMs, sendLog, reply] {
            target->exchange(data, timeoutMs, sendLog, reply != Reply::None);
        },
        Qt::QueuedConnection);
    if (reply != Reply::Await)
        return {};
    // A time-out and a stopped update both come back as an empty array.
    return takeAnswer().value_or(QByteArray());
}

void CustomThread::holdStrayReplies()
{
    IspChannel *target = channel;
    QMetaObject::invokeMethod(
        channel, [target] { target->holdStrays(); }, Qt::QueuedConnection);
}

QByteArray CustomThread::listen(int timeoutMs)
{
    if (stopping())
        return {};
    IspChannel *target = channel;
    QMetaObject::invokeMethod(
        channel, [target, timeoutMs] { target->listen(timeoutMs); }, Qt::QueuedConnection);
    return takeAnswer().value_or(QByteArray());
}

void CustomThread::pause(int milliseconds)
{
    // Holds up the worker alone. Nothing cuts the sleep short, so an abandoned update still sits
    // it out.
    msleep(static_cast<unsigned long>(milliseconds));
}

bool CustomThread::setBaudRate(qint32 rate)
{
    // Queued behind the lines already sent and ahead of the next ones. The wait gives up when
    // the controller goes away.
    auto done = std::make_shared<QSemaphore>();
    // Shared with the queued call, which may still run after this method has given up and
    // returned.
    auto ok = std::make_shared<std::atomic<bool>>(false);
    IspChannel *target = channel;
    QMetaObject::invokeMethod(
        channel,
        [target, rate, done, ok] {
            *ok = target->setBaudRate(rate);
            // Released after the outcome is stored, so the waiting side reads the final value.
            done->release();
        },
        Qt::QueuedConnection);
    // Looks for abandonment every 100 ms. A lost port needs no test, because the channel then
    // answers false.
    while (!done->tryAcquire(1, 100)) {
        if (abandoned)
            return false;
    }
    return *ok;
}

void CustomThread::progress(double value, int firmwareSize)
{
    if (!abandoned)
        emit updateProgress(value, firmwareSize);
}

bool CustomThread::interruptionRequested()
{
    // A bare requestInterruption() is seen only where the steps ask here; it does not end a wait
    // in takeAnswer().
    return isInterruptionRequested() || stopping();
}

int CustomThread::deviceType()
{
    return connectedType;
}

void CustomThread::log(const QString &message, bool display)
{
    // A step cut short by the controller's end would report a failure that did not happen.
    if (!abandoned)
        Logger::instance()->log(message, display);
}
