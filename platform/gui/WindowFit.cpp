/*
 * Works out a size and minimum that fit the screen's free area, then applies them to the window.
 */
#include "WindowFit.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include <algorithm>

namespace palomet {
namespace {

int fitted(int wanted, int available)
{
    return available - wanted >= 0 ? wanted : std::max(0, available);
}

} // namespace

WindowFit fitWindow(QSize wanted, QSize minimum, QSize available, QSize room)
{
    // One dimension of zero or less is enough to count as no known area.
    if (available.isEmpty())
        return {wanted, minimum};
    // With 1920x1080 free and room 16x48, 1904x1032 remains: a wanted 1280x1100 becomes 1280x1032,
    // each axis on its own.
    const QSize free = available - room;
    const QSize size(fitted(wanted.width(), free.width()), fitted(wanted.height(), free.height()));
    return {size, minimum.boundedTo(size)};
}

QSize roomOnPlatform(const QString &platformName)
{
    // "wayland", "wayland-egl", "wayland-brcm", ...
    if (platformName.startsWith(QLatin1String("wayland")))
        return frameRoom + panelRoom;
    return frameRoom;
}

void fitWindowToScreen(QWindow *window)
{
    if (!window || !window->screen() ||
        QGuiApplication::platformName() == QLatin1String("offscreen"))
        return;
    const WindowFit fit =
        fitWindow(window->size(), window->minimumSize(), window->screen()->availableSize(),
                  roomOnPlatform(QGuiApplication::platformName()));
    // The minimum goes down first, since it would hold back the resize.
    window->setMinimumSize(fit.minimum);
    window->resize(fit.size);
}

} // namespace palomet
