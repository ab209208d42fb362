#include "platform/hotkey_manager.h"

#include "platform/desktop_session.h"
#include "platform/portal_shortcut.h"

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

namespace qh::platform {

namespace {

constexpr xcb_keysym_t backslashKeysym = 0x005c;
constexpr xcb_keysym_t numLockKeysym = 0xff7f;
constexpr uint16_t hotkeyModifiers = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT;

QString problemText()
{
    return QStringLiteral("Another app is using Ctrl+Shift+\\, so Quick Search can't open.");
}

// The keycodes that carry a keysym in the current keyboard map.
std::vector<xcb_keycode_t> keycodesOf(xcb_key_symbols_t* symbols, xcb_keysym_t keysym)
{
    std::vector<xcb_keycode_t> result;
    if (xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, keysym)) {
        for (xcb_keycode_t* code = codes; *code != XCB_NO_SYMBOL; ++code) {
            result.push_back(*code);
        }
        std::free(codes);
    }
    return result;
}

// Num Lock sits on whichever modifier the keyboard map puts it on (usually Mod2).
uint16_t numLockMask(xcb_connection_t* connection, xcb_key_symbols_t* symbols)
{
    const std::vector<xcb_keycode_t> numLock = keycodesOf(symbols, numLockKeysym);
    xcb_get_modifier_mapping_reply_t* mapping =
        xcb_get_modifier_mapping_reply(connection, xcb_get_modifier_mapping(connection), nullptr);
    if (!mapping) {
        return 0;
    }
    uint16_t mask = 0;
    const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(mapping);
    for (int modifier = 0; modifier < 8; ++modifier) {
        for (int i = 0; i < mapping->keycodes_per_modifier; ++i) {
            const xcb_keycode_t code = codes[modifier * mapping->keycodes_per_modifier + i];
            if (code != 0 && std::find(numLock.begin(), numLock.end(), code) != numLock.end()) {
                mask |= uint16_t(1U << modifier);
            }
        }
    }
    std::free(mapping);
    return mask;
}

} // namespace

struct HotkeyManager::Impl : QAbstractNativeEventFilter
{
    explicit Impl(HotkeyManager* owner)
        : owner(owner)
    {}

    struct Grab
    {
        xcb_keycode_t keycode;
        uint16_t modifiers;
    };

    bool grab()
    {
        auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
        connection = x11 ? x11->connection() : nullptr;
        if (!connection) {
            return false;
        }
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(connection);
        if (!screen || !symbols) {
            xcb_key_symbols_free(symbols);
            return false;
        }
        root = screen->root;
        keycodes = keycodesOf(symbols, backslashKeysym);
        ignoredModifiers = XCB_MOD_MASK_LOCK | numLockMask(connection, symbols);
        xcb_key_symbols_free(symbols);

        // A grab matches the exact modifier state, so Caps Lock and Num Lock each need their own.
        const std::array<uint16_t, 4> variants = {0, XCB_MOD_MASK_LOCK, uint16_t(ignoredModifiers & ~XCB_MOD_MASK_LOCK),
                                                  ignoredModifiers};
        for (const xcb_keycode_t keycode : keycodes) {
            for (const uint16_t extra : variants) {
                const uint16_t modifiers = hotkeyModifiers | extra;
                if (std::any_of(grabs.begin(), grabs.end(),
                                [&](const Grab& g) { return g.keycode == keycode && g.modifiers == modifiers; })) {
                    continue; // no Num Lock modifier: two variants coincide
                }
                // Checked, because the server refuses a combination another client holds with an
                // error rather than a reply. Not owner events: the press must reach the root window
                // even while one of our own windows has the focus.
                xcb_generic_error_t* error =
                    xcb_request_check(connection, xcb_grab_key_checked(connection, 0, root, modifiers, keycode,
                                                                       XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
                if (error) {
                    std::free(error);
                    ungrab();
                    return false;
                }
                grabs.push_back({keycode, modifiers});
            }
        }
        return !grabs.empty();
    }

    void ungrab()
    {
        for (const Grab& g : grabs) {
            xcb_ungrab_key(connection, g.keycode, root, g.modifiers);
        }
        if (connection && !grabs.empty()) {
            xcb_flush(connection);
        }
        grabs.clear();
    }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* /*result*/) override
    {
        if (grabs.empty() || eventType != "xcb_generic_event_t") {
            return false;
        }
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        const uint8_t type = event->response_type & 0x7f;
        if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE) {
            return false;
        }
        const auto* key = static_cast<const xcb_key_press_event_t*>(message);
        if (key->event != root || std::find(keycodes.begin(), keycodes.end(), key->detail) == keycodes.end()) {
            return false;
        }
        // The release ends the grab whatever modifiers are still down by then.
        if (type == XCB_KEY_RELEASE) {
            held = false;
            releasedAt = key->time;
            return true;
        }
        if ((key->state & ~ignoredModifiers & 0xff) != hotkeyModifiers) {
            return false;
        }
        // Holding the keys repeats the press (with or without a release at the same moment):
        // one press opens Quick Search once.
        const bool repeat = held || key->time == releasedAt;
        held = true;
        if (!repeat) {
            emit owner->quickSearchActivated();
        }
        return true;
    }

