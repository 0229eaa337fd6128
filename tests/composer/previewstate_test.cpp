#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "composer/previewstate.h"

// The viewer's preview and edit tracking without the web engine: what the
// state decides at each step of a sequence of events, and, over random
// orders of events against a model of the engine, the invariants.
namespace {

using composer::TPreviewPage;
using composer::TPreviewState;

const char* phaseName(TPreviewState::TPhase p) {
    switch (p) {
        case TPreviewState::TPhase::None: return "none";
        case TPreviewState::TPhase::Asked: return "asked";
        case TPreviewState::TPhase::Loaded: return "loaded";
        case TPreviewState::TPhase::Left: return "left";
    }
    return "?";
}

const char* giveBackName(TPreviewState::TGiveBack g) {
    switch (g) {
        case TPreviewState::TGiveBack::Given: return "given";
        case TPreviewState::TGiveBack::Edited: return "edited";
        case TPreviewState::TGiveBack::WholePage: return "whole";
    }
    return "?";
}

// Runs one event written as words and says what the state decided:
//   ask BODY            a preview of BODY; its query
//   done ?N | done ?    the preview file completed, reporting query ?N or
//                       unanswered; "done error": reporting none (an error
//                       page); "done other": another page
//                       -> ignored | read | counts
//   read PAGE [#K]      the reading asked for by the K-th "done" (the last
//                       one by default) gives PAGE -> the phase
//   fail [#K]           that reading failed -> the phase
//   load                another page asked for -> the phase
//   save | save alone   what Save to Composer gives back, with a composer
//                       or without one
//   back BODY           the composer took BODY from the preview -> the phase
//   holds BODY          whether edits may go into a composer holding BODY
class TRunner {
public:
    TPreviewState state;

    std::string Step(const std::string& Event) {
        std::istringstream in(Event);
        std::string verb, arg;
        in >> verb >> arg;
        if (verb == "ask") return state.Ask("/p/kwemailprvw.htm", arg, {"/p/a.png"});
        if (verb == "done") {
            std::optional<std::string> search;
            bool atFile = arg != "other";
            if (arg == "error") search = "";
            else if (arg != "?" && atFile) search = arg;
            const TPreviewState::TCompletion c = state.Completed(atFile, search);
            tickets_.push_back(c.ticket);
            if (!c.counts) return "ignored";
            return c.read ? "read" : "counts";
        }
        if (verb == "read" || verb == "fail") {
            std::string which = verb == "read" ? "" : arg;
            if (verb == "read") in >> which;
            const int ticket = which.empty() ? tickets_.back() : tickets_.at(std::stoi(which.substr(1)) - 1);
            if (verb == "read") state.ShownRead(ticket, {arg, "<html><body>" + arg + "</body></html>"});
            else state.ReadFailed(ticket);
            return phaseName(state.Phase());
        }
        if (verb == "load") {
            state.LoadAsked();
            return phaseName(state.Phase());
        }
        if (verb == "save") return giveBackName(state.GiveBack(arg != "alone"));
        if (verb == "back") {
            state.GivenBack(arg);
            return phaseName(state.Phase());
        }
        if (verb == "holds") return state.ComposerHoldsPreview(arg) ? "yes" : "no";
        ADD_FAILURE() << "no such event: " << Event;
        return "";
    }

private:
    std::vector<int> tickets_;
};

struct TSequence {
    const char* name;
    std::vector<std::pair<std::string, std::string>> steps;  // event, decision
};

}  // namespace

