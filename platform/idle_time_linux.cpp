#include "platform/idle_time.h"

#include <QGuiApplication>

#include <cstdlib>
#include <xcb/screensaver.h>
#include <xcb/xcb.h>

namespace qh::platform {

qint64 idleMilliseconds()
{
    // Only the X11 server knows about input in other programs; elsewhere auto-lock never fires.
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection) {
        return 0;
    }
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection, &xcb_screensaver_id);
    if (!extension || !extension->present) {
        return 0;
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    if (!screen) {
        return 0;
    }
    xcb_generic_error_t* error = nullptr;
    xcb_screensaver_query_info_reply_t* info =
        xcb_screensaver_query_info_reply(connection, xcb_screensaver_query_info(connection, screen->root), &error);
    std::free(error);
    if (!info) {
        return 0;
    }
    const qint64 idle = info->ms_since_user_input;
    std::free(info);
    return idle;
}

} // namespace qh::platform
