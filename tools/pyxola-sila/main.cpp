// pyxola-sila: a SiLA 2 server for one Pyxola pump or TARQE/TARXU valve.
#include "certificate.h"
#include "console.h"
#include "deviceadapter.h"
#include "devicefeatures.h"
#include "discovery.h"
#include "executions.h"
#include "featurelist.h"
#include "identity.h"
#include "movements.h"
#include "silaservice.h"

#include <grpcpp/resource_quota.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QHostAddress>
#include <QHostInfo>
#include <QSocketNotifier>

#include <atomic>
#include <csignal>
#include <memory>
#include <unistd.h>

namespace {

// Global because a signal handler gets nothing but the signal number; main fills it before it
// installs the handler.
int signalPipe[2] = { -1, -1 };

void onSignal(int)
{
    // The value of the byte does not matter, its arrival wakes the notifier. write() is among the
    // few calls allowed in a signal handler.
    const char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &c, 1);
}

// Exit codes: Usage for wrong options, Unusable when no device could be connected, CannotServe
// when the credentials or the listening port fail.
enum Exit { Usage = 2, Unusable = 5, CannotServe = 6 };

// The name comes apart from `id`, so that a rename can pass the new name while the other records
// stay as they were.
Discovery::TextRecords textRecords(
    const ServerIdentity &id, const QString &name, const Credentials &credentials)
{
    Discovery::TextRecords records { { QStringLiteral("version"), id.version },
        { QStringLiteral("server_name"), name }, { QStringLiteral("description"), id.description } };
    // An untrusted (self-signed) certificate goes with its CA, one PEM line a record.
    if (credentials.selfSigned) {
        // Empty parts are skipped, so the newline at the end of the PEM text makes no record.
        // Numbering starts at 0: the BEGIN line goes out as "ca0".
        const QStringList lines = credentials.certificate.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (int i = 0; i < lines.size(); ++i)
            records.append({ QStringLiteral("ca%1").arg(i), lines.at(i) });
    }
    return records;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Orvik"));
    QCoreApplication::setApplicationName(QStringLiteral("pyxola-sila"));
    QCoreApplication::setApplicationVersion(QStringLiteral(PYX_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "A SiLA 2 server for one Pyxola pump or TARQE/TARXU valve: gRPC with TLS, announced as _sila._tcp."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption port(
        "port", "The device's port (name or system location); default: the one there is.", "name");
    const QCommandLineOption address(
        "address", "Address to listen on (default 0.0.0.0).", "address", "0.0.0.0");
    const QCommandLineOption silaPort(
        "sila-port", "TCP port to listen on (default 50052; 0: any free one).", "port", "50052");
    const QCommandLineOption insecure("insecure", "No encryption (only for tests on a closed network).");
    const QCommandLineOption cert("cert", "TLS certificate (PEM) instead of the self-signed one.", "file");
    const QCommandLineOption key("key", "Private key (PEM) of --cert.", "file");
    const QCommandLineOption name(
        "name", "Server name; also keys the server's UUID instead of the serial number.", "name");
    parser.addOptions({ port, address, silaPort, insecure, cert, key, name });
    parser.process(app);

    bool portOk = false;
    const int listenPort = parser.value(silaPort).toInt(&portOk);
    // toInt gives 0 for text that is no number, and 0 is a valid choice here (any free port), so
    // only portOk tells the two apart.
    if (!portOk || listenPort < 0 || listenPort > 65535) {
        warn(QStringLiteral("pyxola-sila: --sila-port takes a number from 0 to 65535"));
        return Usage;
    }
    if (parser.isSet(cert) != parser.isSet(key)) {
        warn(QStringLiteral("pyxola-sila: --cert and --key go together"));
        return Usage;
    }
    if (parser.isSet(insecure) && parser.isSet(cert)) {
        warn(QStringLiteral("pyxola-sila: --insecure and --cert exclude each other"));
        return Usage;
    }
    // Counted in code points: a character that takes two UTF-16 units, such as an emoji, counts
    // once, where QString::size() would count two.
    if (parser.isSet(name) && parser.value(name).toUcs4().size() > 255) {
        warn(QStringLiteral("pyxola-sila: a server name has at most 255 characters"));
        return Usage;
    }
    const QString listenAddress = parser.value(address);

    DeviceAdapter device(parser.value(port));
    QString failure;
    if (!device.connectFirst(&failure)) {
        warn(QStringLiteral("pyxola-sila: ") + failure);
        // The exit code hangs on the wording of the message: one that starts with "several" ends
        // with Usage, as --port can settle which device is meant; the others end with Unusable.
        // Keep this in step when the message changes.
        return failure.startsWith(QLatin1String("several")) ? Usage : Unusable;
    }
    // Taken once. The identity, the features offered and the services registered below all follow
    // this snapshot and do not change while the server runs.
    const DeviceSnapshot first = device.snapshot();

    // One UUID per device (its serial number), or per name given.
    const QString keyText = parser.isSet(name) ? QStringLiteral("name:") + parser.value(name)
        : !first.serialNumber.isEmpty()        ? QStringLiteral("serial:") + first.serialNumber
                                               : QStringLiteral("port:") + first.portName;
    // The prefix in the key keeps the three kinds apart: a server named "123" and a device with
    // serial number "123" get different UUIDs. The default name is trimmed because an empty serial
    // number would leave a space at its end.
    ServerIdentity id = identity::load(keyText,
        parser.isSet(name) ? parser.value(name)
                           : QStringLiteral("%1 %2").arg(first.typeName, first.serialNumber).trimmed());
    // A name on the command line wins over one kept under the same key, for instance after a
    // client renamed the server.
    if (parser.isSet(name))
        id.name = parser.value(name);
    id.type = first.typeName;
    id.description = QStringLiteral("%1 %2 (serial number %3), driven by PyxolaQuick")
                         .arg(first.typeName,
                             first.pump ? QStringLiteral("syringe pump") : QStringLiteral("rotary valve"),
                             first.serialNumber.isEmpty() ? QStringLiteral("none") : first.serialNumber);
    id.version = QStringLiteral(PYX_VERSION);
    id.vendorUrl = QStringLiteral("https://www.orviklabs.com");

    // Declared outside the branches because the text records need it later, at the announcement
    // and at each rename.
    Credentials credentials;
    std::shared_ptr<grpc::ServerCredentials> serverCredentials;
    if (parser.isSet(insecure)) {
        warn(QStringLiteral(
            "WARNING: --insecure: this server talks without encryption; anyone on the network can "
            "read and drive it. SiLA clients expect TLS."));
        serverCredentials = grpc::InsecureServerCredentials();
    } else {
        if (parser.isSet(cert)) {
            credentials = certificate::load(parser.value(cert), parser.value(key));
        } else {
            // The names and addresses handed over for the self-signed certificate: those of this
            // machine, plus the listening address if it is a particular one.
            QStringList hosts { QStringLiteral("localhost"), QHostInfo::localHostName(),
                QStringLiteral("127.0.0.1"), QStringLiteral("::1") };
            // The "any" addresses of IPv4 and IPv6 only mean "all interfaces"; no client connects
            // to them by that name, so they are not added.
            if (!QHostAddress(listenAddress).isEqual(QHostAddress::AnyIPv4)
                && listenAddress != QLatin1String("::"))
                hosts << listenAddress;
            credentials = certificate::ensureSelfSigned(identity::dataFolder(id.uuid), id.uuid, hosts);
        }
        // Both ways of getting credentials report failure through this text, so one check serves
        // for the two.
        if (!credentials.error.isEmpty()) {
            warn(QStringLiteral("pyxola-sila: ") + credentials.error);
            return CannotServe;
        }
        grpc::SslServerCredentialsOptions options;
        options.pem_key_cert_pairs.push_back(
            { credentials.privateKey.toStdString(), credentials.certificate.toStdString() });
        serverCredentials = grpc::SslServerCredentials(options);
    }

    // Set once the event loop has ended. It is declared before the services and the server, so it
    // outlives the calls that look at it.
    std::atomic<bool> stopping { false };
    Executions executions;
    Movements movements(device, executions);
    const ServerParts parts { device, executions, movements, stopping };
    // Must match the registrations below: a feature listed here without its service would be
    // offered to clients but not answered.
    const std::vector<std::string> offered = features::offered(first.pump);

    // Declared ahead of the service whose callback captures it by reference. It stays null until
    // the server listens, hence the check in the callback: a rename is saved in any case and
    // announced only if there is an announcement to update.
    std::unique_ptr<Discovery> discovery;
    SiLAServiceImpl silaService(id, offered, [&](const QString &newName) {
        identity::saveName(id.key, newName);
        if (discovery)
            discovery->update(textRecords(id, newName, credentials));
    });
    CancelControllerImpl cancelController(parts);
    PauseControllerImpl pauseController(parts);
    DeviceStatusImpl deviceStatus(parts);
    DosingImpl dosingService(parts);
    DriveControlImpl driveControl(parts);
    SyringeConfigImpl syringeConfig(parts);
    ValveImpl valve(parts);

    grpc::ServerBuilder builder;
    // Each call holds a thread while it runs (a subscription as long as it stays open): bounded,
    // so that clients that never leave cannot take the machine.
    grpc::ResourceQuota quota("pyxola-sila");
    quota.SetMaxThreads(256);
    builder.SetResourceQuota(quota);
    // Filled in by BuildAndStart with the port really bound; it stays 0 if binding failed.
    int chosenPort = 0;
    // An IPv6 address has colons of its own, so it goes in brackets to set the port apart: "::"
    // and 50052 give "[::]:50052".
    const QString endpoint = listenAddress.contains(QLatin1Char(':'))
        ? QStringLiteral("[%1]:%2").arg(listenAddress).arg(listenPort)
        : QStringLiteral("%1:%2").arg(listenAddress).arg(listenPort);
    builder.AddListeningPort(endpoint.toStdString(), serverCredentials, &chosenPort);
    // The builder keeps plain pointers. The service objects are declared before `server`, so they
    // are destroyed after it.
    builder.RegisterService(&silaService);
    builder.RegisterService(&cancelController);
    builder.RegisterService(&pauseController);
    builder.RegisterService(&deviceStatus);
    // The pump services exist as objects for a valve too, but are not registered, so calls to them
    // are answered as unimplemented.
    if (first.pump) {
        builder.RegisterService(&dosingService);
        builder.RegisterService(&driveControl);
        builder.RegisterService(&syringeConfig);
    }
    builder.RegisterService(&valve);
    std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
    // Both are checked, as a server object alone does not prove that the port was bound.
    if (!server || chosenPort == 0) {
        warn(QStringLiteral("pyxola-sila: cannot listen on %1 (in use, or not an address of this machine)")
                 .arg(endpoint));
        return CannotServe;
    }
    // Ctrl-C and SIGTERM end the event loop through a pipe, as signal handlers may do no more;
    // from here on, before anyone is told where the server listens, they stop it cleanly.
    if (::pipe(signalPipe) == 0) {
        // A signal that comes before exec() is not lost: its byte waits in the pipe until the
        // event loop runs and the notifier fires. The notifier belongs to `app`, which deletes it.
        auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app] {
            char c = 0;
            [[maybe_unused]] const ssize_t n = ::read(signalPipe[0], &c, 1);
            app.quit();
        });
        // Installed only once the pipe exists, so the handler has somewhere to write. If pipe()
        // fails, the signals keep their default effect and end the process at once.
        std::signal(SIGINT, onSignal);
        std::signal(SIGTERM, onSignal);
    }
    say(QStringLiteral("SiLA server \"%1\" (UUID %2) for the %3 on %4 listening on %5 port %6, %7")
            .arg(id.name, id.uuid, first.typeName, first.portName, listenAddress)
            .arg(chosenPort)
            .arg(parser.isSet(insecure)      ? QStringLiteral("without encryption")
                    : credentials.selfSigned ? QStringLiteral("TLS with a self-signed certificate")
                                             : QStringLiteral("TLS")));
    // On a line of its own, so that a script which asked for any free port can pick the number out
    // easily.
    if (listenPort == 0)
        say(QStringLiteral("Port: %1").arg(chosenPort));

    discovery = std::make_unique<Discovery>([](const QString &line) { say(line); });
    // Announced only now that the server accepts calls, and with chosenPort, as listenPort may be
    // 0. The UUID serves as the instance name, so a rename changes the records and not the
    // instance.
    discovery->announce(id.uuid, quint16(chosenPort), textRecords(id, id.name, credentials));

    const int code = app.exec();
    say(QStringLiteral("Stopping"));
    // Streams see `stopping` within their wait step; the server returns once every call has.
    stopping = true;
    // Calls still open after two seconds are cancelled. This comes before movements.shutdown(), so
    // that no call can start a movement once the follower is being joined.
    server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(2));
    movements.shutdown();
    // Dropped after the server has shut down, because a rename call still running could use it
    // through the callback.
    discovery.reset();
    return code;
}
