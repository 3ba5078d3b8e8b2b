/*
 * Records sent commands in a list and turns a stretch of it into one sequence string. Each entry
 * carries a code, and neighbouring looped entries with the same code form one loop when
 * createMacro() builds the string, so codes must not collide by accident. codesInUse counts the
 * entries per code and has to change together with commands, which is why the methods here that
 * add, remove or recolour an entry also call useCode(). New codes are drawn at random and checked
 * with codeTaken().
 */
#include "macrorecorder.h"

#include "logging/logger.h"

#include <QRandomGenerator>

namespace {
// Draws before a code is taken as it comes; the generator is random, so this is only reached
// by a degenerate one.
constexpr int maxDraws = 64;
} // namespace

// An empty function selects the global generator, with draws from 0 to 32767; passing one makes
// the codes predictable.
MacroRecorder::MacroRecorder(std::function<int()> random, QObject *parent)
    : QObject(parent),
      random(random ? std::move(random) : [] { return int(QRandomGenerator::global()->bounded(32768)); })
{
}

// Entries from skipBegin to skipEnd do not count as users of the code. The range 0 to -1 is empty,
// so it skips nothing.
bool MacroRecorder::codeTaken(qint32 code, int skipBegin, int skipEnd) const
{
    int uses = codesInUse.value(code);
    for (int i = qMax(skipBegin, 0); uses > 0 && i <= skipEnd && i < commands.size(); ++i) {
        if (commands.at(i).color == code)
            --uses;
    }
    return uses > 0;
}

void MacroRecorder::useCode(qint32 code, int delta)
{
    const int uses = codesInUse.value(code) + delta;
    if (uses > 0)
        codesInUse.insert(code, uses);
    else
        codesInUse.remove(code);
}

void MacroRecorder::registerData(QString data, QString sentLog)
{
    // A bare run, terminate or halt is a control action, not a sequence step.
    if (data.size() == 3 && data.at(0) == QLatin1Char('/')
        && (data.at(2) == QLatin1Char('R') || data.at(2) == QLatin1Char('T')
            || data.at(2) == QLatin1Char('H')))
        return;

    // Groups are told apart by their codes when a sequence is built, and a removal can make any
    // two groups neighbours, so a code already in the list is drawn again.
    qint32 color = 0;
    for (int draw = 0; draw < maxDraws; ++draw) {
        const int first = random(), second = random(), third = random();
        // Three draws become the three bytes of a 24-bit number, the first one lowest: 1, 2, 3
        // give 1 + 512 + 196608 = 197121.
        color = (first % 256) + (second % 256) * 256 + (third % 256) * 65536;
        if (!codeTaken(color, 0, -1))
            break;
    }
    commands.append({ data, sentLog, color, 0 });
    useCode(color, 1);
    emit dataRegistered(data, sentLog);
}

void MacroRecorder::removeEntry(int index)
{
    if (!isValidIndex(index)) {
        Logger::instance()->log(QStringLiteral("Ignored removal of command ") + QString::number(index)
                + QStringLiteral(": there are ") + QString::number(commands.size())
                + QStringLiteral(" commands."),
            false);
        return;
    }
    // The count is released first, because the code can only be read while the entry is still in
    // the list.
    useCode(commands.at(index).color, -1);
    commands.remove(index);
}

qint32 MacroRecorder::freshCode(bool looped)
{
    qint32 code = 0;
    for (int draw = 0; draw < maxDraws; ++draw) {
        if (looped) {
            code = random();
        } else {
            const int first = random(), second = random(), third = random();
            code = (first % 256) + (second % 256) * 256 + (third % 256) * 65536;
        }
        if (!codeTaken(code, 0, -1))
            break;
    }
    return code;
}

bool MacroRecorder::insertEntry(int index, RecordedCommand command)
{
    // An index equal to the size is valid and appends, which is how a removed last command is put
    // back.
    if (index < 0 || index > commands.size()) {
        Logger::instance()->log(QStringLiteral("Ignored insertion of command ") + QString::number(index)
                + QStringLiteral(": there are ") + QString::number(commands.size())
                + QStringLiteral(" commands."),
            false);
        return false;
    }
    // A neighbour of its own loop (put back just before, or never removed) shares its code.
    const auto ownLoop = [this, &command](int i) {
        return command.loopNumber != 0 && isValidIndex(i) && commands.at(i).color == command.color
            && commands.at(i).loopNumber == command.loopNumber;
    };
    // A command put back beside its own loop keeps the code and so rejoins that loop. In other
    // places a code already in use is replaced, so that the entry cannot merge with a group it
    // does not belong to.
    if (codeTaken(command.color, 0, -1) && !ownLoop(index - 1) && !ownLoop(index))
        command.color = freshCode(command.loopNumber != 0);
    useCode(command.color, 1);
    commands.insert(index, std::move(command));
    return true;
}

