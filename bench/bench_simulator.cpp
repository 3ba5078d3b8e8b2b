// How quickly and how evenly the simulator answers through its pty, as a client sees it. The
// program gives up after 50 ms of silence, so answers must start well inside that; paced answers
// must take the line time of their bytes; a timed sequence must end when its time is up.
#include "pyxsim/simulator.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <vector>

namespace {

QTextStream out(stdout);

struct Client {
    QSerialPort port;
    bool open(const QString &location)
    {
        port.setPortName(location);
        return port.open(QIODevice::ReadWrite) && port.setBaudRate(9600);
    }
    // Microseconds from the write to the end of the answer.
    qint64 exchange(const QByteArray &command)
    {
        port.clear();
        QElapsedTimer t;
        t.start();
        port.write(command + '\r');
        port.waitForBytesWritten(1000);
        QByteArray answer;
        while (port.waitForReadyRead(1000)) {
            answer += port.readAll();
            if (answer.endsWith("\x03\r\n"))
                return t.nsecsElapsed() / 1000;
        }
        return -1;
    }
};

void report(const char *what, std::vector<qint64> us, double expectedUs = -1)
{
    std::sort(us.begin(), us.end());
    const auto at = [&](double q) { return us.at(std::min(us.size() - 1, size_t(q * us.size()))); };
    const auto over50 = std::count_if(us.begin(), us.end(), [](qint64 v) { return v > 50000; });
    out << what << ": n=" << us.size() << " min " << us.front() << " us, median " << at(0.5) << " us, p99 "
        << at(0.99) << " us, max " << us.back() << " us, over 50 ms " << over50;
    if (expectedUs > 0)
        out << ", line time " << qint64(expectedUs) << " us";
    out << '\n';
    out.flush();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir registry;
    qputenv("DEVOLINK_VIRTUAL_PORTS", registry.path().toUtf8());

    pyxsim::Options o;
    o.homed = true;
    pyxsim::Simulator sim(o);
    if (!sim.plug()) {
        out << "cannot plug: " << sim.errorString() << '\n';
        return 1;
    }
    Client client;
    if (!client.open(sim.systemLocation()))
        return 1;

    std::vector<qint64> plain;
    for (int i = 0; i < 2000; ++i)
        plain.push_back(client.exchange("/_?23"));
    report("query round trip", plain);

    sim.setPace(true);
    std::vector<qint64> paced;
    for (int i = 0; i < 200; ++i)
        paced.push_back(client.exchange("/_?23"));
    // "/0`L1.0.80.g3f2a" ETX CR LF: 19 bytes; the command itself reaches the pty at once.
    report("paced query", paced, 19 * 10 * 1e6 / 9600);
    sim.setPace(false);

    std::vector<qint64> late;
    for (int run = 0; run < 10; ++run) {
        QElapsedTimer t;
        t.start();
        client.exchange("/_gM10G50R"); // 500 ms
        QByteArray status;
        do {
            client.port.clear();
            client.port.write("/_Q\r");
            client.port.waitForBytesWritten(1000);
            status.clear();
            while (client.port.waitForReadyRead(1000)) {
                status += client.port.readAll();
                if (status.endsWith("\x03\r\n"))
                    break;
            }
        } while (status.size() >= 3 && status.at(2) == '@');
        late.push_back(t.nsecsElapsed() / 1000 - 500000);
    }
    report("sequence of 500 ms, ready seen this late", late);
    return 0;
}
