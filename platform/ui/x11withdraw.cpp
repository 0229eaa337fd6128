// A window hidden and shown again before the window manager has taken in
// both steps can stay unmapped: the manager reads the withdrawal after the
// new map request and drops the window it had just put up again. Under a
// busy machine that left a composer opened at start-up (shown once, hidden,
// then shown for a mail link) nowhere on the screen. So a shown window is
// hidden only once the manager holds it, and a withdrawn one is mapped again
// only once the manager has let go of it (its WM_STATE removed or set to
// Withdrawn, and it is back on the root).
#include <QGuiApplication>
#include <QWidget>
#include <xcb/xcb.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "platform/ui/controls_p.h"

namespace ui::detail {
namespace {

template <typename T>
using Reply = std::unique_ptr<T, decltype(&free)>;

xcb_atom_t atomNamed(xcb_connection_t* c, const char* name) {
    Reply<xcb_intern_atom_reply_t> r(xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, std::strlen(name), name), nullptr),
                                     &free);
    return r ? r->atom : XCB_NONE;
}

Reply<xcb_get_property_reply_t> property(xcb_connection_t* c, xcb_window_t id, xcb_atom_t a) {
    return Reply<xcb_get_property_reply_t>(
        xcb_get_property_reply(c, xcb_get_property(c, 0, id, a, XCB_GET_PROPERTY_TYPE_ANY, 0, 2), nullptr), &free);
}

// Whether a window manager holds the window as shown or iconic.
bool heldByManager(xcb_connection_t* c, xcb_window_t id) {
    static const xcb_atom_t wmState = atomNamed(c, "WM_STATE");
    if (wmState != XCB_NONE) {
        const auto p = property(c, id, wmState);
        if (p && p->format == 32 && xcb_get_property_value_length(p.get()) >= 4) {
            uint32_t state = 0;
            std::memcpy(&state, xcb_get_property_value(p.get()), 4);
            if (state != 0) return true;  // 0 is WithdrawnState
        }
    }
    Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, id), nullptr), &free);
    return tree && tree->parent != tree->root;
}

// A manager that says so on the root; without one nobody takes windows in.
bool managerRuns(xcb_connection_t* c, xcb_window_t root) {
    const xcb_atom_t check = atomNamed(c, "_NET_SUPPORTING_WM_CHECK");
    if (check == XCB_NONE) return false;
    const auto p = property(c, root, check);
    return p && p->type != XCB_NONE && xcb_get_property_value_length(p.get()) >= 4;
}

}  // namespace

void AwaitWindowManager(QWidget* w) {
    if (!w->isWindow() || !w->testAttribute(Qt::WA_WState_Created)) return;
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection()) return;
    xcb_connection_t* c = x11->connection();
    const auto id = static_cast<xcb_window_t>(w->winId());
    // Shown: to be hidden once held. Hidden: to be shown once let go.
    const bool held = w->isVisible();
    if (held && !managerRuns(c, xcb_setup_roots_iterator(xcb_get_setup(c)).data->root)) return;
    // Bounded: a manager that never answers must not keep the window as it
    // is; it then goes ahead as before.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (heldByManager(c, id) != held && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

}  // namespace ui::detail
