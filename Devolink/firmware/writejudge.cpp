/*
 * Follows an update's exchanges in order and, between the erase command and the restart-routine
 * write, judges each answer by the kind of line sent; the first refusal is logged and signalled,
 * later ones are ignored.
 */
#include "writejudge.h"

#include "logging/logger.h"

#include <algorithm>

namespace {

// The empty check is needed because all_of holds for an empty range.
bool isChecksum(const QString &data)
{
    return !data.isEmpty() && std::all_of(data.cbegin(), data.cend(), [](QChar c) {
        return c >= QLatin1Char('0') && c <= QLatin1Char('9');
    });
}

} // namespace

void WriteJudge::observe(const QString &data, const QByteArray &answer)
{
    // The loop runs from the erase, whose answer its own step judges, to the restart routine.
    if (data == QLatin1String("E 2 24")) {
        writing = true;
        return;
    }
    if (!writing)
        return;
    if (data == QLatin1String("W 268435456 16")) {
        writing = false;
        return;
    }
    // Lines of any other kind pass unjudged, whatever their answer.
    bool accepted = true;
    if (data.startsWith(QLatin1String("W ")) || data.startsWith(QLatin1String("P "))
        || data.startsWith(QLatin1String("C ")))
        accepted = answer.startsWith('0');
    else if (isChecksum(data))
        accepted = answer.contains("OK");
    if (accepted || rejectedOnce)
        return;
    // Set before the signal, so a receiver that calls hasRejected() gets true.
    rejectedOnce = true;
    const int end = answer.indexOf('\0');
    const QString text = answer.isEmpty() ? QStringLiteral("No anwser received")
                                          : QString::fromLatin1(end < 0 ? answer : answer.left(end));
    Logger::instance()->log(
        QStringLiteral("Bootloader refused the firmware write: ") + data + QStringLiteral(" -> ") + text,
        true);
    emit rejected();
}