TEST(PreviewState, SequencesOfEvents) {
    const std::vector<TSequence> sequences = {
        {"a preview loads and is read; its page completing again keeps the first reading",
         {{"save", "whole"},
          {"ask A", "?1"},
          {"save", "given"},
          {"done ?1", "read"},
          {"save", "given"},
          {"read A1", "loaded"},
          {"save", "edited"},
          {"done ?1", "counts"},
          {"save", "edited"}}},
        {"the page before the preview ends after it was asked for: it takes nothing",
         {{"ask A", "?1"}, {"done other", "ignored"}, {"done error", "ignored"}, {"save", "given"},
          {"done ?1", "read"}, {"read A1", "loaded"}}},
        {"an earlier preview's page ends after a newer one was asked for (the same file)",
         {{"ask A", "?1"},
          {"ask B", "?2"},
          {"done ?1", "ignored"},
          {"save", "given"},
          {"done ?2", "read"},
          {"read B1", "loaded"},
          {"save", "edited"}}},
        {"an older preview's page completing once the newer loaded: another page stands (a step back)",
         {{"ask A", "?1"}, {"ask B", "?2"}, {"done ?2", "read"}, {"read B1", "loaded"}, {"done ?1", "counts"},
          {"save", "whole"}}},
        {"an engine that cannot be asked: the file decides",
         {{"ask A", "?1"}, {"done ?", "read"}, {"read A1", "loaded"}}},
        {"another page after the preview loaded: its edits are that page's",
         {{"ask A", "?1"}, {"done ?1", "read"}, {"read A1", "loaded"}, {"done other", "counts"},
          {"save", "whole"}, {"done ?1", "counts"}, {"save", "whole"}}},
        {"a reading that fails leaves no page to compare with",
         {{"ask A", "?1"}, {"done ?1", "read"}, {"fail", "left"}, {"save", "whole"}}},
        {"a preview asked for while the one before was being read: that reading is not its page",
         {{"ask A", "?1"},
          {"done ?1", "read"},
          {"ask B", "?2"},
          {"read A1 #1", "asked"},
          {"fail #1", "asked"},
          {"save", "given"},
          {"done ?2", "read"},
          {"read B1", "loaded"}}},
        {"a page asked for before the preview loaded replaces it: it counts, and is saved as itself",
         {{"ask A", "?1"},
          {"done other", "ignored"},
          {"load", "asked"},
          {"save", "given"},
          {"done other", "counts"},
          {"save", "whole"},
          {"done ?1", "counts"},
          {"save", "whole"}}},
        {"the preview's own page still counts after another was asked for, if it comes first",
         {{"ask A", "?1"}, {"load", "asked"}, {"done ?1", "read"}, {"read A1", "loaded"}, {"load", "loaded"},
          {"save", "edited"}}},
        {"a failed preview load: its error page is not the preview, and the page after it counts",
         {{"ask A", "?1"}, {"done error", "ignored"}, {"save", "given"}, {"load", "asked"}, {"done other", "counts"},
          {"save", "whole"}}},
        {"no composer: a pending preview is saved as any page",
         {{"ask A", "?1"}, {"save alone", "whole"}}},
        {"edits go back only into a composer still holding what the preview gave or took back",
         {{"ask A", "?1"},
          {"holds A", "no"},
          {"done ?1", "read"},
          {"read A1", "loaded"},
          {"holds A", "yes"},
          {"holds X", "no"},
          {"back A2", "loaded"},
          {"holds A", "no"},
          {"holds A2", "yes"},
          {"done other", "counts"},
          {"holds A2", "no"}}},
    };
    for (const TSequence& s : sequences) {
        TRunner run;
        for (size_t i = 0; i < s.steps.size(); ++i)
            EXPECT_EQ(run.Step(s.steps[i].first), s.steps[i].second)
                << s.name << ", step " << i + 1 << " (" << s.steps[i].first << ")";
    }
}

TEST(PreviewState, KeepsWhatTheReadingAndTheSaveSaw) {
    TRunner run;
    EXPECT_EQ(run.Step("ask Body"), "?1");
    EXPECT_EQ(run.state.Given(), "Body");
    EXPECT_EQ(run.state.Images(), std::vector<std::string>{"/p/a.png"});
    EXPECT_EQ(run.state.Path(), "/p/kwemailprvw.htm");
    run.Step("done ?1");
    run.Step("ask Other");
    run.Step("read Stale #1");
    run.Step("done ?2");
    run.Step("read Fresh");
    EXPECT_EQ(run.state.Shown().body, "Fresh");
    EXPECT_EQ(run.state.Given(), "Other");
    // The next preview is asked under a query of its own.
    EXPECT_EQ(run.Step("ask Again"), "?3");
}

