// The thesaurus component over the thesaurus the build compiles, its
// dialog driven through the scripted modal answerer (as a user would: rows
// chosen, buttons pressed), and the lookup of the word at an edit's caret.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/dialogs.h"
#include "platform/ui/stdctrls.h"
#include "spell/lx3thesaurus.h"
#include "spell/lx3thesaurusdialog.h"
#include "tests/spell/spell_support.h"
#include "tests/ui/form_fixture.h"

using namespace spell;

namespace {

// Builds one "word/kind" string per context row, in row order, so a whole context list can be
// compared with a single vector.
std::vector<std::string> contextWords(const TThesDialog& d) {
    std::vector<std::string> out;
    for (const auto& r : d.ContextRows()) out.push_back(r.Word + "/" + r.Kind);
    return out;
}

// Reads the lookup combo's items from the top down; the tests below expect the newest entry at
// index 0 and the oldest last.
std::vector<std::string> history(const TThesDialog& d) {
    std::vector<std::string> out;
    for (int i = 0; i < d.LookupCombo->Items->Count; ++i) out.push_back(d.LookupCombo->Items->Get(i));
    return out;
}

// Chooses a word of the word list as a click does.
void chooseWord(TThesDialog& d, const std::string& w) {
    // Looks for the first row equal to w. A miss fails here and leaves only this helper, because
    // ASSERT returns from the enclosing void function; the calling script goes on running.
    const auto& rows = d.WordRows();
    const auto at = std::find(rows.begin(), rows.end(), w);
    ASSERT_NE(at, rows.end()) << w;
    // The tests treat setting ItemIndex as a click: right after it they expect ReplaceEdit to hold
    // the chosen word and Replace to be enabled.
    d.WordList->ItemIndex = static_cast<int>(at - rows.begin());
}

// The words the base component (no dialog) is told of, per context.
struct Told {
    // The word the component reported. It is compared with the word asked for, so case counts.
    std::string word;
    // Each reported meaning as "contextword/kindname", in the order the component gave them.
    std::vector<std::string> contexts;
};

// Each test gets a TThesaurus3 created with the fixture's form as owner and the compiled thesaurus
// as its file; t is never deleted here.
class Thesaurus : public FormTest {
protected:
    void SetUp() override {
        FormTest::SetUp();
        t = new TThesaurus3(form.get());
        // Only names the file. The tests below check that the file is loaded only while a lookup
        // runs.
        t->WriteFilename(SYNTARO_LXT);
    }
    // Any modal shown with no queued script counts in unexpected, so a test that shows message
    // boxes on purpose must zero the count itself.
    void TearDown() override { EXPECT_EQ(dialogs.unexpected, 0) << "a dialog nobody expected was shown"; }
    // Queues a script for the thesaurus dialog.
    void script(std::function<void(TThesDialog&)> body) {
        // The callback runs when the next modal form is shown. It returns mrNone whatever happens,
        // so each script ends the lookup through the buttons it clicks.
        dialogs.QueueModal([body](ui::TForm& f) {
            auto* d = dynamic_cast<TThesDialog*>(&f);
            // A wrong form type records a failure naming its class, and the body is then skipped
            // rather than called through a null pointer.
            EXPECT_NE(d, nullptr) << f.ClassName();
            if (d) body(*d);
            return ui::mrNone;
        });
    }
    // Records each modal's caption and each message prompt, which the tests read after a lookup.
    ui::TScriptedDialogs dialogs;
    TThesaurus3* t = nullptr;
};

TEST_F(Thesaurus, TheBaseComponentTellsTheContextsInTheCaseOfTheWordAskedFor) {
    // The dialog-less base reports only through OnPromptLookup and OnPromptContext, and its
    // LookupWord returns an empty string.
    TThesaurus3Base base(nullptr);
    base.WriteFilename(SYNTARO_LXT);
    Told told;
    // Resets told on every lookup, so after each case it holds that case's word and meanings only.
    base.OnPromptLookup = [&](rtl::TObject*, const std::string& w, const TThesaurusContexts& cs) {
        told = {w, {}};
        for (const auto& c : cs) told.contexts.push_back(c.ContextWord + "/" + c.KindName);
    };
    std::vector<std::string> shown;
    base.OnPromptContext = [&](rtl::TObject*, const std::vector<std::string>& ws) { shown = ws; };
    struct {
        const char* word;
        std::vector<std::string> contexts;
        // Index of the meaning to open, or -1 for words with no meanings.
        int context;
        std::vector<std::string> first;  // the first words of that context's list
    } cases[] = {
        // Each meaning apart, shown by another of its words.
        {"quick", {"speedy/adjective", "fast/adjective", "agile/adjective", "quick/adverb"}, 3, {"quickly", "promptly"}},
        {"Quick", {"Speedy/adjective", "Fast/adjective", "Agile/adjective", "Quick/adverb"}, 0, {"Quick", "Speedy", "Fast"}},
        {"QUICK", {"SPEEDY/adjective", "FAST/adjective", "AGILE/adjective", "QUICK/adverb"}, 0, {"QUICK", "SPEEDY", "FAST"}},
        // Its commoner verb meanings first, its noun meanings kept too.
        {"change",
         {"alter/verb", "vary/verb", "shift/verb", "dress/verb", "exchange/verb", "exchange/verb",
          "alteration/noun", "relation/noun", "action/noun", "consequence/noun"},
         0, {"change", "alter", "modify"}},
        // None of its own meanings kept: its generic term's, shown as that
        // meaning is.
        {"Geologist", {"Person/noun"}, 0, {"Scientist", "Person"}},
        {"quic", {}, -1, {}},  // a prefix of a headword
        {"zzyzx", {}, -1, {}},
    };
    for (const auto& c : cases) {
        shown.clear();
        EXPECT_EQ(base.LookupWord(c.word), "") << "no dialog, no replacement";
        EXPECT_EQ(told.word, c.word);
        EXPECT_EQ(told.contexts, c.contexts) << c.word;
        // A word with no meanings has no context to open, so Lookup_SetContext is skipped for it.
        if (c.context < 0) continue;
        base.Lookup_SetContext(c.context);
        // Asserted before slicing so that shown.begin() + first.size() cannot pass the end. For
        // example, "quick" with context 3 needs at least two words.
        ASSERT_GE(shown.size(), c.first.size()) << c.word;
        // Only the leading words are compared; any further words in the list don't matter.
        EXPECT_EQ(std::vector<std::string>(shown.begin(), shown.begin() + c.first.size()), c.first) << c.word;
    }
    // Checked after all seven lookups; none of them left the file loaded.
    EXPECT_FALSE(base.ThesaurusFile().Loaded()) << "the file is loaded only while a lookup runs";
}

TEST_F(Thesaurus, SortedListsSortTheContextsAndTheWords) {
    TThesaurus3Base base(nullptr);
    base.WriteFilename(SYNTARO_LXT);
    // Unsorted, "quick" lists speedy, fast, agile, quick (first test). With SortedLists the
    // contexts are ordered by word, and each word list is sorted as well.
    base.SortedLists = true;
    std::vector<std::string> shown;
    base.OnPromptContext = [&](rtl::TObject*, const std::vector<std::string>& ws) { shown = ws; };
    base.LookupWord("quick");
    base.Lookup_SetContext(0);  // "agile" before "fast", "quick" and "speedy"
    EXPECT_EQ(shown, (std::vector<std::string>{"active", "agile", "nimble", "quick", "spry"}));
    base.Lookup_SetContext(2);  // "quick": the adverb
    EXPECT_EQ(shown, (std::vector<std::string>{"promptly", "quick", "quickly"}));
}

TEST_F(Thesaurus, TheDialogShowsTheContextsAndReplaceGivesTheChosenWord) {
    // The body runs inside t->LookupWord below, while the dialog is modal.
    script([](TThesDialog& d) {
        EXPECT_EQ(d.Caption(), "Thesaurus: English");
        EXPECT_EQ(d.LookedUpLabel->Caption(), "Looked &Up:");
        EXPECT_EQ(d.CloseButton->Caption(), "&Close");
        EXPECT_EQ(history(d), std::vector<std::string>{"quick"});
        EXPECT_EQ(contextWords(d),
                  (std::vector<std::string>{"speedy/adjective", "fast/adjective", "agile/adjective", "quick/adverb"}));
        // The first meaning is opened when the dialog shows, and its word list starts with the
        // headword itself.
        EXPECT_EQ(d.ContextLV->ItemIndex, 0);
        ASSERT_GT(d.WordRows().size(), 2u);
        EXPECT_EQ(d.WordRows()[0], "quick");
        EXPECT_FALSE(d.ReplaceButton->Enabled()) << "nothing chosen yet";
        EXPECT_FALSE(d.PreviousButton->Enabled()) << "one entry in the history";
        // A word the thesaurus's code page cannot hold would go in cut short.
        d.ReplaceEdit->Text = "Dvo\xC5\x99\xC3\xA1k";  // "Dvořák"
        EXPECT_FALSE(d.ReplaceButton->Enabled());
        EXPECT_FALSE(d.LookupButton->Enabled());
        // Choosing "fast" replaces the untypable text with a word the code page can hold, which
        // re-enables Replace.
        chooseWord(d, "fast");
        EXPECT_EQ(d.ReplaceEdit->Text(), "fast");
        ASSERT_TRUE(d.ReplaceButton->Enabled());
        d.ReplaceButton->Click();
    });
    EXPECT_EQ(t->LookupWord("quick"), "fast");
    EXPECT_EQ(dialogs.modals, std::vector<std::string>{"Thesaurus: English"});
    // Checked after the lookup returns: no dialog remains and the file is unloaded again.
    EXPECT_EQ(t->DialogForm(), nullptr) << "the dialog lives only during the lookup";
    EXPECT_FALSE(t->ThesaurusFile().Loaded());

    // Queued for the second lookup. Close ends it with an empty result even though a word is
    // chosen.
    script([](TThesDialog& d) {
        chooseWord(d, "fast");
        d.CloseButton->Click();
    });
    EXPECT_EQ(t->LookupWord("quick"), "") << "Close replaces nothing";
}

TEST_F(Thesaurus, TheHistoryGoesBackAndAnEntryChosenIsLookedUpAgain) {
    // Captures this so the body can read t->LookedUpWord while the dialog is open.
    script([this](TThesDialog& d) {
        // happy -> glad (typed) -> cheerful (from the list)
        chooseWord(d, "glad");
        // Lookup takes the word now in ReplaceEdit ("glad", set by chooseWord) and puts it at the
        // top of the history.
        d.LookupButton->Click();
        const std::vector<std::string> glad = {"gladsome/adjective", "glad/adjective", "beaming/adjective", "gladiola/noun"};
        EXPECT_EQ(contextWords(d), glad);
        // Opens glad's third meaning, "beaming", whose word list must hold "cheerful" for the next
        // step.
        d.ContextLV->ItemIndex = 2;
        chooseWord(d, "cheerful");
        d.LookupButton->Click();
        EXPECT_EQ(history(d), (std::vector<std::string>{"cheerful", "glad", "happy"}));
        EXPECT_TRUE(d.PreviousButton->Enabled());
        EXPECT_EQ(t->LookedUpWord(), "cheerful");

        // Previous drops the top entry and looks up the one below it, restoring glad's meanings
        // and looked-up word.
        d.PreviousButton->Click();
        EXPECT_EQ(history(d), (std::vector<std::string>{"glad", "happy"}));
        EXPECT_EQ(contextWords(d), glad);
        EXPECT_EQ(t->LookedUpWord(), "glad");
        d.PreviousButton->Click();
        EXPECT_EQ(history(d), std::vector<std::string>{"happy"});
        EXPECT_FALSE(d.PreviousButton->Enabled());

        // Forward again through the history: glad, then happy chosen from it.
        chooseWord(d, "glad");
        d.LookupButton->Click();
        // Looking "glad" up again puts it back on top; "happy" stays below it, with no entry
        // repeated.
        EXPECT_EQ(history(d), (std::vector<std::string>{"glad", "happy"}));
        d.LookupCombo->ItemIndex = 1;
        // Calls the change handler directly, as the control's change event would, after setting
        // ItemIndex.
        d.LookupComboChange(d.LookupCombo);
        EXPECT_EQ(history(d), (std::vector<std::string>{"happy", "glad"})) << "an entry moves to the top";
        EXPECT_EQ(t->LookedUpWord(), "happy");
        chooseWord(d, "joyful");
        d.ReplaceButton->Click();
    });
    EXPECT_EQ(t->LookupWord("happy"), "joyful");
}

// A form that is no headword ("Invoices") shows its base's meanings, and
// the looked-up field names that word, in the case written; Replace puts
// the word chosen in the form's place.
TEST_F(Thesaurus, AFormShowsItsBaseAndSaysSo) {
    script([this](TThesDialog& d) {
        // The history shows the base "Invoice", while LookedUpWord keeps "Invoices" as written.
        EXPECT_EQ(history(d), std::vector<std::string>{"Invoice"});
        EXPECT_EQ(t->LookedUpWord(), "Invoices");
        EXPECT_EQ(contextWords(d), std::vector<std::string>{"Account/noun"});
        ASSERT_FALSE(d.WordRows().empty());
        EXPECT_EQ(d.WordList->ItemIndex, 0) << "the word shown is chosen in its list";
        EXPECT_EQ(d.WordRows()[0], "Invoice");
        chooseWord(d, "Bill");
        d.ReplaceButton->Click();
    });
    // This memo gets no Parent or bounds, unlike the ones in ThesaurusInAnEdit.
    auto* memo = new ui::TMemo(form.get());
    memo->Text = "Invoices attached";
    // The caret sits at offset 2, inside "Invoices"; the word around the caret is what gets looked
    // up.
    memo->Select(2, 0);
    EXPECT_TRUE(t->LookupWinControl(memo));
    // The whole form "Invoices" becomes "Bill" and the rest of the text is kept.
    EXPECT_EQ(memo->Text(), "Bill attached");
}

TEST_F(Thesaurus, AWordNotFoundShowsNotFound) {
    script([](TThesDialog& d) {
        EXPECT_EQ(history(d), std::vector<std::string>{"zzyzx"});
        EXPECT_TRUE(d.ContextRows().empty());
        // The single row is a placeholder, not a meaning: ContextRows stays empty and the list is
        // disabled.
        ASSERT_EQ(d.ContextLV->Items->Count, 1);
        EXPECT_EQ(d.ContextLV->Items->Item(0)->Caption, "(not found)");
        EXPECT_FALSE(d.ContextLV->Enabled());
        EXPECT_TRUE(d.WordRows().empty());
        EXPECT_EQ(d.WordList->Items->Count, 0);
        // A word typed in finds something after all.
        d.ReplaceEdit->Text = "big";
        d.LookupButton->Click();
        // The context list is re-enabled once a typed word finds meanings.
        EXPECT_TRUE(d.ContextLV->Enabled());
        ASSERT_FALSE(contextWords(d).empty());
        EXPECT_EQ(contextWords(d).front(), "big/adjective");
        EXPECT_EQ(d.WordRows().at(0), "large");
        d.CloseButton->Click();
    });
    EXPECT_EQ(t->LookupWord("zzyzx"), "");
}

TEST_F(Thesaurus, ADoubleClickLooksUpOrReplaces) {
    script([](TThesDialog& d) {
        chooseWord(d, "fast");
        // By default a double-click looks up the chosen word and adds it to the history; the
        // dialog stays open, so Close is still needed.
        d.WordListDblClick(d.WordList);
        EXPECT_EQ(history(d), (std::vector<std::string>{"fast", "quick"}));
        d.CloseButton->Click();
    });
    EXPECT_EQ(t->LookupWord("quick"), "");
    // With dcaReplace a double-click ends the lookup as Replace does, so this script needs no
    // Close.
    t->DoubleClickAction = dcaReplace;
    script([](TThesDialog& d) {
        chooseWord(d, "speedy");
        d.WordListDblClick(d.WordList);
    });
    EXPECT_EQ(t->LookupWord("quick"), "speedy");
}

TEST_F(Thesaurus, CommandsLeftOutAreHiddenOrDisabled) {
    // Hides only the looked-up row and Previous, and disables only Replace.
    t->CommandsVisible = tdcAll & ~(tdcLookedUp | tdcPrevious);
    t->CommandsEnabled = tdcAll & ~tdcReplace;
    script([](TThesDialog& d) {
        EXPECT_FALSE(d.LookupCombo->Visible());
        EXPECT_FALSE(d.LookedUpLabel->Visible());
        EXPECT_FALSE(d.PreviousButton->Visible());
        // With the looked-up row hidden, the contexts label and list sit higher and the list is
        // taller; these exact values pin that layout.
        EXPECT_EQ(d.ContextsLabel->Top(), 8);
        EXPECT_EQ(d.ContextLV->Top(), 24);
        EXPECT_EQ(d.ContextLV->Height(), 153);
        chooseWord(d, "fast");
        EXPECT_TRUE(d.LookupButton->Enabled());
        // Replace stays disabled even with a word chosen, because CommandsEnabled leaves it out.
        EXPECT_FALSE(d.ReplaceButton->Enabled());
        d.CloseButton->Click();
    });
    EXPECT_EQ(t->LookupWord("quick"), "");
}

TEST_F(Thesaurus, ALookupWhileOneRunsReturnsAtOnce) {
    script([this](TThesDialog& d) {
        EXPECT_TRUE(t->InLookup());
        // A nested call made while the dialog is modal returns empty at once. The modal count
        // checked after the lookup shows that no second dialog appeared.
        EXPECT_EQ(t->LookupWord("happy"), "");
        EXPECT_EQ(history(d), std::vector<std::string>{"quick"}) << "the running lookup is untouched";
        d.CloseButton->Click();
    });
    EXPECT_EQ(t->LookupWord("quick"), "");
    EXPECT_EQ(dialogs.modals.size(), 1u);
    // The in-lookup state clears once the dialog has closed.
    EXPECT_FALSE(t->InLookup());
}

TEST_F(Thesaurus, AMissingOrDamagedFileIsReportedAndNoDialogShows) {
    spelltest::TempDir dir;
    const std::string damaged = dir.path("damaged.lxt");
    std::string bytes = spelltest::readFile(SYNTARO_LXT);
    // Halving the copy leaves a file that exists but cannot be read whole, and the expected
    // message tells this case apart from an absent file.
    bytes.resize(bytes.size() / 2);  // cut short
    spelltest::writeFile(damaged, bytes);
    struct {
        std::string file;
        std::string says;
    } cases[] = {
        {dir.path("absent.lxt"), "The thesaurus file \"" + dir.path("absent.lxt") + "\" is missing."},
        {damaged, "The thesaurus file \"" + damaged + "\" cannot be read or is damaged."},
    };
    for (const auto& c : cases) {
        // A fresh component for each case, owned by no form and destroyed at the end of the
        // iteration, so no state carries from one case to the next.
        TThesaurus3 fresh(nullptr);
        fresh.WriteFilename(c.file);
        const size_t before = dialogs.prompts.size();
        EXPECT_EQ(fresh.LookupWord("quick"), "");
        // Counted from the size before the call, so each failing lookup must add exactly one
        // prompt.
        ASSERT_EQ(dialogs.prompts.size(), before + 1) << c.file;
        EXPECT_EQ(dialogs.prompts.back().text, c.says);
        EXPECT_EQ(dialogs.prompts.back().type, ui::mtError);
    }
    // For both cases the error is a message box; no thesaurus dialog opens.
    EXPECT_TRUE(dialogs.modals.empty());
    dialogs.unexpected = 0;  // the message boxes were the point
}

TEST_F(Thesaurus, FileNamesTakePathVariables) {
    spelltest::TempDir dir;
    spelltest::writeFile(dir.path("syn.lxt"), spelltest::readFile(SYNTARO_LXT));
    // Overwrite flag 1 replaces any value the variable already has.
    setenv("PWX_THES_DIR", dir.dir().c_str(), 1);
    TThesaurus3Base base(nullptr);
    base.WriteFilename("%PWX_THES_DIR%/syn.lxt");
    // Filename keeps the variable as written, and ThesaurusFile gets the expanded path.
    EXPECT_EQ(base.Filename(), "%PWX_THES_DIR%/syn.lxt");
    EXPECT_EQ(base.ThesaurusFile().Filename(), dir.path("syn.lxt"));
    // Unset so that later tests in the process don't see the variable.
    unsetenv("PWX_THES_DIR");
}

class ThesaurusInAnEdit : public Thesaurus {
protected:
    // Unlike a bare memo, this one gets the form as parent and fixed bounds before its text is
    // set.
    ui::TMemo* memo(const std::string& text) {
        auto* m = new ui::TMemo(form.get());
        m->Parent = form.get();
        m->SetBounds(10, 10, 360, 200);
        m->Text = text;
        return m;
    }
};

TEST_F(ThesaurusInAnEdit, TheWordAtTheCaretIsReplacedInPlace) {
    // "é" is two bytes in the memo and one character to the thesaurus.
    ui::TMemo* m = memo("caf\xC3\xA9 line\r\nA Quick brown fox");
    // Both the bare caret and the four-long selection lie inside "Quick", and in both cases the
    // whole word, and only that word, is replaced.
    struct {
        int selStart, selLength;
        const char* pick;
        const char* after;
    } cases[] = {
        {17, 0, "Fast", "caf\xC3\xA9 line\r\nA Fast brown fox"},      // caret inside the word
        {14, 4, "Speedy", "caf\xC3\xA9 line\r\nA Speedy brown fox"},  // the word selected
    };
    for (const auto& c : cases) {
        // The text is reset each time because the previous case replaced the word.
        m->Text = "caf\xC3\xA9 line\r\nA Quick brown fox";
        m->Select(c.selStart, c.selLength);
        const std::string pick = c.pick;
        // pick is captured by value; the script runs later, inside LookupWinControl.
        script([pick](TThesDialog& d) {
            EXPECT_EQ(history(d), std::vector<std::string>{"Quick"});
            chooseWord(d, pick);
            d.ReplaceButton->Click();
        });
        int changes = 0;
        // The handler is assigned anew each case, so the count covers this case only; one
        // replacement must raise exactly one before-change call.
        t->OnBeforeChange = [&](rtl::TObject*) { ++changes; };
        EXPECT_TRUE(t->LookupWinControl(m));
        EXPECT_EQ(m->Text(), c.after);
        EXPECT_EQ(changes, 1);
    }
}

TEST_F(ThesaurusInAnEdit, NoWordAtTheCaretShowsNothing) {
    ui::TMemo* m = memo("quick   ");
    // Offset 6 lies past the space that follows "quick", so no word touches the caret; nothing is
    // shown and the text stays the same.
    m->Select(6, 0);
    EXPECT_FALSE(t->LookupWinControl(m));
    EXPECT_TRUE(dialogs.modals.empty());
    EXPECT_EQ(m->Text(), "quick   ");
    ui::TButton notAnEdit(form.get());
    // A button is no edit, so the lookup refuses it and returns false.
    EXPECT_FALSE(t->LookupWinControl(&notAnEdit));
}

}  // namespace
