/*
 * Announces the server on the local network through Avahi and renews the announcement as the
 * daemon comes and goes. Publishing needs two things, the data stored by announce and a running
 * daemon reported to onClient, and whichever comes second calls publish. Avahi's own thread runs
 * the callbacks with the poll lock held; announce and update come from other threads and take that
 * lock before they touch the shared fields. A client that cannot be made, or that loses its
 * daemon, is replaced through startClient.
 */
#include "discovery.h"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/error.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>
#include <avahi-common/timeval.h>

namespace {

const char *serviceType = "_sila._tcp";
constexpr unsigned retryMs = 2000;

// A text record holds at most 255 bytes, "key=value": a longer value (a long server name) is cut
// at a character boundary.
QByteArray fitted(const QString &key, const QString &value)
{
    QString v = value;
    // Counted in UTF-8 bytes, since one character can take several. With the key "name", 4 bytes
    // and the equals sign leave 250 for the value, which is room for 125 two-byte letters.
    while (key.toUtf8().size() + 1 + v.toUtf8().size() > 255)
        v.chop(1);
    return v.toUtf8();
}

// The caller owns the list and frees it with avahi_string_list_free. No records give a null
// pointer, which Avahi takes as an empty list.
AvahiStringList *toList(const Discovery::TextRecords &records)
{
    AvahiStringList *list = nullptr;
    // avahi_string_list_add prepends; adding in reverse keeps the records in their order.
    for (auto it = records.crbegin(); it != records.crend(); ++it)
        list = avahi_string_list_add_pair(
            list, it->first.toUtf8().constData(), fitted(it->first, it->second).constData());
    return list;
}

// Releases the lock on every way out of a scope. For threads other than Avahi's only: a callback
// already runs with the lock held.
class PollLock {
public:
    explicit PollLock(AvahiThreadedPoll *poll) : poll(poll) { avahi_threaded_poll_lock(poll); }
    ~PollLock() { avahi_threaded_poll_unlock(poll); }

private:
    AvahiThreadedPoll *poll;
};

} // namespace

Discovery::Discovery(std::function<void(const QString &)> say) : say(std::move(say))
{
    poll = avahi_threaded_poll_new();
    // Without a poll object discovery stays off for good; the other entry points test for null and
    // do nothing.
    if (!poll) {
        this->say(QStringLiteral("Discovery: Avahi could not start; the server is not announced."));
        return;
    }
    {
        // startClient expects the lock to be held, as it is when the retry timer or onClient calls
        // it.
        PollLock lock(poll);
        startClient();
    }
    avahi_threaded_poll_start(poll);
}

Discovery::~Discovery()
{
    if (!poll)
        return;
    // Stopped first and without the lock, so that no callback can run while the client is being
    // freed. The poll object goes last because the client still uses it.
    avahi_threaded_poll_stop(poll);
    if (client)
        avahi_client_free(client); // frees its groups too
    avahi_threaded_poll_free(poll);
}

void Discovery::startClient()
{
    int error = 0;
    // NO_FAIL: without a daemon the client waits for one instead of failing; without a system
    // bus it fails all the same, so it is tried again a little later.
    client = avahi_client_new(avahi_threaded_poll_get(poll), AVAHI_CLIENT_NO_FAIL,
        reinterpret_cast<AvahiClientCallback>(&Discovery::onClient), this, &error);
    if (client)
        return;
    // Told once per absence, not at every retry two seconds apart.
    if (!toldAbsent)
        say(QStringLiteral(
            "Discovery: the Avahi daemon is not running (%1), so this server is not announced on the "
            "network; it runs all the same, and is announced once the daemon starts")
                .arg(QString::fromUtf8(avahi_strerror(error))));
    toldAbsent = true;
    const AvahiPoll *api = avahi_threaded_poll_get(poll);
    struct timeval when;
    avahi_elapse_time(&when, retryMs, 0);
    // A timeout fires once and waits for the next update.
    if (retry)
        api->timeout_update(retry, &when);
    else
        retry = api->timeout_new(
            api, &when, [](AvahiTimeout *, void *data) { static_cast<Discovery *>(data)->startClient(); },
            this);
}

void Discovery::announce(const QString &name, quint16 listenPort, const TextRecords &text)
{
    if (!poll)
        return;
    PollLock lock(poll);
    // Kept even when no daemon is running: onClient publishes from these fields once it is.
    instance = name;
    port = listenPort;
    records = text;
    wanted = true;
    if (client && avahi_client_get_state(client) == AVAHI_CLIENT_S_RUNNING)
        publish();
}

