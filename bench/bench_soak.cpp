// Long runs against the simulator: 100 000 status exchanges (memory and time per exchange), then
// 2 000 connections one after another (memory and open descriptors). Nothing may grow with use.
#include "connection/pyxcontroller.h"
#include "protocol/communicationmanager.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {
// Parses the VmRSS line of /proc/self/status, whose figure is in kB: "VmRSS:   51200 kB" loses its
// six-character label, is trimmed and split, and 51200 / 1024 gives 50.0. The result is -1 when
// the file cannot be opened or has no such line.
double residentMb()
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return -1;
}

// Descriptors of sockets and pipes appear here as links to no real file, and QDir::System is what
// makes the listing include them. Reading the folder takes a descriptor itself, equally in both
// counts that are compared.
int openDescriptors()
{
    return int(
        QDir("/proc/self/fd").entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System).size());
}

// Takes the value at index p * n of the sorted copy: of 2000 samples, p = 0.99 picks index 1980.
// The minimum keeps p = 1 inside the vector; an empty vector makes at() throw.
double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    return values.at(std::min(values.size() - 1, size_t(p * double(values.size()))));
}

// No event loop runs in this program, so objects given to deleteLater() would pile up and look
// like a leak. processEvents() alone leaves such deletions waiting, hence the explicit send first.
void dropReleased()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int exchanges = argc > 1 ? QByteArray(argv[1]).toInt() : 100000;
    const int connections = argc > 2 ? QByteArray(argv[2]).toInt() : 2000;
    // Roll-over files of the log go here, not into the caller's folder.
    QTemporaryDir dir;
    if (!dir.isValid() || !QDir::setCurrent(dir.path()))
        return 1;

    // The device in a process of its own, so that its transcript is not counted as ours.
    qputenv("DEVOLINK_VIRTUAL_PORTS", dir.filePath("ports").toLocal8Bit());
    QProcess simulator;
    simulator.start(QCoreApplication::applicationDirPath() + "/pyxola-sim", { "--homed" });
    QByteArray name, location;
    if (simulator.waitForStarted(10000)) {
        // The simulator prints its port name, then the location. Data may arrive in pieces, so the
        // loop goes on until a whole line is there or 10 s bring nothing; an empty location then
        // counts as a failed start.
        while (!simulator.canReadLine() && simulator.waitForReadyRead(10000)) { }
        name = simulator.readLine().trimmed();
        while (!simulator.canReadLine() && simulator.waitForReadyRead(10000)) { }
        location = simulator.readLine().trimmed();
    }
    if (location.isEmpty()) {
        std::fprintf(stderr, "pyxola-sim did not start beside this program\n");
        return 1;
    }
    PortInfo info;
    info.portName = QString::fromUtf8(name);
    info.systemLocation = QString::fromUtf8(location);
    info.productIdentifier = devicePortProductId;
    info.hasProductIdentifier = true;

    {
        PYXController controller;
        if (controller.connectDevice(&info) <= 0) {
            std::fprintf(stderr, "no connection to the simulator\n");
            return 1;
        }
        CommunicationManager *manager = controller.communicationManager();
        std::vector<double> times;
        // Reserved at once so that no reallocation falls into the measured run; the samples take 8
        // bytes each, 800 kB for the default 100 000.
        times.reserve(size_t(exchanges));
        std::printf("status exchanges   RSS MB\n");
        std::printf("%16d  %7.1f\n", 0, residentMb());
        double rssAt10k = 0;
        int silent = 0;
        for (int i = 1; i <= exchanges; ++i) {
            QElapsedTimer timer;
            timer.start();
            const auto answer = manager->send("/_Q", Poll, "Status poll", false);
            times.push_back(double(timer.nsecsElapsed()) / 1e3);
            if (!answer || answer->isEmpty())
                ++silent;
            if (i == 10000 || i == 50000 || i == exchanges) {
                const double rss = residentMb();
                // Growth is counted from here, so what the first exchanges allocate once is left
                // out. The figure needs a run of at least 10 000 exchanges.
                if (i == 10000)
                    rssAt10k = rss;
                std::printf("%16d  %7.1f\n", i, rss);
            }
        }
        std::printf("per exchange: median %.0f us, p99 %.0f us; unanswered %d; RSS growth after 10k %.2f MB "
                    "(goal < 2)\n",
            percentile(times, 0.5), percentile(times, 0.99), silent, residentMb() - rssAt10k);
    }
    // The first controller's remains must go before the baseline is read, or their later release
    // would hide growth in the second phase.
    dropReleased();

    const double rssBefore = residentMb();
    const int fdsBefore = openDescriptors();
    int failed = 0;
    {
        PYXController controller;
        // One controller connects again and again without being replaced, so whatever a connection
        // leaves behind adds up in it.
        for (int i = 0; i < connections; ++i) {
            if (controller.connectDevice(&info) <= 0)
                ++failed;
            dropReleased();
        }
    }
    dropReleased();
    std::printf(
        "%d connections (%d failed): RSS %.1f -> %.1f MB, descriptors %d -> %d (goal: back to start)\n",
        connections, failed, rssBefore, residentMb(), fdsBefore, openDescriptors());
    simulator.write("quit\n");
    if (!simulator.waitForFinished(10000))
        simulator.kill();
    return 0;
}
