/*
 * Clicks through the valve panel and checks the result in the drawing, in the simulated device's
 * transcript and in the stored settings. One test starts the whole program and follows a click out
 * to the device as a command and back as a report that turns the drawing. It fills the shared
 * engine through startProgram, which must come before window(), item() and mainWindow(), since
 * these look everything up through that engine. The other test loads the panel alone, twice, with
 * the settings as the link between the two passes. Around each test, init and cleanup reset the
 * shared state, and cleanup fails the test on collected warnings.
 */
#include "programrig.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QQmlApplicationEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

using programrig::documentWarnings;
using programrig::Program;
using programrig::SimulatorProcess;

QQuickItem *find(QQuickItem *from, const QString &name)
{
    return Program::find(from, name);
}

// Null for a null window, a window without the loader, or a loader that holds nothing yet, so
// callers can poll it while the program is still starting.
QQuickItem *loadedForm(QQuickWindow *window)
{
    QObject *loader = window ? window->findChild<QObject *>("formLoader") : nullptr;
    return loader ? loader->property("item").value<QQuickItem *>() : nullptr;
}

// The program as main starts it, in this process; its root window once shown, else null.
QQuickWindow *startProgram(std::unique_ptr<QQmlApplicationEngine> &engine)
{
    engine = std::make_unique<QQmlApplicationEngine>();
    // Has to precede the load, because the imports of the root document are resolved while it
    // loads.
    engine->addImportPath(PYX_BIN_DIR);
    startup::loadRoot(*engine);
    auto *window = qobject_cast<QQuickWindow *>(engine->rootObjects().value(0));
    return window && QTest::qWaitForWindowExposed(window, 30000) ? window : nullptr;
}

// Positioners place their items while the next frame is prepared, so one is waited for.
void settle(QQuickWindow *window)
{
    // The spy is connected before the update is asked for, so the frame that answers it can't slip
    // by uncounted.
    QSignalSpy frames(window, &QQuickWindow::frameSwapped);
    window->update();
    QTRY_VERIFY_WITH_TIMEOUT(frames.count() > 0, 10000);
}

// The point is in the target's own coordinates. It is mapped to the scene only after settling,
// since a positioner may still move the target before then.
void click(QQuickWindow *window, QQuickItem *target, QPointF at)
{
    settle(window);
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, target->mapToScene(at).toPoint());
}

// Clicks the middle of the target. A null target is recorded as a failure and ends this function,
// not the test that called it.
void click(QQuickWindow *window, QQuickItem *target)
{
    QVERIFY2(target, "nothing to click");
    click(window, target, QPointF(target->width() / 2, target->height() / 2));
}

// The label item of a port of the drawn valve.
QQuickItem *portLabel(QQuickItem *view, int port, QString *index = nullptr)
{
    // Tries the texts numbered 0 to 11 and compares the whole text, so port 1 doesn't match a
    // label reading 11. The number found belongs to the drawing's item and need not equal the
    // port; callers use it to reach the other parts of that port. Without a match the result is
    // null and index keeps its value.
    for (int i = 0; i < 12; ++i) {
        QQuickItem *text = find(view, "portText" + QString::number(i));
        if (text && text->property("text").toString() == QString::number(port)) {
            if (index)
                *index = QString::number(i);
            return find(view, "portLabel" + QString::number(i));
        }
    }
    return nullptr;
}

} // namespace

// The valve panel in the whole program with a simulated pump, and its rotation mode across a
// restart; driven with mouse events on a private X server.
class tst_Valve : public QObject {
    Q_OBJECT

    std::unique_ptr<QQmlApplicationEngine> engine;

    QQuickWindow *window() const { return qobject_cast<QQuickWindow *>(engine->rootObjects().value(0)); }
    QQuickItem *item(const QString &name) const { return find(window()->contentItem(), name); }

