/*
 * Checks three things: which ports count as usable, how serial numbers are shortened for listing,
 * and which entries of the virtual port registry become ports. The registry tests point an
 * environment variable at a temporary folder, write JSON entries into it and then list the ports.
 * An entry has to pass every test of name, content, owner process and file permissions, so each
 * bad entry differs from a good one in the point under test. The environment belongs to the whole
 * process, which is why each test that changes it puts the old value back.
 */
#include "../support/eventwait.h"
#include "connection/portinfo.h"
#include "connection/pyxcontroller.h"
#include "logging/logger.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

// Which ports can carry a device, how the registry of virtual ports is read, and how serial
// numbers are listed.
class tst_Ports : public QObject {
    Q_OBJECT

    static PortInfo port(const QString &name, quint16 productId)
    {
        PortInfo info;
        info.portName = name;
        info.productIdentifier = productId;
        // The number counts only with this flag set; a port without it is not usable, whatever its
        // identifier field holds.
        info.hasProductIdentifier = true;
        return info;
    }

    static void writeEntry(const QString &folder, const QString &fileName, const QJsonObject &object)
    {
        // The file is closed when the helper returns, so the entry is complete on disk before the
        // registry is read. A failed check in here leaves just the helper; the calling test is
        // marked as failed but runs on.
        QFile file(folder + '/' + fileName);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(object).toJson());
    }

    // Builds a complete, acceptable entry, so a caller changes only what it wants to test. The
    // default product identifier is one the usable rule accepts, and the serial number follows
    // from the name: tty.sim-a gives tty.sim-a-SN.
    static QJsonObject entry(const QString &name, qint64 pid, const QString &location, int productId = 0x6015)
    {
        return { { "portName", name }, { "systemLocation", location }, { "serialNumber", name + "-SN" },
            { "description", "Simulated device" }, { "manufacturer", "Orvik" },
            { "vendorIdentifier", 0x0403 }, { "productIdentifier", productId }, { "ownerPid", pid } };
    }

    // A registry folder of one test's own, with a node its entries can name; the environment is
    // restored however the test ends.
    struct ScratchRegistry {
        QTemporaryDir folder;
        // Read by the member initialiser, which runs before the constructor body overwrites the
        // variable.
        const QByteArray saved = qgetenv("DEVOLINK_VIRTUAL_PORTS");
        // Stays empty if the file could not be created; each test using this struct checks that
        // first. An ordinary file is enough, as these tests list the ports without opening a
        // device.
        QString node;
        ScratchRegistry()
        {
            qputenv("DEVOLINK_VIRTUAL_PORTS", folder.path().toLocal8Bit());
            QFile file(folder.path() + "/slave");
            if (file.open(QIODevice::WriteOnly))
                node = file.fileName();
        }
        // Also runs when a failed check returns early from the test, so the next test does not
        // inherit a folder that has been deleted.
        ~ScratchRegistry() { qputenv("DEVOLINK_VIRTUAL_PORTS", saved); }
        QString path() const { return folder.path(); }
    };

private slots:
    void usableRule_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("productId");
        // Expected result with the two prefixes the test passes in itself. The column after it
        // holds the result of the platform's own rule, which on Linux accepts more names.
        QTest::addColumn<bool>("withPlainRule");
        QTest::addColumn<bool>("onThisPlatform");

        QTest::newRow("COM7") << "COM7" << 0x6015 << true << true;
        QTest::newRow("COM7 other product") << "COM7" << 0x6001 << false << false;
        QTest::newRow("tty.usbserial") << "tty.usbserial-DN05" << 0x6015 << true << true;
        // This row and the two after it pin down the match: it respects case, needs the dot after
        // tty, and looks at the start of the name only.
        QTest::newRow("lower-case com") << "com7" << 0x6015 << false << false;
        QTest::newRow("tty without dot") << "ttyS0" << 0x6015 << false << false;
        QTest::newRow("prefix inside") << "xCOM7" << 0x6015 << false << false;
