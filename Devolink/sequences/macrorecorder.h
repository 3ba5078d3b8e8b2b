#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QVector>

#include <functional>

// One recorded command: what was sent, what the user sees, and its group (a loop shares one).
struct RecordedCommand {
    QString data;
    QString sentLog;
    qint32 color = 0;
    qint32 loopNumber = 0;
};
// Strings and numbers only, so removals near the front move memory instead of copying strings.
Q_DECLARE_TYPEINFO(RecordedCommand, Q_MOVABLE_TYPE);

// Remembers every command worth replaying, index for index with the interface's command list,
// groups ranges into loops and builds device sequence strings from them.
class MacroRecorder : public QObject {
    Q_OBJECT

public:
    // The generator yields 0 to 32767; tests pass their own to force equal codes.
    explicit MacroRecorder(std::function<int()> random = {}, QObject *parent = nullptr);

    int loopCommands(int beginIndex, int endIndex, int loopNumber);
    QString createMacro(int beginIndex = 0, int endIndex = -1) const;
    QVector<RecordedCommand> entries() const { return commands; }

public slots:
    void registerData(QString data, QString sentLog);
    void removeEntry(int index);
    // Puts a removed entry back at index (0 to the entry count), so a removal can be undone. It
    // keeps its group code unless another group has taken it meanwhile.
    bool insertEntry(int index, RecordedCommand command);

signals:
    void dataRegistered(QString data, QString sentLog);

private:
    bool isValidIndex(int index) const { return index >= 0 && index < commands.size(); }
    // Whether a code is taken by an entry outside [skipBegin, skipEnd].
    bool codeTaken(qint32 code, int skipBegin, int skipEnd) const;
    void useCode(qint32 code, int delta);
    qint32 freshCode(bool looped);

    std::function<int()> random;
    QVector<RecordedCommand> commands;
    // How many entries carry each code, so a draw is checked without a scan of the list.
    QHash<qint32, int> codesInUse;
};