int MacroRecorder::loopCommands(int beginIndex, int endIndex, int loopNumber)
{
    // A range with begin after end passes this check, changes nothing and still returns a drawn
    // code.
    if (beginIndex <= endIndex && (!isValidIndex(beginIndex) || !isValidIndex(endIndex))) {
        Logger::instance()->log(QStringLiteral("Ignored loop over commands ") + QString::number(beginIndex)
                + QStringLiteral(" to ") + QString::number(endIndex) + QStringLiteral(": there are ")
                + QString::number(commands.size()) + QStringLiteral(" commands."),
            false);
        return -1;
    }
    // The whole range is checked before the first change, so a refused call leaves the list as it
    // was.
    for (int i = beginIndex; i <= endIndex; ++i) {
        if (commands.at(i).loopNumber != 0)
            return -1; // loops neither nest nor overlap
    }
    int code = random();
    // Codes held only inside the range count as free, since the loop below overwrites them.
    for (int draw = 1; draw < maxDraws && codeTaken(code, beginIndex, endIndex); ++draw)
        code = random();
    for (int i = beginIndex; i <= endIndex; ++i) {
        useCode(commands.at(i).color, -1);
        useCode(code, 1);
        commands[i].color = code;
        commands[i].loopNumber = loopNumber;
    }
    return code;
}

QString MacroRecorder::createMacro(int beginIndex, int endIndex) const
{
    if (endIndex == -1)
        endIndex = commands.size() - 1;
    if (beginIndex <= endIndex && (!isValidIndex(beginIndex) || !isValidIndex(endIndex))) {
        Logger::instance()->log(QStringLiteral("Ignored sequence of commands ") + QString::number(beginIndex)
                + QStringLiteral(" to ") + QString::number(endIndex) + QStringLiteral(": there are ")
                + QString::number(commands.size()) + QStringLiteral(" commands."),
            false);
        // This is an empty range, not the "up to the last" meaning of -1, which was resolved
        // above. The result is then "/_R", the same as for an empty list.
        beginIndex = 0;
        endIndex = -1;
    }

    struct Body {
        QString text;
        qint32 color;
        qint32 loopNumber;
    };
    QVector<Body> bodies;
    for (int i = beginIndex; i <= endIndex; ++i) {
        QString text = commands.at(i).data;
        if (!text.endsWith(QLatin1Char('R')))
            text += QLatin1Char('R');
        // Drops the two leading characters and the final R, leaving the bare body: "/_P5R" becomes
        // "P5".
        text = text.mid(2);
        text.chop(1);
        // Every Z and Y command is written with an explicit 0 after it.
        text.replace(QLatin1String("Z0"), QLatin1String("Z"));
        text.replace(QLatin1String("Y0"), QLatin1String("Y"));
        // Stripping the zeros beforehand keeps an existing Z0 from growing into Z00; Z and Z0 both
        // end as Z0.
        text.replace(QLatin1String("Z"), QLatin1String("Z0"));
        text.replace(QLatin1String("Y"), QLatin1String("Y0"));
        bodies.append({ text, commands.at(i).color, commands.at(i).loopNumber });
    }

    QString result = QStringLiteral("/_");
    for (int k = 0; k < bodies.size(); ++k) {
        const Body &body = bodies.at(k);
        if (body.loopNumber == 0) {
            result += body.text;
            continue;
        }
        // A loop opens where the code differs from the previous entry's and closes where it
        // differs from the next one's. Bodies I1, P5 and D5, the last two sharing a loop with
        // number 3, give "/_I1gP5D5G3R".
        if (k == 0 || bodies.at(k - 1).color != body.color)
            result += QLatin1Char('g');
        result += body.text;
        if (k == bodies.size() - 1 || bodies.at(k + 1).color != body.color)
            result += QLatin1Char('G') + QString::number(body.loopNumber);
    }
    // A sequence that already ends in T gets no run command after it.
    if (!result.endsWith(QLatin1Char('T')))
        result += QLatin1Char('R');
    return result;
}
