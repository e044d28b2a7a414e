/*
 * Starts Xvfb on a free display number and keeps an XCB connection to it for the lifetime of one
 * object. The constructor does all the work and blocks until a connection succeeds or its attempts
 * run out; the destructor closes the connection and stops the server. Failure is not thrown:
 * connection() stays null, also when Xvfb is not installed, so callers check it before use.
 */
#pragma once

#include "WaitLimits.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <xcb/xcb.h>

#include <memory>
#include <unistd.h>

namespace palomet::test {

// A private X server (Xvfb) for one test, on a display number no other test uses.
class PrivateXServer
{
public:
    PrivateXServer()
    {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty())
            return;
        for (int attempt = 0; attempt < 20 && !m_connection; ++attempt) {
            // Numbers fall in 100 to 899 and differ by process and attempt. For pid 1000 the first
            // is 100 + 7000 % 800 = 700, the next 100 + 7131 % 800 = 831.
            const int number = 100 + int((::getpid() * 7 + attempt * 131) % 800);
            m_display = QByteArray(":") + QByteArray::number(number);
            if (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number)))
                continue;
            // Replacing the pointer destroys the QProcess of a failed attempt, which kills its
            // server if that is still running.
            m_process = std::make_unique<QProcess>();
            m_process->start(xvfb, {QString::fromLatin1(m_display), QStringLiteral("-nolisten"),
                                    QStringLiteral("tcp"), QStringLiteral("-screen"),
                                    QStringLiteral("0"), QStringLiteral("320x240x24")});
            QElapsedTimer waited;
            waited.start();
            while (waited.elapsed() < test::eventWaitLimitMs &&
                   m_process->state() != QProcess::NotRunning) {
                xcb_connection_t *c = xcb_connect(m_display.constData(), nullptr);
                if (!xcb_connection_has_error(c)) {
                    m_connection = c;
                    break;
                }
                // xcb_connect returns an object even on failure, and it has to be released before
                // the next try.
                xcb_disconnect(c);
                QThread::msleep(20);
            }
        }
    }
    ~PrivateXServer()
    {
        // Disconnecting comes first, while the server is still there to close the connection with.
        if (m_connection)
            xcb_disconnect(m_connection);
        if (m_process) {
            m_process->terminate();
            m_process->waitForFinished(test::eventWaitLimitMs);
        }
    }
    xcb_connection_t *connection() const { return m_connection; }
    QByteArray display() const { return m_display; }

private:
    std::unique_ptr<QProcess> m_process;
    xcb_connection_t *m_connection = nullptr;
    QByteArray m_display;
};

} // namespace palomet::test
