// Answer frames as the device might garble them: the payload and the judged text must come out
// of any byte string without a crash, and a frame carrying no payload reads as no answer.
#include "protocol/communicationmanager.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray answer(reinterpret_cast<const char *>(data), int(size));
    const QString payload = CommunicationManager::retrieveAnswer(answer);
    CommunicationManager::answerStatusText(answer);
    CommunicationManager::retrieveAnswer(std::optional<QByteArray>(answer));
    if (answer.isEmpty() && payload != CommunicationManager::noAnswerText)
        __builtin_trap();
    return 0;
}