    QString portalProblem(PortalShortcut::State state)
    {
        switch (state) {
        case PortalShortcut::State::Unbound:
        case PortalShortcut::State::Binding:
        case PortalShortcut::State::Bound:
            return {};
        case PortalShortcut::State::Unavailable:
            // XWayland's grab hears only keys meant for X11 programs, but that is better than none.
            return !grabs.empty() || grab() ? QString() : problemText();
        case PortalShortcut::State::Refused:
            break;
        }
        return problemText();
    }

    HotkeyManager* owner;
    bool enabled = false;
    std::unique_ptr<PortalShortcut> portal; // on Wayland only, once enabled
    xcb_connection_t* connection = nullptr;
    xcb_window_t root = 0;
    std::vector<xcb_keycode_t> keycodes;
    uint16_t ignoredModifiers = 0;
    std::vector<Grab> grabs;
    bool held = false;
    xcb_timestamp_t releasedAt = 0;
};

HotkeyManager::HotkeyManager(QObject* parent)
    : QObject(parent)
    , impl(std::make_unique<Impl>(this))
{
    if (QCoreApplication* app = QCoreApplication::instance()) {
        app->installNativeEventFilter(impl.get());
    }
}

HotkeyManager::~HotkeyManager()
{
    impl->ungrab();
    if (QCoreApplication* app = QCoreApplication::instance()) {
        app->removeNativeEventFilter(impl.get());
    }
}

QString HotkeyManager::setHotkeyEnabled(bool enabled)
{
    const bool switchedOn = enabled && !impl->enabled;
    impl->enabled = enabled;
    if (!enabled) {
        // The portal's binding stays with its session; presses are ignored meanwhile.
        impl->ungrab();
        return {};
    }
    if (isWaylandSession() && !impl->portal) {
        impl->portal = std::make_unique<PortalShortcut>();
        connect(impl->portal.get(), &PortalShortcut::activated, this, [this] {
            if (impl->enabled) {
                emit quickSearchActivated();
            }
        });
        connect(impl->portal.get(), &PortalShortcut::stateChanged, this, [this](PortalShortcut::State state) {
            if (impl->enabled) {
                emit problemChanged(impl->portalProblem(state));
            }
        });
    }
    if (impl->portal) {
        // Asking again only when the user switches it on: the desktop may put a question to them.
        if (switchedOn && impl->portal->state() == PortalShortcut::State::Refused) {
            impl->portal->bind();
        } else if (impl->portal->state() == PortalShortcut::State::Unbound) {
            impl->portal->bind();
        }
        return impl->portalProblem(impl->portal->state());
    }
    if (!impl->grabs.empty()) {
        return {};
    }
    // Off X11 (offscreen, or Wayland without the portal) there is no way to grab a key for the whole session.
    return impl->grab() ? QString() : problemText();
}

} // namespace qh::platform
