#pragma once

#include <QQmlExtensionPlugin>

class Devolink : public QQmlExtensionPlugin {
    Q_OBJECT
    // The interface name without the version suffix that Qt 5.15 added: every Qt 5 engine loads it.
    Q_PLUGIN_METADATA(IID QQmlExtensionInterface_iid_old)

public:
    void registerTypes(const char *uri) override;
};
