// Firmware updates one after the other, each cut short at a random moment in its own way, against
// a bootloader that answers at random small delays: the hand-offs between the update's worker and
// the interface thread, over and over, for the sanitizers to watch. Every round must end within
// its bounds and leave a device the next connection recognises for what its flash holds.
// PYX_STRESS_ROUNDS sets the number of rounds (a soak by hand), PYX_STRESS_SEED replays a run.
#include "updaterig.h"

#include "connection/pyxcontroller.h"

#include <QRandomGenerator>

using namespace updaterig;

namespace {

enum class Cut { None, ControllerDestroyed, PortChange, CablePulled, PortError, Interrupted, PortClosed };

const char *cutName(Cut cut)
{
    switch (cut) {
    case Cut::None:
        return "none";
    case Cut::ControllerDestroyed:
        return "controller destroyed";
    case Cut::PortChange:
        return "port change";
    case Cut::CablePulled:
        return "cable pulled";
    case Cut::PortError:
        return "port error";
    case Cut::Interrupted:
        return "worker interrupted";
    case Cut::PortClosed:
        return "port closed";
    }
    return "";
}

int environmentNumber(const char *name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok ? value : fallback;
}

// Lines of a 4096-byte update on the line: the hand-over, 7 of dialogue, the write with its 92
// data lines and 5 checksums, the copy, its compare, the restart routine and the restart.
constexpr int updateLines = 1 + 7 + 98 + 3 + 3 + 1;

const QString succeeded = QStringLiteral("Firmware updated successfully to ");
const QString failed = QStringLiteral("Error encountered while updating firmware : ");

} // namespace

class TestUpdateStress : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { useTestTimings(); }
    void updatesCutShortAtRandom();

private:
    // What connecting to the device must report, from what its flash holds.
    QString expectedConnection() const;
    // Connects a new controller; false when the report is not the expected one.
    bool connectAnew();

    Simulator sim { [] {
        Options o;
        o.homed = true;
        o.ispFaults.replyJitterMs = 12;
        return o;
    }() };
    std::unique_ptr<SerialController> controller;
    std::unique_ptr<Watch> seen;
    ImageFile file;
    // Lines the device has received since the current update started.
    int lines = 0;
};

QString TestUpdateStress::expectedConnection() const
{
    const QByteArray flash = sim.ispFlash();
    if (flash.mid(8192 + 16, 4) != "KEBU")
        return QStringLiteral("connectedBF");
    const QString version = QString::fromLatin1(flash.mid(8192 + 24, 64).split('\0').first());
    if (version == defaultFirmwareVersion(Model::Pyxola))
        return QStringLiteral("connected Pyxola");
    return QStringLiteral("connectedOF Pyxola ") + version;
}

bool TestUpdateStress::connectAnew()
{
    controller = std::make_unique<SerialController>();
    seen = std::make_unique<Watch>();
    seen->watch(*controller);
    controller->selectPort(sim.portName());
    // A device left in its bootloader answers nothing at the device's speed.
    const QString expected = sim.inBootloader() ? QStringLiteral("connectedBF") : expectedConnection();
    if (seen->reports == QStringList { expected })
        return true;
    qWarning(
        "connection reported %s, expected %s", qPrintable(seen->reports.join(", ")), qPrintable(expected));
    return false;
}

void TestUpdateStress::updatesCutShortAtRandom()
{
    const int rounds = environmentNumber("PYX_STRESS_ROUNDS", 9);
    const quint32 seed
        = quint32(environmentNumber("PYX_STRESS_SEED", int(QRandomGenerator::global()->generate())));
    qInfo("%d rounds, PYX_STRESS_SEED=%d", rounds, int(seed));
    QRandomGenerator random(seed);
    QObject::connect(
        &sim, &Simulator::lineReceived, this, [this] { ++lines; }, Qt::QueuedConnection);
    QVERIFY(sim.plug());

    for (int round = 0; round < rounds; ++round) {
        QVERIFY(sim.isPlugged() || sim.plug());
        QVERIFY2(connectAnew(), qPrintable(QString::number(round)));
        if (sim.inBootloader()) {
            // The user switches it off and on, and chooses the port again.
            sim.powerCycle();
            QVERIFY2(connectAnew(), qPrintable(QString::number(round)));
        }

        const Cut cut = Cut(random.bounded(7));
        const int at = random.bounded(updateLines);
        const QString version = QStringLiteral("L1.0.50.r%1").arg(round);
        qInfo("round %d: %s at line %d", round, cutName(cut), at);
        lines = 0;
        controller->updateFirmware(file.image(4096, "KEBU", version.toLatin1()));
        QVERIFY(eventwait::waitUntil(
            [&] { return lines >= at || !seen->outcomeLine().isEmpty(); }, updateLimitMs));

        const bool ended = !seen->outcomeLine().isEmpty();
        const int logged = Logger::instance()->contents().size();
        switch (cut) {
        case Cut::None:
            break;
        case Cut::ControllerDestroyed:
            controller.reset();
            break;
        case Cut::PortChange:
            controller->selectPort(sim.portName());
            break;
        case Cut::CablePulled:
            sim.unplug();
            break;
        case Cut::PortError:
            emit controller->connectionController()->serialPort()->errorOccurred(QSerialPort::ResourceError);
            break;
        case Cut::Interrupted:
            controller->updateFirmwareFailed();
            break;
        case Cut::PortClosed:
            controller->connectionController()->serialPort()->close();
            break;
        }

        if (!controller) {
            // Gone with the program: the worker stopped without a word.
            const QString after = Logger::instance()->contents().mid(logged);
            QVERIFY2(!after.contains("while updating firmware"), qPrintable(after));
            continue;
        }
        PYX_TRY_VERIFY(!seen->outcomeLine().isEmpty(), updateLimitMs);
        const QString outcome = seen->outcomeLine();
        qInfo("round %d: %s", round, qPrintable(outcome));
        QVERIFY2(outcome == succeeded + version || outcome.startsWith(failed), qPrintable(outcome));
        // Nothing but the cut can fail it, and only while it runs.
        if (cut == Cut::None || cut == Cut::PortChange || ended)
            QCOMPARE(outcome, succeeded + version);
        PYX_TRY_VERIFY(seen->reports.contains("finished"), 60000);
        PYX_TRY_VERIFY(seen->reports.contains("disconnected"), 60000);
        if (!sim.isPlugged()) {
            // The new monitor finds the device plugged in again.
            eventwait::pass(int(random.bounded(300)));
            seen->reports.clear();
            QVERIFY(sim.plug());
            PYX_TRY_VERIFY(!seen->reports.isEmpty(), 60000);
        }
        // The reconnection after the update, or the detection after the replug.
        eventwait::waitUntil([&] { return seen->reports.last().startsWith("connected"); }, 60000);
        QVERIFY2(seen->reports.last().startsWith("connected"), qPrintable(seen->reports.join(", ")));
        const QString expected = sim.inBootloader() ? QStringLiteral("connectedBF") : expectedConnection();
        QCOMPARE(seen->reports.last(), expected);
        if (outcome.startsWith(succeeded) && !sim.inBootloader())
            QCOMPARE(expected, QStringLiteral("connectedOF Pyxola ") + version);
        controller.reset();
    }
    // What the last round left is recognised too.
    QVERIFY(sim.isPlugged() || sim.plug());
    QVERIFY(connectAnew());
}

QTEST_MAIN(TestUpdateStress)
#include "tst_updatestress.moc"
