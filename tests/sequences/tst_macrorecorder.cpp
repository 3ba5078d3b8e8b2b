/*
 * Checks the recorder from outside: command strings go in through registerData, ranges become
 * loops through loopCommands, and createMacro must give back one exact sequence string. Grouping
 * rests on an entry's color: neighbours that carry the same loop code come out as one g...G loop,
 * so much of the checking is about codes that collide, are freed, or return with a reinserted
 * entry. Tests that need known codes hand in a scripted random source and refill its script just
 * before the call that draws from it.
 */
#include "logging/logger.h"
#include "sequences/macrorecorder.h"

#include <QSignalSpy>
#include <QTest>

#include <deque>

using Loop = QVector<int>; // begin, end, count
Q_DECLARE_METATYPE(QVector<Loop>)

// Draws from a script first, then from a counter that never repeats a recent value.
struct ScriptedRandom {
    // Held by shared pointer so that copies of the generator draw from one script: a test can
    // refill it after the recorder was built and the recorder sees the new values.
    std::shared_ptr<std::deque<int>> script = std::make_shared<std::deque<int>>();
    // Starts well above the scripted loop codes (7, 9, 11), so an unscripted draw does not hit one
    // of them by accident.
    std::shared_ptr<int> counter = std::make_shared<int>(1000);
    int operator()() const
    {
        if (!script->empty()) {
            const int value = script->front();
            script->pop_front();
            return value;
        }
        // Keeps draws within 0 to 32767, the same upper limit that loopCommands results are held
        // to below.
        return (*counter)++ % 32768;
    }
};

class tst_MacroRecorder : public QObject {
    Q_OBJECT

    static void record(MacroRecorder &recorder, const QStringList &commands)
    {
        for (const QString &command : commands)
            recorder.registerData(command, "log of " + command);
    }

private slots:
    // A command is left out when it is exactly a slash, one address character and an upper-case R,
    // T or H. One character more ("/_H2"), one less ("/R") or another case ("/_r") makes it a step
    // to record.
    void recordsOnlySequenceSteps_data()
    {
        QTest::addColumn<QString>("data");
        QTest::addColumn<bool>("recorded");
        QTest::newRow("run") << "/_R" << false;
        QTest::newRow("terminate") << "/_T" << false;
        QTest::newRow("halt") << "/_H" << false;
        QTest::newRow("halt other address") << "/1H" << false;
        QTest::newRow("init") << "/_ZR" << true;
        QTest::newRow("halt with operand") << "/_H2" << true;
        QTest::newRow("lower-case r") << "/_r" << true;
        QTest::newRow("no slash") << "x_R" << true;
        QTest::newRow("two characters") << "/R" << true;
        QTest::newRow("delay") << "/_M500R" << true;
    }

    void recordsOnlySequenceSteps()
    {
        QFETCH(QString, data);
        QFETCH(bool, recorded);
        MacroRecorder recorder;
        QSignalSpy spy(&recorder, &MacroRecorder::dataRegistered);
        recorder.registerData(data, "what the user sees");
        // The signal and the list are checked together: a skipped command must neither be
        // announced nor stored.
        QCOMPARE(spy.size(), recorded ? 1 : 0);
        QCOMPARE(recorder.entries().size(), recorded ? 1 : 0);
        if (recorded) {
            QCOMPARE(spy.at(0), QVariantList({ data, QString("what the user sees") }));
            QCOMPARE(recorder.entries().at(0).data, data);
            QCOMPARE(recorder.entries().at(0).sentLog, QString("what the user sees"));
            // Zero marks an entry that is in no loop yet.
            QCOMPARE(recorder.entries().at(0).loopNumber, 0);
        }
    }

    // Each draw gives its low byte, the first draw the lowest: 0x1FF, 0x102 and 0x7FFF become
    // 0xFF, 0x02 and 0xFF, so the color is 0xFF02FF.
    void groupCodeIsThreeDraws()
    {
        ScriptedRandom random;
        *random.script = { 0x1FF, 0x102, 0x7FFF };
        MacroRecorder recorder(random);
        recorder.registerData("/_ZR", "init");
        QCOMPARE(recorder.entries().at(0).color, 0xFF + 0x02 * 256 + 0xFF * 65536);
    }

