#pragma once

// Runs a program of the build as a desktop would: in the test's environment (its private bus,
// display and home) with a few variables of its own, and ends it at the end of the test.

#include "../../async/AsyncTestSupport.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/types.h>

namespace palomet::test {

inline QString palometProgram()
{
    return QStringLiteral(PALOMET_PROGRAM);
}

class Program
{
public:
    explicit Program(QString path, QStringList arguments = {})
        : m_path(std::move(path)), m_arguments(std::move(arguments)),
          m_environment(QProcessEnvironment::systemEnvironment())
    {
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
    }
    // A program still running at the end is ended as the session's end would, and must end well:
    // its exit status is where a sanitizer's report (a leak at the end included) shows.
    ~Program()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(eventWaitLimitMs)) {
            m_process.kill();
            m_process.waitForFinished(eventWaitLimitMs);
            ADD_FAILURE() << m_path.toStdString() << " did not end on SIGTERM\n" << output();
            return;
        }
        if (m_process.exitStatus() != QProcess::NormalExit)
            ADD_FAILURE() << m_path.toStdString() << " crashed on SIGTERM\n" << output();
        else if (m_process.exitCode() != 0)
            ADD_FAILURE() << m_path.toStdString() << " ended with " << m_process.exitCode()
                          << " on SIGTERM\n"
                          << output();
    }

    void setEnvironment(const QString &name, const QString &value)
    {
        m_environment.insert(name, value);
    }
    void removeEnvironment(const QString &name) { m_environment.remove(name); }

    bool start()
    {
        m_process.setProcessEnvironment(m_environment);
        m_process.start(m_path, m_arguments);
        return m_process.waitForStarted(eventWaitLimitMs);
    }
    qint64 pid() const { return m_process.processId(); }
    // The program has its own handler for `signal` in place (its "SigCgt" mask in /proc): the
    // signal no longer meets its default action. For Palomet, from the first line of its main().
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
    // Sends `signal` to the program.
    void signal(int signal) { ::kill(pid_t(m_process.processId()), signal); }
    bool isRunning() const { return m_process.state() == QProcess::Running; }
    // Waits (turning the event loop) until the program has ended.
    bool waitForExit(int limitMs = eventWaitLimitMs)
    {
        return runUntil([this] { return m_process.state() == QProcess::NotRunning; }, limitMs);
    }
    int exitCode() const
    {
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }
    // Asks the program to end as the session's end would.
    void terminate() { m_process.terminate(); }

    QByteArray errorOutput()
    {
        m_stderr += m_process.readAllStandardError();
        return m_stderr;
    }
    // Both outputs, for a failure's message.
    std::string output()
    {
        m_stdout += m_process.readAllStandardOutput();
        return ("stdout:\n" + m_stdout + "\nstderr:\n" + errorOutput()).toStdString();
    }

private:
    QString m_path;
    QStringList m_arguments;
    QProcessEnvironment m_environment;
    QProcess m_process;
    QByteArray m_stdout;
    QByteArray m_stderr;
};

} // namespace palomet::test
