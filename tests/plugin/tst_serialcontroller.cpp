/*
 * Drives a SerialController against simulated devices and checks what it emits, logs and returns.
 * Typically plugSimulator offers a device, the controller connects to it by detection or through
 * selectPort, and a Recorder attached beforehand keeps the signals for comparison. Polling and
 * queued calls advance only while a wait runs the event loop, so checks made straight after a call
 * cover what it did synchronously. The log and the folder of virtual ports are shared by the tests
 * of the process, which is why some take a count first or remove what they added.
 */
#include "../support/permissions.h"
#include "../support/simfixture.h"
#include "connection/pyxcontroller.h"
#include "logging/logger.h"
#include "plugin/serialcontroller.h"
#include "protocol/communicationmanager.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaMethod>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <thread>

#include <sys/stat.h>

using pyxsim::Model;
// Lets Options travel in a QVariant, which the data tables need for a column of this type.
Q_DECLARE_METATYPE(pyxsim::Options)

namespace {
// Upper limit in milliseconds for one wait. The waits return as soon as their condition holds, so
// only a failing run takes this long.
constexpr int patience = 15000;
} // namespace

// The controller as the interface sees it, against the simulator.
class tst_SerialController : public QObject {
    Q_OBJECT

    // Records the order in which the controller's signals arrive, with their arguments.
    struct Recorder {
        // One entry per signal, at the same index as its entry in arguments. Tests find the
        // arguments of a signal through the index of its name.
        QStringList names;
        QList<QVariantList> arguments;
        QList<QMetaObject::Connection> links;
        // The parameter pack lets one function serve signals with any number of arguments; a
        // signal without arguments is stored as an empty list.
        template<typename... Args> void add(void (SerialController::*signal)(Args...), const char *name)
        {
            // The connection has no receiver object, so Qt cannot end it when the recorder goes
            // away. The handles in links are kept for that.
            links.append(QObject::connect(controller, signal, [this, name](Args... values) {
                names.append(name);
                arguments.append(QVariantList { QVariant::fromValue(values)... });
            }));
        }
        SerialController *controller;
        explicit Recorder(SerialController &watched) : controller(&watched)
        {
            // log_received and send are left out on purpose of the exact comparisons: a log line
            // must not count as an extra step in names.
            add(&SerialController::busy, "busy");
            add(&SerialController::available, "available");
            add(&SerialController::availableError, "availableError");
            add(&SerialController::notHomedError, "notHomedError");
            add(&SerialController::busyError, "busyError");
            add(&SerialController::connected, "connected");
            add(&SerialController::connectedBF, "connectedBF");
            add(&SerialController::connectedOF, "connectedOF");
            add(&SerialController::connectedOEM, "connectedOEM");
            add(&SerialController::failToOpen, "failToOpen");
            add(&SerialController::disconnected, "disconnected");
            add(&SerialController::addMacroCommands, "addMacroCommands");
        }
        // In the tests the recorder is declared after its controller and so destroyed before it.
        // Without disconnecting, a late signal would run a lambda whose captured this is gone.
        ~Recorder()
        {
            for (const auto &link : links)
                QObject::disconnect(link);
        }
        // Counts from the creation of the recorder, so a signal that has already arrived satisfies
        // the wait at once. To wait for a repeat, pass the higher count.
        bool waitFor(const QString &name, int count = 1)
        {
            return QTest::qWaitFor([&] { return names.count(name) >= count; }, patience);
        }
    };

    static bool logged(const QByteArray &text) { return Logger::instance()->contents().contains(text); }

