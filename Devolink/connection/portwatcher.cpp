#include "portwatcher.h"

#include <QFileInfo>
#include <QMutex>
#include <QSocketNotifier>

#include <algorithm>
#include <cmath>
#include <iterator>

#ifdef Q_OS_LINUX
#include <cerrno>
#include <climits>
#include <sys/inotify.h>
#include <unistd.h>
#endif

namespace {
#ifdef Q_OS_LINUX
constexpr uint32_t nodeEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
// A change of owner or mode changes whether an entry is trusted.
constexpr uint32_t registryEvents = nodeEvents | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
constexpr uint32_t pathEvents = IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;
constexpr uint32_t goneEvents = IN_DELETE | IN_MOVED_FROM;
constexpr uint32_t selfGone = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED;
#endif
// After a device node appears or goes, the system's ports are listed again at these times (ms):
// udev adds a new node's identifiers, which make it usable, a moment after the node itself.
constexpr int settleDelays[] = { 50, 150, 400, 1000, 3000 };

// The deepest folder that exists on the way to path (the registry folder may not exist yet).
QString nearestExisting(QString path)
{
    while (!path.isEmpty() && !QFileInfo(path).isDir()) {
        const int slash = path.lastIndexOf(QLatin1Char('/'));
        path = slash > 0 ? path.left(slash)
                         : (slash == 0 && path.size() > 1 ? QStringLiteral("/") : QString());
    }
    return path;
}
QMutex aheadLock;
std::future<QList<PortInfo>> ahead;

std::future<QList<PortInfo>> takeAhead()
{
    QMutexLocker locker(&aheadLock);
    return std::move(ahead);
}
} // namespace

void PortWatcher::listSystemAhead()
{
    QMutexLocker locker(&aheadLock);
    if (!ahead.valid())
        ahead = std::async(std::launch::async, &systemPorts);
}

PortWatcher::PortWatcher(QObject *parent)
    : PortWatcher(QStringLiteral("/dev"), &systemPorts, takeAhead(), parent)
{
}

PortWatcher::PortWatcher(const QString &deviceFolder, Lister listSystem, QObject *parent)
    : PortWatcher(deviceFolder, std::move(listSystem), {}, parent)
{
}

PortWatcher::PortWatcher(
    const QString &deviceFolder, Lister listSystem, std::future<QList<PortInfo>> listed, QObject *parent)
    : QObject(parent), deviceFolder(deviceFolder), listSystem(std::move(listSystem))
{
#ifdef Q_OS_LINUX
    inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify >= 0) {
        notifier = new QSocketNotifier(inotify, QSocketNotifier::Read, this);
        connect(notifier, &QSocketNotifier::activated, this, &PortWatcher::takeEvents);
        // Watch before listing, so no change falls between the two.
        rewatch();
        if (listed.valid()) {
            firstListing = std::move(listed);
            // That listing began before the watch: a node that came in between is caught by
            // one more, once start-up is over.
            QTimer::singleShot(1000, this, [this] { listSystemSoon(); });
        } else {
            firstListing = std::async(std::launch::async, this->listSystem);
        }
        relist(false, true);
        startVirtual = virtuals;
        safety.setInterval(safetyInterval);
        connect(&safety, &QTimer::timeout, this, [this] {
            rewatch();
            safetyRound = (safetyRound + 1) % systemSafetyRounds;
            if (safetyRound == 0)
                listSystemSoon();
            relist(false, true);
        });
        safety.start();
        settle.setSingleShot(true);
        connect(&settle, &QTimer::timeout, this, &PortWatcher::settleNext);
        clock.start();
        paced.setSingleShot(true);
        connect(&paced, &QTimer::timeout, this, [this] {
            if (systemDue)
                listSystemSoon();
        });
    }
#endif
    if (inotify < 0) {
        startSystem = listed.valid() ? listed.get() : this->listSystem();
        startVirtual = virtualPorts();
    }
}

PortWatcher::~PortWatcher()
{
#ifdef Q_OS_LINUX
    // The notifier lets go of the descriptor before it closes.
    delete notifier;
    if (inotify >= 0)
        close(inotify);
#endif
}

QList<PortInfo> PortWatcher::ports()
{
    if (inotify < 0)
        return listSystem() + virtualPorts();
    takeFirstListing();
    takeEvents();
    if (systemDue)
        listSystemSoon(); // held back earlier, and the budget may allow it by now
    return system + virtuals;
}

QList<PortInfo> PortWatcher::portsAtStart()
{
    takeFirstListing();
    return startSystem + startVirtual;
}

void PortWatcher::takeFirstListing()
{
    if (!firstListing.valid())
        return;
    startSystem = firstListing.get();
    system = startSystem;
}

