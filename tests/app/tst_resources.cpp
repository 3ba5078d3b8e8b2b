/*
 * Loads the root document once into an engine that the test functions share, then probes the
 * outcome from outside: resource files by path, objects by their objectName, and style values and
 * dialogs through small documents compiled on the spot. The create() helper builds those documents
 * and hands each to its caller, while item() and click() drive the dialog inside a real window.
 * The order in main matters, because the environment and the default locale have to be in place
 * before the application object and the engine exist.
 */
#include "startup.h"

#include <QApplication>
#include <QFile>
#include <QImageReader>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

// The program's resources, its style singleton and about dialog, and its locale, started the way
// the program starts; the user's own locale is one that writes numbers with ",".
class tst_Resources : public QObject {
    Q_OBJECT

    QQmlApplicationEngine engine;

    // A document placed beside the main pages, so it sees their types and the style singleton.
    QObject *create(const QByteArray &qml)
    {
        // The component is gone when this returns, but the object it created lives on and belongs
        // to the caller, so the tests here hold it in a unique_ptr. A document that fails to
        // compile gives null, with the reason printed as a warning.
        QQmlComponent component(&engine);
        // No file needs to exist under this name. The URL only sets the base against which the
        // document's types and relative paths are resolved.
        component.setData(qml, QUrl("qrc:/MainPages/harness.qml"));
        QObject *object = component.create();
        if (!object)
            qWarning() << component.errorString();
        return object;
    }

    // Searches all descendants for the objectName and gives null when none has it.
    static QQuickItem *item(QObject *root, const char *name) { return root->findChild<QQuickItem *>(name); }

    static void click(QQuickWindow *window, QQuickItem *target)
    {
        // The click needs window coordinates, while the item knows its own. A 100 by 40 item at
        // (200, 300) in the scene is clicked at (250, 320).
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    }

private slots:
    // Qt Test runs this before the other slots and skips them if it fails, so they may count on a
    // loaded root object. The import path comes first because imports are resolved during loading.
    void initTestCase()
    {
        engine.addImportPath(PYX_BIN_DIR);
        startup::loadRoot(engine);
        QVERIFY(!engine.rootObjects().isEmpty());
    }

