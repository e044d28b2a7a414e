// Runs an extension program as a child process: JSON in on standard input, the content out.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace palomet::extension::testing {

struct ProgramRun
{
    int exitCode = -1;
    QProcess::ExitStatus exitStatus = QProcess::CrashExit;
    QByteArray out;
    QByteArray err;
    bool finished = false;
};

class ProgramProcess
{
public:
    ProgramProcess(const QString &program, const QStringList &args, const QString &dataHome)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
        m_process.setProcessEnvironment(env);
        m_process.setProgram(program);
        m_process.setArguments(args);
        m_process.start();
    }
    ~ProgramProcess()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    QProcess &process() { return m_process; }
    void write(const QByteArray &bytes) { m_process.write(bytes); }
    void closeInput() { m_process.closeWriteChannel(); }
    void terminate() { m_process.terminate(); } // SIGTERM

    // Whether the program has put its own handler in place for `signal` (its "SigCgt" mask in
    // /proc), so that the signal is handled and does not simply end it.
    bool catchesSignal(int signal) const
    {
        QFile status(QStringLiteral("/proc/%1/status").arg(m_process.processId()));
        if (!status.open(QIODevice::ReadOnly))
            return false;
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (!line.startsWith("SigCgt:"))
                continue;
            bool ok = false;
            const qulonglong mask = line.mid(7).trimmed().toULongLong(&ok, 16);
            return ok && (mask & (1ULL << (signal - 1)));
        }
        return false;
    }

    // Waits (spinning the event loop through `spin`) for the end and collects the outputs.
    ProgramRun finish(const std::function<bool(const std::function<bool()> &, int)> &spin,
                      int timeoutMs = 15000)
    {
        ProgramRun run;
        run.finished = spin([&] { return m_process.state() == QProcess::NotRunning; }, timeoutMs);
        run.out = m_process.readAllStandardOutput();
        run.err = m_process.readAllStandardError();
        run.exitCode = m_process.exitCode();
        run.exitStatus = m_process.exitStatus();
        return run;
    }

private:
    QProcess m_process;
};

} // namespace palomet::extension::testing
