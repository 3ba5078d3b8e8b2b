#include "reply.h"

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
    if (!answered() || answer.size() < 3)
        return -1;
    const auto status = static_cast<uchar>(answer.at(2));
    const uchar half = status & 0xF0;
    if (half != 0x40 && half != 0x60)
        return -1;
    return status & 0x0F;
}