// Which document may hold edits: the one taken as it opened in the editing
// face, compared with how it was taken or last saved.
TEST(PreviewState, EditsOfTheDocumentTaken) {
    TPreviewState s;
    EXPECT_FALSE(s.Tracking());
    EXPECT_TRUE(s.Takes(false));
    EXPECT_FALSE(s.Changed(true, "anything"));
    s.Opened("<p>a</p>");
    EXPECT_TRUE(s.Tracking());
    // The same document completing again is not taken anew (it may be
    // edited by then); a new one, without the mark, is.
    EXPECT_FALSE(s.Takes(true));
    EXPECT_TRUE(s.Takes(false));
    EXPECT_FALSE(s.Changed(true, "<p>a</p>"));
    EXPECT_TRUE(s.Changed(true, "<p>ab</p>"));
    // A page shown since for reading carries no mark: it holds no edits.
    EXPECT_FALSE(s.Changed(false, "<p>ab</p>"));
    s.Saved("<p>ab</p>");
    EXPECT_FALSE(s.Changed(true, "<p>ab</p>"));
    s.Forget();
    EXPECT_FALSE(s.Changed(true, "<p>abc</p>"));
    // Saving what is not tracked takes nothing.
    s.Saved("<p>abc</p>");
    EXPECT_FALSE(s.Tracking());
    // A new preview is a new page: nothing from before is tracked.
    s.Opened("<p>x</p>");
    s.Ask("/p/kwemailprvw.htm", "B", {});
    EXPECT_FALSE(s.Tracking());
    EXPECT_FALSE(s.Changed(true, "<p>y</p>"));
}

// ---------------------------------------------------------------- generated

