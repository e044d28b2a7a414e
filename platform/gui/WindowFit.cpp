#include "WindowFit.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include <algorithm>

namespace palomet {
namespace {

// The window manager's frame is not known before the window is shown: room for a title bar and
// borders of the usual desktops.
constexpr QSize frameRoom(16, 48);

int fitted(int wanted, int available)
{
    return available - wanted >= 0 ? wanted : std::max(0, available);
}

} // namespace

WindowFit fitWindow(QSize wanted, QSize minimum, QSize available)
{
    if (available.isEmpty())
        return {wanted, minimum};
    const QSize room = available - frameRoom;
    const QSize size(fitted(wanted.width(), room.width()), fitted(wanted.height(), room.height()));
    return {size, minimum.boundedTo(size)};
}

void fitWindowToScreen(QWindow *window)
{
    if (!window || !window->screen() ||
        QGuiApplication::platformName() == QLatin1String("offscreen"))
        return;
    const WindowFit fit =
        fitWindow(window->size(), window->minimumSize(), window->screen()->availableSize());
    window->setMinimumSize(fit.minimum);
    window->resize(fit.size);
}

} // namespace palomet
