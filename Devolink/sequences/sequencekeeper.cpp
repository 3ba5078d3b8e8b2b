#include "sequencekeeper.h"

#include "logging/logger.h"
#include "sequences/sequencefile.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QMutex>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QWaitCondition>

namespace {
// Each running program keeps its own copy, held by a lock beside it; the one name of earlier
// versions is still taken in.
const QString liveStem = QStringLiteral("sequences-live-");
const QString legacyName = QStringLiteral("sequences-recovery.pyxs");
const QString earlierPattern = QStringLiteral("sequences-recovery-*.pyxs");

QString lockPathOf(const QString &livePath)
{
    return livePath.chopped(5) + QStringLiteral(".lock"); // for ".pyxs"
}

// Only a lock whose process has gone is ever taken over: never one by its age alone.
std::unique_ptr<QLockFile> lockOf(const QString &path)
{
    auto lock = std::make_unique<QLockFile>(path);
    lock->setStaleLockTime(0);
    return lock;
}

bool isSequenceLine(const QString &line)
{
    return line.contains(sequencefile::separator);
}
} // namespace

// Lives on the keeper's thread. Lists arrive faster than a large one is written; only the newest
// waiting list is written next, so a burst of changes costs one or two writes.
class KeeperWriter : public QObject {
    Q_OBJECT

public:
    explicit KeeperWriter(const QString &path) : path(path) { }

    void hand(const QStringList &lines)
    {
        QMutexLocker lock(&mutex);
        waiting = lines;
        hasWaiting = true;
        ++handed;
        QMetaObject::invokeMethod(this, &KeeperWriter::writeWaiting, Qt::QueuedConnection);
    }

    void waitForAll()
    {
        QMutexLocker lock(&mutex);
        while (done < handed)
            settled.wait(&mutex);
    }

signals:
    // upTo: how many handed-over lists this write covers.
    void written(bool ok, const QString &error, int upTo);

private:
    void writeWaiting()
    {
        QStringList lines;
        int upTo;
        {
            QMutexLocker lock(&mutex);
            if (!hasWaiting)
                return;
            lines = std::move(waiting);
            hasWaiting = false;
            upTo = handed;
        }
        QString error;
        const bool ok
            = QDir().mkpath(QFileInfo(path).absolutePath()) && sequencefile::write(path, lines, &error);
        if (!ok && error.isEmpty())
            error = QStringLiteral("the folder cannot be created");
        emit written(ok, error, upTo);
        QMutexLocker lock(&mutex);
        done = upTo;
        settled.wakeAll();
    }

    const QString path;
    QMutex mutex;
    QWaitCondition settled;
    QStringList waiting;
    bool hasWaiting = false;
    int handed = 0;
    int done = 0;
};

