#pragma once

#include <QList>
#include <QPair>
#include <QString>

#include <functional>
#include <mutex>

struct AvahiThreadedPoll;
struct AvahiClient;
struct AvahiEntryGroup;
struct AvahiTimeout;

// Announces the server as "<uuid>._sila._tcp" through the Avahi daemon, on a thread of Avahi's.
// Without a daemon the server runs unannounced and says so; a daemon that starts or restarts
// later gets the announcement then.
class Discovery {
public:
    using TextRecords = QList<QPair<QString, QString>>;

    // say: one line for the console, called on Avahi's thread.
    explicit Discovery(std::function<void(const QString &)> say);
    ~Discovery();
    Discovery(const Discovery &) = delete;
    Discovery &operator=(const Discovery &) = delete;

    void announce(const QString &instance, quint16 port, const TextRecords &records);
    // New text records (a new server name): announced again at once.
    void update(const TextRecords &records);

private:
    static void onClient(AvahiClient *client, int state, void *self);
    static void onGroup(AvahiEntryGroup *group, int state, void *self);
    void startClient();
    void publish();

    std::function<void(const QString &)> say;
    AvahiThreadedPoll *poll = nullptr;
    AvahiClient *client = nullptr;
    AvahiEntryGroup *group = nullptr;
    AvahiTimeout *retry = nullptr;
    QString instance;
    quint16 port = 0;
    TextRecords records;
    bool wanted = false;
    bool toldAbsent = false;
};
