/*
 * Passes a window from QML on to fitWindowToScreen(), keeping no state.
 */
#include "ScreenFit.h"

#include "WindowFit.h"

namespace palomet::ui {

ScreenFit::ScreenFit(QObject *parent) : QObject(parent) {}

void ScreenFit::fit(QWindow *window) const
{
    fitWindowToScreen(window);
}

} // namespace palomet::ui
