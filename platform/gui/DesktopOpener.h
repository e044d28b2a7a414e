#pragma once

#include "Opener.h"

#include <QDBusConnection>
#include <QUrl>

#include <functional>

namespace palomet {

// The Linux desktop's opener: a file opens through QDesktopServices (xdg-open, or the desktop
// portal in a sandbox); the file manager shows one through org.freedesktop.FileManager1's
// ShowItems, and where no file manager answers on the session bus, its folder is opened instead.
class DesktopOpener final : public Opener
{
public:
    // Opens a URL with the desktop's default handler; QDesktopServices::openUrl by default.
    using UrlLauncher = std::function<bool(const QUrl &)>;

    static constexpr int fileManagerTimeoutMs = 5000;

    explicit DesktopOpener(QDBusConnection bus = QDBusConnection::sessionBus(),
                           UrlLauncher launcher = {});

    QCoro::Task<bool> reveal(QString path) override;

protected:
    QCoro::Task<bool> launch(QString path) override;

private:
    QDBusConnection m_bus;
    UrlLauncher m_launcher;
};

} // namespace palomet
