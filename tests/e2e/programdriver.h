#pragma once

// Runs the whole program in the test's process and drives its windows as a user would: items
// found by object name, real mouse clicks, the program's QML warnings collected.

#include "startup.h"
#include "xserver.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QQmlApplicationEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <memory>

namespace e2e {

// QML warnings of the documents, collected so a test can fail on them.
inline QStringList documentWarnings;
inline QtMessageHandler defaultHandler = nullptr;

inline void collectWarnings(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type != QtDebugMsg && type != QtInfoMsg && message.contains("qrc:/"))
        documentWarnings << message;
    defaultHandler(type, context, message);
}

// After the test library has installed its own handler, which this one passes lines on to.
inline void installWarningCollector()
{
    defaultHandler = qInstallMessageHandler(collectWarnings);
}

class ProgramDriver {
protected:
    std::unique_ptr<QQmlApplicationEngine> engine;

    QQuickWindow *window() const { return qobject_cast<QQuickWindow *>(engine->rootObjects().value(0)); }

    QQuickItem *loaded() const
    {
        QObject *loader = window()->findChild<QObject *>("formLoader");
        return loader ? loader->property("item").value<QQuickItem *>() : nullptr;
    }

    static QQuickItem *find(QQuickItem *from, const QString &name)
    {
        if (!from)
            return nullptr;
        if (from->objectName() == name)
            return from;
        for (QQuickItem *child : from->childItems()) {
            if (QQuickItem *found = find(child, name))
                return found;
        }
        return nullptr;
    }

    // Pop-ups live in the window's overlay, which is part of the content item's tree.
    QQuickItem *item(const QString &name) const { return find(window()->contentItem(), name); }

    void click(QQuickItem *target, Qt::MouseButton button = Qt::LeftButton)
    {
        QVERIFY2(target, "nothing to click");
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(window(), button, Qt::NoModifier, centre.toPoint());
    }

    QString windowName() const
    {
        QQuickItem *form = loaded();
        return form ? form->objectName() : QString();
    }

    QString mainState() const { return QQmlProperty::read(loaded(), "state").toString(); }

    QString consoleText() const
    {
        QQuickItem *text = item("consoleText");
        return text ? text->property("text").toString() : QString();
    }

    void startProgram()
    {
        engine = std::make_unique<QQmlApplicationEngine>();
        engine->addImportPath(PYX_BIN_DIR);
        startup::loadRoot(*engine);
        QVERIFY(window());
        QVERIFY(QTest::qWaitForWindowExposed(window(), 30000));
        QCOMPARE(windowName(), QString("detectionWindow"));
    }

    void stopProgram()
    {
        engine.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // ctest gives every test its own registry folder; never fall back to a shared one.
    static QDir registry()
    {
        const QString folder = qEnvironmentVariable("DEVOLINK_VIRTUAL_PORTS");
        if (folder.isEmpty())
            qFatal("DEVOLINK_VIRTUAL_PORTS must name this test's own registry folder");
        QDir().mkpath(folder);
        return QDir(folder);
    }

    // Entries left by an earlier test must not count as ports present at start.
    static void clearRegistry()
    {
        QDir folder = registry();
        for (const QString &name : folder.entryList({ "*.port", "not-a-tty" }, QDir::Files))
            folder.remove(name);
    }

    // The file dialog a document opened (Qt Quick's dialogs use the widget one).
    static QFileDialog *visibleFileDialog()
    {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (auto *d = qobject_cast<QFileDialog *>(w); d && d->isVisible())
                return d;
        }
        return nullptr;
    }

    // Types a path into the dialog's name field, as a user would (selectFile leaves a focused
    // field alone), and accepts it.
    static void acceptFile(QFileDialog *dialog, const QString &path)
    {
        auto *name = dialog->findChild<QLineEdit *>("fileNameEdit");
        QVERIFY(name);
        name->setText(path);
        static_cast<QDialog *>(dialog)->accept();
    }
};

// On a private X server of a real screen's size, for a user whose regional settings write 1,5.
template<typename Test> int runProgramTest(int argc, char *argv[])
{
    qputenv("LC_ALL", "de_DE.UTF-8");
    // The test library's watchdog is not always re-armed between test functions, so it may
    // measure several of them together; the test's own time-outs bound each wait.
    if (!qEnvironmentVariableIsSet("QTEST_FUNCTION_TIMEOUT"))
        qputenv("QTEST_FUNCTION_TIMEOUT", "900000");
    XServer xserver;
    if (!xserver.start())
        qWarning("Xvfb could not be started; the windows are tried on the offscreen platform");
    startup::setDefaultLocale();
    QApplication app(argc, argv);
    startup::configureApplication();
    Test test;
    return QTest::qExec(&test, argc, argv);
}

} // namespace e2e
