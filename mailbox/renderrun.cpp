/*
 * Runs RenderMessage on a QThread while win::PumpUntil keeps the window's events going, and hands
 * back the result only when Drop was not called during the wait. The input, limits, result and
 * done flag live in a TState shared with the thread, so a dropped rendering can go on after Render
 * returns. The next Render waits for that thread before it starts another.
 */
#include "mailbox/renderrun.h"

#include <QCoreApplication>
#include <QThread>
#include <atomic>

#include "platform/win/pump.h"

namespace mailbox {

struct TRenderRun::TState {
    TRenderInput in;
    TRenderLimits limits;
    TRenderResult result;
    std::atomic<bool> done{false};
};

TRenderRun::~TRenderRun() { join(); }

void TRenderRun::join() {
    if (!thread_) return;
    thread_->wait();
    delete thread_;
    thread_ = nullptr;
}

bool TRenderRun::Render(TRenderInput in, TRenderResult& result, const TRenderLimits& limits) {
    if (waiting_) return false;  // one wait at a time
    // Sets waiting_ for this call and clears it on every return, so Drop counts only while Render
    // waits.
    struct Waiting {
        bool& flag;
        explicit Waiting(bool& f) : flag(f) { flag = true; }
        ~Waiting() { flag = false; }
    } waiting(waiting_);
    dropped_ = false;
    // A dropped rendering may still be writing its files.
    if (state_) {
        const std::shared_ptr<TState> before = state_;
        win::PumpUntil([&] { return dropped_ || before->done.load(); }, -1);
        if (dropped_) return false;
    }
    join();
    if (dropped_) return false;
    auto state = std::make_shared<TState>();
    state->in = std::move(in);
    state->limits = limits;
    state_ = state;
    // The thread holds its own reference to the state, which keeps it alive after Render returns
    // on a drop.
    thread_ = QThread::create([state] {
        state->result = RenderMessage(state->in, state->limits);
        state->done = true;
        // Wakes the window's loop, which sleeps until an event comes.
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(app, [] {}, Qt::QueuedConnection);
    });
    thread_->start();
    win::PumpUntil([&] { return dropped_ || state->done.load(); }, -1);
    // On a drop state_ is left set, so the next Render waits for this rendering first.
    if (dropped_ || !state->done) return false;
    result = std::move(state->result);
    join();
    state_.reset();
    return true;
}

void TRenderRun::Drop() {
    if (waiting_) dropped_ = true;
}

}  // namespace mailbox
