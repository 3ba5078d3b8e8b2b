#include <QProcess>
#include <QTest>

// Starts the built program as a user would, waits for its root document and fails on any QML
// warning or error it prints.
class tst_Smoke : public QObject {
    Q_OBJECT

private slots:
    void startsWithoutWarnings()
    {
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_MESSAGE_PATTERN", "%{type}: %{message}");
        env.insert("QT_LOGGING_RULES", "*.debug=false;default.debug=true;qml.debug=true;js.debug=true");
        program.setProcessEnvironment(env);
        program.setProcessChannelMode(QProcess::MergedChannels);
        program.start(QString(PYX_BIN_DIR) + "/PyxolaQuick", QStringList());
        QVERIFY2(program.waitForStarted(30000), qPrintable(program.errorString()));

        QByteArray output;
        QDeadlineTimer deadline(60000);
        while (!output.contains("root document loaded") && program.state() == QProcess::Running
            && !deadline.hasExpired()) {
            program.waitForReadyRead(500);
            output += program.readAll();
        }
        // Give late binding warnings a moment to show after the window appeared.
        QDeadlineTimer settle(1500);
        while (!settle.hasExpired() && program.state() == QProcess::Running) {
            program.waitForReadyRead(100);
            output += program.readAll();
        }
        const bool loaded = output.contains("root document loaded");
        program.terminate();
        if (!program.waitForFinished(10000))
            program.kill();
        output += program.readAll();

        QVERIFY2(loaded, output.constData());
        for (const QByteArray &line : output.split('\n')) {
            QVERIFY2(
                !line.startsWith("warning:") && !line.startsWith("critical:") && !line.startsWith("fatal:"),
                line.constData());
        }
    }
};

QTEST_GUILESS_MAIN(tst_Smoke)
#include "tst_smoke.moc"
