#include "WindowBackground.h"

#include "PrivateXServer.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>

using namespace palomet;

namespace {

// The colour the X server holds at one pixel of the window.
QColor pixelAt(xcb_connection_t *connection, xcb_window_t window, int x, int y)
{
    xcb_get_image_reply_t *image =
        xcb_get_image_reply(connection,
                            xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window,
                                          std::int16_t(x), std::int16_t(y), 1, 1, 0xffffffffu),
                            nullptr);
    if (!image)
        return {};
    QColor colour;
    if (xcb_get_image_data_length(image) >= 4) {
        const std::uint8_t *data = xcb_get_image_data(image);
        // Little-endian 32 bits per pixel: blue, green, red.
        colour = QColor(data[2], data[1], data[0]);
    }
    std::free(image);
    return colour;
}

} // namespace

// A window that has not drawn its first frame shows the window's colour, not black: the X server
// paints it as the window's own background (also where a resize uncovers new edges).
TEST(WindowBackground, TheServerPaintsTheWindowsColourBeforeTheFirstFrame)
{
    test::PrivateXServer server;
    if (!server.connection())
        GTEST_SKIP() << "no Xvfb to run a private X server";
    xcb_connection_t *connection = server.connection();
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const xcb_window_t window = xcb_generate_id(connection);
    // As toolkits make windows that draw themselves: no background of the server's own.
    const std::uint32_t values[] = {XCB_BACK_PIXMAP_NONE};
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 10, 10, 120, 80, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXMAP,
                      values);
    xcb_map_window(connection, window);
    xcb_flush(connection);

    for (const QColor colour : {QColor(0xef, 0xef, 0xef), QColor(0x2a, 0x2e, 0x32)}) {
        paintX11WindowBackground(connection, window, colour);
        EXPECT_EQ(pixelAt(connection, window, 0, 0), colour);
        EXPECT_EQ(pixelAt(connection, window, 119, 79), colour);
        // Grown: the uncovered part has the colour as well.
        const std::uint32_t size[] = {200, 150};
        xcb_configure_window(connection, window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                             size);
        xcb_flush(connection);
        EXPECT_EQ(pixelAt(connection, window, 199, 149), colour);
        const std::uint32_t back[] = {120, 80};
        xcb_configure_window(connection, window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                             back);
    }
    xcb_destroy_window(connection, window);
    xcb_flush(connection);
}