    // Offers a port with no simulator behind it, by writing its description as name.port into the
    // folder of virtual ports. The caller removes the file again. Returns false when it cannot be
    // opened or written.
    static bool announce(const QString &name, const QString &location)
    {
        const QJsonObject entry { { "portName", name }, { "systemLocation", location },
            { "serialNumber", "X1" }, { "description", "no terminal" }, { "manufacturer", "Orvik" },
            { "vendorIdentifier", 0x0403 }, { "productIdentifier", 0x6015 },
            { "ownerPid", QCoreApplication::applicationPid() } };
        // The environment variable must already name an existing folder, since opening the file
        // does not create one. The file is flushed and closed when it goes out of scope on return.
        QFile file(qEnvironmentVariable("DEVOLINK_VIRTUAL_PORTS") + "/" + name + ".port");
        return file.open(QIODevice::WriteOnly) && file.write(QJsonDocument(entry).toJson()) > 0;
    }

private slots:
    void detectedDeviceReachesTheInterface_data()
    {
        QTest::addColumn<pyxsim::Options>("options");
        // The complete sequence of signals expected after plugging in, not just a selection.
        QTest::addColumn<QStringList>("events");
        QTest::newRow("homed: ready at once")
            << deviceOptions(Model::Pyxola, 3, true) << QStringList { "connected", "available" };
        QTest::newRow("not homed: busy, then ready")
            << deviceOptions(Model::Tarqe, 4, false) << QStringList { "connected", "busy", "available" };
        QTest::newRow("oem") << deviceOptions(Model::Tarqe, 1, true) << QStringList { "connectedOEM" };
        QTest::newRow("outdated") << deviceOptions(Model::Tarqe, 3, true, "0.2.0.gabcd")
                                  << QStringList { "connectedOF" };
        // A configuration text is the only difference from a homed device of the same model, yet
        // the outcome changes to connectedBF.
        pyxsim::Options broken = deviceOptions(Model::Tarqe, 3, true);
        broken.configuration = "MIXER";
        QTest::newRow("broken") << broken << QStringList { "connectedBF" };
    }

    void detectedDeviceReachesTheInterface()
    {
        QFETCH(pyxsim::Options, options);
        QFETCH(QStringList, events);
        SerialController controller;
        Recorder recorder(controller);
        // Plugged in after the recorder is attached, and selectPort is not called: the connection
        // has to come from detection.
        auto simulator = plugSimulator(options);
        QVERIFY(simulator);
        // Waiting for the last expected signal and then comparing the whole list catches missing,
        // extra and swapped signals alike.
        QVERIFY(recorder.waitFor(events.last()));
        QCOMPARE(recorder.names, events);
        QCOMPARE(recorder.arguments.at(0).value(0), QVariant(simulator->portName()));
        // connectedBF carries no model name. In the other three connection signals the model is
        // the last argument, whatever stands between it and the port name.
        if (events.first() != "connectedBF")
            QCOMPARE(recorder.arguments.at(0).last(),
                QVariant(options.model == Model::Pyxola ? "Pyxola" : "TARQE"));
        if (events.last() == "available") {
            // Steady ready polls report nothing more; the initialisation is not a sequence step.
            QTRY_VERIFY_WITH_TIMEOUT(countLines(*simulator, "/_Q") >= 3, patience);
            QCOMPARE(recorder.names, events);
        }

        simulator->unplug();
        QVERIFY(recorder.waitFor("disconnected"));
        // Skipping the expected events leaves what came after unplugging. For a device that was
        // ready this is index 2 onwards, and nothing but disconnected may stand there.
        QCOMPARE(recorder.names.mid(events.size()), QStringList { "disconnected" });
        QCOMPARE(recorder.arguments.last(), QVariantList());
    }

    void initialisationSwitchesTheReadyLink_data()
    {
        // The arguments of successive controllerInitialized calls, followed by the number of
        // available signals that one connected signal must then cause. The last call decides:
        // false then true gives 0, true then false gives 1. Two calls with false still give 1, so
        // the link must not be made twice.
        QTest::addColumn<QList<bool>>("calls");
        QTest::addColumn<int>("available");
        QTest::newRow("never") << QList<bool>() << 0;
        QTest::newRow("homed") << QList<bool> { false } << 1;
        QTest::newRow("homed twice") << QList<bool> { false, false } << 1;
        QTest::newRow("then not homed") << QList<bool> { false, true } << 0;
        QTest::newRow("not homed, then homed") << QList<bool> { true, false } << 1;
        QTest::newRow("not homed") << QList<bool> { true } << 0;
    }

