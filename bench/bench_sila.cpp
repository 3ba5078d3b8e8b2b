// The SiLA server over the loopback, as a gRPC client sees it: a property read (median; the goal
// is at most 2 ms) and the first execution info of an observable command, counted from the
// call that starts it (the goal is at most 100 ms). The server drives a simulated pump.
#include "pyxsim/simulator.h"

#include "PumpFluidDosingService.grpc.pb.h"
#include "SiLAService.grpc.pb.h"
#include "ValvePositionController.grpc.pb.h"

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace sila = sila2::org::silastandard;
namespace ss = sila2::org::silastandard::core::silaservice::v1;
namespace vp = sila2::com::orviklabs::valves::valvepositioncontroller::v1;

namespace {

// Nearest-rank figure without interpolation: the index is p times the size, cut to a whole number
// and held to the last element. With 40 values, 0.5 picks index 20, the upper of the two middle
// ones, and 0.9 picks index 36. The vector is taken by value, so sorting leaves the caller's order
// alone. It must hold at least one value, or at() throws.
double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    return values.at(std::min(values.size() - 1, size_t(p * double(values.size()))));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int reads = argc > 1 ? QByteArray(argv[1]).toInt() : 2000;
    const int commands = argc > 2 ? QByteArray(argv[2]).toInt() : 40;

