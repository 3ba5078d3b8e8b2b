#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>

#include <memory>

class KeeperWriter;
class QLockFile;

// Keeps a copy of the session's sequence list in the user's data folder, so that a closed,
// crashed or powered-off program loses none of them. Every change hands over the whole list;
// the file is written on a thread of its own, the latest list winning over any not yet written.
// Every running program has a copy of its own, under a lock; the copy of a program that is no
// longer running is renamed with its date at start and offered for restoring. It stays until it
// is restored or five newer copies exist.
class SequenceKeeper : public QObject {
    Q_OBJECT

public:
    // The folder is created when needed; empty means the application's data folder.
    explicit SequenceKeeper(const QString &folder = {}, QObject *parent = nullptr);
    ~SequenceKeeper() override;

    static constexpr int keptEarlierCopies = 5;

    QString currentPath() const;
    // The newest earlier copy that holds sequences; empty when there is none.
    QString previousPath() const { return previous; }
    // The sequences of the earlier copy, with lines that are no sequence left out.
    int previousCount() const { return previousLines.size(); }
    // Hands over the earlier copy's sequences once; one console line says how many, and one more
    // when part of the file could not be read. The copy is removed once a list kept after this
    // call is on disk.
    QStringList takePrevious();

    // Every sequence line ("name" U+241C "command") of the list as it is now.
    void keep(const QStringList &lines);
    // Waits until every handed-over list is on disk (or has failed); for tests and the exit.
    void flush();

signals:
    void previousCountChanged();
    void written(bool ok);

private:
    void adoptEarlierCopies();
    void onWritten(bool ok, const QString &error, int upTo);

    QString folder;
    QString livePath;
    std::unique_ptr<QLockFile> ownLock;
    QString previous;
    QStringList previousLines;
    QList<int> previousUndecodable;
    int previousMalformed = 0;
    bool failureReported = false;
    int handedLists = 0;
    QString restoredCopy;
    int removeRestoredAfter = 0;
    QThread thread;
    KeeperWriter *writer = nullptr;
};
