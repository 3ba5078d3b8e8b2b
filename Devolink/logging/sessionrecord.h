#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QMutex>
#include <QString>
#include <QWaitCondition>

#include <functional>
#include <memory>

class QThread;

// The run record: every log line of one process run, dated, in a file of its own. Lines are
// gathered in memory and written by a thread of its own at most flushIntervalMs after they
// arrive, so the logging thread never waits for the disk and a crash loses at most the last
// moment. The folder keeps keptDays days or keptBytes bytes of records, whichever is less;
// the oldest go first.
class SessionRecord {
public:
    static constexpr int flushIntervalMs = 250;
    static constexpr int keptDays = 30;
    static constexpr qint64 keptBytes = 100LL * 1024 * 1024;

    // Called on the writer thread, with no lock held, once for each run of failures.
    using FailureReport = std::function<void(const QString &fileUrl)>;

    // The file is made on the first write, and its folder with it.
    SessionRecord(const QString &folder, const QString &program, FailureReport onFailure = {});
    ~SessionRecord();
    SessionRecord(const SessionRecord &) = delete;
    SessionRecord &operator=(const SessionRecord &) = delete;

    // One line: prefix, text and a newline. Cheap: the bytes are only queued.
    void append(const char *prefix, int prefixSize, const QByteArray &text);
    // Returns once everything appended so far has been written (or has failed to be).
    void flush();
    // Writes what is pending and stops the writer; later lines are written at once.
    void close();

    QString filePath() const { return path; }

    // "<program>-yyyyMMdd-hhmmss-<pid>.txt"
    static QString fileName(const QString &program, const QDateTime &start, qint64 pid);
    static bool isRecordName(const QString &name);
    // Removes records older than keptDays, then the oldest until the rest fit in keptBytes.
    // The file named `inUse` is counted but never removed.
    static void prune(const QString &folder, const QDateTime &now, const QString &inUse = QString());

private:
    void writerLoop();
    // Without the lock; false when the bytes could not be written.
    bool write(const QByteArray &bytes);
    void report(bool ok);

    const QString folder;
    const QString path;
    const FailureReport onFailure;

    QMutex mutex;
    QWaitCondition wake; // lines arrived, a flush was asked for, or the writer is to stop
    QWaitCondition done; // bytes were handled
    QByteArray pending;
    qint64 appended = 0; // bytes ever appended
    qint64 handled = 0; // bytes ever written or given up on
    bool stopping = false;
    bool closed = false;
    bool flushWanted = false;

    // Writer-side state, touched by one thread at a time.
    bool failing = false;
    qint64 sincePrune = 0;
    std::unique_ptr<QThread> writer;
};
