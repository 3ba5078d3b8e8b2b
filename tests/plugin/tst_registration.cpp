#include "protocol/timeout.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QMetaType>
#include <QQmlComponent>
#include <QQmlEngine>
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

        const int id = QMetaType::type("Timeout");
        QVERIFY(id != QMetaType::UnknownType);
        QCOMPARE(id, qMetaTypeId<Timeout>());
        QCOMPARE(QMetaType::sizeOf(id), 2);
    }

    void anyUriIsAccepted()
    {
        // The registration uses whatever URI the engine passes; a wrong module name still fails
        // cleanly instead of crashing.
        QQmlEngine engine;
        engine.addImportPath(PYX_BIN_DIR);
        QQmlComponent component(&engine);
        component.setData("import com.orviklabs.nosuchmodule 1.0\nSerialController {}", QUrl());
        QVERIFY(component.isError());
    }
};

QTEST_MAIN(tst_Registration)
#include "tst_registration.moc"