    void initialisationSwitchesTheReadyLink()
    {
        QFETCH(QList<bool>, calls);
        QFETCH(int, available);
        SerialController controller;
        for (const bool needToBeHomed : calls)
            controller.controllerInitialized(needToBeHomed);
        QSignalSpy spy(&controller, &SerialController::available);
        // Emitted by hand, without a device, so that only the link from connected to available is
        // under test.
        emit controller.connected("tty.x", "Pyxola");
        QCOMPARE(spy.size(), available);
    }

    void readyErrorDependsOnHoming_data()
    {
        // Queries the simulator refuses. Refusing the valve position is enough to turn the same
        // poll error from availableError into notHomedError.
        QTest::addColumn<QStringList>("rejected");
        QTest::addColumn<QString>("signal");
        QTest::newRow("homed") << QStringList() << "availableError";
        // Without a valve position the device counts as not homed.
        QTest::newRow("not homed") << QStringList { "?6" } << "notHomedError";
    }

    void readyErrorDependsOnHoming()
    {
        QFETCH(QStringList, rejected);
        QFETCH(QString, signal);
        pyxsim::Options options = named("tty.sim-error");
        options.rejectedQueries = rejected;
        auto simulator = plugSimulator(options);
        QVERIFY(simulator);
        SerialController controller;
        Recorder recorder(controller);
        controller.selectPort("tty.sim-error");
        QVERIFY(recorder.waitFor("available"));
        // Connecting may already have asked this query, so the count before the error serves as
        // the baseline.
        const int homedQueries = countLines(*simulator, "/_?9010");
        simulator->setPollError(3);
        // Two reports are awaited because the last check expects at least two more homed queries
        // than the baseline.
        QVERIFY(recorder.waitFor(signal, 2));
        // The sum equals the count of the expected signal only if the other one was not emitted: 2
        // + 0 = 2 passes, 2 + 1 = 3 does not.
        QCOMPARE(recorder.names.count("availableError") + recorder.names.count("notHomedError"),
            recorder.names.count(signal));
        QCOMPARE(recorder.arguments.at(recorder.names.indexOf(signal)), QVariantList { "Invalid operand" });
        // One homed query per reported error.
        QVERIFY(countLines(*simulator, "/_?9010") >= homedQueries + 2);
    }

    void busyErrorReachesTheInterface()
    {
        auto simulator = plugSimulator(named("tty.sim-busy"));
        QVERIFY(simulator);
        SerialController controller;
        Recorder recorder(controller);
        controller.selectPort("tty.sim-busy");
        QVERIFY(recorder.waitFor("available"));
        simulator->makeBusy(60000);
        QVERIFY(recorder.waitFor("busy"));
        // Set only after busy has been seen, so that the error meets the controller in its busy
        // state and not while it is ready.
        simulator->setPollError(9);
        QVERIFY(recorder.waitFor("busyError"));
        QCOMPARE(
            recorder.arguments.at(recorder.names.indexOf("busyError")), QVariantList { "Plunger overload" });
        // Busy-range errors need no homed check.
        QCOMPARE(recorder.names.count("notHomedError") + recorder.names.count("availableError"), 0);
    }

    void selectPortReportsTheStatus_data()
    {
        QTest::addColumn<pyxsim::Options>("options");
        QTest::addColumn<QString>("signal");
        // Each signal has its own argument list: port and model for connected and connectedOEM,
        // the port alone for connectedBF. connectedOF puts the version found and a second version
        // text between the port and the model.
        QTest::addColumn<QVariantList>("arguments");
        QTest::newRow("lab") << named("tty.sim-chosen") << "connected"
                             << QVariantList { "tty.sim-chosen", "Pyxola" };
        QTest::newRow("oem") << named("tty.sim-chosen", deviceOptions(Model::Tarxu, 1, true))
                             << "connectedOEM" << QVariantList { "tty.sim-chosen", "TARXU" };
        QTest::newRow("outdated") << named(
            "tty.sim-chosen", deviceOptions(Model::Pyxola, 3, true, "L1.0.9.gabcd"))
                                  << "connectedOF"
                                  << QVariantList { "tty.sim-chosen", "L1.0.9.gabcd", "L1.0.74.gxxxx",
                                         "Pyxola" };
        // A device that answers nothing cannot tell its model, which leaves the port name as the
        // sole argument.
        pyxsim::Options silent = named("tty.sim-chosen");
        silent.faults.silent = true;
        QTest::newRow("silent") << silent << "connectedBF" << QVariantList { "tty.sim-chosen" };
    }

