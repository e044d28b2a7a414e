#include "WindowBackground.h"

#include <QGuiApplication>
#include <QWindow>

#include <xcb/xcb.h>

namespace palomet {

void paintX11WindowBackground(void *opaqueConnection, std::uint32_t window, const QColor &colour)
{
    auto *connection = static_cast<xcb_connection_t *>(opaqueConnection);
    // A true-colour visual: depth 32 reads the top byte as alpha, depth 24 ignores it.
    const std::uint32_t pixel = 0xff000000u | (colour.rgb() & 0x00ffffffu);
    xcb_change_window_attributes(connection, window, XCB_CW_BACK_PIXEL, &pixel);
    // A window mapped already was exposed with no background: paint it now.
    xcb_clear_area(connection, 0, window, 0, 0, 0, 0);
    xcb_flush(connection);
}

void paintBackgroundBeforeFirstFrame(QWindow *window, const QColor &colour)
{
    if (!window || QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection())
        return;
    paintX11WindowBackground(x11->connection(), std::uint32_t(window->winId()), colour);
}

} // namespace palomet
