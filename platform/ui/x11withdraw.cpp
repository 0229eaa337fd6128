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

// A window gone (a dead manager's) is an answer here, not an error for the
// application's event loop to report.
Reply<xcb_get_property_reply_t> property(xcb_connection_t* c, xcb_window_t id, xcb_atom_t a) {
    xcb_generic_error_t* error = nullptr;
    Reply<xcb_get_property_reply_t> r(
        xcb_get_property_reply(c, xcb_get_property(c, 0, id, a, XCB_GET_PROPERTY_TYPE_ANY, 0, 2), &error), &free);
    free(error);
    return r;
}

xcb_window_t windowIn(const Reply<xcb_get_property_reply_t>& p) {
    if (!p || p->type != XCB_ATOM_WINDOW || p->format != 32 || xcb_get_property_value_length(p.get()) < 4)
        return XCB_NONE;
    xcb_window_t w = XCB_NONE;
    std::memcpy(&w, xcb_get_property_value(p.get()), 4);
    return w;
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
    xcb_generic_error_t* error = nullptr;
    Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, id), &error), &free);
    free(error);
    return tree && tree->parent != tree->root;
}

// The running manager's check window, or none. A manager that died leaves
// its mark on the root, naming a window that is gone; a live one's window
// names itself.
xcb_window_t runningManager(xcb_connection_t* c, xcb_window_t root) {
    const xcb_atom_t check = atomNamed(c, "_NET_SUPPORTING_WM_CHECK");
    if (check == XCB_NONE) return XCB_NONE;
    const xcb_window_t w = windowIn(property(c, root, check));
    return w != XCB_NONE && windowIn(property(c, w, check)) == w ? w : XCB_NONE;
}

// The manager that last let a window wait the whole bound. It is given only
// a short while after that, until it is seen answering a wait again, so that
// windows hidden and shown in turn under a stopped or stuck manager never
// add up to a long freeze.
xcb_window_t unanswered = XCB_NONE;

}  // namespace

void AwaitWindowManager(QWidget* w) {
    if (!w->isWindow() || !w->testAttribute(Qt::WA_WState_Created)) return;
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection()) return;
    xcb_connection_t* c = x11->connection();
    const auto id = static_cast<xcb_window_t>(w->winId());
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    // Shown: to be hidden once held. Hidden: to be shown once let go. With
    // no manager (none ever, or a dead one) nobody takes windows in or lets
    // them go.
    const bool held = w->isVisible();
    const xcb_window_t manager = runningManager(c, root);
    if (manager == XCB_NONE) return;
    // Bounded: a manager that never answers must not keep the window as it
    // is; it then goes ahead as before.
    using namespace std::chrono;
    if (heldByManager(c, id) == held) return;
    const auto end = steady_clock::now() + (manager == unanswered ? milliseconds(500) : milliseconds(5000));
    do {
        if (steady_clock::now() >= end) {
            unanswered = manager;
            return;
        }
        std::this_thread::sleep_for(milliseconds(5));
        if (runningManager(c, root) != manager) return;
    } while (heldByManager(c, id) != held);
    if (manager == unanswered) unanswered = XCB_NONE;
}

}  // namespace ui::detail
