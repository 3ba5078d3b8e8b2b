#include "plugin/serialcontroller.h"

#include <QGuiApplication>
#include <QHash>
#include <QMetaMethod>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSet>
#include <QTest>

namespace {
// A method as a document sees it: its name and how many arguments it takes.
QString shape(const QMetaMethod &method)
{
    return QString::fromLatin1(method.name()) + '/' + QString::number(method.parameterCount());
}

bool isNotifier(const QMetaObject *meta, const QMetaMethod &method)
{
    for (int i = 0; i < meta->propertyCount(); ++i) {
        if (meta->property(i).hasNotifySignal() && meta->property(i).notifySignal() == method)
            return true;
    }
    return false;
}

// The own members of a meta-object (QObject's left out), by kind. Overloads that default
// arguments produce are left out too: a document calls the full form with fewer arguments.
QHash<QString, QMetaMethod> members(const QMetaObject *meta, QSet<QMetaMethod::MethodType> types)
{
    QHash<QString, QMetaMethod> found;
    for (int i = QObject::staticMetaObject.methodCount(); i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        if (!types.contains(method.methodType()) || method.access() != QMetaMethod::Public)
            continue;
        if ((method.attributes() & QMetaMethod::Cloned) || isNotifier(meta, method))
            continue;
        found.insert(shape(method), method);
    }
    return found;
}

// How a real argument type reaches a document, as the stand-in declares it.
QByteArray qmlType(const QByteArray &real)
{
    static const QHash<QByteArray, QByteArray> types {
        { "QString", "QString" },
        { "bool", "bool" },
        { "double", "double" },
        { "int", "int" },
        { "uint", "int" },
        { "uchar", "int" },
        { "short", "int" },
        { "ushort", "int" },
        { "Timeout", "int" },
        { "QChar", "QVariant" },
    };
    return types.value(real, "?" + real);
}
} // namespace

// The window tests drive the documents against a stand-in controller written in QML; it must
// offer what the real type offers, or those tests would pass against an interface that is not
// there.
class tst_Standin : public QObject {
    Q_OBJECT

    QQmlEngine engine;
    QScopedPointer<QObject> standin;

private slots:
    void initTestCase()
    {
        engine.addImportPath(QStringLiteral(PYX_SOURCE_DIR "/tests/windows/standin"));
        QQmlComponent component(&engine);
        component.setData("import com.orviklabs.qmlcomponents 1.0\nSerialController {}", QUrl());
        standin.reset(component.create());
        QVERIFY2(standin, qPrintable(component.errorString()));
        // The stand-in, not the plug-in, answered the import.
        QVERIFY(standin->metaObject()->indexOfMethod("callsOf(QVariant)") >= 0);
    }

    void signalsMatch()
    {
        const auto real = members(&SerialController::staticMetaObject, { QMetaMethod::Signal });
        const auto stand = members(standin->metaObject(), { QMetaMethod::Signal });
        QVERIFY(!real.isEmpty());
        for (auto it = real.cbegin(); it != real.cend(); ++it) {
            QVERIFY2(stand.contains(it.key()), qPrintable("the stand-in lacks the signal " + it.key()));
            const QMetaMethod mine = stand.value(it.key());
            // Documents read signal arguments by name.
            QCOMPARE(mine.parameterNames(), it->parameterNames());
            for (int i = 0; i < it->parameterCount(); ++i)
                QCOMPARE(QByteArray(mine.parameterTypes().at(i)), qmlType(it->parameterTypes().at(i)));
        }
        for (auto it = stand.cbegin(); it != stand.cend(); ++it)
            QVERIFY2(real.contains(it.key()), qPrintable("the real type has no signal " + it.key()));
    }

    void invokablesMatch()
    {
        const auto real = members(&SerialController::staticMetaObject, { QMetaMethod::Method });
        // A document's functions are slots to the meta-object.
        const auto stand = members(standin->metaObject(), { QMetaMethod::Method, QMetaMethod::Slot });
        QVERIFY(real.size() > 20);
        for (auto it = real.cbegin(); it != real.cend(); ++it)
            QVERIFY2(stand.contains(it.key()), qPrintable("the stand-in lacks the invokable " + it.key()));
        // Beyond those, only the stand-in's own bookkeeping for the tests.
        const QSet<QString> bookkeeping { "record/2", "callsOf/1", "names/0", "reset/0" };
        for (auto it = stand.cbegin(); it != stand.cend(); ++it)
            QVERIFY2(real.contains(it.key()) || bookkeeping.contains(it.key()),
                qPrintable("the real type has no invokable " + it.key()));
    }
};

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    tst_Standin test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_standin.moc"
