#include <QLocale>
#include <QQuickStyle>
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
    }
};

static void setCLocale()
{
    QLocale::setDefault(QLocale(QLocale::C, QLocale::AnyCountry));
}
Q_CONSTRUCTOR_FUNCTION(setCLocale)

QUICK_TEST_MAIN_WITH_SETUP(pyxolaquick, Setup)

#include "main.moc"
