// Waiting for the device to be ready, on the monitor's status polls.
#include "core/pumpdevice.h"

#include "connection/connectionthread.h"
#include "connection/pyxcontroller.h"
#include "operations/runcontrol.h"
#include "protocol/communicationmanager.h"

#include <QEventLoop>
#include <QTimer>

#include <limits>

// One waitUntilReady: ended by the first status poll that tells, a loss, an interruption or
// its deadline.
class PumpDevice::Wait {
public:
    explicit Wait(bool errorsFail) : errorsFail(errorsFail) { }
    void finish(const WaitResult &outcome)
    {
        if (result)
            return;
        result = outcome;
        loop.quit();
    }
    const bool errorsFail;
    QEventLoop loop;
    std::optional<WaitResult> result;
    QString unreadable; // the last status answer without a known status byte
};

namespace {
const QString statusPoll = QStringLiteral("/_Q");

// Garbled bytes are shown escaped, never raw.
QString printable(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toPercentEncoding(" /?!@_.,:;=+-*#()[]"));
}

} // namespace

WaitResult PumpDevice::waitUntilReady(QDeadlineTimer deadline, bool errorsFail)
{
    if (interrupted)
        return { WaitResult::Interrupted, QStringLiteral("interrupted") };
    const QString name = portName();
    if (loss)
        return *loss;
    CommunicationManager *manager = exchange();
    if (!isConnected() || !manager)
        return { WaitResult::Lost, QStringLiteral("no device is connected") };
    // Polling has stopped: the device is not one that is polled.
    if (pyx->workingMode() < PremiumOEM)
        return { WaitResult::Silent, QStringLiteral("the device on %1 is not polled").arg(name) };
    if (deadline.hasExpired())
        return { WaitResult::TimedOut, QStringLiteral("time-out before the device was ready") };

    Wait wait(errorsFail);
    const QMetaObject::Connection polls = connect(manager, &CommunicationManager::exchanged, this,
        [&wait](const QString &data, const QByteArray &answer) {
            // Silence is the monitor's to report, and only its polls tell the device's state.
            if (data != statusPoll || answer.isEmpty())
                return;
            const std::optional<uchar> status = runcontrol::statusByte(answer);
            if (!status) {
                wait.unreadable = printable(answer);
                return;
            }
            wait.unreadable.clear();
            if ((*status & 0x0F) != 0 && wait.errorsFail) {
                wait.finish({ WaitResult::DeviceError,
                    QStringLiteral("the device reported an error: ")
                        + CommunicationManager::answerStatusText(answer),
                    *status & 0x0F });
                return;
            }
            if (*status & 0x20)
                wait.finish({ WaitResult::Ready, QString() });
        });
    QTimer limit;
    limit.setSingleShot(true);
    connect(&limit, &QTimer::timeout, this, [&wait, name] {
        wait.finish({ WaitResult::TimedOut,
            wait.unreadable.isEmpty()
                ? QStringLiteral("time-out: the device on %1 was still busy").arg(name)
                : QStringLiteral("time-out: no readable status from the device on %1 (last answer \"%2\")")
                      .arg(name, wait.unreadable) });
    });
    // A deadline that never passes has no remaining time to count down (-1).
    if (!deadline.isForever())
        limit.start(int(qBound<qint64>(0, deadline.remainingTime(), std::numeric_limits<int>::max())));
    // Reports of the monitor's signals come through even while detection is off.
    waiting = &wait;
    wait.loop.exec();
    waiting = nullptr;
    disconnect(polls);
    return wait.result.value_or(WaitResult {});
}

void PumpDevice::interruptWait()
{
    interrupted = true;
    if (waiting)
        waiting->finish({ WaitResult::Interrupted, QStringLiteral("interrupted") });
}

void PumpDevice::clearInterruption()
{
    interrupted = false;
}

void PumpDevice::loseConnection(const WaitResult &why)
{
    loss = why;
    if (waiting)
        waiting->finish(why);
}

std::optional<WaitResult> PumpDevice::lostConnection() const
{
    return loss;
}
