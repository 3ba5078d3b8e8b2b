// Drags the home page's speed slider across its whole range, one mouse move at a time, and
// measures for each move the time until the window has rendered the new frame (the speed fields
// follow every move). Prints median, 95th percentile and worst frame time, and the time the move
// itself takes to handle before anything is drawn.
// Usage: bench_homepage [steps]   (offscreen software rendering unless a platform is set)
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLocale>
#include <QQmlApplicationEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {
QQuickItem *findItem(QQuickItem *from, const QString &name)
{
    if (!from || from->objectName() == name)
        return from;
    for (QQuickItem *child : from->childItems()) {
        if (QQuickItem *found = findItem(child, name))
            return found;
    }
    return nullptr;
}

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    return values.at(std::min(values.size() - 1, size_t(p * double(values.size()))));
}

const char *windowDocument = R"(
import QtQuick 2.15
import QtQuick.Controls 2.15
ApplicationWindow {
    width: 1600
    height: 900
    visible: true
    Loader { objectName: "loader"; anchors.fill: parent; source: "qrc:/MainWindowForm" }
}
)";
} // namespace

int main(int argc, char **argv)
{
    // The main window saves its syringe size; keep it away from the user's settings.
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        qputenv("QT_QUICK_BACKEND", "software");
    QLocale::setDefault(QLocale::c());
    // The home page's chart draws with Qt Charts, which needs the widgets application.
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName("Orvik");
    QCoreApplication::setApplicationName("PyxolaQuick-bench");
    QQuickStyle::setStyle("Material");
    const int steps = argc > 1 ? QByteArray(argv[1]).toInt() : 400;

    QQmlApplicationEngine engine;
    engine.loadData(windowDocument);
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().value(0));
    if (!window || !QTest::qWaitForWindowExposed(window, 10000)) {
        std::fprintf(stderr, "the window did not open\n");
        return 1;
    }
    QObject *main = window->findChild<QObject *>("loader")->property("item").value<QObject *>();
    QQmlProperty::write(main, "syringeSize", 500);
    QQmlProperty::write(main, "state", "AVAILABLE");
    QQuickItem *slider = findItem(window->contentItem(), "speedSlider");
    if (!slider) {
        std::fprintf(stderr, "no speed slider\n");
        return 1;
    }

    int frames = 0;
    QObject::connect(window, &QQuickWindow::frameSwapped, [&] { ++frames; });
    QTest::qWait(500);

    const QPointF start = slider->mapToScene(QPointF(2, slider->height() / 2));
    const QPointF end = slider->mapToScene(QPointF(slider->width() - 2, slider->height() / 2));
    QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, start.toPoint());
    if (!QQmlProperty::read(slider, "pressed").toBool()) {
        std::fprintf(stderr, "the press did not reach the slider\n");
        return 1;
    }
    std::vector<double> times;
    std::vector<double> handling; // the move's own handling: slider, bindings, the four fields
    QElapsedTimer clock;
    int lastX = start.toPoint().x();
    int missed = 0;
    for (int i = 1; i <= steps; ++i) {
        const QPoint at = (start + (end - start) * (double(i) / steps)).toPoint();
        if (at.x() == lastX)
            continue;
        lastX = at.x();
        const int before = frames;
        const QVariant valueBefore = QQmlProperty::read(slider, "value");
        clock.start();
        QTest::mouseMove(window, at);
        const double handled = double(clock.nsecsElapsed()) / 1e6;
        // Beyond the track's ends the value stays and nothing needs drawing.
        if (QQmlProperty::read(slider, "value") == valueBefore)
            continue;
        handling.push_back(handled);
        if (!QTest::qWaitFor([&] { return frames > before; }, 2000)) {
            std::fprintf(stderr, "no frame after move %d to %d (value %.0f)\n", i, at.x(),
                QQmlProperty::read(slider, "value").toDouble());
            ++missed;
            continue;
        }
        times.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, end.toPoint());
    const double finalValue = QQmlProperty::read(slider, "value").toDouble();
    const double top = QQmlProperty::read(slider, "to").toDouble();
    if (finalValue != top) {
        std::fprintf(stderr, "the drag ended at %.0f, not at the slider's end %.0f\n", finalValue, top);
        return 1;
    }
    if (missed > 0) {
        std::fprintf(stderr, "%d moves changed the speed without a new frame\n", missed);
        return 1;
    }
    std::printf(
        "speed slider drag, %zu moves on %s/%s: frame time median %.2f ms, p95 %.2f ms, worst %.2f ms\n",
        times.size(), qPrintable(QGuiApplication::platformName()),
        qPrintable(qEnvironmentVariable("QT_QUICK_BACKEND")), percentile(times, 0.5), percentile(times, 0.95),
        *std::max_element(times.begin(), times.end()));
    std::printf("move handling before rendering: median %.2f ms, p95 %.2f ms\n", percentile(handling, 0.5),
        percentile(handling, 0.95));
    return 0;
}
