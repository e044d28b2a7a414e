#pragma once

#include <QByteArray>

#include <cstdint>
#include <vector>

namespace palomet {

// The X11 startup-notification protocol: a desktop that starts or activates an application
// with a startup id shows launch feedback (a busy cursor, a taskbar entry) until the
// application says "remove" for that id. Messages are text, sent to the root window as
// 8-bit ClientMessage events of 20 bytes each.

// "remove: ID=<id>", the id quoted and escaped where it holds a space, a quote or a backslash,
// so that an id handed over by another program cannot add keys of its own to the message.
QByteArray x11StartupRemoveMessage(const QByteArray &id);

// The message with its terminating NUL in 20-byte pieces, the last one padded with NULs: the
// first goes as _NET_STARTUP_INFO_BEGIN, the rest as _NET_STARTUP_INFO.
std::vector<QByteArray> x11StartupMessagePieces(const QByteArray &message);

// Sets the window's _NET_STARTUP_ID, by which the window manager lets the window take the focus
// for the activation the id stands for.
void setX11StartupId(void *connection, std::uint32_t window, const QByteArray &id);

// Sends the message from `sender` (a window of this client) to the root window of its screen.
// `connection` is an xcb_connection_t; kept opaque so that users need no xcb headers.
void sendX11StartupMessage(void *connection, std::uint32_t sender, const QByteArray &message);

} // namespace palomet
