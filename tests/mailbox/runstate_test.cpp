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
