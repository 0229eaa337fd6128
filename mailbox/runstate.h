#pragma once
// What a long run owns: the connection and the rows (or, for archiving, the
// received folder). Runs nest only where a run does a step of another kind
// itself (a remove-to-folder run fetching its messages). One stop request
// for whatever runs, cleared when a run starts afresh and when the last one
// ends; one hook once the last one has ended, for what waited for it.
#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

namespace mailbox {

enum class TRunKind {
    Retrieve,    // the list of messages fetched
    Mark,        // the spam and white lists applied
    Remove,      // pages fetched for the rows below the top ones, marked to go
    Disconnect,  // marked messages deleted, the connection closed
    Fetch,       // one message received and rendered
    Archive,     // old pages packed into archives
};

class TRunState {
public:
    TRunState() = default;
    TRunState(const TRunState&) = delete;
    TRunState& operator=(const TRunState&) = delete;

    // A run for as long as the scope lives, whichever way it is left.
    // Ended, if given, runs as it ends: no longer counted, before the
    // after-run hook.
    class TScope {
    public:
        TScope(TRunState& state, TRunKind kind, std::function<void()> ended = {})
            : state_(state), ended_(std::move(ended)) {
            state_.enter(kind);
        }
        ~TScope() { state_.leave(ended_); }
        TScope(const TScope&) = delete;
        TScope& operator=(const TScope&) = delete;

    private:
        TRunState& state_;
        std::function<void()> ended_;
    };

    bool Active() const { return !runs_.empty(); }
    // A run of that kind goes on, the outer one or one inside it.
    bool Holds(TRunKind kind) const { return std::find(runs_.begin(), runs_.end(), kind) != runs_.end(); }
    // Asks whatever runs to stop; nothing when nothing runs.
    void RequestStop() {
        if (Active()) stop_ = true;
    }
    bool StopRequested() const { return stop_; }
    // Called once the last run has ended (not when an inner one has).
    std::function<void()> AfterRun;

private:
    void enter(TRunKind kind) {
        if (runs_.empty()) stop_ = false;
        runs_.push_back(kind);
    }
    void leave(const std::function<void()>& ended) {
        runs_.pop_back();
        if (runs_.empty()) stop_ = false;
        if (ended) ended();
        if (runs_.empty() && AfterRun) AfterRun();
    }
    std::vector<TRunKind> runs_;
    bool stop_ = false;
};

}  // namespace mailbox
