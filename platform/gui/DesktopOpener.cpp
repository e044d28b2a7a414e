#include "DesktopOpener.h"

#include "PlatformLog.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDesktopServices>
#include <QFileInfo>

#include <qcoro/qcorodbuspendingcall.h>

namespace palomet {

DesktopOpener::DesktopOpener(QDBusConnection bus, UrlLauncher launcher)
    : m_bus(std::move(bus)), m_launcher(std::move(launcher))
{
    if (!m_launcher)
        m_launcher = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
}

QCoro::Task<bool> DesktopOpener::launch(QString path)
{
    co_return m_launcher(QUrl::fromLocalFile(path));
}

QCoro::Task<bool> DesktopOpener::reveal(QString path)
{
    if (m_bus.isConnected()) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.FileManager1"),
            QStringLiteral("/org/freedesktop/FileManager1"),
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
        call << QStringList{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)} << QString();
        QDBusPendingCall pending = m_bus.asyncCall(call, fileManagerTimeoutMs);
        const QDBusMessage reply = co_await pending;
        if (reply.type() == QDBusMessage::ReplyMessage)
            co_return true;
        qCDebug(lcPlatform) << "File manager did not show the item:" << reply.errorName();
    }
    // No file manager on the bus: the folder, opened as any folder is, shows the file too.
    co_return m_launcher(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

} // namespace palomet
