#include "programrig.h"

#include <QTemporaryDir>
#include <QTest>

using programrig::Program;
using programrig::SimulatorProcess;

// The keys a user reaches for: Esc stops a busy pump from any tab (a dialog open takes Esc for
// itself), Ctrl+Q closes the program through the window's own question.
class tst_Keyboard : public QObject {
    Q_OBJECT

    Program program;
    QTemporaryDir folder;

    QQuickItem *item(const QString &name) const { return program.item(name); }
    QStringList received() const { return programrig::receivedLines(folder.filePath("transcript.txt")); }

    // Keys and shortcuts go to the active window; without a window manager nothing activates it.
    void activate()
    {
        program.window()->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(program.window(), 10000));
    }

    void showTab(const QString &tab, const QString &page)
    {
        QVERIFY(program.click(item(tab)));
        QTRY_VERIFY_WITH_TIMEOUT(item(page)->isVisible(), 10000);
    }

    // A move slow enough to keep the pump busy for minutes, sent as a raw command.
    void startLongMove()
    {
        showTab("homeTab", "homePage");
        program.typeInto(item("commandField"), "/_V5A3000R");
        QTest::keyClick(program.window(), Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(program.mainState(), QString("BUSY"), 30000);
    }

    // A dialog's button, clicked once its opening animation has put it in place.
    void clickSettled(const QString &name)
    {
        QTRY_VERIFY_WITH_TIMEOUT(item(name) && item(name)->isVisible(), 10000);
        QPointF last(-1, -1);
        const auto settled = [&] {
            const QPointF now = item(name)->mapToScene(QPointF(0, 0));
            const bool same = now == last;
            last = now;
            return same;
        };
        QTRY_VERIFY_WITH_TIMEOUT(settled(), 10000);
        // Drawn once more, so the dialog's buttons have their final places.
        program.window()->grabWindow();
        QVERIFY(program.click(item(name)));
    }

    // Two more status polls seen by the device: anything sent before them has arrived too.
    void waitForTwoPolls()
    {
        const int polls = received().count("/_Q");
        QTRY_VERIFY_WITH_TIMEOUT(received().count("/_Q") >= polls + 2, 30000);
    }

private slots:
    void initTestCase()
    {
        programrig::beginCase();
        QVERIFY(folder.isValid());
    }

    void cleanupTestCase() { programrig::endCase(program); }

    void escapeStopsFromAnyTab()
    {
        QVERIFY(program.start());
        SimulatorProcess simulator({ "--homed", "--transcript", folder.filePath("transcript.txt") });
        QVERIFY(!simulator.portName().isEmpty());
        program.waitForConnection();
        activate();

        startLongMove();
        showTab("settingsTab", "settingsPage");
        const int stops = received().count("/_T");
        QTest::keyClick(program.window(), Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(received().count("/_T") == stops + 1, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(program.mainState() != "BUSY", 30000);

        // With a dialog open, Esc closes it and nothing more.
        startLongMove();
        showTab("settingsTab", "settingsPage");
        QVERIFY(program.click(item("aboutButton")));
        QTRY_VERIFY_WITH_TIMEOUT(item("infoTextLeft") && item("infoTextLeft")->isVisible(), 10000);
        QTest::keyClick(program.window(), Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(!item("infoTextLeft") || !item("infoTextLeft")->isVisible(), 10000);
        waitForTwoPolls();
        QCOMPARE(received().count("/_T"), stops + 1);
        QCOMPARE(program.mainState(), QString("BUSY"));
        QTest::keyClick(program.window(), Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(received().count("/_T") == stops + 2, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(program.mainState() != "BUSY", 30000);

        // Ready: Esc sends nothing.
        QTest::keyClick(program.window(), Qt::Key_Escape);
        waitForTwoPolls();
        QCOMPARE(received().count("/_T"), stops + 2);
    }

    void ctrlQAsksAboutUnexportedSequences()
    {
        showTab("sequenceTab", "macroPage");
        program.typeInto(item("delayField"), "100");
        QVERIFY(program.click(item("delayButton")));
        QTRY_VERIFY_WITH_TIMEOUT(item("createSequenceButton")->isEnabled(), 10000);
        program.nameSequence("unexported");
        activate();

        QTest::keyClick(program.window(), Qt::Key_Q, Qt::ControlModifier);
        clickSettled("closeCancelButton");
        QTRY_VERIFY_WITH_TIMEOUT(
            !item("closeQuestionText") || !item("closeQuestionText")->isVisible(), 10000);
        QVERIFY(program.window()->isVisible());

        QTest::keyClick(program.window(), Qt::Key_Q, Qt::ControlModifier);
        clickSettled("closeAnywayButton");
        QTRY_VERIFY_WITH_TIMEOUT(!program.window()->isVisible(), 10000);
    }
};

int main(int argc, char *argv[])
{
    return programrig::exec<tst_Keyboard>(argc, argv);
}

#include "tst_keyboard.moc"
