// Start-up of the program to its first frame, side by side with two references in the same
// style, runs alternating so all see the same load of the machine: a static document with the
// detection window's own controls and texts (tab bar, italic line, busy indicator, logo, raised
// button) and no plug-in, which is what the program has to show; and a bare window. Each
// start is timed from the process's launch to the scene graph's report of its first rendered
// frame. Cold: a fresh QML disk cache each run, as after installing or updating (the style's own
// documents are then compiled again); warm: the cache the earlier runs left.
//
//   bench_startup [--program PATH] [--runs N]
#include "program.h"

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {
const char bareWindow[] = "import QtQuick 2.15\n"
                          "import QtQuick.Controls 2.15\n"
                          "ApplicationWindow { visible: true; width: 320; height: 240 }\n";

// The detection window as the user first sees it, drawn without any of the program's logic.
const char detectionDocument[] = R"(import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.Material 2.15
import QtQuick.Window 2.15

ApplicationWindow {
    visible: true
    Material.accent: "#2b47d9"
    Material.background: "#FFFFFF"
    width: Screen.width / 2.5
    height: Screen.height / 2.5

    Page {
        anchors.fill: parent
        header: TabBar {
            TabButton { text: "Auto" }
            TabButton { text: "Manual" }
        }
        Image {
            anchors.centerIn: parent
            width: parent.width
            height: parent.height * 0.75
            fillMode: Image.PreserveAspectFit
            opacity: 1 / 3
            source: "qrc:/images/logo_orvik_1200.png"
            asynchronous: true
            sourceSize.height: Screen.height * 0.3
        }
        Column {
            anchors.centerIn: parent
            padding: 10
            spacing: 40
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                horizontalAlignment: Text.AlignHCenter
                font.italic: true
                font.pointSize: 16
                text: "Detection of the device. 
Please turn it off and on again"
            }
            BusyIndicator {
                id: busy
                anchors.horizontalCenter: parent.horizontalCenter
                contentItem: Item {
                    id: dots
                    implicitWidth: 48
                    implicitHeight: 48
                    property int lit: 0
                    Timer {
                        interval: 125
                        repeat: true
                        running: busy.running
                        onTriggered: dots.lit = (dots.lit + 1) % 8
                    }
                    Repeater {
                        model: 8
                        Rectangle {
                            readonly property real angle: index * Math.PI / 4
                            width: 8
                            height: 8
                            radius: 4
                            x: dots.width / 2 - width / 2 + 18 * Math.sin(angle)
                            y: dots.height / 2 - height / 2 - 18 * Math.cos(angle)
                            color: busy.Material.accentColor
                            opacity: Math.max(0.2, 1 - 0.2 * ((dots.lit - index + 8) % 8))
                        }
                    }
                }
            }
            Button {
                anchors.horizontalCenter: parent.horizontalCenter
                text: "Cancel"
                highlighted: true
                Material.background: "#2b47d9"
            }
        }
    }
}
)";

int runDocument(int argc, char **argv, const char *document)
{
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QQmlApplicationEngine engine;
    engine.loadData(document);
    return app.exec();
}

struct Start {
    bool ok = false;
    double seconds = 0;
};

Start startOnce(
    const bench::Sandbox &sandbox, const QString &program, const QStringList &arguments, bool cold)
{
    if (cold)
        QDir(sandbox.path("cache")).removeRecursively();
    QProcess process;
    QProcessEnvironment frames;
    frames.insert(
        QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("qt.scenegraph.time.renderer.debug=true"));
    QElapsedTimer clock;
    clock.start();
    // The frame report comes on standard error, and only the read channel ends a wait.
    process.setReadChannel(QProcess::StandardError);
    sandbox.start(process, program, arguments, true, frames);
    Start result;
    QByteArray seen;
    while (clock.elapsed() < 20000 && process.state() != QProcess::NotRunning) {
        process.waitForReadyRead(20);
        seen += process.readAllStandardError();
        if (seen.contains("time in renderer")) {
            result = { true, double(clock.nsecsElapsed()) / 1e9 };
            break;
        }
    }
    process.readAllStandardOutput();
    bench::stop(process);
    return result;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values.at(values.size() / 2);
}
} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && QByteArray(argv[1]) == "--bare")
        return runDocument(argc, argv, bareWindow);
    if (argc > 1 && QByteArray(argv[1]) == "--detection")
        return runDocument(argc, argv, detectionDocument);

    QCoreApplication app(argc, argv);
    const int runs = std::max(9, bench::option(QStringLiteral("--runs"), QStringLiteral("11")).toInt());
    const QString program = bench::programPath();
    const QString self = QCoreApplication::applicationFilePath();
    std::printf("program %s, %d runs of each, median\n", qPrintable(program), runs);
    bench::Sandbox sandbox;
    int failures = 0;
    for (const bool cold : { true, false }) {
        std::vector<double> programTimes, detectionTimes, bareTimes;
        for (int i = 0; i < runs; ++i) {
            const Start p = startOnce(sandbox, program, {}, cold);
            const Start d = startOnce(sandbox, self, { QStringLiteral("--detection") }, cold);
            const Start b = startOnce(sandbox, self, { QStringLiteral("--bare") }, cold);
            failures += !p.ok + !d.ok + !b.ok;
            if (p.ok)
                programTimes.push_back(p.seconds);
            if (d.ok)
                detectionTimes.push_back(d.seconds);
            if (b.ok)
                bareTimes.push_back(b.seconds);
        }
        const double p = median(programTimes), d = median(detectionTimes), b = median(bareTimes);
        std::printf(
            "%s QML cache: to first frame  program %6.1f ms   detection document %6.1f ms   ratio %.2f "
            "(goal at most 1.15)\n",
            cold ? "cold" : "warm", 1000 * p, 1000 * d, d > 0 ? p / d : 0.0);
        std::printf("                                                   bare window %6.1f ms   ratio %.2f "
                    "(goal at most 1.5)\n",
            1000 * b, b > 0 ? p / b : 0.0);
    }
    if (failures)
        std::printf("%d starts showed no frame within 20 s\n", failures);
    return failures ? 1 : 0;
}
