#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QMutex>
#include <QVector>

namespace pyxsim {

struct TranscriptEntry {
    enum Kind { Received, Sent, Note };
    Kind kind = Note;
    qint64 elapsedMs = 0; // since the simulator was created
    QDateTime time; // UTC
    QByteArray bytes; // a received line without its CR, sent bytes as written, or a note
    bool echo = false; // sent bytes that echo a received line
};

// Every received line and every sent chunk, shared between the simulator's I/O thread, which
// adds, and its user, which reads. Memory keeps the latest maxEntries (a simulator may run for
// days); the file keeps everything.
class Transcript {
public:
    static constexpr int maxEntries = 200000;

    void add(TranscriptEntry::Kind kind, qint64 elapsedMs, const QByteArray &bytes, bool echo = false);
    QVector<TranscriptEntry> entries() const;
    void clear();
    // Also writes every entry from now on to the file, after the ones already recorded.
    bool setFile(const QString &path, QString *error = nullptr);
    bool save(const QString &path, QString *error = nullptr) const;

    // "2026-01-02T10:00:00.123Z    12.345 <- /_?23" with control bytes as \xNN.
    static QByteArray format(const TranscriptEntry &entry);

private:
    mutable QMutex lock;
    QVector<TranscriptEntry> list;
    QFile file;
};

} // namespace pyxsim