void PortWatcher::takeEvents()
{
#ifdef Q_OS_LINUX
    bool systemChanged = false, virtualChanged = false, rearm = false;
    alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
    for (;;) {
        const ssize_t length = read(inotify, buffer, sizeof buffer);
        if (length < 0 && errno == EINTR)
            continue;
        if (length <= 0)
            break;
        for (ssize_t at = 0; at < length;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            at += ssize_t(sizeof(inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                systemChanged = virtualChanged = rearm = true;
                continue;
            }
            const auto role = roles.constFind(event->wd);
            if (role == roles.cend())
                continue; // a watch given up since
            const QString name = event->len ? QFile::decodeName(event->name) : QString();
            if (*role & DeviceNodes && !name.isEmpty())
                systemChanged = true;
            if (*role & VirtualNodes)
                virtualChanged = true;
            if (*role & Registry) {
                if (event->mask & selfGone)
                    rearm = virtualChanged = true;
                else if (name.endsWith(QLatin1String(".port")))
                    virtualChanged = true; // not the temporary files an entry is written through
            }
            // A folder on the way to the registry: only the name that leads there matters.
            if (*role & RegistryPath && (event->mask & selfGone || name == pathChild.value(event->wd)))
                rearm = virtualChanged = true;
        }
    }
    if (rearm)
        rewatch();
    if (virtualChanged)
        relist(false, true);
    if (systemChanged) {
        listSystemSoon();
        settleStep = 0;
        settle.start(settleDelays[0]);
    }
#endif
}

void PortWatcher::settleNext()
{
    listSystemSoon();
    if (++settleStep < int(std::size(settleDelays)))
        settle.start(settleDelays[settleStep] - settleDelays[settleStep - 1]);
}

// Now when the budget allows, else once it does: however many changes come meanwhile, they are
// all taken in by that one listing.
void PortWatcher::listSystemSoon()
{
    systemDue = true;
    if (takeListing()) {
        systemDue = false;
        paced.stop();
        relist(true, false);
    } else if (!paced.isActive()) {
        const double wait = (1.0 - listingsLeft) * listingSpacing;
        paced.start(std::max(1, int(std::ceil(wait))));
    }
}

bool PortWatcher::takeListing()
{
    const qint64 now = clock.elapsed();
    listingsLeft = std::min<double>(listingBurst, listingsLeft + double(now - budgetAt) / listingSpacing);
    budgetAt = now;
    if (listingsLeft < 1.0)
        return false;
    listingsLeft -= 1.0;
    return true;
}

void PortWatcher::relist(bool systemPorts, bool virtualPorts)
{
    bool changed = false;
    if (systemPorts) {
        takeFirstListing();
        QList<PortInfo> now = listSystem();
        changed = now != system;
        system = std::move(now);
    }
    if (virtualPorts) {
        QList<PortInfo> now = ::virtualPorts();
        changed = changed || now != virtuals;
        virtuals = std::move(now);
        // The nodes of the ports just listed are watched from now on; one that went before its
        // watch was in place is caught here.
        rewatch();
        const auto gone = std::remove_if(virtuals.begin(), virtuals.end(),
            [](const PortInfo &port) { return !QFileInfo::exists(port.systemLocation); });
        changed = changed || gone != virtuals.end();
        virtuals.erase(gone, virtuals.end());
    }
    if (changed)
        emit portsChanged();
}

void PortWatcher::rewatch()
{
#ifdef Q_OS_LINUX
    struct Wanted {
        uint32_t mask = 0;
        int roles = 0;
        QString child;
    };
    QHash<QString, Wanted> wanted;
    const auto want = [&](const QString &folder, uint32_t mask, int role, const QString &child = QString()) {
        Wanted &w = wanted[folder];
        w.mask |= mask;
        w.roles |= role;
        if (!child.isEmpty())
            w.child = child;
    };
    want(deviceFolder, nodeEvents, DeviceNodes);
    const QString registry = virtualPortRegistryFolder();
    const QString near = nearestExisting(registry);
    if (near == registry) {
        want(registry, registryEvents, Registry);
    } else if (!near.isEmpty()) {
        const QString rest = registry.mid(near.endsWith(QLatin1Char('/')) ? near.size() : near.size() + 1);
        want(near, pathEvents, RegistryPath, rest.section(QLatin1Char('/'), 0, 0, QString::SectionSkipEmpty));
    }
    for (const PortInfo &port : qAsConst(virtuals))
        want(QFileInfo(port.systemLocation).absolutePath(), goneEvents, VirtualNodes);

    QHash<int, int> nowRoles;
    QHash<int, QString> nowChild;
    QHash<int, uint32_t> masks;
    for (auto w = wanted.cbegin(); w != wanted.cend(); ++w) {
        const QByteArray path = QFile::encodeName(w.key());
        const int wd = inotify_add_watch(inotify, path.constData(), w->mask);
        if (wd < 0)
            continue;
        // Two paths of one folder share a descriptor, whose mask the call above replaced.
        if (masks.contains(wd) && (masks[wd] | w->mask) != w->mask)
            inotify_add_watch(inotify, path.constData(), masks[wd] | w->mask);
        masks[wd] |= w->mask;
        nowRoles[wd] |= w->roles;
        if (!w->child.isEmpty())
            nowChild[wd] = w->child;
    }
    for (auto old = roles.cbegin(); old != roles.cend(); ++old) {
        if (!nowRoles.contains(old.key()))
            inotify_rm_watch(inotify, old.key());
    }
    roles = nowRoles;
    pathChild = nowChild;
#endif
}