    void selectPortReportsTheStatus()
    {
        QFETCH(pyxsim::Options, options);
        QFETCH(QString, signal);
        QFETCH(QVariantList, arguments);
        auto simulator = plugSimulator(options);
        QVERIFY(simulator);
        SerialController controller;
        Recorder recorder(controller);
        controller.selectPort("tty.sim-chosen");
        // No wait comes before this check, so selectPort must have emitted the status by the time
        // it returns. value(0) gives an empty string for an empty list, which fails the comparison
        // instead of stopping the program.
        QCOMPARE(recorder.names.value(0), signal);
        QCOMPARE(recorder.arguments.value(0), arguments);

        // Choosing the connected port again disconnects it first.
        const int before = recorder.names.size();
        controller.selectPort("tty.sim-chosen");
        // The limit of 2 ignores signals that may follow the status. The new status therefore sits
        // at before + 1, right behind disconnected.
        QCOMPARE(recorder.names.mid(before, 2), QStringList({ "disconnected", signal }));
        QCOMPARE(recorder.arguments.at(before + 1), arguments);
        QVERIFY(logged(" ---- Device disconnected !\n"));
        QVERIFY(logged(" ---- Disconnected by connecting another port!\n"));
    }

    void selectPortEdgeCases()
    {
        SerialController controller;
        Recorder recorder(controller);
        // An unknown name and an empty one must leave no trace at all, neither a signal nor a log
        // line.
        const int lines = Logger::instance()->lineCount();
        controller.selectPort("tty.no-such-port");
        controller.selectPort("");
        QVERIFY(recorder.names.isEmpty());
        QCOMPARE(Logger::instance()->lineCount(), lines);

        QTemporaryDir folder;
        // An ordinary file exists and can be opened, but it is no terminal, so it cannot serve as
        // a serial port.
        QFile location(folder.path() + "/not-a-tty");
        QVERIFY(location.open(QIODevice::WriteOnly));
        QVERIFY(announce("tty.sim-dead", location.fileName()));
        QSignalSpy shown(&controller, &SerialController::log_received);
        controller.selectPort("tty.sim-dead");
        QCOMPARE(recorder.names, QStringList { "failToOpen" });
        // Neither in use nor refused: the window's own text is all there is to say.
        QCOMPARE(shown.count(), 0);
        QCOMPARE(recorder.arguments.at(0), QVariantList { "tty.sim-dead" });
        // Not connected: a second attempt disconnects nothing.
        controller.selectPort("tty.sim-dead");
        QCOMPARE(recorder.names, QStringList({ "failToOpen", "failToOpen" }));
        // Without this the dead port would still be offered to the controllers of later tests.
        QFile::remove(qEnvironmentVariable("DEVOLINK_VIRTUAL_PORTS") + "/tty.sim-dead.port");
    }

    void failedOpeningSaysWhy_data()
    {
        QTest::addColumn<QString>("cause");
        // @pty and @group are placeholders, because the terminal and its group are known only once
        // the simulator runs.
        QTest::addColumn<QString>("reason");
        QTest::newRow("held by another program") << "held"
                                                 << "Port tty.sim-held is in use by another program";
        QTest::newRow("not ours to open")
            << "mode 000"
            << "Your account may not open @pty, which belongs to the group @group: join that group "
               "(sudo usermod -aG @group $USER), then log out and log in again.";
    }