    // Settings, certificates and the port registry of this run only.
    QTemporaryDir home;
    // Set before the simulator and the server exist, because a child process inherits the
    // environment as it stands when it starts. The certificate is later looked up under the same
    // XDG_DATA_HOME.
    for (const char *name : { "XDG_CONFIG_HOME", "XDG_DATA_HOME", "DEVOLINK_VIRTUAL_PORTS" })
        qputenv(name, home.filePath(QString::fromLatin1(name)).toUtf8());
    QDir().mkpath(home.filePath(QStringLiteral("DEVOLINK_VIRTUAL_PORTS")));
    QFile::setPermissions(home.filePath(QStringLiteral("DEVOLINK_VIRTUAL_PORTS")),
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    pyxsim::Options options;
    options.homed = true;
    options.serialNumber = QStringLiteral("BENCH-1");
    options.timeFactor = 0.1; // valve moves of 15 ms a port: the bench measures the server, not the motor
    pyxsim::Simulator simulator(options);
    if (!simulator.plug()) {
        std::fprintf(stderr, "simulator: %s\n", qPrintable(simulator.errorString()));
        return 1;
    }

    // Declared after the simulator, so it is destroyed first: on an early return the QProcess
    // destructor kills a server still running while the simulated port is still there.
    QProcess server;
    // Errors go straight to the console; standard output stays captured, since the UUID and the
    // port are read from it.
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(QCoreApplication::applicationDirPath() + QStringLiteral("/pyxola-sila"),
        { QStringLiteral("--port"), simulator.portName(), QStringLiteral("--sila-port"), QStringLiteral("0"),
            QStringLiteral("--address"), QStringLiteral("127.0.0.1") });
    QRegularExpressionMatch ready;
    // Captures the UUID and the port from a single line. The comma and space after the digits
    // matter: output may arrive cut inside the number, and "port 50" must not match before the
    // rest of it is there.
    const QRegularExpression line(QStringLiteral("UUID ([0-9a-f-]{36})\\).* port (\\d+), "));
    QByteArray seen;
    QElapsedTimer waited;
    waited.start();
    // Output is gathered and the whole of it matched again after each wait, as the line may come
    // in several pieces.
    while (!ready.hasMatch() && waited.elapsed() < 30000) {
        server.waitForReadyRead(1000);
        seen += server.readAllStandardOutput();
        ready = line.match(QString::fromUtf8(seen));
    }
    if (!ready.hasMatch()) {
        std::fprintf(stderr, "the server did not start: %s\n", seen.constData());
        return 1;
    }
    QFile pem(QStringLiteral("%1/Orvik/pyxola-sila/%2/certificate.pem")
                  .arg(QString::fromUtf8(qgetenv("XDG_DATA_HOME")), ready.captured(1)));
    pem.open(QIODevice::ReadOnly);
    // The server's own certificate is given as the root, so the TLS handshake succeeds without a
    // certificate authority. The channel addresses "localhost" because that name is checked
    // against the certificate.
    grpc::SslCredentialsOptions tls;
    tls.pem_root_certs = pem.readAll().toStdString();
    auto channel
        = grpc::CreateChannel("localhost:" + ready.captured(2).toStdString(), grpc::SslCredentials(tls));
    auto service = ss::SiLAService::NewStub(channel);
    auto valve = vp::ValvePositionController::NewStub(channel);

    // Property reads: one from the server's identity, one from the device's state.
    std::vector<double> nameReads, positionReads;
    QElapsedTimer clock;
    for (int i = 0; i < reads + 100; ++i) {
        // A ClientContext serves one call only, so each read gets a new one.
        grpc::ClientContext a, b;
        ss::Get_ServerName_Responses name;
        vp::Get_NumberOfPositions_Responses positions;
        // The clock restarts for each call, and both statuses are checked only after the second
        // timing, so neither figure includes the other's work.
        clock.start();
        const grpc::Status sa = service->Get_ServerName(&a, {}, &name);
        const double ta = double(clock.nsecsElapsed()) / 1e6;
        clock.start();
        const grpc::Status sb = valve->Get_NumberOfPositions(&b, {}, &positions);
        const double tb = double(clock.nsecsElapsed()) / 1e6;
        if (!sa.ok() || !sb.ok()) {
            std::fprintf(stderr, "read failed: %s\n", (sa.ok() ? sb : sa).error_message().c_str());
            return 1;
        }
        if (i >= 100) { // the first ones set up the connection
            nameReads.push_back(ta);
            positionReads.push_back(tb);
        }
    }

    // Observable command: from the call that starts it to the first ExecutionInfo of its stream.
    std::vector<double> firstInfo;
    for (int i = 0; i < commands; ++i) {
        vp::SwitchToPosition_Parameters p;
        // Targets alternate 2, 1, 2, 1, so each command after the first asks for another position
        // than the one before it.
        p.mutable_position()->set_value(i % 2 ? 1 : 2);
        p.mutable_direction()->set_value("ShortestWay");
        grpc::ClientContext start;
        sila::CommandConfirmation confirmation;
        // Not restarted before the info stream is opened: the figure covers the starting call, the
        // subscription and the wait for the first message.
        clock.start();
        const grpc::Status started = valve->SwitchToPosition(&start, p, &confirmation);
        if (!started.ok()) {
            std::fprintf(stderr, "command refused: %s\n", started.error_message().c_str());
            return 1;
        }
        grpc::ClientContext follow;
        auto infos = valve->SwitchToPosition_Info(&follow, confirmation.commandexecutionuuid());
        sila::ExecutionInfo info;
        bool first = true;
        // Only the first message is timed, but the stream is read to its end, so the next command
        // is not sent while this one still reports.
        while (infos->Read(&info)) {
            if (first)
                firstInfo.push_back(double(clock.nsecsElapsed()) / 1e6);
            first = false;
        }
        infos->Finish();
    }

    server.terminate();
    server.waitForFinished(10000);
    std::printf("property reads: %d each, over TLS on the loopback\n", reads);
    std::printf("  ServerName:        median %.3f ms, 90th percentile %.3f ms\n", percentile(nameReads, 0.5),
        percentile(nameReads, 0.9));
    std::printf("  NumberOfPositions: median %.3f ms, 90th percentile %.3f ms\n",
        percentile(positionReads, 0.5), percentile(positionReads, 0.9));
    std::printf("  goal: median at most 2 ms\n");
    std::printf("first execution info of SwitchToPosition, %zu calls:\n", firstInfo.size());
    std::printf("  median %.2f ms, 90th percentile %.2f ms, worst %.2f ms\n", percentile(firstInfo, 0.5),
        percentile(firstInfo, 0.9), *std::max_element(firstInfo.begin(), firstInfo.end()));
    std::printf("  goal: at most 100 ms\n");
    // Only medians decide the exit code. With 40 commands, up to 19 could take longer than 100 ms
    // and the goal would still count as met; the 90th percentile and the worst case are printed
    // for information.
    const bool met = percentile(nameReads, 0.5) <= 2 && percentile(positionReads, 0.5) <= 2
        && percentile(firstInfo, 0.5) <= 100;
    std::printf("%s\n", met ? "goals met" : "goals NOT met");
    return met ? 0 : 1;
}
