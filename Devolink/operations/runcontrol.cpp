#include "runcontrol.h"

#include "protocol/communicationmanager.h"

#include <QThread>

namespace runcontrol {

bool terminate(CommunicationManager &exchange)
{
    exchange.send("/_T", Timeout::Short, "Command interrupted!", true, false, true);
    QThread::msleep(10);
    constexpr int maxPolls = 27;
    for (int poll = 1; poll <= maxPolls; ++poll) {
        const std::optional<QByteArray> answer
            = exchange.send("/_c0R", Timeout::Short, "Dummy command", false, false, true);
        if (answer && answer->size() >= 3 && answer->at(2) == '`')
            return true;
        if (poll < maxPolls)
            QThread::msleep(100);
    }
    return false;
}

} // namespace runcontrol
