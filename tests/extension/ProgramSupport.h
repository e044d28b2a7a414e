// Runs an extension program as a child process: JSON in on standard input, the content out.
#pragma once

#include <QByteArray>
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
