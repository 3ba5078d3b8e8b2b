#include "startup.h"

#include <QApplication>
#include <QIcon>
#include <QLocale>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickStyle>
#include <QUrl>

namespace startup {

void setDefaultLocale()
{
    // Every number in the interface is shown and read with "." whatever the user's regional
    // settings.
    QLocale::setDefault(QLocale(QLocale::C, QLocale::AnyCountry));
}

void configureApplication()
{
    // This path names no resource, so the call gives the windows no icon image of their own;
    // installed copies get theirs from the desktop entry.
    QApplication::setWindowIcon(QIcon("qrc:/images/icon_drawn.png"));
    QCoreApplication::setOrganizationName("Orvik");
    QCoreApplication::setOrganizationDomain("orviklabs.com");
    QCoreApplication::setApplicationName("PyxolaQuick");

    QQuickStyle::setStyle("Material");
}

void loadRoot(QQmlApplicationEngine &engine)
{
    engine.rootContext()->setContextProperty("VersionFromGit", QString("1.3.34.gfb03"));
    engine.load(QUrl("qrc:/PyxolaQuick"));
}

} // namespace startup
