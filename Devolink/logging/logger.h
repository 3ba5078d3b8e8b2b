#pragma once

#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QString>

class SessionRecord;

// Process-wide log sink. Lines are kept in memory (the monitor polls twice a second, so nothing
// touches the disk per line); the buffer rolls over into a dated file every 15000 lines. A
// roll-over appends to the file of its minute and drops the lines only once they are written.
// Once started, the run record gets a dated copy of every line, written on a thread of its own.
class Logger : public QObject {
    Q_OBJECT

public:
    static constexpr int linesPerFile = 15000;

    static Logger *instance();

    // Display mode shows the line on the console and never drops it; quiet mode keeps it in
    // the buffer only and drops an exact repeat of the previous message.
    void log(QString message, bool display);
    void saveFileTo(QString url);
    // Where roll-over files go; empty, the default, is the working folder. A library used from
    // scripts must not leave files in the script's folder.
    void setRollOverFolder(const QString &folder);

    // Copies every line from now on, dated, into a new run record of `folder` ("<program>-
    // <start>-<pid>.txt"); the lines already buffered go first. Written at the latest a moment
    // after each line and at exit. A second call does nothing.
    void startRecord(const QString &folder, const QString &program);
    // Writes what is pending and stops the record's writer; later lines go straight to the file.
    void stopRecord();
    // Returns once every line so far is in the record's file.
    void flushRecord();
    QString recordFile() const;
    // "logs" in the program's application-data folder, whichever program asks.
    static QString recordFolder();

    // Test hooks: the buffered text and its line count.
    QByteArray contents() const;
    int lineCount() const;

signals:
    void log_received(const QString &line);

private:
    Logger() = default;
    // Under the lock. Appends the buffer to the minute's roll-over file; the url of a failure
    // that is to be reported, else a null string.
    QString rollOver();
    // Under the lock: one stamped line into the buffer and the record.
    void keep(const QByteArray &line, const char *date);

    mutable QMutex mutex;
    QByteArray buffer;
    QString lastMessage;
    int lines = 0;
    // A failed roll-over keeps its lines and is tried again one file's worth of lines later.
    int rollOverAt = linesPerFile;
    bool rollOverFailing = false;
    QString rollOverFolder;
    // Made once and never destroyed, like the logger, so a line logged during exit still lands.
    SessionRecord *record = nullptr;
};
