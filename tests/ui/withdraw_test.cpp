// A window hidden and at once shown again ends up on the screen under a
// window manager: the manager may take in the hiding after the new showing,
// and a window mapped again before the manager let go of it was dropped by
// it (a composer opened at start-up for a mail link stayed unmapped). Runs
// on an X server of its own (xvfb-run) under openbox (with_openbox.sh).
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <QWidget>
#include <cstring>
#include <functional>
#include <memory>

#include "platform/ui/forms.h"
#include "platform/win/pump.h"

namespace {

template <typename T>
using Reply = std::unique_ptr<T, decltype(&free)>;

xcb_connection_t* connection() {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t atom(const char* name) {
    xcb_connection_t* c = connection();
    Reply<xcb_intern_atom_reply_t> r(xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr),
                                     &free);
    return r ? r->atom : XCB_NONE;
}

xcb_window_t root() { return xcb_setup_roots_iterator(xcb_get_setup(connection())).data->root; }

bool hasProperty(xcb_window_t w, const char* name) {
    xcb_connection_t* c = connection();
    Reply<xcb_get_property_reply_t> p(
        xcb_get_property_reply(c, xcb_get_property(c, 0, w, atom(name), XCB_GET_PROPERTY_TYPE_ANY, 0, 1), nullptr),
        &free);
    return p && p->type != XCB_NONE;
}

// Mapped by the manager into a frame of its own, and so on the screen.
bool onScreen(xcb_window_t w) {
    xcb_connection_t* c = connection();
    Reply<xcb_get_window_attributes_reply_t> a(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr), &free);
    Reply<xcb_query_tree_reply_t> t(xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr), &free);
    return a && t && a->map_state == XCB_MAP_STATE_VIEWABLE && t->parent != t->root;
}

std::string describe(xcb_window_t w) {
    xcb_connection_t* c = connection();
    Reply<xcb_get_window_attributes_reply_t> a(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr), &free);
    Reply<xcb_query_tree_reply_t> t(xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr), &free);
    return " map_state=" + std::to_string(a ? a->map_state : -1) + " framed=" + std::to_string(t && t->parent != t->root) +
           " wm_state=" + std::to_string(hasProperty(w, "WM_STATE"));
}

// Waits on what the manager does, giving up after a long silence.
bool settles(const std::function<bool()>& done) {
    const QDeadlineTimer silence(20000);
    while (!done()) {
        if (silence.hasExpired()) return false;
        win::ProcessMessages();
        QThread::msleep(5);
    }
    return true;
}

class WithdrawTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(connection(), nullptr) << "needs an X display";
        ASSERT_TRUE(hasProperty(root(), "_NET_SUPPORTING_WM_CHECK")) << "needs a window manager (with_openbox.sh)";
    }
};

TEST_F(WithdrawTest, ShownAgainAtOnceAfterHidingStaysOnTheScreen) {
    struct Case {
        const char* what;
        bool settledFirst;  // shown and managed before it is hidden
    };
    for (const Case& c : {Case{"hidden and shown at once", true}, Case{"shown, hidden and shown at once", false}}) {
        for (int round = 0; round < 40; ++round) {
            ui::TForm form(nullptr);
            form.SetBounds(40, 40, 300, 200);
            form.Show();
            const auto id = static_cast<xcb_window_t>(form.Widget()->winId());
            if (c.settledFirst) ASSERT_TRUE(settles([&] { return onScreen(id); })) << c.what << ": never shown";
            form.Hide();
            form.Show();
            EXPECT_TRUE(settles([&] { return onScreen(id); })) << c.what << ", round " << round << ": not on the screen"
                                                                << describe(id);
            EXPECT_TRUE(form.Widget()->isVisible());
        }
    }
}

}  // namespace
