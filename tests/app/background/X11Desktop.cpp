/*
 * Speaks to the X server over its own xcb connection, so that a test can look at another process's
 * windows, give one the focus, send it keys and collect startup notices sent to the root window.
 * The constructor connects and starts listening on the root; a startup message sent before that is
 * not seen. Without a display the window, focus and key calls return early with an empty or false
 * result, while the helpers for atoms, properties and keycodes rely on their caller having checked
 * the connection. Startup messages wait in the connection's queue until they are asked for, and
 * are pieced together there.
 */
#include "X11Desktop.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace palomet::test {

X11Desktop::X11Desktop()
{
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    // xcb_connect returns an object even when it fails, and that too has to be released with
    // xcb_disconnect.
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return;
    }
    m_connection = connection;
    m_root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    // Startup messages go to the root window with this mask, as launchers listen for them.
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(connection, m_root, XCB_CW_EVENT_MASK, &mask);
    // Waiting for a reply means the server has handled the mask before the constructor returns, so
    // a launch started next is heard.
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

X11Desktop::~X11Desktop()
{
    if (m_connection)
        xcb_disconnect(m_connection);
}

std::uint32_t X11Desktop::atom(const char *name)
{
    auto *reply = xcb_intern_atom_reply(
        m_connection, xcb_intern_atom(m_connection, 0, std::uint16_t(std::strlen(name)), name),
        nullptr);
    const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return value;
}

// Reads at most 1024 four-byte units, 4096 bytes; a longer value is cut there. A property that is
// not set gives an empty array.
QByteArray X11Desktop::property(std::uint32_t window, const char *name)
{
    auto *reply = xcb_get_property_reply(
        m_connection, xcb_get_property(m_connection, 0, window, atom(name), XCB_ATOM_ANY, 0, 1024),
        nullptr);
    if (!reply)
        return {};
    QByteArray value(static_cast<const char *>(xcb_get_property_value(reply)),
                     xcb_get_property_value_length(reply));
    std::free(reply);
    return value;
}

// Looks only at direct children of the root, so a window that a window manager has put inside a
// frame is not found.
QList<std::uint32_t> X11Desktop::viewableWindowsOf(qint64 pid)
{
    QList<std::uint32_t> windows;
    if (!m_connection)
        return windows;
    auto *tree = xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, m_root), nullptr);
    if (!tree)
        return windows;
    const xcb_window_t *children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
        const QByteArray pidBytes = property(children[i], "_NET_WM_PID");
        if (pidBytes.size() != 4)
            continue;
        std::uint32_t owner = 0;
        std::memcpy(&owner, pidBytes.constData(), 4);
        if (qint64(owner) != pid)
            continue;
        auto *attributes = xcb_get_window_attributes_reply(
            m_connection, xcb_get_window_attributes(m_connection, children[i]), nullptr);
        // The reply is null if the window was destroyed since the tree was read.
        if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE &&
            attributes->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT)
            windows.append(children[i]);
        std::free(attributes);
    }
    std::free(tree);
    return windows;
}

QByteArray X11Desktop::startupIdOf(std::uint32_t window)
{
    return m_connection ? property(window, "_NET_STARTUP_ID") : QByteArray();
}

// Returns the messages gathered since construction, not just the new ones. Other events in the
// queue are dropped.
QList<QByteArray> X11Desktop::startupMessages()
{
    if (!m_connection)
        return m_messages;
    const xcb_atom_t begin = atom("_NET_STARTUP_INFO_BEGIN");
    const xcb_atom_t more = atom("_NET_STARTUP_INFO");
    while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection)) {
        // The top bit marks an event sent by a client: 161 & 0x7f is 33, a client message.
        if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
            const auto *message = reinterpret_cast<xcb_client_message_event_t *>(event);
            if (message->type == begin)
                m_partial.clear();
            if (message->type == begin || message->type == more) {
                // Each event carries 20 bytes and a zero byte ends the text: 45 characters take
                // three events, with the zero at index 45 of 60.
                m_partial += QByteArray(reinterpret_cast<const char *>(message->data.data8), 20);
                const qsizetype end = m_partial.indexOf('\0');
                if (end >= 0) {
                    m_messages.append(m_partial.left(end));
                    m_partial.clear();
                }
            }
        }
        std::free(event);
    }
    return m_messages;
}

void X11Desktop::sync()
{
    if (m_connection)
        std::free(
            xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
}

void X11Desktop::focus(std::uint32_t window)
{
    if (!m_connection)
        return;
    xcb_set_input_focus(m_connection, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
    sync();
}

// Returns 0 for a symbol no key has, as valid keycodes start at 8. With a minimum of 8 and 7
// symbols per key, key 30 is read at index 210 and gives keycode 38.
std::uint8_t X11Desktop::keycodeOf(std::uint32_t keysym)
{
    const xcb_setup_t *setup = xcb_get_setup(m_connection);
    const int count = setup->max_keycode - setup->min_keycode + 1;
    auto *mapping = xcb_get_keyboard_mapping_reply(
        m_connection,
        xcb_get_keyboard_mapping(m_connection, setup->min_keycode, std::uint8_t(count)), nullptr);
    if (!mapping)
        return 0;
    const xcb_keysym_t *keysyms = xcb_get_keyboard_mapping_keysyms(mapping);
    const int perKey = mapping->keysyms_per_keycode;
    std::uint8_t found = 0;
    for (int key = 0; key < count && !found; ++key) {
        // The key's own symbol, without Shift.
        if (perKey > 0 && keysyms[key * perKey] == keysym)
            found = std::uint8_t(setup->min_keycode + key);
    }
    std::free(mapping);
    return found;
}

// True means that press and release were sent, not that the window acted on them.
bool X11Desktop::pressKey(std::uint32_t window, std::uint32_t keysym, std::uint16_t modifiers)
{
    if (!m_connection)
        return false;
    const std::uint8_t keycode = keycodeOf(keysym);
    if (keycode == 0)
        return false;
    for (const std::uint8_t type : {XCB_KEY_PRESS, XCB_KEY_RELEASE}) {
        // Sent as a synthetic event straight to the window: Qt reads its modifiers from the event.
        xcb_key_press_event_t event{};
        event.response_type = type;
        event.detail = keycode;
        event.time = XCB_CURRENT_TIME;
        event.root = m_root;
        event.event = window;
        event.child = XCB_NONE;
        event.state = modifiers;
        event.same_screen = 1;
        xcb_send_event(m_connection, 0, window,
                       type == XCB_KEY_PRESS ? XCB_EVENT_MASK_KEY_PRESS
                                             : XCB_EVENT_MASK_KEY_RELEASE,
                       reinterpret_cast<const char *>(&event));
    }
    sync();
    return true;
}

} // namespace palomet::test