    void everyResourceResolves_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QSize>("size");
        const QStringList documents = { "PyxolaQuick", "DetectionWindowForm",
            "StartupPages/AutoDetectionPage", "StartupPages/ManualSelectionPage", "MainWindowForm",
            "MainPages/HomePage", "MainPages/MacroPage", "MainPages/SettingsPage", "Style/StyleUI", "qmldir",
            "MainPages/qmldir", "StartupPages/qmldir", "Style/qmldir", "Views/qmldir" };
        // A default QSize is -1 by -1 and thus invalid, which marks these rows as having no
        // picture size to compare.
        for (const QString &d : documents)
            QTest::newRow(qPrintable(d)) << d << QSize();
        QTest::newRow("KA1_4_2") << "images/KA1_4_2.png" << QSize(3725, 910);
        QTest::newRow("KB1_6") << "images/KB1_6.png" << QSize(383, 150);
        QTest::newRow("KB2_6") << "images/KB2_6.png" << QSize(383, 150);
        QTest::newRow("logo small") << "images/logo_orvik_132.png" << QSize(320, 132);
        QTest::newRow("logo big") << "images/logo_orvik_1200.png" << QSize(1944, 1210);
    }

    void everyResourceResolves()
    {
        QFETCH(QString, path);
        QFETCH(QSize, size);
        QVERIFY2(QFile::exists(":/" + path), qPrintable(path));
        if (size.isValid())
            QCOMPARE(QImageReader(":/" + path).size(), size);
    }

    void rootDocumentShowsTheDetectionWindow()
    {
        QObject *root = engine.rootObjects().first();
        QCOMPARE(root->objectName(), QString("rootWindow"));
        QObject *loader = root->findChild<QObject *>("formLoader");
        QVERIFY(loader);
        QCOMPARE(loader->property("source").toUrl(), QUrl("qrc:/DetectionWindowForm"));
    }

    // The type inside each QVariant matters as well as its value, since styleValues() converts
    // what it reads to that type before comparing.
    void styleValues_data()
    {
        QTest::addColumn<QString>("member");
        QTest::addColumn<QVariant>("value");
        QTest::newRow("smallTextSize") << "smallTextSize" << QVariant(10.5);
        QTest::newRow("mediumTextSize") << "mediumTextSize" << QVariant(12.0);
        QTest::newRow("bigTextSize") << "bigTextSize" << QVariant(16.0);
        QTest::newRow("smallPadding") << "smallPadding" << QVariant(10);
        QTest::newRow("mediumPadding") << "mediumPadding" << QVariant(20);
        QTest::newRow("mediumSpacing") << "mediumSpacing" << QVariant(15);
        QTest::newRow("bigSpacing") << "bigSpacing" << QVariant(20);
        QTest::newRow("logo_big") << "logo_big" << QVariant(QUrl("qrc:/images/logo_orvik_1200.png"));
        QTest::newRow("valveKA1_4") << "valveKA1_4" << QVariant(QUrl("qrc:/images/KA1_4_2.png"));
        QTest::newRow("version") << "version" << QVariant(QString("1.3.34.gfb03"));
        QTest::newRow("infoTextLeft")
            << "infoTextLeft" << QVariant(QString("Company:\nSite:\nVersion:\nContact:"));
    }

    void styleValues()
    {
        QFETCH(QString, member);
        QFETCH(QVariant, value);
        std::unique_ptr<QObject> probe(
            create("import QtQuick 2.15\nQtObject { property var value: StyleUI." + member.toUtf8() + " }"));
        QVERIFY(probe);
        QVariant actual = probe->property("value");
        // A number read through a "var" property may arrive as int or double, so it is brought to
        // the row's type first. A member that StyleUI lacks reads as undefined, and the conversion
        // then fails.
        QVERIFY(actual.convert(value.userType()));
        QCOMPARE(actual, value);
    }

    void aboutDialogShowsTheFullLicenceAndCloses()
    {
        std::unique_ptr<QObject> harness(create("import QtQuick 2.15\nimport QtQuick.Controls 2.15\n"
                                                "ApplicationWindow { width: 900; height: 700; visible: true\n"
                                                "  property var dialog: AboutDialog {} }"));
        QVERIFY(harness);
        auto *window = qobject_cast<QQuickWindow *>(harness.get());
        // Mouse and key events need a window that is really on screen.
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QObject *dialog = harness->property("dialog").value<QObject *>();
        QVERIFY(dialog);
        QCOMPARE(dialog->property("title").toString(), QString("Software Info"));

        QFile licence("/usr/share/common-licenses/LGPL-3");
        QVERIFY(licence.open(QIODevice::ReadOnly));
        // The file's last character is chopped off, as the dialog's text ends without it.
        const QString expected
            = "This software has been developped with Qt 5.8 and is available under the GNU "
              "Lesser General Public License version 3 (LGPL) which is defined below.\n\n\n"
            + QString::fromUtf8(licence.readAll()).chopped(1);

        // Both passes use the same dialog, so the second also proves that it opens again after
        // being closed.
        for (const char *way : { "button", "escape" }) {
            QMetaObject::invokeMethod(dialog, "open");
            // "opened" turns true when the enter transition has finished, so the click cannot land
            // on a dialog still moving.
            QTRY_VERIFY_WITH_TIMEOUT(dialog->property("opened").toBool(), 10000);
            QQuickItem *area = item(dialog, "licenseArea");
            QVERIFY(area);
            QCOMPARE(area->property("text").toString(), expected);
            QCOMPARE(item(dialog, "infoTextRight")->property("text").toString(),
                QString("Orvik Labs\nwww.orviklabs.com\n1.3.34.gfb03\nsupport@orviklabs.com"));
            if (QByteArray(way) == "button")
                click(window, item(dialog, "aboutCloseButton"));
            else
                QTest::keyClick(window, Qt::Key_Escape);
            // "visible" stays true during the exit transition. Waiting for it to drop keeps the
            // next open() from meeting a dialog that is still closing.
            QTRY_VERIFY_WITH_TIMEOUT(!dialog->property("visible").toBool(), 10000);
        }
    }

    void numbersUseAPointWhateverTheUserLocale()
    {
        // Checks the premise first: without a system locale that writes a comma, the rest would
        // pass and prove nothing.
        QCOMPARE(QLocale::system().decimalPoint(), QChar(','));
        // Qt.locale() without a name is the default locale. With German rules the first value
        // would read "1.234,50"; here it has a point and no grouping.
        std::unique_ptr<QObject> probe(
            create("import QtQuick 2.15\nQtObject {\n"
                   "  property string shown: Number(1234.5).toLocaleString(Qt.locale(), 'f', 2)\n"
                   "  property real read: Number.fromLocaleString(Qt.locale(), '0.25') }"));
        QVERIFY(probe);
        QCOMPARE(probe->property("shown").toString(), QString("1234.50"));
        QCOMPARE(probe->property("read").toDouble(), 0.25);
    }
};

int main(int argc, char *argv[])
{
    // A user whose regional settings write 1,5.
    qputenv("LC_ALL", "de_DE.UTF-8");
    qputenv("LANG", "de_DE.UTF-8");
    // Follows the two environment variables, from which Qt takes the system locale, and precedes
    // the application object.
    startup::setDefaultLocale();
    QApplication app(argc, argv);
    startup::configureApplication();
    tst_Resources test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_resources.moc"
