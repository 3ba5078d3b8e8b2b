#pragma once

// A device peer whose answers a test scripts byte for byte, on a real pseudo-terminal: for the
// malformed and uncommon answers that a well-behaved simulator never gives. Linux only.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <atomic>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

// An answer frame: two leading bytes, status byte, payload, ETX CR LF.
inline QByteArray frame(char status, const QByteArray &payload = QByteArray())
{
    return QByteArray("/0") + status + payload + QByteArray("\x03\r\n", 3);
}

class ScriptedDevice {
public:
    ScriptedDevice()
    {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
            return;
        termios raw {};
        tcgetattr(master, &raw);
        cfmakeraw(&raw);
        tcsetattr(master, TCSANOW, &raw);
        slave = QString::fromLocal8Bit(ptsname(master));
        // Holding the slave open keeps the pair alive between the client's opens.
        keepAlive = ::open(ptsname(master), O_RDWR | O_NOCTTY);
        if (keepAlive >= 0 && tcgetattr(keepAlive, &raw) == 0) {
            cfmakeraw(&raw);
            tcsetattr(keepAlive, TCSANOW, &raw);
        }
        worker = std::thread([this] { run(); });
    }

    ~ScriptedDevice()
    {
        stop = true;
        if (worker.joinable())
            worker.join();
        if (keepAlive >= 0)
            ::close(keepAlive);
        if (master >= 0)
            ::close(master);
    }

    bool isValid() const { return !slave.isEmpty(); }
    QString slavePath() const { return slave; }

    // Answers to a line, given in order; the last one stays. An empty list or an empty answer:
    // silence.
    void script(const QByteArray &line, const QList<QByteArray> &answers)
    {
        std::lock_guard<std::mutex> lock(mutex);
        scripts[line] = answers;
    }
    // Answers, in order, to every line that has no script of its own.
    void scriptAny(const QList<QByteArray> &answers)
    {
        std::lock_guard<std::mutex> lock(mutex);
        fallback = answers;
    }
    // Answer bytes written in pieces, this far apart.
    void splitAnswers(int gapMs)
    {
        std::lock_guard<std::mutex> lock(mutex);
        splitGapMs = gapMs;
    }

    // Answers to this line leave this long after it arrived (the peer is busy meanwhile).
    void delayAnswers(const QByteArray &line, int ms)
    {
        std::lock_guard<std::mutex> lock(mutex);
        delays[line] = ms;
    }

    QList<QByteArray> lines() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return received;
    }
    // Received chunks whose answers (if any) are fully written.
    int handledChunks() const { return written; }
    QByteArray bytes() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return raw;
    }

private:
    void run()
    {
        QByteArray pending;
        while (!stop) {
            pollfd fd { master, POLLIN, 0 };
            if (poll(&fd, 1, 10) <= 0 || !(fd.revents & POLLIN))
                continue;
            char buffer[256];
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n <= 0)
                continue;
            QByteArray answer;
            int gap = 0;
            int delay = 0;
            {
                std::lock_guard<std::mutex> lock(mutex);
                raw.append(buffer, int(n));
                pending.append(buffer, int(n));
                int cr;
                while ((cr = pending.indexOf('\r')) >= 0) {
                    const QByteArray line = pending.left(cr);
                    pending.remove(0, cr + 1);
                    received.append(line);
                    delay = qMax(delay, delays.value(line));
                    auto scripted = scripts.find(line);
                    QList<QByteArray> &answers = scripted != scripts.end() ? *scripted : fallback;
                    if (!answers.isEmpty())
                        answer += answers.size() > 1 ? answers.takeFirst() : answers.first();
                }
                gap = splitGapMs;
            }
            if (delay > 0 && !answer.isEmpty())
                std::this_thread::sleep_for(std::chrono::milliseconds(delay));

            if (gap > 0 && answer.size() > 1) {
                const int half = answer.size() / 2;
                write(answer.left(half));
                std::this_thread::sleep_for(std::chrono::milliseconds(gap));
                write(answer.mid(half));
            } else {
                write(answer);
            }
            ++written;
        }
    }

    void write(const QByteArray &bytes)
    {
        if (!bytes.isEmpty() && ::write(master, bytes.constData(), size_t(bytes.size())) < 0)
            failedWrites++;
    }

    int master = -1;
    int keepAlive = -1;
    QString slave;
    std::atomic<bool> stop { false };
    std::thread worker;
    mutable std::mutex mutex;
    QHash<QByteArray, QList<QByteArray>> scripts;
    QList<QByteArray> fallback;
    QHash<QByteArray, int> delays;
    QList<QByteArray> received;
    QByteArray raw;
    int splitGapMs = 0;
    std::atomic<int> failedWrites { 0 };
    std::atomic<int> written { 0 };
};

// Scripts the whole connection sequence of a Pyxola in working mode 3 with current firmware;
// a test scripts the lines it is about again.
inline void scriptPyxola(ScriptedDevice &device, bool homed)
{
    const QByteArray flag = homed ? "1" : "0";
    device.script("/_?77", { frame('`', "3") });
    device.script("/_?76", { frame('`', "PYXOLA_3P") });
    device.script("/_?26", { frame('`', "1") });
    device.script("/_?23", { frame('`', "L1.0.80.gabcd") });
    device.script("/_?333", { frame('`', "100") });
    device.script("/_?300", { frame('`', "50") });
    device.script("/_?9010", { frame('`', flag) });
    device.script("/_?6", { frame('`', flag) });
    device.script("/_Z3R", { frame('@') });
}