#ifdef Q_OS_LINUX
        // These names pass the platform's rule but not the explicit one, and the product
        // identifier still has to match, as the third row shows.
        QTest::newRow("ttyUSB0") << "ttyUSB0" << 0x6015 << false << true;
        QTest::newRow("ttyACM1") << "ttyACM1" << 0x6015 << false << true;
        QTest::newRow("ttyUSB0 other product") << "ttyUSB0" << 0x6001 << false << false;
#endif
    }

    void usableRule()
    {
        QFETCH(QString, name);
        QFETCH(int, productId);
        QFETCH(bool, withPlainRule);
        QFETCH(bool, onThisPlatform);
        const PortInfo info = port(name, quint16(productId));
        QCOMPARE(isUsablePort(info, { "COM", "tty." }), withPlainRule);
        QCOMPARE(isUsablePort(info), onThisPlatform);
    }

    void filterKeepsOrder()
    {
        // COM1 is dropped for its product identifier. The others keep the order they came in:
        // tty.b stays ahead of tty.a, so a filter that sorted would fail.
        const QList<PortInfo> ports = PYXController::filterPorts(
            { port("tty.b", 0x6015), port("COM1", 0x1234), port("COM9", 0x6015), port("tty.a", 0x6015) });
        QStringList names;
        for (const PortInfo &p : ports)
            names << p.portName;
        QCOMPARE(names, QStringList({ "tty.b", "COM9", "tty.a" }));
    }

    void listedSerialNumbers_data()
    {
        QTest::addColumn<QString>("serial");
        QTest::addColumn<QString>("listed");
        // Just one capital A is taken off the end: AA becomes A, not an empty text, and a
        // lower-case a stays.
        QTest::newRow("trailing A") << "DN05XYZA"
                                    << "DN05XYZ";
        QTest::newRow("A alone") << "A"
                                 << "";
        QTest::newRow("AA") << "AA"
                            << "A";
        QTest::newRow("lower-case a") << "DN05XYZa"
                                      << "DN05XYZa";
        QTest::newRow("no A") << "DN05XYZ"
                              << "DN05XYZ";
        QTest::newRow("empty") << ""
                               << "";
    }

    void listedSerialNumbers()
    {
        QFETCH(QString, serial);
        QFETCH(QString, listed);
        QCOMPARE(listedSerialNumber(serial), listed);
    }

    void registryFolder()
    {
        const QByteArray ports = qgetenv("DEVOLINK_VIRTUAL_PORTS");
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        // Expects the variable to name a folder when the test starts, as an empty one would lead
        // to the fallbacks checked below.
        QCOMPARE(virtualPortRegistryFolder(), QString::fromLocal8Bit(ports));

        // Set but empty counts as not set, so the runtime folder takes over.
        qputenv("DEVOLINK_VIRTUAL_PORTS", "");
        qputenv("XDG_RUNTIME_DIR", "/run/user/77");
        QCOMPARE(virtualPortRegistryFolder(), QString("/run/user/77/devolink/ports"));

        qunsetenv("DEVOLINK_VIRTUAL_PORTS");
        qunsetenv("XDG_RUNTIME_DIR");
        // With both variables gone, the folder lies below the temporary one. Only the start and
        // end are compared, since the part between them is not fixed by this test.
        const QString fallback = virtualPortRegistryFolder();
        QVERIFY(fallback.startsWith(QDir::tempPath() + "/devolink-"));
        QVERIFY(fallback.endsWith("/ports"));

        qputenv("DEVOLINK_VIRTUAL_PORTS", ports);
        qputenv("XDG_RUNTIME_DIR", runtime);
    }

    void registryEntries()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QByteArray saved = qgetenv("DEVOLINK_VIRTUAL_PORTS");
        qputenv("DEVOLINK_VIRTUAL_PORTS", folder.path().toLocal8Bit());

        // A process that has ended leaves a stale owner.
        QProcess finished;
        finished.start("true", QStringList());
        QVERIFY(finished.waitForFinished(60000));
        const qint64 deadPid = finished.processId();

        // The test's own process serves as owner because it is certainly alive and belongs to the
        // user running the test.
        const qint64 self = QCoreApplication::applicationPid();
        // Lies in the registry folder itself, but its name does not end in .port, so it is not
        // taken for an entry.
        QFile location(folder.path() + "/slave");
        QVERIFY(location.open(QIODevice::WriteOnly));
        const QString live = location.fileName();

        // Written with b before a, so the sorted result below cannot come from the order of
        // creation.
        writeEntry(folder.path(), "tty.sim-b.port", entry("tty.sim-b", self, live));
        writeEntry(folder.path(), "tty.sim-a.port", entry("tty.sim-a", self, live));
        writeEntry(folder.path(), "tty.stale.port", entry("tty.stale", deadPid, live));
        // A live owner is not enough: the location named by the entry has to exist too.
        writeEntry(folder.path(), "tty.gone.port", entry("tty.gone", self, folder.path() + "/no-such-slave"));
        writeEntry(folder.path(), "tty.nopid.port", entry("tty.nopid", 0, live));
        // Cut to 16 bits, 0x16015 would become 0x6015, the very identifier of a usable device. The
        // entry is there to catch such a cut.
        writeEntry(folder.path(), "tty.big.port", entry("tty.big", self, live, 0x16015));
        // The content is valid, so its absence from the list can only be due to the file name.
        writeEntry(folder.path(), "other.txt", entry("tty.other", self, live));
        QFile broken(folder.path() + "/tty.broken.port");
        QVERIFY(broken.open(QIODevice::WriteOnly));
        // Broken off in the middle of the object, as a half-written entry would be. The next file
        // is the opposite case: valid JSON that is not an object. Both must be skipped without
        // spoiling the rest of the list.
        broken.write("{ \"portName\": \"tty.broken\", ");
        broken.close();
        QFile notObject(folder.path() + "/tty.list.port");
        QVERIFY(notObject.open(QIODevice::WriteOnly));
        notObject.write("[1, 2]");
        notObject.close();

        const QList<PortInfo> ports = virtualPorts();
        QStringList names;
        for (const PortInfo &p : ports)
            names << p.portName;
        // Sorted by name. The entry with the oversized identifier is still listed: listing and
        // being usable are separate decisions.
        QCOMPARE(names, QStringList({ "tty.big", "tty.sim-a", "tty.sim-b" }));

        // Position 1 follows from the order just checked: tty.big comes first, then tty.sim-a.
        const PortInfo &a = ports.at(1);
        QCOMPARE(a.systemLocation, live);
        QCOMPARE(a.serialNumber, QString("tty.sim-a-SN"));
        QCOMPARE(a.description, QString("Simulated device"));
        QCOMPARE(a.manufacturer, QString("Orvik"));
        QVERIFY(a.hasVendorIdentifier && a.hasProductIdentifier);
        QCOMPARE(a.vendorIdentifier, quint16(0x0403));
        QCOMPARE(a.productIdentifier, quint16(0x6015));
        // An out-of-range identifier is not truncated into the device's.
        QVERIFY(!ports.at(0).hasProductIdentifier);
        QVERIFY(!isUsablePort(ports.at(0)));

        // Virtual ports come after the system's.
        const QList<PortInfo> all = listPorts();
        // The machine may have real ports of its own, so just the last three are looked at, and
        // the first of these has to be tty.big.
        QVERIFY(all.size() >= 3);
        QCOMPARE(all.mid(all.size() - 3).at(0).portName, QString("tty.big"));

        qputenv("DEVOLINK_VIRTUAL_PORTS", saved);
    }

    // Another local user can write in the shared temporary folder: nothing planted there by
    // someone else, or open to their writes, becomes a port, and the refusal names it once.
    void untrustedRegistry_data()
    {
        QTest::addColumn<bool>("onFolder");
        QTest::addColumn<bool>("foreign");
        QTest::addColumn<int>("mode");
        // Each row breaks a single rule. The rows with another owner have modes that would be
        // accepted, and the rows with open modes keep the right owner.
        QTest::newRow("entry owned by another user") << false << true << 0644;
        QTest::newRow("entry writable by others") << false << false << 0666;
        QTest::newRow("folder owned by another user") << true << true << 0755;
        QTest::newRow("folder writable by others") << true << false << 0777;
        // Write permission for the group is enough for a refusal, even where others have no access
        // at all.
        QTest::newRow("folder writable by its group") << true << false << 0770;
        QTest::newRow("entry writable by its group") << false << false << 0664;
    }

    void untrustedRegistry()
    {
        QFETCH(bool, onFolder);
        QFETCH(bool, foreign);
        QFETCH(int, mode);
        if (foreign && getuid() != 0)
            QSKIP("only root can give a file to another user");
        ScratchRegistry registry;
        QVERIFY(!registry.node.isEmpty());
        writeEntry(registry.path(), "tty.planted.port",
            entry("tty.planted", QCoreApplication::applicationPid(), registry.node));
        // The same steps serve both cases: the path is either the folder or the entry in it, in
        // the byte form the system calls take.
        const QByteArray target
            = QFile::encodeName(onFolder ? registry.path() : registry.path() + "/tty.planted.port");
        // Keeps the mode and owner so that they can be put back exactly at the end.
        struct stat original { };
        QCOMPARE(stat(target.constData(), &original), 0);

        QSignalSpy logged(Logger::instance(), &Logger::log_received);
        // Set with chmod because it applies the mode as given, while the mode of a newly created
        // file is reduced by the umask.
        QVERIFY(chmod(target.constData(), mode_t(mode)) == 0);
        if (foreign)
            QVERIFY(chown(target.constData(), 65534, 65534) == 0);
        // Listed twice on purpose: the refusal has to be logged once, not at each listing, and the
        // count below can tell the difference only after a second call.
        QVERIFY(virtualPorts().isEmpty());
        QVERIFY(virtualPorts().isEmpty());
        int naming = 0;
        for (const QList<QVariant> &line : qAsConst(logged))
            naming += line.at(0).toString().contains(QString::fromLocal8Bit(target) + " refused");
        QCOMPARE(naming, 1);

        // Trusted again, the same entry is a port.
        QVERIFY(chmod(target.constData(), original.st_mode & 07777) == 0);
        QVERIFY(chown(target.constData(), original.st_uid, original.st_gid) == 0);
        // One port again, so a refusal is not remembered against the path; permissions are looked
        // at on each listing.
        QCOMPARE(virtualPorts().size(), 1);
    }

    // What an entry's name leads to may be a FIFO (even a link to one, or one swapped in after
    // the folder was listed): opening it must never wait for a writer, and only the plain
    // entry is a port.
    void entriesThatCouldWaitForever()
    {
        ScratchRegistry registry;
        QVERIFY(!registry.node.isEmpty());
        // The targets of the links live outside the registry, so what is found inside it is the
        // link alone.
        const QTemporaryDir elsewhere;
        const QByteArray fifo = QFile::encodeName(elsewhere.path() + "/fifo");
        QCOMPARE(mkfifo(fifo.constData(), 0600), 0);
        // Opening a FIFO for reading normally blocks until someone opens it for writing, and
        // nobody does here. This one lies in the registry directly, the next is reached through a
        // link.
        QCOMPARE(mkfifo(QFile::encodeName(registry.path() + "/tty.fifo.port").constData(), 0600), 0);
        QVERIFY(QFile::link(QString::fromLocal8Bit(fifo), registry.path() + "/tty.tofifo.port"));
        // Valid in content and owner. It is refused all the same because the registry holds a link
        // to it and not the file itself.
        writeEntry(elsewhere.path(), "real.json",
            entry("tty.linked", QCoreApplication::applicationPid(), registry.node));
        QVERIFY(QFile::link(elsewhere.path() + "/real.json", registry.path() + "/tty.linked.port"));
        writeEntry(registry.path(), "tty.plain.port",
            entry("tty.plain", QCoreApplication::applicationPid(), registry.node));

        QSignalSpy logged(Logger::instance(), &Logger::log_received);
        // Listed on a second thread, so that a blocked open shows up as a timeout here instead of
        // hanging the whole test program.
        std::future<QList<PortInfo>> listing = std::async(std::launch::async, &virtualPorts);
        const bool returned = listing.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
        if (!returned) {
            // Let the stuck reader go before failing: a writer end opens both FIFOs.
            for (const QByteArray &path : { fifo, QFile::encodeName(registry.path() + "/tty.fifo.port") })
                close(open(path.constData(), O_WRONLY | O_NONBLOCK));
            // Needed before the failure returns from the test: the destructor of a future made by
            // std::async waits for its thread.
            listing.wait();
            QFAIL("listing the registry waited on a FIFO");
        }
        // The listing thread has finished by now, so the log lines it caused can be read below
        // without a race.
        const QList<PortInfo> ports = listing.get();
        QCOMPARE(ports.size(), 1);
        QCOMPARE(ports.at(0).portName, QString("tty.plain"));
        QStringList refused;
        for (const QList<QVariant> &line : qAsConst(logged)) {
            if (line.at(0).toString().contains(" refused: "))
                refused << QFileInfo(line.at(0).toString().section(" refused: ", 0, 0).section(' ', -1))
                               .fileName();
        }
        // Sorted because the order in which entries are refused is not part of what is tested.
        refused.sort();
        QCOMPARE(refused, QStringList({ "tty.fifo.port", "tty.linked.port", "tty.tofifo.port" }));
    }

    // An owner counts only as one of the user's own live processes: a process of another user
    // (which this user cannot signal, or, for root, one that is not root's) does not.
    void ownerOfAnotherUser()
    {
        QProcess other;
        // For an ordinary user, process 1 is alive and belongs to someone else, which is all the
        // test needs.
        qint64 pid = 1;
        // For root, process 1 is one of its own, so a process under another user has to be
        // started. It sleeps long enough to be alive during the listing.
        if (getuid() == 0) {
            other.start("setpriv", { "--reuid=65534", "--regid=65534", "--clear-groups", "sleep", "60" });
            QVERIFY(other.waitForStarted(60000));
            pid = other.processId();
        }
        const QByteArray proc = "/proc/" + QByteArray::number(pid);
        struct stat status { };
        // The child starts out as root and changes user a moment later, so its owner is polled
        // until it differs. Listing earlier could still find a process of this user.
        PYX_TRY_VERIFY(stat(proc.constData(), &status) == 0 && status.st_uid != getuid(), 10000);

        ScratchRegistry registry;
        QVERIFY(!registry.node.isEmpty());
        writeEntry(registry.path(), "tty.foreign.port", entry("tty.foreign", pid, registry.node));
        // A good entry beside the foreign one shows that the registry was read and a single entry
        // left out.
        writeEntry(registry.path(), "tty.own.port",
            entry("tty.own", QCoreApplication::applicationPid(), registry.node));
        const QList<PortInfo> ports = virtualPorts();
        QCOMPARE(ports.size(), 1);
        QCOMPARE(ports.at(0).portName, QString("tty.own"));
        // Without root no process was started, and both calls then have nothing to do.
        other.kill();
        other.waitForFinished(10000);
    }
};

// No display is needed: listing ports and running processes get by with a QCoreApplication.
QTEST_GUILESS_MAIN(tst_Ports)
#include "tst_ports.moc"