    // The window's own failure text stays; the reason follows it on the console.
    void failedOpeningSaysWhy()
    {
        QFETCH(QString, cause);
        QFETCH(QString, reason);
        auto simulator = plugSimulator(named("tty.sim-held"));
        QVERIFY(simulator);
        const QString pty = simulator->systemLocation();
        reason.replace("@pty", pty).replace("@group", QFileInfo(pty).group());
        // Declared outside the branch so that, once opened, it holds the port until the test ends.
        // QSerialPort opens exclusively, which makes the later opening by the controller fail.
        QSerialPort holder(pty);
        std::unique_ptr<PermissionsApply> permissions;
        if (cause == "held") {
            QVERIFY(holder.open(QIODevice::ReadWrite));
        } else {
            // Mode 000 does not stop a process with root rights, so the case goes on only if the
            // permissions object reports itself active.
            QCOMPARE(::chmod(QFile::encodeName(pty).constData(), 0), 0);
            permissions = std::make_unique<PermissionsApply>();
            QVERIFY(permissions->isActive());
        }
        SerialController controller;
        Recorder recorder(controller);
        QSignalSpy shown(&controller, &SerialController::log_received);
        // What the root document does with the signal.
        connect(&controller, &SerialController::failToOpen, &controller,
            [&](const QString &port) { controller.logMessage("Failed to open port " + port + "."); });
        controller.selectPort("tty.sim-held");
        // The object is needed only for the attempt; it is released before the checks, which no
        // longer depend on it.
        permissions.reset();
        QCOMPARE(recorder.names, QStringList { "failToOpen" });
        QStringList lines;
        // The first 18 characters of a shown line are the prefix that ends in the dashes. Cutting
        // them leaves the bare text to compare.
        for (const QList<QVariant> &arguments : qAsConst(shown))
            lines << arguments.at(0).toString().mid(18);
        // The order matters: the handler of failToOpen logs its text first, so the reason has to
        // be logged after that signal was emitted.
        QCOMPARE(lines, QStringList({ "Failed to open port tty.sim-held.", reason }));
        // A refused opening must not have sent the device anything.
        QVERIFY(receivedLines(*simulator).isEmpty());
    }

    void attemptUnblocksSignals()
    {
        SerialController controller;
        Recorder recorder(controller);
        QSignalSpy shown(&controller, &SerialController::log_received);
        // With detection off, neither log lines nor port signals leave the controller until a port
        // is chosen by hand.
        controller.toggleDetection(false);
        controller.logMessage("while detection is off");
        QCOMPARE(shown.size(), 0);

        auto simulator = plugSimulator(named("tty.sim-manual"));
        QVERIFY(simulator);
        // The port becomes known although no signal tells of it, so the test has to watch the list
        // itself.
        QTRY_VERIFY_WITH_TIMEOUT(controller.connectionController()->knownPorts().size() == 1, patience);
        QVERIFY(recorder.names.isEmpty());
        controller.selectPort("tty.sim-manual");
        QCOMPARE(recorder.names.value(0), QString("connected"));
        QVERIFY(recorder.waitFor("available"));
        controller.logMessage("after the attempt");
        QVERIFY(shown.size() > 0);
    }

    void portLists()
    {
        pyxsim::Options a = named("tty.sim-a");
        a.serialNumber = "DN05XYZA";
        pyxsim::Options b = named("tty.sim-b");
        b.serialNumber = "DN06a";
        pyxsim::Options other = named("tty.sim-c");
        other.productId = 0x6001;
        // Plugged in as b, a, c, so the expected order a, b cannot simply be the order of arrival.
        auto first = plugSimulator(b);
        auto second = plugSimulator(a);
        auto third = plugSimulator(other);
        QVERIFY(first && second && third);
        SerialController controller;
        const QStringList names = controller.availablePorts();
        // The two lists belong together by index, which is why their sizes and their tails are
        // compared in parallel.
        const QStringList serials = controller.portsSerialNumber();
        QCOMPARE(names.size(), serials.size());
        // Other ports may stand in front, so the comparison starts at tty.sim-a. From there the
        // port with product 0x6001 must not appear.
        const int at = names.indexOf("tty.sim-a");
        QVERIFY(at >= 0);
        QCOMPARE(names.mid(at), QStringList({ "tty.sim-a", "tty.sim-b" }));
        // A capital A at the end is dropped, DN05XYZA becoming DN05XYZ, while the small a of DN06a
        // stays.
        QCOMPARE(serials.mid(at), QStringList({ "DN05XYZ", "DN06a" }));
    }