namespace {

// The engine as the viewer meets it: loads started in order, a later one
// cancelling those before it once it shows; a completion names the page
// shown at that moment (a cancelled load's ending too); a reading is of the
// page shown when it was asked for and may return after anything else.
struct TDoc {
    int id = 0;
    int preview = 0;  // the preview query it was loaded under; 0: another page
    bool error = false;
    bool afterAsk = false;  // loaded from a load asked for after the latest preview
};

struct TLoad {
    int preview;
    bool afterAsk;
};

struct TRead {
    int ticket;
    TDoc doc;
};

std::string pageOf(const TDoc& d) { return "doc" + std::to_string(d.id) + "/" + std::to_string(d.preview); }

// One scenario of Steps events from Seed; "" when every invariant held,
// else the events so far and what broke.
std::string RunScenario(unsigned Seed, int Steps) {
    std::mt19937 rnd(Seed);
    auto pick = [&](int n) { return static_cast<int>(rnd() % static_cast<unsigned>(n)); };
    TPreviewState state;
    int asked = 0, nextDoc = 1;
    TDoc shown;  // the page before any preview
    std::vector<TLoad> loads;
    std::vector<TRead> reads;
    std::ostringstream log;

    auto report = [&]() -> std::string {
        std::optional<std::string> search;
        if (shown.preview) search = shown.error ? std::string() : "?" + std::to_string(shown.preview);
        const TPreviewState::TCompletion c = state.Completed(shown.preview != 0, search);
        log << " -> " << (c.counts ? (c.read ? "read" : "counts") : "ignored");
        // A completion answers only its own preview.
        if (c.read && (shown.error || shown.preview != asked))
            return "a completion of doc" + std::to_string(shown.id) + " answered preview ?" + std::to_string(asked);
        // A page asked for after the preview, shown in its place, is never
        // passed over: it is tracked and saved as itself.
        if (!c.counts && shown.afterAsk && shown.preview != asked)
            return "the completion of doc" + std::to_string(shown.id) + ", which replaced the preview, was ignored";
        if (c.read) reads.push_back({c.ticket, shown});
        return "";
    };

    for (int step = 0; step < Steps; ++step) {
        std::string broke;
        switch (pick(9)) {
            case 0:
                ++asked;
                log << "\nask ?" << asked;
                state.Ask("/p/kwemailprvw.htm", "body" + std::to_string(asked), {});
                for (TLoad& l : loads) l.afterAsk = false;
                shown.afterAsk = false;
                loads.push_back({asked, false});
                break;
            case 1:
            case 2: {
                // Another page: a message, a file, a new page, or a step back
                // to an earlier preview's address.
                const int older = asked > 1 && pick(3) == 0 ? 1 + pick(asked - 1) : 0;
                log << "\nasked for " << (older ? "?" + std::to_string(older) : std::string("another page"));
                state.LoadAsked();
                loads.push_back({older, true});
                break;
            }
            case 3:
            case 4: {
                if (loads.empty()) break;
                const int i = pick(static_cast<int>(loads.size()));
                const bool failed = pick(6) == 0;
                shown = {nextDoc++, loads[i].preview, failed, loads[i].afterAsk};
                log << "\nload " << i << (failed ? " failed" : "") << ": doc" << shown.id << " of "
                    << (shown.preview ? "?" + std::to_string(shown.preview) : std::string("another page"));
                loads.erase(loads.begin(), loads.begin() + i + 1);
                broke = report();
                break;
            }
            case 5:
                log << "\ncompleted again";
                broke = report();
                break;
            case 6: {
                if (reads.empty()) break;
                const int i = pick(static_cast<int>(reads.size()));
                const TRead r = reads[i];
                reads.erase(reads.begin() + i);
                if (pick(8) == 0) {
                    log << "\nreading of doc" << r.doc.id << " failed";
                    state.ReadFailed(r.ticket);
                } else {
                    log << "\nreading of doc" << r.doc.id << " returns";
                    state.ShownRead(r.ticket, {pageOf(r.doc), pageOf(r.doc)});
                }
                break;
            }
            default: {
                const TPreviewState::TGiveBack g = state.GiveBack(true);
                log << "\nsave -> " << giveBackName(g);
                // Edits go back only from the preview's own page, as it was
                // read when it loaded.
                if (g == TPreviewState::TGiveBack::Edited && (shown.error || shown.preview != asked))
                    broke = "Save gave back edits from doc" + std::to_string(shown.id) +
                            ", which is not preview ?" + std::to_string(asked) + "'s page";
                // The body as given only while nothing replaced the preview.
                if (g == TPreviewState::TGiveBack::Given && shown.afterAsk && shown.preview != asked)
                    broke = "Save gave back the body as given over doc" + std::to_string(shown.id) +
                            ", which replaced the preview";
                break;
            }
        }
        // The page read for the preview is its own.
        if (broke.empty() && state.Phase() == TPreviewState::TPhase::Loaded) {
            const std::string& s = state.Shown().body;
            if (s.substr(s.find('/') + 1) != std::to_string(asked))
                broke = "preview ?" + std::to_string(asked) + " stands with the reading of " + s;
        }
        if (!broke.empty()) return log.str() + "\n=> " + broke;
    }
    return "";
}

unsigned envNumber(const char* name, unsigned fallback) {
    const char* v = std::getenv(name);
    return v && *v ? static_cast<unsigned>(std::strtoul(v, nullptr, 10)) : fallback;
}

}  // namespace

// The seed is fixed; PWX_PREVIEW_SEED and PWX_PREVIEW_SCENARIOS choose others
// and more.
TEST(PreviewState, GeneratedEventOrdersKeepTheInvariants) {
    const unsigned seed = envNumber("PWX_PREVIEW_SEED", 78);
    const unsigned scenarios = envNumber("PWX_PREVIEW_SCENARIOS", 3000);
    for (unsigned i = 0; i < scenarios; ++i) {
        const std::string broke = RunScenario(seed + i, 40);
        ASSERT_EQ(broke, "") << "seed " << seed + i;
    }
}
