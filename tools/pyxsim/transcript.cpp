/*
 * Keeps a bounded list of line traffic in memory and, once setFile() has succeeded, mirrors new
 * entries to a file. One mutex covers both, so different threads can add and read. format() gives
 * the file and saved copies the same text form.
 */
#include "pyxsim/transcript.h"

namespace pyxsim {

void Transcript::add(TranscriptEntry::Kind kind, qint64 elapsedMs, const QByteArray &bytes, bool echo)
{
    TranscriptEntry e { kind, elapsedMs, QDateTime::currentDateTimeUtc(), bytes, echo };
    QMutexLocker locker(&lock);
    // Dropping the oldest quarter at once spares shifting the list on every further add. The
    // mirror file keeps the dropped entries.
    if (list.size() >= maxEntries)
        list.remove(0, maxEntries / 4);
    list.append(e);
    if (file.isOpen()) {
        file.write(format(e));
        file.flush();
    }
}

QVector<TranscriptEntry> Transcript::entries() const
{
    QMutexLocker locker(&lock);
    return list;
}

void Transcript::clear()
{
    QMutexLocker locker(&lock);
    list.clear();
}

bool Transcript::setFile(const QString &path, QString *error)
{
    QMutexLocker locker(&lock);
    file.close();
    file.setFileName(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    // Entries from before the file was set go in first; holding the lock keeps a concurrent add()
    // from being lost or written twice.
    for (const TranscriptEntry &e : qAsConst(list))
        file.write(format(e));
    file.flush();
    return true;
}

bool Transcript::save(const QString &path, QString *error) const
{
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        if (error)
            *error = out.errorString();
        return false;
    }
    // entries() locks just for the copy, so slow disk writes do not hold up add().
    for (const TranscriptEntry &e : entries())
        out.write(format(e));
    return out.flush();
}

QByteArray Transcript::format(const TranscriptEntry &e)
{
    // Indexed by kind, so the order must match the enumerators.
    static const char *arrows[] = { "<- ", "-> ", "-- " };
    QByteArray text;
    for (char c : e.bytes) {
        const auto u = uchar(c);
        // Byte 0x03 becomes "\x03". The backslash itself is escaped as "\x5c", which keeps the
        // text unambiguous.
        if (u < 0x20 || u >= 0x7f || c == '\\')
            text += "\\x" + QByteArray::number(u, 16).rightJustified(2, '0');
        else
            text += c;
    }
    // 1234 ms is shown as "1.234", padded on the left to ten characters.
    return e.time.toString(Qt::ISODateWithMs).toLatin1() + ' '
        + QByteArray::number(e.elapsedMs / 1000.0, 'f', 3).rightJustified(10) + ' ' + arrows[e.kind] + text
        + '\n';
}

} // namespace pyxsim