    // The loader may hold another form, or none, so the object name is checked too. Null means the
    // main window isn't there yet, which lets a test wait on this call.
    QQuickItem *mainWindow() const
    {
        QQuickItem *form = loadedForm(window());
        return form && form->objectName() == "mainWindow" ? form : nullptr;
    }

    static QString transcriptPath() { return QDir::current().absoluteFilePath("valve-transcript.txt"); }

    // Reads the file afresh on each call and gives empty bytes when it can't be opened, so a
    // waiting check can start before the file exists.
    static QByteArray transcript()
    {
        QFile file(transcriptPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private slots:
    void initTestCase() { programrig::installWarningCollector(); }

    void init()
    {
        documentWarnings().clear();
        Program::clearRegistry();
    }

    void cleanup()
    {
        // The engine goes first and its deferred deletions are carried out at once, so warnings
        // printed during the teardown are still counted against this test. The check stands last
        // because a failing QVERIFY2 returns immediately and would skip any step after it.
        engine.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        Program::clearRegistry();
        QVERIFY2(documentWarnings().isEmpty(), qPrintable(documentWarnings().join('\n')));
    }

    void clickAndGoTurnsTheDeviceAndTheDrawingToTheClickedPort()
    {
        // A transcript left by an earlier run could already contain the expected command.
        QFile::remove(transcriptPath());
        QVERIFY(startProgram(engine));
        QObject *controller = window()->findChild<QObject *>("serialController");
        QVERIFY(controller);
        // Listens before the simulator exists, so no report is missed. The signal is named by its
        // text because the controller is known here just as a QObject.
        QSignalSpy reports(controller, SIGNAL(dataReceived(uint, int, uchar, uint, QChar, short, uchar)));

        // Switched on after the start, so automatic detection connects to it.
        // Its valve turns slowly enough (600 ms a port) for the 500 ms status poll to see it busy.
        SimulatorProcess simulator({ "--homed", "--time-factor", "4", "--transcript", transcriptPath() });
        QVERIFY(!simulator.portName().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(mainWindow(), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(
            QQmlProperty::read(mainWindow(), "state").toString(), QString("AVAILABLE"), 60000);
        // The console covers the lower right until the window has its full size.
        QTRY_COMPARE_WITH_TIMEOUT(window()->visibility(), QWindow::Maximized, 30000);
        // The window state can change before the new size has arrived, so the height is waited for
        // separately.
        QTRY_VERIFY_WITH_TIMEOUT(mainWindow()->height() > 800, 30000);

        QQuickItem *homePage = item("homePage");
        QQuickItem *panel = item("valvePanel");
        QQuickItem *view = find(panel, "valveSelector");
        QVERIFY(homePage && panel && view);
        QVERIFY(panel->isVisible());
        // Device reports reach the drawing through the main window and the home page.
        QTRY_COMPARE_WITH_TIMEOUT(view->property("position").toInt(), 1, 30000);
        QVERIFY(find(view, "rotorChannel")->isVisible());

        // "Click & Go" is a choice of the Settings tab.
        click(window(), item("settingsTab"));
        QQuickItem *clickAndGo = item("clickAndGoBox");
        QVERIFY(clickAndGo);
        QTRY_VERIFY_WITH_TIMEOUT(clickAndGo->isVisible(), 10000);
        // A click toggles the box, so it is clicked only when unchecked; otherwise the click would
        // switch the choice off.
        if (!clickAndGo->property("checked").toBool())
            click(window(), clickAndGo);
        QTRY_VERIFY(clickAndGo->property("checked").toBool());
        click(window(), item("homeTab"));
        QTRY_VERIFY_WITH_TIMEOUT(panel->isVisible(), 10000);
        // With this choice on, the button for a separate move disappears, and the click on the
        // drawing alone has to start the turn.
        QTRY_VERIFY(!find(panel, "moveButton")->isVisible());
        click(window(), find(panel, "counterClockwiseButton"));
        QTRY_VERIFY(find(panel, "counterClockwiseButton")->property("checked").toBool());

        QString index;
        QQuickItem *label = portLabel(view, 4, &index);
        QVERIFY(label);
        // Just inside the label, towards the disc.
        const QPointF centre = view->mapToItem(label, QPointF(view->width() / 2, view->height() / 2));
        const QPointF middle(label->width() / 2, label->height() / 2);
        // Moves from the label's middle 15% of the way to the centre of the drawing. If that
        // centre lies 100 pixels to the left, the click lands 15 pixels left of the middle.
        click(window(), label, middle + (centre - middle) * 0.15);
        // Compared without waiting: the click itself must set the aim, before the device has
        // answered.
        QCOMPARE(view->property("position_aim").toInt(), 4);

        QTRY_VERIFY2_WITH_TIMEOUT(
            transcript().contains("<- /_O4R"), transcript().right(2000).constData(), 10000);
        QVERIFY2(!transcript().contains("<- /_B4R") && !transcript().contains("<- /_I4R"),
            transcript().constData());

        // The device reports the port once it has turned.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                // Reports of other ports may come first or in between, so the whole list is
                // searched for one whose first argument is 4.
                for (const QList<QVariant> &report : reports) {
                    if (report.at(0).toInt() == 4)
                        return true;
                }
                return false;
            }(),
            30000);
        // The angle is final only once the rotor rests, so this wait has to come before the
        // comparison below, which doesn't retry. An angle of -180 or 540 would look the same on
        // the disc but fail.
        QTRY_VERIFY_WITH_TIMEOUT(!view->property("rotorMoving").toBool(), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(view->property("position").toInt(), 4, 10000);
        QCOMPARE(view->property("rotorAngle").toDouble(), 180.0);
        QQuickItem *channel = find(view, "portChannel" + index);
        QTRY_COMPARE_WITH_TIMEOUT(channel->property("color").value<QColor>(), QColor("#2b47d9"), 5000);
    }

    void rotationModeSurvivesARestart()
    {
        // Without stored values the panel must come up in mode 1, which the first pass checks.
        QSettings().remove("valveDirection");
        QSettings().remove("valveDirectionInverted");
        for (const bool restarted : { false, true }) {
            // Each pass builds its own engine and view and destroys both at its end, so a choice
            // can reach the second pass only through the settings. The engine is declared before
            // the view in order to outlive it.
            QQmlEngine viewEngine;
            QQuickView window(&viewEngine, nullptr);
            window.setResizeMode(QQuickView::SizeRootObjectToView);
            window.resize(600, 700);
            window.setSource(QUrl("qrc:/MainPages/ValvePanel"));
            QVERIFY2(window.rootObject(), qPrintable(window.errors().value(0).toString()));
            // The panel runs without the main window here, so the test supplies the state itself.
            window.rootObject()->setProperty("pageState", "AVAILABLE");
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window, 30000));
            QQuickItem *clockwise = find(window.rootObject(), "clockwiseButton");
            QVERIFY(clockwise);
            if (!restarted) {
                QCOMPARE(window.rootObject()->property("valveMode").toInt(), 1);
                click(&window, clockwise);
                QTRY_VERIFY(clockwise->property("checked").toBool());
            } else {
                // Nothing has been clicked in this pass, so the checked button and both modes can
                // come only from what the first pass stored.
                QVERIFY(clockwise->property("checked").toBool());
                QCOMPARE(window.rootObject()->property("valveMode").toInt(), 2);
                QCOMPARE(window.rootObject()->property("invertedValveMode").toInt(), 3);
            }
        }
        // Written to the program's settings, in the default group.
        QSettings settings;
        QCOMPARE(settings.value("valveDirection").toInt(), 2);
        QCOMPARE(settings.value("valveDirectionInverted").toInt(), 3);
    }
};

int main(int argc, char *argv[])
{
    return programrig::exec<tst_Valve>(argc, argv);
}

#include "tst_valve.moc"
