#pragma once

#include <QSize>

class QString;
class QWindow;

namespace palomet {

struct WindowFit
{
    QSize size;
    QSize minimum;
};

// The room a window needs on a screen's free area beyond its own size: the window manager's
// frame, which is not known before the window shows (a title bar and borders of the usual
// desktops, drawn by the desktop or by Qt itself).
inline constexpr QSize frameRoom(16, 48);
// Wayland tells its clients nothing of the desktop's panels: there a screen's free area is the
// whole screen, and a window as high as that less its frame runs under the top bar (GNOME,
// Weston) or the panel (Plasma). Room for one such panel as well.
inline constexpr QSize panelRoom(0, 48);

// What a window made for `wanted` (and never smaller than `minimum`) opens at on a screen whose
// free area is `available`: as made when it fits there with `room` to spare, else the free area
// less that room, with its minimum brought down as far, so that the whole window, frame
// included, stays on the screen.
WindowFit fitWindow(QSize wanted, QSize minimum, QSize available, QSize room = frameRoom);

// The room to keep on a screen of the named Qt platform: the frame, and under Wayland a panel.
QSize roomOnPlatform(const QString &platformName);

// Fits a window not shown yet to the free area of its screen. The offscreen platform's screen
// is a nominal one that nobody sees: there the window keeps the size it was made for.
void fitWindowToScreen(QWindow *window);

} // namespace palomet