    // Loops are given as first entry, last entry and count, with both ends counted from 0 and
    // included. An end of -1 runs to the last entry.
    void buildsSequences_data()
    {
        QTest::addColumn<QStringList>("commands");
        QTest::addColumn<QVector<Loop>>("loops");
        QTest::addColumn<int>("begin");
        QTest::addColumn<int>("end");
        QTest::addColumn<QString>("sequence");

        const QStringList example { "/_ZR", "/_B2R", "/_u2000N0P1500R", "/_u2000N0D1500R" };
        QTest::newRow("example") << example << QVector<Loop> { { 2, 3, 5 } } << 0 << -1
                                 << "/_Z0B2gu2000N0P1500u2000N0D1500G5R";
        // The range stops at entry 2 in the middle of the loop, so the loop is closed there and
        // keeps its count of 5.
        QTest::newRow("example sub-range")
            << example << QVector<Loop> { { 2, 3, 5 } } << 1 << 2 << "/_B2gu2000N0P1500G5R";
        // The range starts after the loop's first entry; the g is written before the first entry
        // taken, so the markers still pair up.
        QTest::newRow("starts inside a loop")
            << example << QVector<Loop> { { 0, 2, 4 } } << 1 << 3 << "/_gB2u2000N0P1500G4u2000N0D1500R";
        QTest::newRow("empty list") << QStringList() << QVector<Loop>() << 0 << -1 << "/_R";
        QTest::newRow("begin after end") << example << QVector<Loop>() << 3 << 1 << "/_R";
        QTest::newRow("single-entry loop")
            << QStringList { "/_B2R" } << QVector<Loop> { { 0, 0, 3 } } << 0 << -1 << "/_gB2G3R";
        // No plain entry stands between C's loop and the one before it, so the recorder has to
        // tell them apart by code alone.
        QTest::newRow("adjacent loops")
            << QStringList { "/_AR", "/_BR", "/_CR", "/_DR", "/_ER" }
            << QVector<Loop> { { 0, 1, 2 }, { 2, 4, 3 } } << 0 << -1 << "/_gABG2gCDEG3R";
        QTest::newRow("loop between plain")
            << QStringList { "/_AR", "/_BR", "/_CR" } << QVector<Loop> { { 1, 1, 60000 } } << 0 << -1
            << "/_AgBG60000CR";
        QTest::newRow("delay") << QStringList { "/_M500R" } << QVector<Loop>() << 0 << -1 << "/_M500R";
        // A Z or Y not already followed by 0 gets one put in: Y becomes Y0, Y5 becomes Y05 and Z1
        // becomes Z01, while Z0 stays as it is.
        QTest::newRow("explicit zeros") << QStringList { "/_Z0R", "/_YR", "/_Z0Y5Z1R", "/1Z1R" }
                                        << QVector<Loop>() << 0 << -1 << "/_Z0Y0Z0Y05Z01Z01R";
        // The first two characters are dropped as the prefix whatever they are: "P100R" loses "P1"
        // and leaves "00".
        QTest::newRow("typed without address")
            << QStringList { "P100R" } << QVector<Loop>() << 0 << -1 << "/_00R";
        QTest::newRow("missing run added")
            << QStringList { "/_A100" } << QVector<Loop>() << 0 << -1 << "/_A100R";
        // A T that ends the last step stays as the closing letter, and no R is added after it.
        QTest::newRow("ends with terminate")
            << QStringList { "/_A0", "/_B3T" } << QVector<Loop>() << 0 << -1 << "/_A0B3T";
        // The inner markers are plain text from the recorded command. The recorder's own loop goes
        // around them, although its loops may not nest in one another.
        QTest::newRow("earlier sequence as a step")
            << QStringList { "/_gB2G3R", "/_AR" } << QVector<Loop> { { 0, 1, 2 } } << 0 << -1
            << "/_ggB2G3AG2R";
    }

