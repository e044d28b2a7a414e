#pragma once

#include "Opener.h"

#include <QDBusConnection>
#include <QUrl>

#include <chrono>
#include <functional>

namespace palomet {

// The Linux desktop's opener: a file opens through xdg-open (QDesktopServices where there is
// none); the file manager shows one through org.freedesktop.FileManager1's ShowItems, and where
// no file manager answers on the session bus, its folder is opened instead.
class DesktopOpener final : public Opener
{
public:
    // Opens a URL with the desktop's default handler; true when it was opened.
    using UrlLauncher = std::function<QCoro::Task<bool>(QUrl)>;

    static constexpr int fileManagerTimeoutMs = 5000;
    static constexpr std::chrono::milliseconds xdgOpenSettleTime{2500};

    // Without a launcher: xdgOpenLauncher() when xdg-open is installed, else
    // QDesktopServices::openUrl.
    explicit DesktopOpener(QDBusConnection bus = QDBusConnection::sessionBus(),
                           UrlLauncher launcher = {});

    // Runs `program` (xdg-open) on the URL and watches it for `settle`. On the usual desktops it
    // hands the file to the desktop's own opener and ends at once, with a failure when no
    // application takes the file; a failure within `settle` is "not opened". Elsewhere it runs
    // the application itself and stays as long as that runs: still running after `settle` is
    // "opened". QDesktopServices only reports whether xdg-open started, so a file that nothing
    // opens would go without a word. A program still running when the launcher goes is ended;
    // the application it started stays.
    static UrlLauncher xdgOpenLauncher(QString program, std::chrono::milliseconds settle);

    QCoro::Task<bool> reveal(QString path) override;

protected:
    QCoro::Task<bool> launch(QString path) override;

private:
    QDBusConnection m_bus;
    UrlLauncher m_launcher;
};

} // namespace palomet
