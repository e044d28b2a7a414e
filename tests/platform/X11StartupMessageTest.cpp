/*
 * Checks the message that tells a desktop a program's start is over, from its text to its arrival.
 * The first tests take the plain steps alone: quoting the id, then cutting the text into pieces of
 * 20 bytes. The last one sends a message through a private X server with two connections, one as
 * the desktop and one as the program, and joins the pieces again as a launcher would.
 */
#include "X11StartupMessage.h"

#include "PrivateXServer.h"

#include "WaitLimits.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <unistd.h>

using namespace palomet;

TEST(X11StartupMessage, TheIdIsOneValueWhateverItHolds)
{
    // A space, quote or backslash puts the value in quotes, with a backslash before each inner
    // quote or backslash. An empty id is quoted too, so that a value still follows the equals
    // sign.
    const struct
    {
        const char *name;
        QByteArray id;
        QByteArray message;
    } cases[] = {
        {"plain", "notifications-42_TIME1234", "remove: ID=notifications-42_TIME1234"},
        {"a space", "a b", "remove: ID=\"a b\""},
        {"a key of its own", "x NAME=other", "remove: ID=\"x NAME=other\""},
        {"quote and backslash", "a\"b\\c", "remove: ID=\"a\\\"b\\\\c\""},
        {"empty", "", "remove: ID=\"\""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(x11StartupRemoveMessage(c.id), c.message) << c.name;
}

TEST(X11StartupMessage, PiecesCarryTheTextAndItsEndInTwentyBytes)
{
    // Lengths around the edge of a piece: with 19 bytes the NUL fills the twentieth, with 20 it
    // needs a second piece, and 45 take three. An empty text still sends one piece, all NULs.
    for (const int length : {0, 19, 20, 45}) {
        const QByteArray text(length, 'm');
        const std::vector<QByteArray> pieces = x11StartupMessagePieces(text);
        ASSERT_EQ(int(pieces.size()), length / 20 + 1) << length;
        QByteArray joined;
        for (const QByteArray &piece : pieces) {
            EXPECT_EQ(piece.size(), 20) << length;
            joined += piece;
        }
        EXPECT_EQ(joined.left(length + 1), text + '\0') << length;
    }
    // Nothing after a NUL inside: the receiver would read it as a message of its own.
    const std::vector<QByteArray> cut = x11StartupMessagePieces(QByteArray("remove: ID=a\0b", 14));
    // The length of 14 keeps the NUL and the b in the input. The 12 bytes before the NUL stay, and
    // 8 NULs fill the piece.
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(cut[0], QByteArray("remove: ID=a") + QByteArray(8, '\0'));
}

namespace {

// Interns `name`, creating it if the server lacks it, so it does not matter which side asks first.
// A failed request gives XCB_ATOM_NONE.
xcb_atom_t atom(xcb_connection_t *connection, const char *name)
{
    auto *reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, std::uint16_t(std::strlen(name)), name),
        nullptr);
    const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return value;
}

} // namespace

TEST(X11StartupMessage, TheDesktopHearsTheWholeRemoveFromTheWindowThatCarriesTheId)
{
    test::PrivateXServer server;
    if (!server.connection())
        GTEST_SKIP() << "no Xvfb to run an X server";
    // The desktop's side: a client listening on the root window, as a launcher does.
    xcb_connection_t *desktop = server.connection();
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(desktop)).data->root;
    // X has no event mask for client messages: a client hears one sent to the root window only if
    // it selected a bit the sender names, here property changes.
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(desktop, root, XCB_CW_EVENT_MASK, &mask);
    // A round trip, so that the server has the selection before anything is sent.
    std::free(xcb_get_input_focus_reply(desktop, xcb_get_input_focus(desktop), nullptr));

    // Palomet's side: its own connection and window.
    xcb_connection_t *app = xcb_connect(server.display().constData(), nullptr);
    // xcb_connect() returns an object even when it fails, so the error state is asked for instead
    // of a null pointer.
    ASSERT_FALSE(xcb_connection_has_error(app));
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(app)).data;
    const xcb_window_t window = xcb_generate_id(app);
    xcb_create_window(app, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 10, 10, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    // Long enough for three pieces, with a space that must stay inside the value.
    const QByteArray id = "org.freedesktop.Notifications 7_TIME2026121508";
    setX11StartupId(app, window, id);
    sendX11StartupMessage(app, window, x11StartupRemoveMessage(id));

    // Atoms belong to the server, not to a connection, so those interned here compare equal to the
    // ones the program's side sends.
    const xcb_atom_t begin = atom(desktop, "_NET_STARTUP_INFO_BEGIN");
    const xcb_atom_t more = atom(desktop, "_NET_STARTUP_INFO");
    QByteArray heard;
    int pieces = 0;
    QElapsedTimer waited;
    waited.start();
    // The NUL marks the end of the text, however many pieces came before it. The time limit ends
    // the loop if it never arrives.
    while (!heard.contains('\0') && waited.elapsed() < test::eventWaitLimitMs) {
        xcb_generic_event_t *event = xcb_poll_for_event(desktop);
        if (!event) {
            QThread::msleep(5);
            continue;
        }
        // The server sets the top bit of the type on events that a client sent, so it is masked
        // off before comparing. Other events, such as property changes on the root, are passed
        // over.
        if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
            const auto *message = reinterpret_cast<xcb_client_message_event_t *>(event);
            EXPECT_EQ(message->type, pieces == 0 ? begin : more) << "piece " << pieces;
            EXPECT_EQ(message->window, window);
            EXPECT_EQ(message->format, 8);
            heard += QByteArray(reinterpret_cast<const char *>(message->data.data8), 20);
            ++pieces;
        }
        std::free(event);
    }
    ASSERT_TRUE(heard.contains('\0')) << "the message never ended";
    EXPECT_EQ(heard.left(heard.indexOf('\0')),
              "remove: ID=\"org.freedesktop.Notifications 7_TIME2026121508\"");
    // 12 bytes up to the opening quote, 46 of id and the closing quote make 59; with the NUL that
    // is exactly three pieces of 20.
    EXPECT_EQ(pieces, 3);

    const xcb_atom_t startupId = atom(desktop, "_NET_STARTUP_ID");
    // Read through the other connection, as a desktop would. The length counts units of four
    // bytes, so up to 1024 bytes come back.
    auto *property = xcb_get_property_reply(
        desktop, xcb_get_property(desktop, 0, window, startupId, XCB_ATOM_ANY, 0, 256), nullptr);
    ASSERT_NE(property, nullptr);
    EXPECT_EQ(QByteArray(static_cast<const char *>(xcb_get_property_value(property)),
                         xcb_get_property_value_length(property)),
              id);
    std::free(property);
    xcb_disconnect(app);
}
