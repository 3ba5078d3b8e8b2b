#pragma once

// Runs the real program for the benchmarks: offscreen, software renderer, and its own settings,
// working folder and virtual-port registry, so a run never touches the user's own.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <optional>

namespace bench {

// "--name value" from the command line, or the fallback.
inline QString option(const QString &name, const QString &fallback)
{
    const QStringList args = QCoreApplication::arguments();
    const int at = args.indexOf(name);
    return at >= 0 && at + 1 < args.size() ? args.at(at + 1) : fallback;
}

inline QString programPath()
{
    return option(
        QStringLiteral("--program"), QCoreApplication::applicationDirPath() + QStringLiteral("/PyxolaQuick"));
}

class Sandbox {
public:
    Sandbox()
    {
        for (const char *sub : { "ports", "config", "work", "runtime", "cache" })
            QDir(dir.path()).mkpath(QString::fromLatin1(sub));
        QFile::setPermissions(
            path("runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QFile::setPermissions(
            path("ports"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // The simulators of this process announce themselves where the program looks.
        qputenv("DEVOLINK_VIRTUAL_PORTS", path("ports").toLocal8Bit());
    }

    QString path(const char *sub) const { return dir.path() + QLatin1Char('/') + QLatin1String(sub); }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
        env.insert(QStringLiteral("DEVOLINK_VIRTUAL_PORTS"), path("ports"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), path("config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), path("data"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), path("runtime"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), path("cache"));
        return env;
    }

    // Starts a program in the sandbox. Output nobody reads is dropped, so a full pipe never
    // stalls the program.
    void start(QProcess &process, const QString &program, const QStringList &arguments = {},
        bool readOutput = false, const QProcessEnvironment &extra = {}) const
    {
        QProcessEnvironment env = environment();
        env.insert(extra);
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(path("work"));
        if (!readOutput) {
            process.setStandardOutputFile(QProcess::nullDevice());
            process.setStandardErrorFile(QProcess::nullDevice());
        }
        process.start(program, arguments);
    }

private:
    QTemporaryDir dir;
};

// CPU time of the process's live threads, in seconds, at nanosecond resolution (the tick-based
// counts of /proc/<pid>/stat miss the short bursts of a program that mostly sleeps). The
// program's threads live as long as it does.
inline std::optional<double> cpuSeconds(qint64 pid)
{
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    const QStringList ids = QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    if (ids.isEmpty())
        return std::nullopt;
    double total = 0;
    for (const QString &id : ids) {
        QFile schedstat(tasks + QLatin1Char('/') + id + QStringLiteral("/schedstat"));
        if (schedstat.open(QIODevice::ReadOnly))
            total += double(schedstat.readAll().split(' ').value(0).toLongLong()) / 1e9;
    }
    return total;
}

inline void stop(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

} // namespace bench
