// The one run state of the mailbox window: nesting, the one stop request
// and the after-run hook, whichever way a run is left.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "mailbox/runstate.h"

using namespace mailbox;

TEST(RunState, AStopIsForTheRunAskedAndTheHookWaitsForTheLastRun) {
    TRunState state;
    std::vector<std::string> events;
    state.AfterRun = [&] { events.push_back(state.Active() ? "hook while active" : "hook"); };

    state.RequestStop();
    EXPECT_FALSE(state.StopRequested()) << "nothing runs: nothing to stop, nothing left for the next run";
    {
        TRunState::TScope outer(state, TRunKind::Remove, [&] { events.push_back("remove ended"); });
        EXPECT_TRUE(state.Holds(TRunKind::Remove));
        {
            TRunState::TScope inner(state, TRunKind::Fetch, [&] { events.push_back("fetch ended"); });
            EXPECT_TRUE(state.Holds(TRunKind::Remove));
            EXPECT_TRUE(state.Holds(TRunKind::Fetch));
            state.RequestStop();
        }
        EXPECT_FALSE(state.Holds(TRunKind::Fetch));
        EXPECT_TRUE(state.StopRequested()) << "the stop asked during the fetch is for the whole run";
        EXPECT_EQ(events, std::vector<std::string>{"fetch ended"}) << "no hook while the outer run goes on";
    }
    EXPECT_FALSE(state.Active());
    EXPECT_FALSE(state.StopRequested());
    EXPECT_EQ(events, (std::vector<std::string>{"fetch ended", "remove ended", "hook"}));

    // Left by an exception: the run ends and the hook runs all the same.
    events.clear();
    EXPECT_THROW(
        {
            TRunState::TScope run(state, TRunKind::Retrieve);
            state.RequestStop();
            throw std::runtime_error("connection lost");
        },
        std::runtime_error);
    EXPECT_FALSE(state.Active());
    EXPECT_FALSE(state.StopRequested());
    EXPECT_EQ(events, std::vector<std::string>{"hook"});

    // A run starts with no stop from before it.
    TRunState::TScope run(state, TRunKind::Mark);
    EXPECT_FALSE(state.StopRequested());
    EXPECT_FALSE(state.Holds(TRunKind::Retrieve));
}

// An archive owns the received folder, not the connection: runs of the two
// go on side by side (each started from the other's event loop), a stop is
// for the runs of what it was asked of, and the hook comes when what a run
// owned is free again, not only when every run has ended.
TEST(RunState, RunsOwningDifferentThingsStopAndEndApart) {
    TRunState state;
    std::vector<std::string> hooks;
    state.AfterRun = [&] {
        hooks.push_back(std::string(state.Active(TOwned::Connection) ? "connection busy" : "connection free") + ", " +
                        (state.Active(TOwned::Folder) ? "folder busy" : "folder free"));
    };
    struct Case {
        TRunKind outer, inner;
        TOwned stopped;
        bool outerStops, innerStops;
    };
    const Case cases[] = {
        {TRunKind::Archive, TRunKind::Retrieve, TOwned::Connection, false, true},
        {TRunKind::Archive, TRunKind::Retrieve, TOwned::Folder, true, false},
        {TRunKind::Fetch, TRunKind::Archive, TOwned::Folder, false, true},
        {TRunKind::Remove, TRunKind::Archive, TOwned::Connection, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.outer) * 10 + static_cast<int>(c.inner));
        hooks.clear();
        {
            TRunState::TScope outer(state, c.outer);
            {
                TRunState::TScope inner(state, c.inner);
                state.RequestStop(c.stopped);
                EXPECT_EQ(state.StopRequested(OwnedBy(c.outer)), c.outerStops);
                EXPECT_EQ(state.StopRequested(OwnedBy(c.inner)), c.innerStops);
            }
            EXPECT_FALSE(state.StopRequested(OwnedBy(c.inner))) << "a stop outlives the runs it was for";
            EXPECT_EQ(state.StopRequested(OwnedBy(c.outer)), c.outerStops) << "the outer run's stop went with the inner";
            ASSERT_EQ(hooks.size(), 1u) << "what the inner run owned is free as it ends";
        }
        EXPECT_EQ(hooks.back(), "connection free, folder free");
        EXPECT_FALSE(state.StopRequested(TOwned::Connection));
        EXPECT_FALSE(state.StopRequested(TOwned::Folder));
    }

    // Asked of everything (the window closing), both stop.
    TRunState::TScope archive(state, TRunKind::Archive);
    TRunState::TScope fetch(state, TRunKind::Fetch);
    state.RequestStop();
    EXPECT_TRUE(state.StopRequested(TOwned::Connection));
    EXPECT_TRUE(state.StopRequested(TOwned::Folder));
}

// What was asked for during a run stays asked until it is taken, whatever
// runs end meanwhile; the unattended mark is put back as each scope ends.
TEST(RunState, RequestsWaitToBeTakenAndUnattendedNests) {
    TRunState state;
    int hooks = 0;
    state.AfterRun = [&] {
        ++hooks;
        if (!state.Active(TOwned::Connection)) state.Take(TRunRequest::Disconnect);
    };
    {
        TRunState::TScope retrieve(state, TRunKind::Retrieve);
        state.Request(TRunRequest::Disconnect);
        state.Request(TRunRequest::Close);
        {
            TRunState::TScope fetch(state, TRunKind::Fetch);
        }
        EXPECT_TRUE(state.Requested(TRunRequest::Disconnect)) << "taken before the run it waits for has ended";
    }
    EXPECT_EQ(hooks, 1);
    EXPECT_FALSE(state.Requested(TRunRequest::Disconnect));
    EXPECT_TRUE(state.Requested(TRunRequest::Close)) << "left to whoever takes it";
    EXPECT_FALSE(state.Requested(TRunRequest::HostChange));
    EXPECT_TRUE(state.Take(TRunRequest::Close));
    EXPECT_FALSE(state.Take(TRunRequest::Close));

    EXPECT_FALSE(state.Unattended());
    {
        TRunState::TUnattended tick(state);
        {
            TRunState::TUnattended again(state);
        }
        EXPECT_TRUE(state.Unattended()) << "an inner scope cleared the outer one's mark";
    }
    EXPECT_FALSE(state.Unattended());
}
