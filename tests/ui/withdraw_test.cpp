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
#include <QWindow>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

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

xcb_window_t windowIn(xcb_window_t w, const char* name) {
    xcb_connection_t* c = connection();
    xcb_generic_error_t* e = nullptr;
    Reply<xcb_get_property_reply_t> p(
        xcb_get_property_reply(c, xcb_get_property(c, 0, w, atom(name), XCB_ATOM_WINDOW, 0, 1), &e), &free);
    free(e);
    if (!p || xcb_get_property_value_length(p.get()) < 4) return XCB_NONE;
    return *static_cast<xcb_window_t*>(xcb_get_property_value(p.get()));
}

bool exists(xcb_window_t w) {
    xcb_connection_t* c = connection();
    xcb_generic_error_t* e = nullptr;
    Reply<xcb_get_window_attributes_reply_t> a(xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), &e),
                                               &free);
    free(e);
    return a != nullptr;
}

// The window's WM_STATE (0 withdrawn or none, 1 normal, 3 iconic).
uint32_t wmState(xcb_window_t w) {
    xcb_connection_t* c = connection();
    const xcb_atom_t a = atom("WM_STATE");
    Reply<xcb_get_property_reply_t> p(
        xcb_get_property_reply(c, xcb_get_property(c, 0, w, a, a, 0, 1), nullptr), &free);
    return p && xcb_get_property_value_length(p.get()) >= 4 ? *static_cast<uint32_t*>(xcb_get_property_value(p.get()))
                                                            : 0;
}

bool framed(xcb_window_t w) {
    xcb_connection_t* c = connection();
    Reply<xcb_query_tree_reply_t> t(xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr), &free);
    return t && t->parent != t->root;
}

bool mapped(xcb_window_t w) {
    xcb_connection_t* c = connection();
    Reply<xcb_get_window_attributes_reply_t> a(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr), &free);
    return a && a->map_state == XCB_MAP_STATE_VIEWABLE;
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
            if (c.settledFirst) {
                ASSERT_TRUE(settles([&] { return onScreen(id); })) << c.what << ": never shown";
            }
            form.Hide();
            form.Show();
            EXPECT_TRUE(settles([&] { return onScreen(id); })) << c.what << ", round " << round << ": not on the screen"
                                                                << describe(id);
            EXPECT_TRUE(form.Widget()->isVisible());
        }
    }
}

// Windows hidden by other roads than Hide (minimised first, closed by the
// manager as its close button does) and shown again are taken in by the
// manager again.
TEST_F(WithdrawTest, HiddenByOtherRoadsAndShownAgainIsTakenInAgain) {
    struct Case {
        const char* what;
        std::function<void(ui::TForm&, xcb_window_t)> hide;
    };
    const std::vector<Case> cases = {
        {"minimised, then hidden",
         [](ui::TForm& f, xcb_window_t id) {
             f.Widget()->showMinimized();
             ASSERT_TRUE(settles([&] { return wmState(id) == 3; })) << "never iconic";
             f.Hide();
         }},
        {"closed by the manager",
         [](ui::TForm& f, xcb_window_t id) {
             xcb_connection_t* c = connection();
             xcb_client_message_event_t m{};
             m.response_type = XCB_CLIENT_MESSAGE;
             m.format = 32;
             m.window = id;
             m.type = atom("_NET_CLOSE_WINDOW");
             m.data.data32[1] = 2;  // as a pager or the title bar asks
             xcb_send_event(c, 0, root(),
                            XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                            reinterpret_cast<const char*>(&m));
             xcb_flush(c);
             ASSERT_TRUE(settles([&] { return !f.Widget()->isVisible(); })) << "never closed";
         }},
    };
    for (const Case& c : cases) {
        ui::TForm form(nullptr);
        form.SetBounds(40, 40, 300, 200);
        form.Show();
        const auto id = static_cast<xcb_window_t>(form.Widget()->winId());
        // Qt too has seen it mapped: it asks the manager to minimise only then.
        ASSERT_TRUE(settles([&] { return onScreen(id) && form.Widget()->windowHandle()->isExposed(); }))
            << c.what << ": never shown";
        c.hide(form, id);
        form.Show();
        EXPECT_TRUE(settles([&] { return wmState(id) != 0 && framed(id); })) << c.what << describe(id);
    }
}

// The manager's process, as with_openbox.sh tells it.
pid_t managerPid() {
    const char* pid = std::getenv("WM_PID");
    return pid ? static_cast<pid_t>(std::atoi(pid)) : 0;
}

// Hides and shows each form at once; the number of those that took a long
// while (more than half the bound a wait may run to).
int longHideShows(std::vector<std::unique_ptr<ui::TForm>>& forms) {
    int slow = 0;
    for (auto& f : forms) {
        const auto start = std::chrono::steady_clock::now();
        f->Hide();
        f->Show();
        if (std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(2500)) ++slow;
    }
    return slow;
}

std::vector<std::unique_ptr<ui::TForm>> shownForms(int n) {
    std::vector<std::unique_ptr<ui::TForm>> forms;
    for (int i = 0; i < n; ++i) {
        forms.push_back(std::make_unique<ui::TForm>(nullptr));
        forms.back()->SetBounds(40 + 20 * i, 40, 300, 200);
        forms.back()->Show();
    }
    for (auto& f : forms) {
        const auto id = static_cast<xcb_window_t>(f->Widget()->winId());
        if (!settles([&] { return onScreen(id); })) ADD_FAILURE() << "never shown" << describe(id);
    }
    return forms;
}

// A manager killed leaves its mark on the root and WM_STATE on the windows
// it held; nobody will let go of them, so nothing waits, and windows shown
// again are mapped. Declared last: the display has no manager afterwards.
TEST_F(WithdrawTest, AKilledManagerHoldsUpNothing) {
    const pid_t wm = managerPid();
    ASSERT_GT(wm, 0) << "with_openbox.sh tells the manager's process";
    auto forms = shownForms(4);
    const xcb_window_t check = windowIn(root(), "_NET_SUPPORTING_WM_CHECK");
    ASSERT_EQ(::kill(wm, SIGKILL), 0);
    ASSERT_TRUE(settles([&] { return !exists(check); })) << "the manager did not end";
    ASSERT_TRUE(hasProperty(root(), "_NET_SUPPORTING_WM_CHECK")) << "the dead manager's mark is the road";
    EXPECT_EQ(longHideShows(forms), 0);
    for (auto& f : forms) {
        const auto id = static_cast<xcb_window_t>(f->Widget()->winId());
        EXPECT_TRUE(settles([&] { return mapped(id); })) << describe(id);
    }
}

}  // namespace
