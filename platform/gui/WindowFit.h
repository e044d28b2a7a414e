#pragma once

#include <QSize>

class QWindow;

namespace palomet {

struct WindowFit
{
    QSize size;
    QSize minimum;
};

// What a window made for `wanted` (and never smaller than `minimum`) opens at on a screen whose
// free area is `available`: as made when it fits there with room for the window manager's
// frame, else the free area less that room, with its minimum brought down as far, so that the
// whole window, frame included, stays on the screen.
WindowFit fitWindow(QSize wanted, QSize minimum, QSize available);

// Fits a window not shown yet to the free area of its screen. The offscreen platform's screen
// is a nominal one that nobody sees: there the window keeps the size it was made for.
void fitWindowToScreen(QWindow *window);

} // namespace palomet
