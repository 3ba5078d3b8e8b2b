/*
 * Starts a pump simulator in its own process, loads the program's windows into the test process,
 * and checks the Home tab from both ends: the lines in the simulator's transcript and the texts,
 * colours and states on screen. Two slots tied to property changes append to the lists of states
 * and volumes. Before a press, the test notes how long the transcript and state lists are, and the
 * waiting helpers look only past those marks. The checks form one long function because later
 * steps build on the connection, plunger position and speed left by earlier ones.
 */
#include "programrig.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <memory>

using programrig::documentWarnings;

// A user drives a simulated pump from the Home tab with the mouse and the keyboard; every press
// must reach the device as the exact command line the operation builds.
class tst_HomePage : public QObject {
    Q_OBJECT

    std::unique_ptr<QQmlApplicationEngine> engine;
    // A member, not a local, so that cleanupTestCase can still end the process when a failed check
    // leaves the test function early.
    QProcess simulator;
    QString transcriptPath;
    // Filled by recordState on state changes, so a BUSY that is over before the next poll still
    // leaves its trace.
    QStringList states;
    QStringList volumes; // "Volume took" as shown, in order

    QQuickWindow *window() const { return qobject_cast<QQuickWindow *>(engine->rootObjects().value(0)); }
    // Searches the tree afresh on each call and gives null when no item has the name. It needs a
    // loaded window.
    QQuickItem *item(const QString &name) const
    {
        return programrig::Program::find(window()->contentItem(), name);
    }
    QQuickItem *mainWindow() const { return item("mainWindow"); }
    QString mainState() const { return QQmlProperty::read(mainWindow(), "state").toString(); }