SequenceKeeper::SequenceKeeper(const QString &folder, QObject *parent)
    : QObject(parent),
      folder(folder.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) : folder)
{
    // Taken before looking at the others, so that two programs starting together each see the
    // other as running.
    QDir().mkpath(this->folder);
    livePath = QDir(this->folder)
                   .filePath(liveStem
                       + QStringLiteral("%1-%2.pyxs")
                             .arg(QCoreApplication::applicationPid())
                             .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0')));
    ownLock = lockOf(lockPathOf(livePath));
    if (!ownLock->tryLock(0))
        Logger::instance()->log("Unable to lock this run's copy of the sequences: "
                + QDir::toNativeSeparators(lockPathOf(livePath)) + "; another program may take it over.",
            true);
    adoptEarlierCopies();
    writer = new KeeperWriter(currentPath());
    writer->moveToThread(&thread);
    connect(&thread, &QThread::finished, writer, &QObject::deleteLater);
    connect(writer, &KeeperWriter::written, this, &SequenceKeeper::onWritten);
    thread.setObjectName(QStringLiteral("sequence keeper"));
    thread.start(QThread::LowPriority);
}

SequenceKeeper::~SequenceKeeper()
{
    flush();
    thread.quit();
    thread.wait();
}

QString SequenceKeeper::currentPath() const
{
    return livePath;
}

void SequenceKeeper::adoptEarlierCopies()
{
    QDir dir(folder);
    // The copy of a program that has ended becomes an earlier one, named by when it was last
    // written. That of a running one is left alone: its lock says so.
    const auto setAside = [&dir](const QString &path) {
        const QFileInfo last(path);
        const QString stamp = last.lastModified().toString(QStringLiteral("yyyyMMdd-hhmmss-zzz"));
        QString target = dir.filePath(QStringLiteral("sequences-recovery-%1.pyxs").arg(stamp));
        for (int n = 2; QFileInfo::exists(target); ++n)
            target = dir.filePath(QStringLiteral("sequences-recovery-%1-%2.pyxs").arg(stamp).arg(n));
        if (!QFile::rename(path, target))
            Logger::instance()->log("Unable to keep the earlier copy of the sequences: " + path, true);
    };
    if (QFileInfo::exists(dir.filePath(legacyName)))
        setAside(dir.filePath(legacyName));
    QStringList others;
    // Not the staging files of a copy being written.
    const QStringList live { liveStem + QStringLiteral("*.pyxs"), liveStem + QStringLiteral("*.lock") };
    for (const QString &name : dir.entryList(live, QDir::Files)) {
        const QString path = dir.filePath(name);
        const QString stem = path.left(path.lastIndexOf(QLatin1Char('.')));
        if (stem != livePath.chopped(5) && !others.contains(stem))
            others << stem;
    }
    for (const QString &stem : qAsConst(others)) {
        const std::unique_ptr<QLockFile> lock = lockOf(stem + QStringLiteral(".lock"));
        if (!lock->tryLock(0))
            continue; // its program runs
        if (QFileInfo::exists(stem + QStringLiteral(".pyxs")))
            setAside(stem + QStringLiteral(".pyxs"));
        // Unlocking removes the dead program's lock file too.
    }

    // Newest first; the names sort by date.
    QStringList earlier = dir.entryList({ earlierPattern }, QDir::Files, QDir::Name | QDir::Reversed);
    while (earlier.size() > keptEarlierCopies)
        QFile::remove(dir.filePath(earlier.takeLast()));

    for (const QString &name : earlier) {
        const std::optional<sequencefile::Content> content = sequencefile::read(dir.filePath(name));
        if (!content)
            continue;
        if (content->tooLarge) {
            for (const QString &problem :
                sequencefile::problems(QDir::toNativeSeparators(dir.filePath(name)), *content))
                Logger::instance()->log(problem, true);
            continue;
        }
        QStringList good;
        int malformed = content->notText.count + content->tooLong.count;
        for (const QString &line : content->lines) {
            if (isSequenceLine(line))
                good << line;
            else
                ++malformed;
        }
        if (good.isEmpty())
            continue;
        previous = dir.filePath(name);
        previousLines = good;
        previousUndecodable = content->undecodable;
        previousMalformed = malformed;
        break;
    }
}

QStringList SequenceKeeper::takePrevious()
{
    if (previous.isEmpty())
        return {};
    const QStringList lines = std::move(previousLines);
    if (previousMalformed > 0 || !previousUndecodable.isEmpty())
        Logger::instance()->log(
            QStringLiteral("Part of the earlier copy of the sequences could not be read (%1 "
                           "line(s) without a sequence, %2 line(s) not UTF-8): ")
                    .arg(previousMalformed)
                    .arg(previousUndecodable.size())
                + QDir::toNativeSeparators(previous),
            true);
    Logger::instance()->log(
        QStringLiteral("Restored %1 sequence(s) of an earlier session.").arg(lines.size()), true);
    // The earlier copy goes once a list handed over from now on is on disk, so a crash or a full
    // disk right after restoring still leaves the sequences in one file.
    restoredCopy = previous;
    removeRestoredAfter = handedLists + 1;
    previous.clear();
    previousLines.clear();
    emit previousCountChanged();
    return lines;
}

void SequenceKeeper::keep(const QStringList &lines)
{
    ++handedLists;
    writer->hand(lines);
}

void SequenceKeeper::flush()
{
    if (writer)
        writer->waitForAll();
}

void SequenceKeeper::onWritten(bool ok, const QString &error, int upTo)
{
    if (ok && !restoredCopy.isEmpty() && upTo >= removeRestoredAfter) {
        QFile::remove(restoredCopy);
        restoredCopy.clear();
    }
    if (!ok && !failureReported) {
        failureReported = true;
        Logger::instance()->log("Unable to keep a copy of the sequences in "
                + QDir::toNativeSeparators(currentPath()) + " (" + error + "); export them to keep them.",
            true);
    }
    emit written(ok);
}

#include "sequencekeeper.moc"
