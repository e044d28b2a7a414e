#pragma once

#include <QString>

class QWindow;

namespace palomet {

// Brings a top-level window forward after the user asked for it somewhere else (a click on a
// notification): shown, no longer minimised, raised and activated. The desktop's activation
// token, when there is one, is what lets the window take the focus from the application in
// front: on Wayland Qt hands XDG_ACTIVATION_TOKEN to the compositor (xdg-activation) when the
// window asks to be activated; on X11 the token is a startup id, set as the window's
// _NET_STARTUP_ID, by which the window manager lets the activation through, and the desktop is
// told that the activation is done (it may show launch feedback until then).
void bringWindowForward(QWindow *window, const QString &activationToken);

} // namespace palomet