    // Waits up to 30 s for the item to become enabled, but not for it to exist or show: a missing
    // or hidden one fails at once. Callers therefore wait first for items that appear late.
    bool click(const QString &name)
    {
        QQuickItem *target = item(name);
        if (!target || !target->isVisible() || !QTest::qWaitFor([&] { return target->isEnabled(); }, 30000)) {
            qWarning("cannot click %s", qPrintable(name));
            return false;
        }
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(window(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
        return true;
    }

    // Clicks into a field, selects what it holds and types over it.
    bool type(const QString &field, const QString &text)
    {
        // Keys go to the window, which passes them to the item with focus, so typing must not
        // begin before the field has it.
        if (!click(field) || !QTest::qWaitFor([&] { return item(field)->hasActiveFocus(); }, 10000))
            return false;
        QTest::keyClick(window(), Qt::Key_A, Qt::ControlModifier);
        for (const QChar c : text)
            QTest::keyClick(window(), c.toLatin1());
        // Reading the text back catches a character the field refused. An empty text types nothing
        // over the selection, so it succeeds only if the field was already empty.
        return item(field)->property("text").toString() == text;
    }

    QStringList received() const { return programrig::receivedLines(transcriptPath); }

    // The device received this line after the first `after` lines.
    bool receivedSince(const QString &line, int after)
    {
        // With 7 lines noted before the press, the search starts at index 7, so an equal line from
        // an earlier step cannot match. The whole line must be equal, but other lines may come
        // before or after it.
        if (QTest::qWaitFor([&] { return received().mid(after).contains(line); }, 20000))
            return true;
        qWarning("%s not among %s", qPrintable(line), qPrintable(received().mid(after).join(", ")));
        return false;
    }

    // The page's lamp turned busy and then ready again.
    bool busyThenReady(int fromState)
    {
        // BUSY is looked up in the recorded states and AVAILABLE is read live. The mark must be
        // taken before the press, or a quick BUSY could fall in front of it and the wait would run
        // out.
        if (!QTest::qWaitFor([&] { return states.mid(fromState).contains("BUSY"); }, 20000)
            || !QTest::qWaitFor([&] { return mainState() == "AVAILABLE"; }, 60000)) {
            qWarning("states: %s", qPrintable(states.mid(fromState).join(", ")));
            return false;
        }
        return item("statusIndicator")->property("color").value<QColor>() == QColor("#00a22e");
    }

private slots:
    void initTestCase()
    {
        programrig::installWarningCollector();
        const QString folder = qEnvironmentVariable("DEVOLINK_VIRTUAL_PORTS");
        if (folder.isEmpty())
            qFatal("DEVOLINK_VIRTUAL_PORTS must name this test's own registry folder");
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        // Done after mkpath, which creates the folder with default permissions; the program
        // refuses a registry that others may write in.
        QFile::setPermissions(
            folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        transcriptPath = QDir::current().absoluteFilePath("homepage-transcript.txt");
        QFile::remove(transcriptPath);
    }

    // The program goes first, while its device is still there, and then the simulator is asked to
    // quit, or killed after 10 s. The warnings are checked last so that those raised during
    // teardown count too.
    void cleanupTestCase()
    {
        engine.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (simulator.state() != QProcess::NotRunning) {
            simulator.write("quit\n");
            if (!simulator.waitForFinished(10000))
                simulator.kill();
        }
        QVERIFY2(documentWarnings().isEmpty(), qPrintable(documentWarnings().join('\n')));
    }

    void pumpIsDrivenFromTheHomeTab()
    {
        simulator.start(QString(PYX_BIN_DIR) + "/pyxola-sim", { "--homed", "--transcript", transcriptPath });
        QVERIFY(simulator.waitForStarted(10000));
        // The simulator's first output line is its port name. Waiting for it here means the port
        // exists before the program loads.
        QTRY_VERIFY_WITH_TIMEOUT(simulator.canReadLine(), 30000);
        const QString port = QString::fromUtf8(simulator.readLine()).trimmed();
        engine = std::make_unique<QQmlApplicationEngine>();
        engine->addImportPath(PYX_BIN_DIR);
        startup::loadRoot(*engine);
        QVERIFY(window());
        QVERIFY(QTest::qWaitForWindowExposed(window(), 30000));
        // The device is present at start, so it is chosen by hand.
        QTRY_VERIFY_WITH_TIMEOUT(item("port_" + port), 30000);
        QVERIFY(click("port_" + port));
        QVERIFY(click("selectButton"));
        QTRY_VERIFY_WITH_TIMEOUT(mainWindow(), 30000);
        // The notify signal reports changes only, so the state at the time of connecting is added
        // by hand.
        states << mainState();
        QQmlProperty(mainWindow(), "state").connectNotifySignal(this, SLOT(recordState()));
        QTRY_COMPARE_WITH_TIMEOUT(mainState(), QString("AVAILABLE"), 60000);
        // The numbers below rest on this syringe: 500 μL over 3000 steps is 6 steps per μL.
        QTRY_COMPARE_WITH_TIMEOUT(
            item("syringeBox")->property("currentText").toString(), QString("500 μL"), 20000);

        // Pick-up of 100 μL of 500 at V150: 600 of 3000 steps. The device is paused, resumed
        // and stopped while it moves.
        int sent = received().size();
        int seen = states.size();
        QVERIFY(type("volumeField", "100"));
        QVERIFY(click("pickupButton"));
        // The number after u is proportional to V: 13422 for 100, 20133 for 150 and 67109 for 500.
        QVERIFY(receivedSince("/_u20133N0P600R", sent));
        QTRY_COMPARE_WITH_TIMEOUT(mainState(), QString("BUSY"), 20000);
        QCOMPARE(item("statusIndicator")->property("color").value<QColor>(), QColor("#2b47d9"));
        // One mark serves pause, resume and stop, since their three lines differ. At V150 the 600
        // steps take about 4 s, which leaves time to press while the plunger moves.
        sent = received().size();
        QVERIFY(click("pauseButton"));
        QVERIFY(receivedSince("/_H", sent));
        QCOMPARE(item("pauseButton")->property("text").toString(), QString("Resume"));
        QVERIFY(click("pauseButton"));
        QVERIFY(receivedSince("/_R", sent));
        QCOMPARE(item("pauseButton")->property("text").toString(), QString("Pause"));
        QVERIFY(click("stopButton"));
        QVERIFY(receivedSince("/_T", sent));
        QVERIFY(busyThenReady(seen));
        QVERIFY(!item("stopButton")->isEnabled());

        // A typed V speed, sent with Return.
        sent = received().size();
        QVERIFY(type("vField", "100"));
        QTest::keyClick(window(), Qt::Key_Return);
        QVERIFY(receivedSince("/_u13422R", sent));
        // 100 steps a second at 6 steps per μL is 16.67 μL a second, or 1000 a minute.
        QCOMPARE(item("flowField")->property("text").toString(), QString("1000"));

        // Absolute positioning at the new speed.
        sent = received().size();
        seen = states.size();
        QVERIFY(type("positionField", "1500"));
        QVERIFY(click("positionButton"));
        // The target is absolute, so it does not matter where the stopped pick-up left the
        // plunger: 1500 of 3000 steps is 250 of 500 μL.
        QVERIFY(receivedSince("/_u13422A1500R", sent));
        QVERIFY(busyThenReady(seen));
        QTRY_COMPARE_WITH_TIMEOUT(
            item("volumeTook")->property("text").toString(), QString("Volume took\n250 μL"), 20000);

        // Back to the top in 3 s at V500: the bar and its volumes follow the plunger on the way.
        sent = received().size();
        QVERIFY(type("vField", "500"));
        QTest::keyClick(window(), Qt::Key_Return);
        QVERIFY(receivedSince("/_u67109R", sent));
        seen = states.size();
        volumes.clear();
        QQmlProperty(item("volumeTook"), "text").connectNotifySignal(this, SLOT(recordVolume()));
        QVERIFY(type("positionField", "0"));
        QVERIFY(click("positionButton"));
        QVERIFY(receivedSince("/_u67109A0R", sent));
        QVERIFY(busyThenReady(seen));
        QTRY_COMPARE_WITH_TIMEOUT(
            item("volumeTook")->property("text").toString(), QString("Volume took\n0 μL"), 20000);
        // The set drops repeats and the two end values are taken out, leaving only volumes shown
        // on the way. A display that jumped from 250 straight to 0 would leave none, and at least
        // three are required.
        QSet<QString> between(volumes.cbegin(), volumes.cend());
        between.remove("Volume took\n250 μL");
        between.remove("Volume took\n0 μL");
        QVERIFY2(between.size() >= 3, qPrintable(volumes.join(", ")));

        // A custom command, sent with Return.
        sent = received().size();
        seen = states.size();
        QVERIFY(type("commandField", "/_M1500R"));
        QTest::keyClick(window(), Qt::Key_Return);
        QVERIFY(receivedSince("/_M1500R", sent));
        QVERIFY(busyThenReady(seen));

        // Both marks are taken again, or the BUSY of the custom command would already satisfy the
        // check for this one.
        sent = received().size();
        seen = states.size();
        QVERIFY(click("initButton"));
        QVERIFY(receivedSince("/_ZR", sent));
        QVERIFY(busyThenReady(seen));
    }

public slots:
    // These are public slots because the test library runs private slots as test functions; they
    // must remain slots to be connected by name.
    void recordState() { states << mainState(); }
    void recordVolume() { volumes << item("volumeTook")->property("text").toString(); }
};

int main(int argc, char *argv[])
{
    // A user whose regional settings write 1,5.
    qputenv("LC_ALL", "de_DE.UTF-8");
    // exec sets the default locale before it creates the application, so the variable has to be in
    // place before this call.
    return programrig::exec<tst_HomePage>(argc, argv);
}

#include "tst_homepage.moc"
