/*
 * Sorts what an exchange returned into an outcome, and reads the status text and error code back
 * out of an answer.
 */
#include "reply.h"

#include "operations/runcontrol.h"
#include "protocol/communicationmanager.h"

Reply Reply::of(const std::optional<QByteArray> &sent)
{
    if (!sent)
        return { NoConnection, {} };
    if (sent->isEmpty())
        return { Silent, {} };
    return { Answered, *sent };
}

QString Reply::text() const
{
    return answered() ? CommunicationManager::answerStatusText(answer) : QString();
}

int Reply::errorCode() const
{
    if (!answered())
        return -1;
    // An unreadable frame gives -1, not 0, so accepted() cannot take it for success.
    const std::optional<uchar> status = runcontrol::statusByte(answer);
    return status ? runcontrol::errorCode(*status) : -1;
}