    void commandsOfAConnectionAreRecorded()
    {
        auto simulator = plugSimulator(named("tty.sim-rec"));
        QVERIFY(simulator);
        SerialController controller;
        Recorder recorder(controller);
        controller.selectPort("tty.sim-rec");
        QVERIFY(recorder.waitFor("available"));
        CommunicationManager *manager = controller.connectionController()->communicationManager();
        manager->send("/_I2R", Short, "Valve to port 2");
        // The last argument, false, keeps this query out of the recording, so the count stays at
        // 1.
        manager->send("/_?6", Short, "Valve position", false);
        QCOMPARE(recorder.names.count("addMacroCommands"), 1);
        QCOMPARE(recorder.arguments.at(recorder.names.indexOf("addMacroCommands")),
            QVariantList({ "/_I2R", "Valve to port 2" }));

        // A new connection records through its own exchange, once.
        controller.selectPort("tty.sim-rec");
        // The manager is fetched anew because the one from before belongs to the closed
        // connection. A doubled recording link would bring the count to 3 instead of 2.
        controller.connectionController()->communicationManager()->send("/_O3R", Short, "Valve to port 3");
        QCOMPARE(recorder.names.count("addMacroCommands"), 2);

        // The recorder through the interface's calls, short forms included.
        QString macro;
        QVERIFY(QMetaObject::invokeMethod(&controller, "createMacro", Q_RETURN_ARG(QString, macro)));
        // Each command loses its leading /_ and its closing R, and the joined text gets one pair
        // again: I2 and O3 become /_I2O3R.
        QCOMPARE(macro, QString("/_I2O3R"));
        int code = -1;
        QVERIFY(QMetaObject::invokeMethod(&controller, "loopCommands", Q_RETURN_ARG(int, code), Q_ARG(int, 0),
            Q_ARG(int, 1), Q_ARG(int, 4)));
        QVERIFY(code >= 0);
        // This second loop is refused with -1 and leaves no mark: the macros below contain G4 but
        // no G2.
        QCOMPARE(controller.loopCommands(1, 1, 2), -1);
        QVERIFY(QMetaObject::invokeMethod(
            &controller, "createMacro", Q_RETURN_ARG(QString, macro), Q_ARG(int, 1)));
        // Starting at index 1 leaves out I2, yet the loop is still opened before the first command
        // that remains in it.
        QCOMPARE(macro, QString("/_gO3G4R"));
        // Removing the first command shrinks the loop to O3, so the full macro now equals the
        // partial one above.
        QVERIFY(QMetaObject::invokeMethod(&controller, "removeCommand", Q_ARG(int, 0)));
        QCOMPARE(controller.createMacro(), QString("/_gO3G4R"));
    }

