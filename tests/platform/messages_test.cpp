/*
 * Tests the window-message layer, where AllocateHWnd gives a handle with a procedure, and that
 * procedure runs for posted messages only while PumpUntil, PumpFor or MessageLoop pumps.
 * SendMessage calls the procedure directly and returns its result. DeallocateHWnd drops whatever
 * is still queued for the handle. The Pump tests check that waiting sleeps, wakes for Qt events,
 * and ends on a quit message. The exception hook and the Terminated flag are global, so each test
 * that sets one clears it again.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>
#include <vector>

#include "platform/win/messages.h"
#include "platform/win/pump.h"
#include "tests/support/loopback.h"

using namespace win;

TEST(Messages, PostedMessagesArriveInOrderAfterThePosterReturns) {
    std::vector<WPARAM> seen;
    const HWND w = AllocateHWnd([&](TMessage& m) {
        if (m.Msg == WM_USER + 7) seen.push_back(m.WParam);
    });
    for (WPARAM i = 1; i <= 5; ++i) ASSERT_TRUE(PostMessage(w, WM_USER + 7, i, 0));
    // PostMessage only queues the message, so nothing has been delivered before the pump runs.
    EXPECT_TRUE(seen.empty());
    ASSERT_TRUE(PumpUntil([&] { return seen.size() == 5; }, 5000));
    EXPECT_EQ(seen, (std::vector<WPARAM>{1, 2, 3, 4, 5}));
    DeallocateHWnd(w);
}

TEST(Messages, DestroyedWindowLosesItsQueueAndHandleIsNotReused) {
    int delivered = 0;
    const HWND w = AllocateHWnd([&](TMessage&) { ++delivered; });
    // This message is queued before the window goes, and PumpFor(50) below gives it the chance to
    // arrive if it had survived.
    PostMessage(w, WM_USER, 0, 0);
    DeallocateHWnd(w);
    EXPECT_FALSE(IsWindow(w));
    EXPECT_FALSE(PostMessage(w, WM_USER, 0, 0));
    PumpFor(50);
    EXPECT_EQ(delivered, 0);
    const HWND w2 = AllocateHWnd([](TMessage&) {});
    // A fresh handle differs from the dead one, so a late post to the old handle cannot reach the
    // new window.
    EXPECT_NE(w2, w);
    DeallocateHWnd(w2);
}

TEST(Messages, WindowMayDestroyItselfInItsProcedure) {
    int delivered = 0;
    HWND w = 0;
    // The lambda captures w by reference, so it sees the handle assigned here and can deallocate
    // its own window.
    w = AllocateHWnd([&](TMessage&) {
        ++delivered;
        DeallocateHWnd(w);
    });
    PostMessage(w, WM_USER, 0, 0);
    PostMessage(w, WM_USER, 0, 0);
    ASSERT_TRUE(PumpUntil([&] { return delivered > 0; }, 30000));
    // The second message, still queued when the window went, must be dropped, which keeps
    // delivered at 1.
    PumpFor(50);
    EXPECT_EQ(delivered, 1);
}

TEST(Messages, GuardedMessageDroppedOnceItsGuardIsGone) {
    int delivered = 0;
    const HWND w = AllocateHWnd([&](TMessage&) { ++delivered; });
    auto guard = std::make_shared<int>(0);
    PostMessageGuarded(w, WM_USER, 0, 0, guard);
    PostMessageGuarded(w, WM_USER, 0, 0, guard);
    // Resetting the only owner before pumping drops both messages guarded by it; only the one
    // guarded by live arrives.
    guard.reset();
    auto live = std::make_shared<int>(0);
    PostMessageGuarded(w, WM_USER, 0, 0, live);
    ASSERT_TRUE(PumpUntil([&] { return delivered > 0; }, 30000));
    PumpFor(50);
    EXPECT_EQ(delivered, 1);
    DeallocateHWnd(w);
}

TEST(Messages, SendMessageIsSynchronousAndReturnsTheResult) {
    const HWND w = AllocateHWnd([](TMessage& m) { m.Result = static_cast<LRESULT>(m.WParam * 2); });
    // The handler sets Result to 21 * 2 = 42, and SendMessage returns it without any pumping.
    EXPECT_EQ(SendMessage(w, WM_USER, 21, 0), 42);
    DeallocateHWnd(w);
}

TEST(Messages, ExceptionInAProcedureGoesToTheHookNotThroughTheLoop) {
    std::string caught;
    // The hook is global, so it is cleared below to keep it from catching exceptions in later
    // tests.
    SetUnhandledExceptionHook([&](const std::exception& e) { caught = e.what(); });
    const HWND w = AllocateHWnd([](TMessage&) { throw std::runtime_error("boom"); });
    PostMessage(w, WM_USER, 0, 0);
    PumpUntil([&] { return !caught.empty(); }, 30000);
    EXPECT_EQ(caught, "boom");
    SetUnhandledExceptionHook(nullptr);
    DeallocateHWnd(w);
}

TEST(Messages, TimersTickUntilKilled) {
    int ticks = 0;
    const HWND w = AllocateHWnd([&](TMessage& m) {
        if (m.Msg == WM_TIMER && m.WParam == 3) ++ticks;
    });
    // Timer id 3 fires every 10 ms, and the procedure counts only WM_TIMER with that id.
    ASSERT_TRUE(SetTimer(w, 3, 10));
    ASSERT_TRUE(PumpUntil([&] { return ticks >= 3; }, 5000));
    KillTimer(w, 3);
    const int seen = ticks;
    // Sixty milliseconds is six periods, so any timer still running would add ticks.
    PumpFor(60);
    EXPECT_EQ(ticks, seen);
    DeallocateHWnd(w);
}

TEST(Pump, WaitsSleepInsteadOfSpinning) {
    const double cpu0 = testsupport::threadCpuSeconds();
    const uint32_t t0 = GetTickCount();
    EXPECT_FALSE(PumpUntil([] { return false; }, 1500));
    const uint32_t waited = TicksSince(t0);
    const double cpu = testsupport::threadCpuSeconds() - cpu0;
    EXPECT_GE(waited, 1500u);
    // A busy loop would burn close to 1.5 s of thread CPU, while a sleeping wait stays well under
    // 0.1 s.
    EXPECT_LT(cpu, 0.1) << "a 1.5 s wait used " << cpu << " s of CPU";
    EXPECT_FALSE(WaitForEvent(100));
}

TEST(Pump, WaitEndsWhenAnEventArrives) {
    bool fired = false;
    // The Qt timer has to wake the pump, so PumpUntil must be dispatching Qt's own events too.
    QTimer::singleShot(20, [&] { fired = true; });
    EXPECT_TRUE(PumpUntil([&] { return fired; }, 10000));
}

TEST(Pump, QuitMessageEndsTheLoopAndSetsTerminated) {
    ResetTerminated();
    // The quit is posted from inside the running loop, and MessageLoop returns its code, 3.
    QTimer::singleShot(10, [] { PostQuitMessage(3); });
    EXPECT_EQ(MessageLoop(), 3);
    EXPECT_TRUE(Terminated());
    ResetTerminated();
}
