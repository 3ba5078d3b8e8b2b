// One command exchange through the simulator's pseudo-terminal, beside a minimal raw round trip
// (same bytes out, same answer in) on the same line. The exchange must add no waiting of its
// own: it returns as soon as the end of the answer arrives.
#include "protocol/communicationmanager.h"
#include "pyxsim/simulator.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSerialPort>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {
double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    return values.at(std::min(values.size() - 1, size_t(p * double(values.size()))));
}

QByteArray rawRoundTrip(QSerialPort &port, const QByteArray &line)
{
    port.write(line);
    QByteArray answer;
    while (port.waitForReadyRead(Short)) {
        answer += port.readAll();
        if (answer.endsWith("\x03\r\n"))
            break;
    }
    return answer;
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? QByteArray(argv[1]).toInt() : 2000;

    pyxsim::Simulator simulator; // answers at once: no pacing at the baud rate
    if (!simulator.plug()) {
        std::fprintf(stderr, "simulator: %s\n", qPrintable(simulator.errorString()));
        return 1;
    }
    QSerialPort port(simulator.systemLocation());
    port.setBaudRate(9600);
    if (!port.open(QIODevice::ReadWrite)) {
        std::fprintf(stderr, "cannot open %s\n", qPrintable(simulator.systemLocation()));
        return 1;
    }
    PortInfo info;
    info.portName = simulator.portName();
    info.systemLocation = simulator.systemLocation();
    CommunicationManager manager(&port, info);

    const QByteArray expected = rawRoundTrip(port, "/_?23\r");
    if (!expected.endsWith("\x03\r\n")) {
        std::fprintf(stderr, "no answer from the simulator\n");
        return 1;
    }

    // Interleaved, so that drift of a shared machine hits both alike.
    std::vector<double> raw, exchange;
    QElapsedTimer clock;
    for (int i = 0; i < rounds; ++i) {
        clock.start();
        const QByteArray a = rawRoundTrip(port, "/_?23\r");
        raw.push_back(double(clock.nsecsElapsed()) / 1000.0);
        clock.start();
        const auto b = manager.send("/_?23", Short, "Retrieving firmware version.", false);
        exchange.push_back(double(clock.nsecsElapsed()) / 1000.0);
        if (a != expected || !b || *b != expected) {
            std::fprintf(stderr, "unexpected answer in round %d\n", i);
            return 1;
        }
    }
    simulator.clearTranscript();

    const double rawMedian = percentile(raw, 0.5), exchangeMedian = percentile(exchange, 0.5);
    std::printf("rounds: %d\n", rounds);
    std::printf("raw round trip   median %8.1f us   p90 %8.1f us\n", rawMedian, percentile(raw, 0.9));
    std::printf(
        "exchange (send)  median %8.1f us   p90 %8.1f us\n", exchangeMedian, percentile(exchange, 0.9));
    const double ratio = exchangeMedian / rawMedian;
    std::printf("ratio of medians: %.3f (goal: at most 1.2) %s\n", ratio, ratio <= 1.2 ? "met" : "NOT met");
    return ratio <= 1.2 ? 0 : 2;
}
