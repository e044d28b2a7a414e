// The real `palomet` program under Wayland (a headless Weston, in a private D-Bus session), as
// GNOME on Debian 12 starts it: no X display, XDG_SESSION_TYPE=wayland, no platform forced. The
// client's own protocol log (WAYLAND_DEBUG) shows what it asked of the compositor.
#include "ProgramSupport.h"

#include <QDBusConnectionInterface>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSize>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <iostream>

namespace palomet {
namespace {

using test::runUntil;

const QString appName = QStringLiteral("com.corvane.Palomet");

class HeadlessWeston
{
public:
    HeadlessWeston()
    {
        const QString weston = QStandardPaths::findExecutable(QStringLiteral("weston"));
        const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        m_installed = !weston.isEmpty();
        if (!m_installed || runtime.isEmpty())
            return;
        m_socket = QStringLiteral("palomet-test-%1").arg(QCoreApplication::applicationPid());
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(weston,
                        {QStringLiteral("--backend=headless-backend.so"),
                         QStringLiteral("--socket=") + m_socket, QStringLiteral("--width=1280"),
                         QStringLiteral("--height=800"), QStringLiteral("--idle-time=0")});
        const QString socketPath = QDir(runtime).filePath(m_socket);
        m_running =
            m_process.waitForStarted(test::eventWaitLimitMs) && runUntil([&] {
                return QFileInfo::exists(socketPath) || m_process.state() == QProcess::NotRunning;
            }) &&
            m_process.state() == QProcess::Running;
    }
    ~HeadlessWeston()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(test::eventWaitLimitMs))
                m_process.kill();
        }
    }
    bool isInstalled() const { return m_installed; }
    bool isRunning() const { return m_running; }
    const QString &socket() const { return m_socket; }
    QByteArray log() { return m_process.readAll(); }

private:
    QProcess m_process;
    QString m_socket;
    bool m_installed = false;
    bool m_running = false;
};

// Palomet as the desktop session starts it under Wayland. Qt 6.4's input context crashes where
// the compositor has no seat (the headless one has none; a real session always has one): the
// tests alone switch input methods off.
void asWaylandSession(test::Program &program, const HeadlessWeston &weston)
{
    program.removeEnvironment(QStringLiteral("DISPLAY"));
    program.removeEnvironment(QStringLiteral("QT_QPA_PLATFORM"));
    program.setEnvironment(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
    program.setEnvironment(QStringLiteral("WAYLAND_DISPLAY"), weston.socket());
    program.setEnvironment(QStringLiteral("QT_IM_MODULE"), QStringLiteral("none"));
    program.setEnvironment(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
    program.setEnvironment(QStringLiteral("WAYLAND_DEBUG"), QStringLiteral("client"));
}

TEST(WaylandProgramTest, TheWindowIsNativeAndASecondLaunchHandsItsTokenOver)
{
    HeadlessWeston weston;
    if (!weston.isInstalled())
        GTEST_SKIP() << "Weston is not installed (scripts/setup installs it): the Wayland window "
                        "could not be checked";
    ASSERT_TRUE(weston.isRunning()) << "headless Weston did not start:\n"
                                    << weston.log().toStdString();

    test::Program first(test::palometProgram());
    asWaylandSession(first, weston);
    ASSERT_TRUE(first.start());
    // The window: an xdg-shell toplevel titled "Palomet", configured by the compositor, with a
    // buffer of Palomet's drawing attached.
    const QRegularExpression toplevel(
        QStringLiteral(R"(-> xdg_toplevel@(\d+)\.set_title\("Palomet"\))"));
    ASSERT_TRUE(runUntil([&] {
        const QString log = QString::fromUtf8(first.errorOutput());
        const QRegularExpressionMatch titled = toplevel.match(log);
        return titled.hasMatch() &&
               log.indexOf(QStringLiteral("xdg_surface@"), titled.capturedEnd()) > 0 &&
               log.indexOf(QStringLiteral(".ack_configure("), titled.capturedEnd()) > 0 &&
               log.indexOf(QStringLiteral(".attach(wl_buffer@"), titled.capturedEnd()) > 0 &&
               QDBusConnection::sessionBus().interface()->isServiceRegistered(appName);
    })) << first.output();
    EXPECT_TRUE(first.isRunning());

    test::Program second(test::palometProgram());
    asWaylandSession(second, weston);
    second.setEnvironment(QStringLiteral("XDG_ACTIVATION_TOKEN"),
                          QStringLiteral("wayland-launch-token"));
    ASSERT_TRUE(second.start());
    ASSERT_TRUE(second.waitForExit()) << second.output();
    EXPECT_EQ(second.exitCode(), 0) << second.output();
    EXPECT_FALSE(second.errorOutput().contains("xdg_toplevel@")) << "the second made a window";
    EXPECT_TRUE(first.isRunning());
    EXPECT_EQ(qint64(QDBusConnection::sessionBus().interface()->servicePid(appName).value()),
              first.pid());

    // The activation request goes out only where the compositor offers xdg-activation; Debian
    // 12's Weston (10) does not, so there the hand-over ends at the running Palomet.
    const QString log = QString::fromUtf8(first.errorOutput());
    if (log.contains(QStringLiteral("\"xdg_activation_v1\""))) {
        EXPECT_TRUE(runUntil([&] {
            return QString::fromUtf8(first.errorOutput())
                .contains(QStringLiteral(".activate(\"wayland-launch-token\", wl_surface@"));
        })) << "no activation request with the launch's token";
    } else {
        std::cout << "This Weston offers no xdg_activation_v1: the activation request with the "
                     "token cannot be seen here."
                  << std::endl;
    }
}

// Wayland tells a client nothing of the desktop's panels, and Qt draws the window's title bar
// itself: the window, its title bar included, fits under Weston's 32 px panel at 1280 x 800 (it
// ran 5 px past the bottom edge).
TEST(WaylandProgramTest, TheWindowWithItsTitleBarFitsUnderThePanel)
{
    HeadlessWeston weston;
    if (!weston.isInstalled())
        GTEST_SKIP() << "Weston is not installed (scripts/setup installs it): the Wayland window "
                        "could not be checked";
    ASSERT_TRUE(weston.isRunning()) << "headless Weston did not start:\n"
                                    << weston.log().toStdString();

    test::Program palomet(test::palometProgram());
    asWaylandSession(palomet, weston);
    ASSERT_TRUE(palomet.start());
    // The window's extent as Qt tells the compositor, decoration included, once it has drawn.
    const QRegularExpression geometry(
        QStringLiteral(R"(-> xdg_surface@\d+\.set_window_geometry\(-?\d+, -?\d+, (\d+), (\d+)\))"));
    QSize extent;
    ASSERT_TRUE(runUntil([&] {
        const QString log = QString::fromUtf8(palomet.errorOutput());
        QRegularExpressionMatchIterator all = geometry.globalMatch(log);
        while (all.hasNext()) {
            const QRegularExpressionMatch found = all.next();
            extent = QSize(found.captured(1).toInt(), found.captured(2).toInt());
        }
        return extent.isValid() && log.contains(QStringLiteral(".attach(wl_buffer@"));
    })) << palomet.output();
    const int panel = 32;
    EXPECT_LE(extent.width(), 1280);
    EXPECT_LE(extent.height() + panel, 800) << extent.width() << "x" << extent.height();
    // As wide as made for: only its height needed fitting.
    EXPECT_GE(extent.width(), 1120);
}

} // namespace
} // namespace palomet
