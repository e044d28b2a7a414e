#pragma once

#include <QColor>

#include <cstdint>

class QWindow;

namespace palomet {

// Makes `colour` the X server's own background of the window and paints it now, so that the
// moments before the window's first frame (the graphics set up, the scene prepared) show the
// window's colour instead of black, and so do the edges a resize uncovers before the next
// frame. Only X11 needs this: a Wayland window appears with its first frame. Creates the
// platform window when it does not exist yet; does nothing on other platforms.
void paintBackgroundBeforeFirstFrame(QWindow *window, const QColor &colour);

// The same on an X connection (an xcb_connection_t) for a window id.
void paintX11WindowBackground(void *connection, std::uint32_t window, const QColor &colour);

} // namespace palomet
