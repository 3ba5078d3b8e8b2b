#pragma once

// What the pyxola-run tests share: the program started as a script starts it, sequence files
// written by the plug-in's own writer, and the simulator on a real pty.

#include "../support/simfixture.h"
#include "sequences/sequencefile.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace pyxolarun {

constexpr int patience = 30000; // generous: the machine may be busy

inline QString program()
{
    return QStringLiteral(PYX_BIN_DIR) + QStringLiteral("/pyxola-run");
}

struct Run {
    QProcess process;

    // pyxola-run with these arguments, or any command line (`commandLine`) that starts it.
    explicit Run(const QStringList &arguments) { process.start(program(), arguments); }
    explicit Run(const QString &command, const QStringList &arguments) { process.start(command, arguments); }
    ~Run()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(patience);
        }
    }
    // The exit code, or -1 when the program did not end in time or crashed.
    int finish()
    {
        if (!process.waitForFinished(patience) || process.exitStatus() != QProcess::NormalExit)
            return -1;
        out = QString::fromUtf8(process.readAllStandardOutput());
        err = QString::fromUtf8(process.readAllStandardError());
        return process.exitCode();
    }
    QString out, err;
};

// A sequence file written by the plug-in's own writer from recorded commands, as an export does.
struct SequenceFile {
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("recorded.pyxs"));

    bool write(const QStringList &lines) { return dir.isValid() && sequencefile::write(path, lines); }
};

inline QString line(const QString &name, const QString &command)
{
    return name + QChar(sequencefile::separator) + command;
}

inline pyxsim::Options fast(bool homed = true)
{
    pyxsim::Options options = deviceOptions(pyxsim::Model::Pyxola, 3, homed);
    options.timeFactor = 0.02;
    return options;
}

inline bool receives(const pyxsim::Simulator &simulator, const QByteArray &line)
{
    return QTest::qWaitFor([&] { return receivedLines(simulator).contains(line); }, patience);
}

} // namespace pyxolarun