void Discovery::update(const TextRecords &text)
{
    if (!poll)
        return;
    PollLock lock(poll);
    records = text;
    // Nothing is published yet, so storing the records is enough; publish will read them.
    if (!wanted || !group)
        return;
    AvahiStringList *list = toList(records);
    const int result = avahi_entry_group_update_service_txt_strlst(group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
        AvahiPublishFlags(0), instance.toUtf8().constData(), serviceType, nullptr, list);
    avahi_string_list_free(list);
    // Resetting empties the group first, because adding the same service to a group that still
    // holds it fails.
    if (result < 0) {
        // Not yet established: publish the whole entry again.
        avahi_entry_group_reset(group);
        publish();
    } else {
        say(QStringLiteral("Discovery: announced again with the new name"));
    }
}

void Discovery::publish()
{
    // The group is made once per client and used again after a reset.
    if (!group) {
        group = avahi_entry_group_new(
            client, reinterpret_cast<AvahiEntryGroupCallback>(&Discovery::onGroup), this);
        if (!group) {
            say(QStringLiteral("Discovery: %1; the server is not announced.")
                    .arg(QString::fromUtf8(avahi_strerror(avahi_client_errno(client)))));
            return;
        }
    }
    AvahiStringList *list = toList(records);
    int result = avahi_entry_group_add_service_strlst(group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
        AvahiPublishFlags(0), instance.toUtf8().constData(), serviceType, nullptr, nullptr, port, list);
    avahi_string_list_free(list);
    // Nothing reaches the network before the commit. Success here only means that the request was
    // taken; the outcome arrives in onGroup.
    if (result >= 0)
        result = avahi_entry_group_commit(group);
    if (result < 0)
        say(QStringLiteral("Discovery: cannot announce %1.%2 (%3)")
                .arg(instance, QLatin1String(serviceType), QString::fromUtf8(avahi_strerror(result))));
}

void Discovery::onClient(AvahiClient *c, int state, void *data)
{
    auto *self = static_cast<Discovery *>(data);
    switch (AvahiClientState(state)) {
    case AVAHI_CLIENT_S_RUNNING:
        // Avahi can call this from within avahi_client_new, before startClient has stored the
        // pointer that publish needs.
        self->client = c;
        if (self->toldAbsent)
            self->say(QStringLiteral("Discovery: the Avahi daemon is running now"));
        self->toldAbsent = false;
        // A group that still has its entries is left alone, or the service would be added twice.
        if (self->wanted && (!self->group || avahi_entry_group_is_empty(self->group)))
            self->publish();
        break;
    case AVAHI_CLIENT_S_COLLISION:
    case AVAHI_CLIENT_S_REGISTERING:
        // The host name is in dispute or being registered, so the entries are withdrawn. The group
        // is then empty, and the next RUNNING state publishes it again.
        if (self->group)
            avahi_entry_group_reset(self->group);
        break;
    case AVAHI_CLIENT_CONNECTING:
        if (!self->toldAbsent)
            self->say(QStringLiteral(
                "Discovery: the Avahi daemon is not running, so this server is not announced on the "
                "network; it runs all the same, and is announced once the daemon starts"));
        self->toldAbsent = true;
        break;
    case AVAHI_CLIENT_FAILURE:
        // Freeing the client frees its groups too, so the group pointer is cleared with it, and
        // publish makes a new one for the new client.
        if (avahi_client_errno(c) == AVAHI_ERR_DISCONNECTED) {
            // The daemon went away: wait for it with a new client.
            self->group = nullptr;
            avahi_client_free(c);
            self->client = nullptr;
            self->startClient();
        } else {
            self->say(QStringLiteral("Discovery: the Avahi client failed (%1)")
                          .arg(QString::fromUtf8(avahi_strerror(avahi_client_errno(c)))));
        }
        break;
    }
}

// Reports how a commit turned out, which may be well after publish has returned. It only tells the
// outcome and changes no state.
void Discovery::onGroup(AvahiEntryGroup *, int state, void *data)
{
    auto *self = static_cast<Discovery *>(data);
    switch (AvahiEntryGroupState(state)) {
    case AVAHI_ENTRY_GROUP_ESTABLISHED:
        self->say(QStringLiteral("Discovery: announced as %1.%2.local on port %3")
                      .arg(self->instance, QLatin1String(serviceType))
                      .arg(self->port));
        break;
    case AVAHI_ENTRY_GROUP_COLLISION:
        self->say(QStringLiteral("Discovery: another service already has the name %1 on the network")
                      .arg(self->instance));
        break;
    case AVAHI_ENTRY_GROUP_FAILURE:
        self->say(QStringLiteral("Discovery: the announcement failed (%1)")
                      .arg(QString::fromUtf8(
                          avahi_strerror(avahi_client_errno(avahi_entry_group_get_client(self->group))))));
        break;
    default:
        break;
    }
}
