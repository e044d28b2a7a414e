#include "WindowActivation.h"

#include "X11StartupMessage.h"

#include <QGuiApplication>
#include <QWindow>

namespace palomet {

namespace {

void *x11Connection()
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? static_cast<void *>(x11->connection()) : nullptr;
}

} // namespace

void bringWindowForward(QWindow *window, const QString &activationToken)
{
    if (!window)
        return;
    if (window->windowStates() & Qt::WindowMinimized)
        window->setWindowStates(window->windowStates() & ~Qt::WindowMinimized);
    const QString platform = QGuiApplication::platformName();
    const bool x11 = !activationToken.isEmpty() && platform == QLatin1String("xcb");
    if (!activationToken.isEmpty() && platform.startsWith(QLatin1String("wayland"))) {
        // Read (and cleared) by Qt's xdg-activation support in requestActivate() below.
        qputenv("XDG_ACTIVATION_TOKEN", activationToken.toUtf8());
    } else if (x11) {
        // Before the window is mapped: the window manager reads the id when it maps it.
        setX11StartupId(x11Connection(), std::uint32_t(window->winId()), activationToken.toUtf8());
    }
    if (!window->isVisible())
        window->show();
    window->raise();
    window->requestActivate();
    if (x11) {
        // The desktop may show launch feedback for the id until the application says it is
        // done; Qt says so only for a window it maps, and this one may have been shown long ago.
        sendX11StartupMessage(x11Connection(), std::uint32_t(window->winId()),
                              x11StartupRemoveMessage(activationToken.toUtf8()));
    }
}

} // namespace palomet
