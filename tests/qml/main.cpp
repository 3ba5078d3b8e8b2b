#include <QApplication>
#include <QDir>
#include <QLocale>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtQuickTest>

// The documents run as the program runs them: C locale, Material style, application identity.
class Setup : public QObject {
    Q_OBJECT

public slots:
    void applicationAvailable()
    {
        QCoreApplication::setOrganizationName("Orvik");
        QCoreApplication::setOrganizationDomain("orviklabs.com");
        QCoreApplication::setApplicationName("PyxolaQuick");
        QQuickStyle::setStyle("Material");
        // A user's home has its documents folder; the widget file dialogs open elsewhere without.
        QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
    }

    // A folder of this run for the documents that write files.
    void qmlEngineAvailable(QQmlEngine *engine)
    {
        engine->rootContext()->setContextProperty("testFolder", QUrl::fromLocalFile(folder.path()));
    }

private:
    QTemporaryDir folder;
};

static void setCLocale()
{
    QLocale::setDefault(QLocale(QLocale::C, QLocale::AnyCountry));
}
Q_CONSTRUCTOR_FUNCTION(setCLocale)

// A QApplication, as the program has: the charts draw their texts with widget classes.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    Setup setup;
    return quick_test_main_with_setup(argc, argv, "pyxolaquick", QUICK_TEST_SOURCE_DIR, &setup);
}

#include "main.moc"