    void buildsSequences()
    {
        QFETCH(QStringList, commands);
        QFETCH(QVector<Loop>, loops);
        QFETCH(int, begin);
        QFETCH(int, end);
        QFETCH(QString, sequence);
        MacroRecorder recorder;
        record(recorder, commands);
        for (const Loop &loop : loops)
            QVERIFY(recorder.loopCommands(loop[0], loop[1], loop[2]) >= 0);
        QCOMPARE(recorder.createMacro(begin, end), sequence);
    }

    void loopsNeitherNestNorOverlap_data()
    {
        QTest::addColumn<int>("begin");
        QTest::addColumn<int>("end");
        QTest::addColumn<bool>("accepted");
        // An existing loop covers entries 1 and 2 of four.
        QTest::newRow("overlap from the left") << 0 << 1 << false;
        QTest::newRow("overlap from the right") << 2 << 3 << false;
        QTest::newRow("same range") << 1 << 2 << false;
        QTest::newRow("inside") << 1 << 1 << false;
        QTest::newRow("around") << 0 << 3 << false;
        QTest::newRow("beside") << 3 << 3 << true;
        // A reversed range gives a non-negative result but makes no loop; the test function
        // therefore expects the sequence unchanged for it.
        QTest::newRow("begin after end") << 3 << 0 << true;
        QTest::newRow("negative begin") << -1 << 0 << false;
        QTest::newRow("end past the list") << 3 << 4 << false;
    }

    void loopsNeitherNestNorOverlap()
    {
        QFETCH(int, begin);
        QFETCH(int, end);
        QFETCH(bool, accepted);
        MacroRecorder recorder;
        record(recorder, { "/_AR", "/_BR", "/_CR", "/_DR" });
        QVERIFY(recorder.loopCommands(1, 2, 2) >= 0);
        const QString before = recorder.createMacro();
        QCOMPARE(before, QString("/_AgBCG2DR"));

        const int code = recorder.loopCommands(begin, end, 7);
        QCOMPARE(code >= 0, accepted);
        QVERIFY(code <= 32767);
        // The sequence is compared after a refusal too, so a refused call must not leave some
        // entries of the range already regrouped.
        if (!accepted || begin > end)
            QCOMPARE(recorder.createMacro(), before);
        else
            QCOMPARE(recorder.createMacro(), QString("/_AgBCG2gDG7R"));
    }

    void groupsNeverShareACode()
    {
        ScriptedRandom random;
        MacroRecorder recorder(random);
        record(recorder, { "/_AR", "/_BR", "/_CR", "/_DR", "/_ER" });

        *random.script = { 7 };
        QCOMPARE(recorder.loopCommands(0, 1, 2), 7);
        // The same draw for the next loop is drawn again, beside or apart.
        *random.script = { 7, 9 };
        // The 7 is discarded because entries 0 and 1 hold it, and the second draw, 9, is used.
        QCOMPARE(recorder.loopCommands(3, 4, 3), 9);
        QCOMPARE(recorder.createMacro(), QString("/_gABG2CgDEG3R"));
        // A removal makes the two loops neighbours; they stay two loops.
        recorder.removeEntry(2);
        // With C gone, B and D are neighbours; had both loops held 7, they would now read as one.
        QCOMPARE(recorder.createMacro(), QString("/_gABG2gDEG3R"));

        // A new plain entry whose code equals a loop's is drawn again too.
        *random.script = { 9, 0, 0, 1, 2, 3 };
        recorder.registerData("/_FR", "F");
        // The first three draws make 9 + 0 + 0 = 9, the code of the second loop, so three more are
        // taken: 1 + 512 + 196608 = 197121.
        QCOMPARE(recorder.entries().last().color, 1 + 2 * 256 + 3 * 65536);
        QCOMPARE(recorder.createMacro(), QString("/_gABG2gDEG3FR"));

        // Once a group's entries are all gone, its code is free again.
        recorder.removeEntry(0);
        // A and B were the last entries holding 7. The list is now D, E, F, so index 2 below is F.
        recorder.removeEntry(0);
        *random.script = { 7 };
        QCOMPARE(recorder.loopCommands(2, 2, 4), 7);
        QCOMPARE(recorder.createMacro(), QString("/_gDEG3gFG4R"));
    }

