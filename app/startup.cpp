#include "startup.h"

#include <QApplication>
#include <QCommandLineOption>
#include <QCommandLineParser>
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

Options parseArguments(const QStringList &arguments)
{
    QCommandLineParser parser;
    const QCommandLineOption port(
        QStringLiteral("port"), QStringLiteral("Opens the port NAME at start."), QStringLiteral("NAME"));
    parser.addOption(port);
    // Options of Qt's it does not know (a style, a debugger's) are not errors of ours, so the
    // outcome of the parse is judged by the port option alone.
    parser.parse(arguments);
    Options options;
    if (parser.isSet(port))
        options.port = parser.value(port).trimmed();
    const bool missingValue
        = !parser.errorText().isEmpty() && parser.errorText().contains(QLatin1String("--port"));
    if (missingValue)
        qWarning("PyxolaQuick: --port needs the name of a port");
    return options;
}

void loadRoot(QQmlApplicationEngine &engine, const Options &options)
{
    engine.rootContext()->setContextProperty("VersionFromGit", QString("1.3.34.gfb03"));
    if (!options.port.isEmpty())
        engine.setInitialProperties({ { QStringLiteral("startPort"), options.port } });
    engine.load(QUrl("qrc:/PyxolaQuick"));
}

} // namespace startup
