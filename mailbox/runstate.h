#pragma once
// The mailbox window's run state, in one place: the long runs going on and
// what each owns (the connection and the rows, or for archiving the
// received folder), their stop requests, what was asked for during a run
// and is done once it has ended, whether the runs go unattended, and
// whether the summary follows the selection.
//
// Runs nest where a run does a step of another kind itself (a
// remove-to-folder run fetching its messages) and where a run's event loop
// lets the person start one that owns something else (archiving while
// messages are fetched, or the other way round). Runs owning different
// things go on side by side: a stop asked of one leaves the other going,
// and what waits for the connection does not wait for an archive.
#include <algorithm>
#include <bitset>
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

// What a run owns.
enum class TOwned {
    Connection,  // the POP3 connection and the rows: every kind but Archive
    Folder,      // the received folder: Archive
};
constexpr TOwned OwnedBy(TRunKind kind) { return kind == TRunKind::Archive ? TOwned::Folder : TOwned::Connection; }

// Asked for while a run owns what it concerns, done once that run has ended.
enum class TRunRequest {
    HostChange,  // another host chosen (waits for the connection)
    Disconnect,  // Disconnect pressed (waits for the connection)
    Close,       // the window closed (waits for every run)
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
            : state_(state), kind_(kind), ended_(std::move(ended)) {
            state_.enter(kind_);
        }
        ~TScope() { state_.leave(kind_, ended_); }
        TScope(const TScope&) = delete;
        TScope& operator=(const TScope&) = delete;

    private:
        TRunState& state_;
        TRunKind kind_;
        std::function<void()> ended_;
    };

    // Runs started while the scope lives are nobody's: what they would say
    // in a box goes to the log (the auto-check's tick).
    class TUnattended {
    public:
        explicit TUnattended(TRunState& state) : state_(state), was_(state.unattended_) { state_.unattended_ = true; }
        ~TUnattended() { state_.unattended_ = was_; }
        TUnattended(const TUnattended&) = delete;
        TUnattended& operator=(const TUnattended&) = delete;

    private:
        TRunState& state_;
        bool was_;
    };
    bool Unattended() const { return unattended_; }

    // Any run at all.
    bool Active() const { return !runs_.empty(); }
    // A run owning Owned goes on.
    bool Active(TOwned owned) const {
        return std::any_of(runs_.begin(), runs_.end(), [owned](TRunKind k) { return OwnedBy(k) == owned; });
    }
    // A run of that kind goes on, the outer one or one inside it.
    bool Holds(TRunKind kind) const { return std::find(runs_.begin(), runs_.end(), kind) != runs_.end(); }

    // Asks the runs owning Owned to stop; nothing when none runs. The stop
    // lasts until the last of them has ended.
    void RequestStop(TOwned owned) {
        if (Active(owned)) stop_[index(owned)] = true;
    }
    // Asks every run to stop.
    void RequestStop() {
        RequestStop(TOwned::Connection);
        RequestStop(TOwned::Folder);
    }
    // Whether the runs owning Owned were asked to stop; by default those of
    // the connection, the window's own runs.
    bool StopRequested(TOwned owned = TOwned::Connection) const { return stop_[index(owned)]; }

    // What was asked for meanwhile. A request stays until it is taken.
    void Request(TRunRequest r) { requests_.set(index(r)); }
    bool Requested(TRunRequest r) const { return requests_.test(index(r)); }
    // Whether it was asked for; it is not any longer.
    bool Take(TRunRequest r) {
        const bool was = Requested(r);
        requests_.reset(index(r));
        return was;
    }

    // Called whenever what a run owned is free again: the last run owning
    // it has ended (not when an inner one has, nor when one owning
    // something else has). The requests wait for it.
    std::function<void()> AfterRun;

    // The summary window follows the selection (its button toggles it).
    // Runs come and go under it: an archive's report takes the text window
    // for a while, and the next row chosen brings the summary back.
    bool Summary = false;

private:
    static constexpr size_t index(TOwned o) { return static_cast<size_t>(o); }
    static constexpr size_t index(TRunRequest r) { return static_cast<size_t>(r); }
    void enter(TRunKind kind) {
        const TOwned owned = OwnedBy(kind);
        // A run starts with no stop from before it.
        if (!Active(owned)) stop_[index(owned)] = false;
        runs_.push_back(kind);
    }
    void leave(TRunKind kind, const std::function<void()>& ended) {
        // Its own entry: the latest of its kind.
        const auto it = std::find(runs_.rbegin(), runs_.rend(), kind);
        if (it != runs_.rend()) runs_.erase(std::next(it).base());
        const TOwned owned = OwnedBy(kind);
        const bool freed = !Active(owned);
        if (freed) stop_[index(owned)] = false;
        if (ended) ended();
        if (freed && AfterRun) AfterRun();
    }
    std::vector<TRunKind> runs_;
    bool stop_[2] = {false, false};
    std::bitset<3> requests_;
    bool unattended_ = false;
};

}  // namespace mailbox
