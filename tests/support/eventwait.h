#pragma once

// Waiting for a condition while the event loop keeps running. QTest::qWait, and with it the
// QTRY_ macros, sleeps 10 ms between two rounds of events: a dialogue of many short exchanges
// on this thread then crawls at one reply per sleep. These wait in the event loop instead, so a
// reply is handled as soon as it arrives; the condition is checked at least every 2 ms.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTest>
#include <QTimer>

namespace eventwait {

template<typename Condition> bool waitUntil(Condition condition, int timeoutMs)
{
    if (condition())
        return true;
    QDeadlineTimer deadline(timeoutMs);
    QTimer tick;
    tick.start(2);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        // Objects deleted later are deleted here as QTest::qWait does.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (condition())
            return true;
    }
    return condition();
}

// Runs the event loop for that long.
inline void pass(int ms)
{
    waitUntil([] { return false; }, ms);
}

} // namespace eventwait

// As QTRY_VERIFY_WITH_TIMEOUT and QTRY_COMPARE_WITH_TIMEOUT: wait, then the same check.
#define PYX_TRY_VERIFY(expr, timeout)                                                                        \
    do {                                                                                                     \
        eventwait::waitUntil([&] { return bool(expr); }, timeout);                                           \
        QVERIFY(expr);                                                                                       \
    } while (false)

#define PYX_TRY_COMPARE(actual, expected, timeout)                                                           \
    do {                                                                                                     \
        eventwait::waitUntil([&] { return (actual) == (expected); }, timeout);                               \
        QCOMPARE(actual, expected);                                                                          \
    } while (false)
