#include "../support/eventwait.h"
#include "connection/portwatcher.h"

#include "../support/simfixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

// The kept port list: a port whose node or registry entry appears is listed by the very next
// read (so well within the 100 ms of the detection window's refresh), one that goes is gone as
// quickly, the kept list also follows on its own, and reading it costs no listing while nothing
// changes.
class tst_PortWatcher : public QObject {
    Q_OBJECT

    static constexpr int patience = 10000;

    static QStringList names(const QList<PortInfo> &ports)
    {
        QStringList list;
        for (const PortInfo &port : ports)
            list << port.portName;
        return list;
    }

private slots:
    void simulatorPlugsAndUnplugs()
    {
        PortWatcher watcher;
        QSignalSpy changed(&watcher, &PortWatcher::portsChanged);
        pyxsim::Simulator simulator(named("tty.watch-1"));
        QVERIFY(!names(watcher.ports()).contains("tty.watch-1"));

        QVERIFY(simulator.plug());
        // No turn of the event loop: the read itself takes in what the system notified.
        QVERIFY(names(watcher.ports()).contains("tty.watch-1"));
        simulator.unplug();
        QVERIFY(!names(watcher.ports()).contains("tty.watch-1"));

        // Without readers the list follows too, and says so.
        changed.clear();
        QVERIFY(simulator.plug());
        PYX_TRY_VERIFY(changed.count() > 0, patience);
        QVERIFY(names(watcher.ports()).contains("tty.watch-1"));
    }

    // The entry stays behind (its owner crashed, say) but the pty it names is gone.
    void virtualPortWhoseNodeGoes()
    {
        const int master = posix_openpt(O_RDWR | O_NOCTTY);
        QVERIFY(master >= 0);
        QVERIFY(grantpt(master) == 0 && unlockpt(master) == 0);
        const QString slave = QString::fromLocal8Bit(ptsname(master));
        PortWatcher watcher;
        QSignalSpy changed(&watcher, &PortWatcher::portsChanged);

        const QJsonObject entry { { "portName", "tty.watch-node" }, { "systemLocation", slave },
            { "productIdentifier", 0x6015 }, { "ownerPid", QCoreApplication::applicationPid() } };
        QFile file(virtualPortRegistryFolder() + "/tty.watch-node.port");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(entry).toJson());
        file.close();
        QVERIFY(names(watcher.ports()).contains("tty.watch-node"));

        changed.clear();
        close(master); // the pty's node goes with its master
        PYX_TRY_VERIFY(changed.count() > 0, patience);
        QVERIFY(!names(watcher.ports()).contains("tty.watch-node"));
        QVERIFY(file.exists());
        file.remove();
    }

    // Nodes of the device folder: listed again when one appears or goes, and only then.
    void deviceNodes()
    {
        QTemporaryDir devices;
        QVERIFY(devices.isValid());
        int listings = 0;
        const auto lister = [&] {
            ++listings;
            QList<PortInfo> ports;
            for (const QString &name :
                QDir(devices.path()).entryList({ "tty*" }, QDir::System | QDir::Files)) {
                PortInfo port;
                port.portName = name;
                port.systemLocation = devices.path() + '/' + name;
                ports << port;
            }
            return ports;
        };
        PortWatcher watcher(devices.path(), lister);
        QVERIFY(watcher.ports().isEmpty() || !names(watcher.ports()).contains("ttyUSB7"));

        const int before = listings;
        for (int i = 0; i < 100; ++i)
            watcher.ports();
        QCOMPARE(listings, before);

        QFile node(devices.path() + "/ttyUSB7");
        QVERIFY(node.open(QIODevice::WriteOnly));
        node.close();
        QVERIFY(names(watcher.ports()).contains("ttyUSB7"));
        QVERIFY(node.remove());
        QVERIFY(!names(watcher.ports()).contains("ttyUSB7"));
    }

    // A flood of node changes costs a bounded number of listings, and a node plugged in the
    // middle of it is still listed.
    void floodOfNodeChanges()
    {
        QTemporaryDir devices;
        QVERIFY(devices.isValid());
        int listings = 0;
        const auto lister = [&] {
            ++listings;
            QList<PortInfo> ports;
            for (const QString &name : QDir(devices.path()).entryList({ "ttyUSB*" }, QDir::Files)) {
                PortInfo port;
                port.portName = name;
                ports << port;
            }
            return ports;
        };
        QElapsedTimer clock;
        clock.start();
        PortWatcher watcher(devices.path(), lister);
        watcher.ports();
        QSignalSpy changed(&watcher, &PortWatcher::portsChanged);
        std::atomic<int> pairs { 0 };
        std::atomic<bool> stop { false };
        std::thread flood([&] {
            const QByteArray path = QFile::encodeName(devices.path() + "/flapping");
            while (!stop) {
                close(open(path.constData(), O_CREAT | O_WRONLY, 0600));
                unlink(path.constData());
                ++pairs;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        QTRY_VERIFY_WITH_TIMEOUT(pairs >= 150, patience);
        QFile node(devices.path() + "/ttyUSB3");
        QVERIFY(node.open(QIODevice::WriteOnly));
        node.close();
        const int pairsAtPlug = pairs;
        // Readers as the detection window makes them meanwhile.
        QTRY_VERIFY_WITH_TIMEOUT(names(watcher.ports()).contains("ttyUSB3"), patience);
        QTRY_VERIFY_WITH_TIMEOUT(pairs >= pairsAtPlug + 150, patience);
        stop = true;
        flood.join();
        const qint64 elapsed = clock.elapsed();
        // However many changes came, listings draw on the budget alone.
        QVERIFY2(listings <= PortWatcher::listingBurst + 1 + int(elapsed / PortWatcher::listingSpacing),
            qPrintable(
                QString("%1 listings in %2 ms for %3 changes").arg(listings).arg(elapsed).arg(2 * pairs)));
        QVERIFY(changed.count() > 0);
    }
};

QTEST_GUILESS_MAIN(tst_PortWatcher)
#include "tst_portwatcher.moc"