    // Removed entries put back at their places give the sequence they gave before, loops included.
    void insertedEntriesRestoreTheSequence()
    {
        ScriptedRandom random;
        MacroRecorder recorder(random);
        record(recorder, { "/_AR", "/_BR", "/_CR", "/_DR", "/_ER" });
        *random.script = { 7 };
        QCOMPARE(recorder.loopCommands(1, 3, 2), 7);
        const QString before = recorder.createMacro();
        QCOMPARE(before, QString("/_AgBCDG2ER"));
        // The entries as they were before the removals, each with its color and loop count, which
        // is what insertEntry needs to rebuild the loop.
        const QVector<RecordedCommand> all = recorder.entries();

        // Rows 0, 2 and 3 removed as the page removes them (each index after the one before).
        for (const int index : { 0, 1, 1 })
            recorder.removeEntry(index);
        QCOMPARE(recorder.createMacro(), QString("/_gBG2ER"));
        // Ascending order matters, since an index is the entry's place in the finished list: A at
        // 0 gives A B E, C at 2 gives A B C E, then D at 3 lands before E.
        for (const int index : { 0, 2, 3 })
            QVERIFY(recorder.insertEntry(index, all.at(index)));
        QCOMPARE(recorder.createMacro(), before);
        QCOMPARE(recorder.entries().at(3).color, 7);

        // The whole list cleared and put back.
        for (int i = 0; i < all.size(); ++i)
            recorder.removeEntry(0);
        // No entry holds the code 7 at this point, so the loop has to come back from the stored
        // entries alone. An index equal to the list's size appends.
        for (int i = 0; i < all.size(); ++i)
            QVERIFY(recorder.insertEntry(i, all.at(i)));
        QCOMPARE(recorder.createMacro(), before);

        QVERIFY(!recorder.insertEntry(7, all.at(0)));
        QVERIFY(!recorder.insertEntry(-1, all.at(0)));
        QCOMPARE(recorder.entries().size(), all.size());
    }

    // A loop made while an entry was away has taken its code: the entry comes back in a group of
    // its own, so the two never merge into one loop.
    void insertedEntryWhoseCodeWasTakenGetsAnother()
    {
        ScriptedRandom random;
        MacroRecorder recorder(random);
        record(recorder, { "/_AR", "/_BR", "/_CR" });
        *random.script = { 7 };
        QCOMPARE(recorder.loopCommands(0, 0, 2), 7);
        const RecordedCommand away = recorder.entries().at(0);
        recorder.removeEntry(0);
        *random.script = { 7 };
        QCOMPARE(recorder.loopCommands(0, 0, 3), 7);
        *random.script = { 11 };
        // A returns with its count of 2 but under the newly drawn 11. Under 7 it would stand
        // beside B with the same code.
        QVERIFY(recorder.insertEntry(0, away));
        QCOMPARE(recorder.entries().at(0).color, 11);
        QCOMPARE(recorder.createMacro(), QString("/_gAG2gBG3CR"));
    }

    void outOfRangeIndicesAreIgnored()
    {
        MacroRecorder recorder;
        record(recorder, { "/_AR", "/_BR" });
        // The logger is shared by the whole process and may already hold lines, so the test looks
        // for growth and not for a fixed number.
        const int linesBefore = Logger::instance()->lineCount();
        recorder.removeEntry(-1);
        recorder.removeEntry(2);
        QCOMPARE(recorder.entries().size(), 2);
        QCOMPARE(recorder.loopCommands(1, 5, 2), -1);
        // An end past the list gives the empty sequence and is not cut back to the last entry; a
        // begin below 0 is treated the same way.
        QCOMPARE(recorder.createMacro(0, 2), QString("/_R"));
        QCOMPARE(recorder.createMacro(-3, 1), QString("/_R"));
        QCOMPARE(recorder.createMacro(), QString("/_ABR"));
        QVERIFY(Logger::instance()->lineCount() > linesBefore);
        QVERIFY(Logger::instance()->contents().contains("Ignored removal of command 2"));

        recorder.removeEntry(0);
        QCOMPARE(recorder.createMacro(), QString("/_BR"));
    }
};

QTEST_GUILESS_MAIN(tst_MacroRecorder)
#include "tst_macrorecorder.moc"
