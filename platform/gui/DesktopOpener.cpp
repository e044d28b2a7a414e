/*
 * Opens files and reveals them in a file manager on a Linux desktop. The constructor settles on
 * one launcher, a function from a URL to success; launch hands it the file, and reveal uses it for
 * the folder when the D-Bus request does not succeed. Both are coroutines, so waiting for a
 * process or the bus does not block the event loop.
 */
#include "DesktopOpener.h"

#include "PlatformLog.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDesktopServices>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>

#include <qcoro/qcorodbuspendingcall.h>
#include <qcoro/qcoroprocess.h>
#include <qcoro/qcorosignal.h>

#include <memory>

namespace palomet {

// Leaves m_launcher set in each case, which launch and reveal rely on: they call it without a
// check.
DesktopOpener::DesktopOpener(QDBusConnection bus, UrlLauncher launcher)
    : m_bus(std::move(bus)), m_launcher(std::move(launcher))
{
    if (m_launcher)
        return;
    const QString xdgOpen = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (!xdgOpen.isEmpty()) {
        m_launcher = xdgOpenLauncher(xdgOpen, xdgOpenSettleTime);
        return;
    }
    m_launcher = [](QUrl url) -> QCoro::Task<bool> { co_return QDesktopServices::openUrl(url); };
}

DesktopOpener::UrlLauncher DesktopOpener::xdgOpenLauncher(QString program,
                                                          std::chrono::milliseconds settle)
{
    // Owns the programs still running; they end with the launcher.
    auto owner = std::make_shared<QObject>();
    return [owner, program, settle](QUrl url) -> QCoro::Task<bool> {
        // The pointer clears itself when the process object is deleted during a wait, for example
        // with its owner. It must be tested after each co_await, before the process or settle is
        // touched.
        QPointer<QProcess> process = new QProcess(owner.get());
        process->setProgram(program);
        // Passed as one argument without a shell, so spaces need no quoting; a local file goes as
        // a plain path.
        process->setArguments(
            {url.isLocalFile() ? url.toLocalFile() : url.toString(QUrl::FullyEncoded)});
        process->setStandardOutputFile(QProcess::nullDevice());
        process->setStandardErrorFile(QProcess::nullDevice());
        process->start();
        const bool started = co_await qCoro(process.data()).waitForStarted();
        if (!process)
            co_return false;
        if (!started) {
            qCDebug(lcPlatform) << "xdg-open did not start:" << process->errorString();
            process->deleteLater();
            co_return false;
        }
        // A quick program may have ended already. Its finished signal would not come again, and
        // waiting for it would time out and count as opened.
        bool finished = process->state() == QProcess::NotRunning;
        if (!finished) {
            const auto ended = co_await qCoro(process.data(), &QProcess::finished, settle);
            if (!process)
                co_return false;
            finished = ended.has_value();
        }
        if (!finished) {
            // The application runs under it: opened.
            QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
            co_return true;
        }
        const bool opened =
            process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0;
        if (!opened)
            qCDebug(lcPlatform) << "xdg-open could not open the file, exit code"
                                << process->exitCode();
        process->deleteLater();
        co_return opened;
    };
}

QCoro::Task<bool> DesktopOpener::launch(QString path)
{
    co_return co_await m_launcher(QUrl::fromLocalFile(path));
}

QCoro::Task<bool> DesktopOpener::reveal(QString path)
{
    if (m_bus.isConnected()) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.FileManager1"),
            QStringLiteral("/org/freedesktop/FileManager1"),
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
        // ShowItems takes URIs, not paths, so a space is sent as %20.
        call << QStringList{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)} << QString();
        // A missing service or a timeout also arrives as a reply, of error type, and leads to the
        // folder below.
        QDBusPendingCall pending = m_bus.asyncCall(call, fileManagerTimeoutMs);
        const QDBusMessage reply = co_await pending;
        if (reply.type() == QDBusMessage::ReplyMessage)
            co_return true;
        qCDebug(lcPlatform) << "File manager did not show the item:" << reply.errorName();
    }
    // No file manager on the bus: the folder, opened as any folder is, shows the file too.
    co_return co_await m_launcher(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

} // namespace palomet
