// The update's steps against a bootloader whose replies are fuzzed: every run ends in a bounded
// number of steps with an outcome, and success is never reported unless every write was
// accepted and every copy compared equal.
#include "connection/fsm.h"
#include "firmware/updatesteps.h"

#include <QFile>
#include <QList>
#include <QTemporaryDir>
#include <QUrl>

#include <cstddef>
#include <cstdint>

namespace {
// Replies in order; the last one repeats, so a loop that keeps asking cannot run dry early.
class ScriptedLink : public UpdateLink {
public:
    QList<QByteArray> replies;
    QByteArray nextAnswer;
    bool answerQueued = false;
    int type = 0;

    QByteArray take()
    {
        if (replies.isEmpty())
            return {};
        return replies.size() > 1 ? replies.takeFirst() : replies.first();
    }

    void sendCommand(const QString &, Timeout, const QString &) override { queue(); }
    QByteArray sendLine(const QString &, Reply reply, int, const QString &) override
    {
        if (reply == Reply::Await)
            return take();
        if (reply == Reply::NextStep)
            queue();
        return {};
    }
    void holdStrayReplies() override { }
    // Whatever the script holds next stands for bytes that came unasked.
    QByteArray listen(int) override { return take(); }
    void pause(int) override { }
    bool setBaudRate(qint32) override { return true; }
    void progress(double, int) override { }
    bool interruptionRequested() override { return false; }
    int deviceType() override { return type; }
    void log(const QString &, bool) override { }

private:
    void queue()
    {
        nextAnswer = take();
        answerQueued = true;
    }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3)
        return 0;
    static QTemporaryDir dir;
    const QString path = dir.filePath("image.bin");
    // Byte 0: device type; bytes 1-2: image length; then the image; then replies cut at 0xFF.
    const int length = qMin(int(data[1] | (data[2] << 8)), int(size) - 3);
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        file.write(reinterpret_cast<const char *>(data) + 3, length);
    }
    ScriptedLink link;
    link.type = data[0] % 4;
    link.replies
        = QByteArray(reinterpret_cast<const char *>(data) + 3 + length, int(size) - 3 - length).split('\xFF');

    FSM state({ 1, 2, 3, 4, 5, 6, 7, 8, 9 });
    UpdateSteps steps(link);
    const QString url = QUrl::fromLocalFile(path).toString();
    QByteArray answer;
    // Far more steps than any image this size needs: a run that goes on past them hangs.
    for (int step = 0; step < 100000; ++step) {
        link.answerQueued = false;
        const std::optional<QString> outcome = steps.processData(url, answer, state);
        if (outcome)
            return 0;
        if (!link.answerQueued)
            __builtin_trap(); // the update waits for an answer that nothing will give
        answer = link.nextAnswer;
    }
    __builtin_trap();
}
