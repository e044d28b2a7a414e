#pragma once

// What a desktop sees on the X server of a test (tests/support/with-private-desktop): the
// top-level windows of a process, their startup ids, and the startup-notification messages sent
// to the root window. No window manager runs there, so top-level windows are the root's children.

#include <QByteArray>
#include <QList>

#include <cstdint>

struct xcb_connection_t;

namespace palomet::test {

class X11Desktop
{
public:
    // Connects to $DISPLAY and listens on the root window; isConnected() tells.
    X11Desktop();
    ~X11Desktop();
    X11Desktop(const X11Desktop &) = delete;
    X11Desktop &operator=(const X11Desktop &) = delete;

    bool isConnected() const { return m_connection != nullptr; }

    // Top-level windows of `pid` (by _NET_WM_PID) that are mapped and viewable.
    QList<std::uint32_t> viewableWindowsOf(qint64 pid);
    // The window's _NET_STARTUP_ID, empty without one.
    QByteArray startupIdOf(std::uint32_t window);
    // The startup-notification messages sent to the root window so far, each whole.
    QList<QByteArray> startupMessages();

    // Gives `window` the keyboard, as a window manager does on a click.
    void focus(std::uint32_t window);
    // Presses and releases the key of `keysym` (X11's keysym, such as 0xff09 for Tab) in
    // `window`, with `modifiers` (X11's masks: 1 Shift, 4 Control) held; false when no key of
    // the keyboard makes it.
    bool pressKey(std::uint32_t window, std::uint32_t keysym, std::uint16_t modifiers = 0);

    // A round trip: the server has handled everything sent to it before.
    void sync();

private:
    QByteArray property(std::uint32_t window, const char *name);
    std::uint32_t atom(const char *name);
    std::uint8_t keycodeOf(std::uint32_t keysym);

    xcb_connection_t *m_connection = nullptr;
    std::uint32_t m_root = 0;
    QByteArray m_partial;
    QList<QByteArray> m_messages;
};

} // namespace palomet::test
