/*
 * Checks the finished module folder and its plug-in library at run time. The controller is reached
 * by class name, signature text and invokeMethod, so a missing registration shows up as a failed
 * lookup. One pair of tests reads the qmldir and imports the module through a QML engine, the
 * other pair opens the library with QPluginLoader. PYX_BIN_DIR has to be defined by the build as
 * the folder that holds the program.
 */
#include "protocol/timeout.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonObject>
#include <QMetaType>
#include <QPluginLoader>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlExtensionPlugin>
#include <QSignalSpy>
#include <QTest>

// Loads the built module the way the program does: from the folder that holds the program.
class tst_Registration : public QObject {
    Q_OBJECT

private slots:
    void moduleFolderDeclaresThePlugin()
    {
        QFile qmldir(QString(PYX_BIN_DIR) + "/com/orviklabs/qmlcomponents/qmldir");
        QVERIFY(qmldir.open(QIODevice::ReadOnly));
        const QByteArray text = qmldir.readAll();
        QVERIFY(text.contains("module com.orviklabs.qmlcomponents"));
        QVERIFY(text.contains("plugin Devolink"));
    }

    void controllerIsCreatableAndForwardsLogs()
    {
        QQmlEngine engine;
        // The engine looks for imports below this path, where the dots of the URI become folders:
        // com/orviklabs/qmlcomponents.
        engine.addImportPath(PYX_BIN_DIR);
        QQmlComponent component(&engine);
        component.setData("import com.orviklabs.qmlcomponents 1.0\nSerialController {}", QUrl());
        QScopedPointer<QObject> controller(component.create());
        QVERIFY2(controller, qPrintable(component.errorString()));
        QCOMPARE(controller->metaObject()->className(), "SerialController");

        // Display mode never suppresses a repeat.
        QSignalSpy spy(controller.data(), SIGNAL(log_received(QString)));
        QVERIFY(QMetaObject::invokeMethod(controller.data(), "logMessage", Q_ARG(QString, "same text")));
        QVERIFY(QMetaObject::invokeMethod(controller.data(), "logMessage", Q_ARG(QString, "same text")));
        QCOMPARE(spy.count(), 2);
        QVERIFY(spy.at(1).at(0).toString().endsWith(" ---- same text"));

        // The lookup by name has to come first: qMetaTypeId registers the type itself when needed
        // and would hide a plug-in that had not done so.
        const int id = QMetaType::type("Timeout");
        QVERIFY(id != QMetaType::UnknownType);
        QCOMPARE(id, qMetaTypeId<Timeout>());
        QCOMPARE(QMetaType::sizeOf(id), 2);
    }

    void pluginMetadata()
    {
        QPluginLoader loader(QString(PYX_BIN_DIR) + "/com/orviklabs/qmlcomponents/libDevolink.so");
        const QJsonObject meta = loader.metaData();
        QCOMPARE(meta.value("IID").toString(), QString("org.qt-project.Qt.QQmlExtensionInterface"));
        QCOMPARE(meta.value("className").toString(), QString("Devolink"));
        // An empty object means that the plug-in carries no metadata of its own.
        QCOMPARE(meta.value("MetaData").toObject(), QJsonObject());

        // One plug-in object for as long as the library is loaded.
        QObject *plugin = loader.instance();
        QVERIFY2(plugin, qPrintable(loader.errorString()));
        QCOMPARE(loader.instance(), plugin);
        QVERIFY(qobject_cast<QQmlExtensionPlugin *>(plugin));
    }

    void typeIsRegisteredUnderTheUriPassed()
    {
        QPluginLoader loader(QString(PYX_BIN_DIR) + "/com/orviklabs/qmlcomponents/libDevolink.so");
        auto *plugin = qobject_cast<QQmlExtensionPlugin *>(loader.instance());
        QVERIFY2(plugin, qPrintable(loader.errorString()));
        plugin->registerTypes("org.example.elsewhere");

        // No import path is added here: the engine finds the type because registerTypes entered
        // the URI in the type registry, which the whole process shares.
        QQmlEngine engine;
        QQmlComponent component(&engine);
        component.setData("import org.example.elsewhere 1.0\nSerialController {}", QUrl());
        QScopedPointer<QObject> controller(component.create());
        QVERIFY2(controller, qPrintable(component.errorString()));
        QCOMPARE(controller->metaObject()->className(), "SerialController");
    }
};

QTEST_MAIN(tst_Registration)
#include "tst_registration.moc"
