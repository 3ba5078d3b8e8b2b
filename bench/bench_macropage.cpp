// The sequence recording tab with a long recording: the whole program's documents and the real
// controller on the offscreen platform, commands recorded through the controller (as every sent
// command is), then "Select All" and "Clear" pressed on the page. Each figure is the time of the
// step itself plus the time until the window has shown its result. With the imported sequences
// listed, the kept copy: the interface thread's share of handing the whole list over (built in
// QML, passed through the main window and the root to the controller), goal under 16 ms.
#include "startup.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QQmlApplicationEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextStream>
#include <QUrl>

#include <algorithm>
#include <vector>

namespace {

QQuickItem *find(QQuickItem *from, const QString &name)
{
    if (!from || from->objectName() == name)
        return from;
    for (QQuickItem *child : from->childItems()) {
        if (QQuickItem *found = find(child, name))
            return found;
    }
    return nullptr;
}

// Milliseconds until the next frame is on the screen, at most 60 s.
double untilShown(QQuickWindow *window, const QElapsedTimer &timer)
{
    QSignalSpy swapped(window, &QQuickWindow::frameSwapped);
    window->update();
    swapped.wait(60000);
    return timer.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
    // The kept copy goes to a folder of the benchmark's own, not the user's.
    QTemporaryDir data;
    qputenv("XDG_DATA_HOME", data.path().toLocal8Bit());
    startup::setDefaultLocale();
    QApplication app(argc, argv);
    startup::configureApplication();
    const int count = argc > 1 ? QString(argv[1]).toInt() : 10000;

    QQmlApplicationEngine engine;
    engine.addImportPath(QCoreApplication::applicationDirPath());
    startup::loadRoot(engine);
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().value(0));
    if (!window)
        return 1;
    QObject *controller = window->findChild<QObject *>("serialController");
    QObject *loader = window->findChild<QObject *>("formLoader");
    QMetaObject::invokeMethod(qvariant_cast<QObject *>(loader->property("item")), "detectionCancelled");
    auto *main = qvariant_cast<QQuickItem *>(loader->property("item"));
    find(main, "mainTabBar")->setProperty("currentIndex", 1);
    QQuickItem *page = find(main, "macroPage");
    auto *commands = qvariant_cast<QObject *>(page->property("cmdModel"));
    QTextStream out(stdout);
    QElapsedTimer timer;
    untilShown(window, timer);

    // Recorded as a delay: the controller records it without a device.
    timer.start();
    for (int i = 0; i < count; ++i)
        QMetaObject::invokeMethod(controller, "addDelay", Q_ARG(QString, QString::number(i + 1)));
    const double record = timer.nsecsElapsed() / 1e6;
    const double recordShown = untilShown(window, timer);
    const int rows = commands->property("count").toInt();

    timer.restart();
    QMetaObject::invokeMethod(page, "selectAllCheckbox");
    const double select = timer.nsecsElapsed() / 1e6;
    const double selectShown = untilShown(window, timer);
    const bool loopable = page->property("loopable").toBool();

    timer.restart();
    QMetaObject::invokeMethod(page, "clearCommand");
    const double clear = timer.nsecsElapsed() / 1e6;
    const double clearShown = untilShown(window, timer);
    const int left = commands->property("count").toInt();

    // Clear with nothing checked tells the recorder once per row.
    for (int i = 0; i < count; ++i)
        QMetaObject::invokeMethod(controller, "addDelay", Q_ARG(QString, QString::number(i + 1)));
    untilShown(window, timer);
    timer.restart();
    QMetaObject::invokeMethod(page, "clearCommand");
    const double clearAll = timer.nsecsElapsed() / 1e6;
    const double clearAllShown = untilShown(window, timer);
    QString rest;
    QMetaObject::invokeMethod(
        controller, "createMacro", Q_RETURN_ARG(QString, rest), Q_ARG(int, 0), Q_ARG(int, -1));

    // A file of as many sequences, written by the controller and imported through the page.
    QStringList lines;
    for (int i = 0; i < count; ++i)
        lines << "sequence " + QString::number(i) + QChar(0x241C) + "/_gB2P300B1D300G3M500R";
    const QString url = QUrl::fromLocalFile(QDir::temp().filePath("bench_macropage.pyxs")).toString();
    QList<QString> none;
    QMetaObject::invokeMethod(controller, "processFile", Q_RETURN_ARG(QList<QString>, none),
        Q_ARG(QString, url), Q_ARG(bool, false), Q_ARG(QList<QString>, lines));
    timer.restart();
    QMetaObject::invokeMethod(page, "processFile", Q_ARG(QString, url), Q_ARG(bool, true),
        Q_ARG(QVariant, QVariant(QVariantList())));
    const double import = timer.nsecsElapsed() / 1e6;
    const double importShown = untilShown(window, timer);
    const int imported = qvariant_cast<QObject *>(page->property("macroModel"))->property("count").toInt();
    QFile::remove(QDir::temp().filePath("bench_macropage.pyxs"));

    auto *sequences = qvariant_cast<QObject *>(page->property("macroModel"));
    untilShown(window, timer);
    std::vector<double> keeps;
    for (int round = 0; round < 15; ++round) {
        timer.restart();
        QMetaObject::invokeMethod(page, "keepList");
        keeps.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::sort(keeps.begin(), keeps.end());
    // A sequence deleted: the removal, the kept list and the frame that shows it.
    timer.restart();
    QMetaObject::invokeMethod(find(page, "deleteSequence0"), "clicked");
    const double removeShown = untilShown(window, timer);
    const int afterRemoval = sequences->property("count").toInt();

    out << count << " recorded commands (" << rows << " rows), ms: step / until shown\n";
    out << "record        " << record << " / " << recordShown << "\n";
    out << "select all    " << select << " / " << selectShown
        << (loopable ? "" : "  (selection not loopable!)") << "\n";
    out << "clear checked " << clear << " / " << clearShown << "  (" << left << " rows left)\n";
    out << "clear, none checked " << clearAll << " / " << clearAllShown << "  (recorder left with " << rest
        << ")\n";
    out << "import " << imported << " sequences " << import << " / " << importShown << "\n";
    out << "keep " << imported << " sequences (interface thread) median " << keeps.at(keeps.size() / 2)
        << ", max " << keeps.back() << " (goal < 16)\n";
    out << "delete one of them, kept, until shown " << removeShown << "\n";
    return rows == count && left == 0 && rest == "/_R" && imported == count && afterRemoval == count - 1 ? 0
                                                                                                         : 1;
}
