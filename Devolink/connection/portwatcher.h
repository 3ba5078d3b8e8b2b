#pragma once

#include "connection/portinfo.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <future>

class QSocketNotifier;

// The port listing, kept in one place so that its many readers cost nothing while nothing
// changes. On Linux the system's ports are listed again only when a device node appears or goes
// in the device folder, the virtual ports when an entry of the registry folder changes or the
// node of a listed one goes, and both on slow safety re-reads. Elsewhere every read lists
// afresh.
class PortWatcher : public QObject {
    Q_OBJECT

public:
    using Lister = std::function<QList<PortInfo>()>;

    explicit PortWatcher(QObject *parent = nullptr);
    // Another device folder and system lister, for tests.
    PortWatcher(const QString &deviceFolder, Lister listSystem, QObject *parent = nullptr);
    ~PortWatcher() override;

    // The system's ports, then the virtual ports, as listPorts() gives them. Every change the
    // system notified before the call is in, so a reader never waits for the event loop.
    QList<PortInfo> ports();
    // The listing as it was when the watcher was made. The system's part is read on a thread
    // meanwhile, so start-up goes on; the first call that needs it waits for it.
    QList<PortInfo> portsAtStart();

    // The registry is read again this often whatever happens (an owner that died leaves its
    // entry behind), the system's ports every systemSafetyRounds of it: a listing of them costs
    // about 10 ms, and their nodes are watched.
    static constexpr int safetyInterval = 5000;
    // Starts listing the system's ports on a thread, for the next watcher made with the system's
    // own lister: the plug-in calls it when it loads, before the interface that makes one.
    static void listSystemAhead();
    static constexpr int systemSafetyRounds = 6;
    // A listing of the system's ports costs the interface thread 10-20 ms, and a flapping hub or
    // a udev loop can change device nodes fifty times a second: listings draw on a budget of
    // this many, one coming back every listingSpacing ms, and changes beyond it wait for the
    // next one (a plug is still listed within about listingSpacing ms).
    static constexpr int listingBurst = 3;
    static constexpr int listingSpacing = 250;

signals:
    // The kept list differs from the one before; also without any reader asking.
    void portsChanged();

private:
    PortWatcher(
        const QString &deviceFolder, Lister listSystem, std::future<QList<PortInfo>> listed, QObject *parent);

    enum Role { DeviceNodes = 1, Registry = 2, VirtualNodes = 4, RegistryPath = 8 };

    void takeFirstListing();
    void takeEvents();
    void relist(bool systemPorts, bool virtualPorts);
    void rewatch();
    void settleNext();
    void listSystemSoon();
    bool takeListing();

    QString deviceFolder;
    Lister listSystem;
    QList<PortInfo> system, virtuals;
    QList<PortInfo> startSystem, startVirtual;
    std::future<QList<PortInfo>> firstListing;
    int inotify = -1;
    QSocketNotifier *notifier = nullptr;
    QHash<int, int> roles; // watch descriptor -> Role flags
    QHash<int, QString> pathChild; // RegistryPath descriptor -> the name that leads on
    QTimer safety;
    int safetyRound = 0;
    QTimer settle; // the re-reads that follow a device node's change
    int settleStep = 0;
    QElapsedTimer clock;
    double listingsLeft = listingBurst;
    qint64 budgetAt = 0; // when listingsLeft was last topped up (clock's ms)
    QTimer paced; // a system listing held back by the budget
    bool systemDue = false;
};