    // From where the device's last data put the plunger, as a document reads it.
    void estimateOfASequence()
    {
        pyxsim::Options options = named("tty.sim-estimate");
        options.plungerPosition = 1500;
        auto simulator = plugSimulator(options);
        QVERIFY(simulator);
        SerialController controller;
        Recorder recorder(controller);
        controller.selectPort("tty.sim-estimate");
        QVERIFY(recorder.waitFor("available"));
        // The figures below hold only if the controller knows the plunger position of 1500, so it
        // reads the device data before estimating.
        controller.refreshData();
        auto estimate = [&](const QString &sequence) {
            QVariantMap map;
            const bool called = QMetaObject::invokeMethod(&controller, "estimateSequence",
                Q_RETURN_ARG(QVariantMap, map), Q_ARG(QString, sequence), Q_ARG(int, 500));
            // A failed call yields a map without the usual keys, so the comparisons see default
            // values such as a duration of 0.
            return called ? map : QVariantMap { { "failed", true } };
        };

        // Half a stroke at U 1000 takes 30 s (R 1).
        QVariantMap fill = estimate("/_U1000A3000B2M200R");
        // The three terms are the plunger move from 1500 to 3000, the valve move and the M200
        // pause. U1000 adds no time.
        QCOMPARE(qRound(fill.value("durationMs").toDouble()), 29999 + 150 + 200);
        // The move covers 1500 steps, half the stroke, and so picks up half of the 500 passed as
        // the last argument.
        QCOMPARE(fill.value("pickedUpUl").toDouble(), 250.0);
        QCOMPARE(fill.value("dispensedUl").toDouble(), 0.0);
        QCOMPARE(fill.value("commands").toInt(), 4);
        QCOMPARE(fill.value("refusal").toString(), QString());
        // One end time per command, counted from the start of the sequence, so the last one equals
        // the whole duration of 30349.
        QCOMPARE(fill.value("stepEndsMs").toList().size(), 4);
        QCOMPARE(qRound(fill.value("stepEndsMs").toList().last().toDouble()), 30349);

        // 2000 steps up from 1500 leave the stroke; a loop without a count never ends.
        QCOMPARE(
            estimate("/_P2000R").value("refusal").toString(), QString("a plunger move beyond the stroke"));
        QVariantMap endless = estimate("/_gM500GR");
        QCOMPARE(endless.value("endless").toBool(), true);
        QCOMPARE(endless.value("loops").toInt(), 1);
        // For an endless loop the duration covers a single pass, here the one pause of M500.
        QCOMPARE(endless.value("durationMs").toDouble(), 500.0);
    }

    void workerSendsThroughTheQueuedSignal()
    {
        auto simulator = plugSimulator(named("tty.sim-worker"));
        QVERIFY(simulator);
        SerialController controller;
        controller.selectPort("tty.sim-worker");
        CommunicationManager *manager = controller.connectionController()->communicationManager();
        // The text form selects the overload with five arguments and is checked only at run time,
        // hence the QVERIFY. Across threads the arguments are copied into an event, which requires
        // Timeout to be a registered meta type.
        QVERIFY(connect(&controller, SIGNAL(send(QString, Timeout, QString, bool, bool)), manager,
            SLOT(send(QString, Timeout, QString, bool, bool))));
        QSignalSpy sent(manager, &CommunicationManager::dataSent);
        QSignalSpy read(manager, &CommunicationManager::readSignal);
        std::thread worker([&] { emit controller.send("/_?23", Short, "Firmware version", false, true); });
        // Joining first is fine, since emitting only queues the call. The manager acts on it when
        // the wait below runs the event loop of this thread.
        worker.join();
        QVERIFY(read.wait(patience));
        QCOMPARE(CommunicationManager::retrieveAnswer(read.at(0).at(0).toByteArray()),
            pyxsim::defaultFirmwareVersion(Model::Pyxola));
        // The false in the call suppresses dataSent, while the true after it asks for the answer
        // through readSignal.
        QCOMPARE(sent.size(), 0);

        // The short form records the command and delivers nothing back.
        QVERIFY(connect(&controller, SIGNAL(send(QString, Timeout, QString)), manager,
            SLOT(send(QString, Timeout, QString))));
        std::thread again([&] { emit controller.send("/_I1R", Short, "Valve to port 1"); });
        again.join();
        QVERIFY(sent.wait(patience));
        // Still the one answer from the first part: the valve command was announced by dataSent
        // and added no readSignal.
        QCOMPARE(read.size(), 1);
    }
};

// The tests need an event loop but no window, so a QCoreApplication is enough and no display has
// to be present.
QTEST_GUILESS_MAIN(tst_SerialController)
#include "tst_serialcontroller.moc"
