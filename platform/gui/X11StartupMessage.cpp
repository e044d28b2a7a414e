/*
 * Builds startup-notification messages and sends them over xcb, and sets a window's startup id. A
 * message is built as text, cut into fixed-size pieces and sent as one client message per piece,
 * in order. The functions that take a connection do nothing when it is null, the window is none or
 * an atom cannot be had.
 */
#include "X11StartupMessage.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace palomet {

namespace {

// The size of a client message's data8 array, which the memcpy below fills whole.
constexpr int pieceSize = 20;

// Waits for the X server's reply. The 0 asks it to create a missing atom, so XCB_ATOM_NONE means
// that the request failed.
xcb_atom_t internAtom(xcb_connection_t *connection, const char *name)
{
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, std::uint16_t(std::strlen(name)), name),
        nullptr);
    if (!reply)
        return XCB_ATOM_NONE;
    const xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
}

} // namespace

// The id a "b" gives remove: ID="a \"b\"", and an empty id gives ID="" so that the key still has a
// value.
QByteArray x11StartupRemoveMessage(const QByteArray &id)
{
    bool needsQuotes = id.isEmpty();
    for (const char c : id)
        needsQuotes = needsQuotes || c == ' ' || c == '"' || c == '\\';
    QByteArray value;
    if (!needsQuotes) {
        value = id;
    } else {
        value += '"';
        for (const char c : id) {
            if (c == '"' || c == '\\')
                value += '\\';
            value += c;
        }
        value += '"';
    }
    return QByteArrayLiteral("remove: ID=") + value;
}

std::vector<QByteArray> x11StartupMessagePieces(const QByteArray &message)
{
    // A NUL inside would end the message early for the receiver: what follows it is dropped.
    const qsizetype end = message.indexOf('\0');
    QByteArray text = end < 0 ? message : message.left(end);
    // The NUL is added before the cut and can need a piece of its own: 14 bytes of text make one
    // piece, while 20 bytes make 21 and so two.
    text += '\0';
    std::vector<QByteArray> pieces;
    for (qsizetype at = 0; at < text.size(); at += pieceSize) {
        QByteArray piece = text.mid(at, pieceSize);
        piece.append(pieceSize - piece.size(), '\0');
        pieces.push_back(piece);
    }
    return pieces;
}

void setX11StartupId(void *opaqueConnection, std::uint32_t window, const QByteArray &id)
{
    auto *connection = static_cast<xcb_connection_t *>(opaqueConnection);
    if (!connection || window == XCB_WINDOW_NONE)
        return;
    const xcb_atom_t startupId = internAtom(connection, "_NET_STARTUP_ID");
    const xcb_atom_t utf8 = internAtom(connection, "UTF8_STRING");
    if (startupId == XCB_ATOM_NONE || utf8 == XCB_ATOM_NONE)
        return;
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, startupId, utf8, 8,
                        std::uint32_t(id.size()), id.constData());
    xcb_flush(connection);
}

void sendX11StartupMessage(void *opaqueConnection, std::uint32_t sender, const QByteArray &message)
{
    auto *connection = static_cast<xcb_connection_t *>(opaqueConnection);
    if (!connection || sender == XCB_WINDOW_NONE)
        return;
    // The geometry is asked for only because its reply names the root window of the sender's
    // screen.
    xcb_get_geometry_reply_t *geometry =
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, sender), nullptr);
    if (!geometry)
        return;
    const xcb_window_t root = geometry->root;
    std::free(geometry);
    const xcb_atom_t begin = internAtom(connection, "_NET_STARTUP_INFO_BEGIN");
    const xcb_atom_t more = internAtom(connection, "_NET_STARTUP_INFO");
    if (begin == XCB_ATOM_NONE || more == XCB_ATOM_NONE)
        return;
    bool first = true;
    for (const QByteArray &piece : x11StartupMessagePieces(message)) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 8;
        // Each piece carries the same sender window, by which a receiver can put the pieces of one
        // message together.
        event.window = sender;
        event.type = first ? begin : more;
        std::memcpy(event.data.data8, piece.constData(), pieceSize);
        // Reaches the clients that selected property changes on the root window.
        xcb_send_event(connection, 0, root, XCB_EVENT_MASK_PROPERTY_CHANGE,
                       reinterpret_cast<const char *>(&event));
        first = false;
    }
    // Requests wait in xcb's buffer until flushed.
    xcb_flush(connection);
}

} // namespace palomet
