// The spelling menu of one word: what it offers for which options and
// dictionaries, and what each pick records, on disk at once where it goes
// into a user dictionary.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/dialogs.h"
#include "platform/ui/menus.h"
#include "spell/lx3spellbase.h"
#include "spell/lx3spellpopup.h"
#include "tests/spell/spell_support.h"

using namespace spell;
using spelltest::TempDir;

namespace {

// The menu as "caption=tag" entries, a submenu's in brackets, disabled
// entries with a "!" in front.
std::string dump(const ui::TMenuItem* root) {
    // Walks only the items under root; the root's own caption and tag never appear, so a submenu's
    // text is just its children inside the brackets.
    std::string out;
    for (int i = 0; i < root->Count(); ++i) {
        const ui::TMenuItem* item = root->Items(i);
        if (!out.empty()) out += " | ";
        if (!item->Enabled()) out += "!";
        out += item->Caption() + "=" + std::to_string(item->Tag());
        // Recurses so that nested entries print in place, for example "&Change All=0 [word=3]" for
        // a parent with one child.
        if (item->Count() > 0) out += " [" + dump(item) + "]";
    }
    return out;
}

// Builds a component over a fresh English dictionary of nine words, so each test starts with no
// ignored, added or learned words. Passing false leaves the active custom dictionary path empty,
// which is how the no-user-dictionary cases are set up.
std::unique_ptr<TLexiroSpell3Base> makeSpell(const TempDir& dir, bool withUserDictionary) {
    spelltest::writeLxm(dir.path("English.lxm"), {"bat", "cat", "fat", "hat", "mat", "rat", "sat", "vat", "word"});
    auto spell = std::make_unique<TLexiroSpell3Base>();
    spell->WriteConfigStorage(csNone);
    spell->WriteConfigDictionaryDir({dir.dir()});
    spell->WriteDefaultMain({"English.lxm"});
    spell->WriteDefaultActiveCustom(withUserDictionary ? dir.path("user.lxu") : "");
    // The learned-suggestions file is always set, whether or not a user dictionary is, so picks of
    // a suggestion can be checked on disk in both cases.
    spell->WriteSuggestionsDictFN(dir.path("learned.lxl"));
    spell->WriteDefaultOptions({});
    return spell;
}

// Queues a pick of the entry at a path of captions; null where none is.
void pick(ui::TScriptedDialogs& dialogs, std::vector<std::string> path, std::string* seen = nullptr) {
    // The queued handler runs when the next stock menu would be shown; the item it returns stands
    // for the user's pick.
    dialogs.QueueMenu([path, seen](ui::TPopupMenu& m) -> ui::TMenuItem* {
        // The menu text is captured before any lookup, so a dismissing pick still reports what was
        // offered.
        if (seen) *seen = dump(m.Items);
        ui::TMenuItem* at = m.Items;
        for (const auto& caption : path) {
            ui::TMenuItem* next = nullptr;
            for (int i = 0; i < at->Count() && !next; ++i)
                if (at->Items(i)->Caption() == caption) next = at->Items(i);
            // Captions must match exactly, including the "&" accelerator markers; one missing step
            // dismisses the menu.
            if (!next) return nullptr;
            at = next;
        }
        // An empty path returns null, which dismisses the menu, so pick(dialogs, {}, &seen) only
        // records the menu.
        return path.empty() ? nullptr : at;
    });
}

// Each call replaces the holder's dictionary with a new one opened on the file. The result shows
// what is stored there, not what the live component holds in memory.
TCustomDictionary* onDisk(const std::string& path, std::unique_ptr<TCustomDictionary>& holder) {
    holder = std::make_unique<TCustomDictionary>();
    holder->WriteFilename(path);
    return holder.get();
}

}  // namespace

TEST(SpellPopupMenu, OffersWhatTheOptionsAndDictionariesAllow) {
    struct Case {
        const char* name;
        const char* word;
        TSpellPopupOptions options;
        bool userDictionary;
        std::string menu;
    } cases[] = {
        {"everything", "wrod", AllSpellPopupOptions, true,
         "word=7 | -=0 | I&gnore=6 | &Ignore All=5 | &Add=4 | -=0 | &Change All=0 [word=3] | "
         "A&uto Correct=0 [word=2] | &Spelling ...=1"},
        // At most five suggestions, in each list.
        {"many suggestions", "dat", {spReplace, spChangeAll}, true,
         "bat=7 | cat=7 | fat=7 | hat=7 | mat=7 | -=0 | -=0 | &Change All=0 [bat=3 | cat=3 | fat=3 | hat=3 | mat=3]"},
        // Nothing to add to, nothing to auto-correct into.
        {"no user dictionary", "wrod", AllSpellPopupOptions, false,
         "word=7 | -=0 | I&gnore=6 | &Ignore All=5 | !&Add=4 | -=0 | &Change All=0 [word=3] | &Spelling ...=1"},
        {"no suggestions", "qqqqzz", AllSpellPopupOptions, true,
         "!(no suggestions)=0 | -=0 | I&gnore=6 | &Ignore All=5 | &Add=4 | -=0 | &Spelling ...=1"},
        {"two options", "wrod", {spIgnore, spDialog}, true, "I&gnore=6 | -=0 | &Spelling ...=1"},
    };
    // Each case gets its own directory and component, so nothing one case records can change the
    // menu of the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        auto spell = makeSpell(dir, c.userDictionary);
        ui::TScriptedDialogs dialogs;
        std::string seen;
        pick(dialogs, {}, &seen);
        std::string word = c.word;
        // The menu is dismissed here, so every case must report prNone and leave the word alone
        // whatever was offered.
        EXPECT_EQ(ShowSpellPopupMenu(*spell, nullptr, c.options, 10, 10, word), prNone);
        EXPECT_EQ(seen, c.menu);
        EXPECT_EQ(word, c.word);
    }
}

TEST(SpellPopupMenu, EachPickIsRecordedAndTold) {
    struct Case {
        std::vector<std::string> path;
        int result;
        const char* word;
        bool learned, userPair, internalPair, userWord, internalWord;
    } cases[] = {
        {{"word"}, prReplace, "word", true, false, false, false, false},
        {{"A&uto Correct", "word"}, prAutoCorrect, "word", true, true, false, false, false},
        {{"&Change All", "word"}, prChangeAll, "word", true, false, true, false, false},
        {{"&Add"}, prAdd, "wrod", false, false, false, true, false},
        {{"&Ignore All"}, prIgnoreAll, "wrod", false, false, false, false, true},
        {{"I&gnore"}, prIgnore, "wrod", false, false, false, false, false},
        {{"&Spelling ..."}, prDialog, "wrod", false, false, false, false, false},
        {{}, prNone, "wrod", false, false, false, false, false},
    };
    for (const auto& c : cases) {
        // Traces by the numeric result code, which is the one field that differs in every case.
        SCOPED_TRACE(c.result);
        TempDir dir;
        auto spell = makeSpell(dir, true);
        std::vector<int> told;
        int listener = 0;
        // The listener records every notice the component sends, so the check below catches both a
        // missing notice and a second one.
        spell->PopupResultEvents.Add(&listener, [&](void* notice) {
            const auto* n = static_cast<TLexiroSpell3Base::TPopupResultNotice*>(notice);
            EXPECT_EQ(n->Spell, spell.get());
            told.push_back(n->Result);
        });
        ui::TScriptedDialogs dialogs;
        pick(dialogs, c.path);
        std::string word = "wrod";
        EXPECT_EQ(ShowSpellPopupMenu(*spell, nullptr, AllSpellPopupOptions, 10, 10, word), c.result);
        EXPECT_EQ(word, c.word);
        // Exactly one notice, carrying the same code as the return value, including prNone for a
        // dismissed menu.
        EXPECT_EQ(told, std::vector<int>{c.result});
        // A nonzero count would mean the component opened a dialog or menu that no pick was queued
        // for.
        EXPECT_EQ(dialogs.unexpected, 0);

        // What went into a user dictionary is in its file already, before
        // any unloading.
        std::unique_ptr<TCustomDictionary> user, learned;
        std::string r;
        // Auto Correct writes the pair "wrod" to "word" into the user file, while Change All keeps
        // its pair only in the internal dictionary, as the next checks show.
        EXPECT_EQ(onDisk(dir.path("user.lxu"), user)->AutoCorrectExists("wrod", r), c.userPair);
        if (c.userPair) { EXPECT_EQ(r, "word"); }
        EXPECT_EQ(onDisk(dir.path("user.lxu"), user)->IgnoreExists("wrod"), c.userWord);
        // Replace, Auto Correct and Change All all record "wrod" to "word" in the learned file.
        // Add, Ignore All, Ignore, Spelling and a dismissal record nothing there.
        EXPECT_EQ(onDisk(dir.path("learned.lxl"), learned)->AutoCorrectExists("wrod", r), c.learned);
        EXPECT_EQ(spell->InternalDictionary()->AutoCorrectExists("wrod", r), c.internalPair);
        EXPECT_EQ(spell->InternalDictionary()->IgnoreExists("wrod"), c.internalWord);
        // The word becomes acceptable only through Add or Ignore All. A plain Ignore leaves it
        // flagged.
        EXPECT_EQ(spell->WordAcceptable("wrod"), c.userWord || c.internalWord);
    }
}

TEST(SpellPopupMenu, NoMenuForNoWordOrWhileOneIsOpen) {
    TempDir dir;
    auto spell = makeSpell(dir, true);
    ui::TScriptedDialogs dialogs;
    std::string empty;
    // An empty word returns prNone before any menu is built, so nothing is shown.
    EXPECT_EQ(ShowSpellPopupMenu(*spell, nullptr, AllSpellPopupOptions, 0, 0, empty), prNone);
    EXPECT_EQ(dialogs.menusShown, 0);
    // A second menu of the same component while the first is up.
    int inner = -1;
    // This handler runs while the outer menu is open. The nested call must return prNone without
    // showing a second menu.
    dialogs.QueueMenu([&](ui::TPopupMenu&) -> ui::TMenuItem* {
        std::string again = "wrod";
        inner = ShowSpellPopupMenu(*spell, nullptr, AllSpellPopupOptions, 0, 0, again);
        return nullptr;
    });
    std::string word = "wrod";
    EXPECT_EQ(ShowSpellPopupMenu(*spell, nullptr, AllSpellPopupOptions, 0, 0, word), prNone);
    EXPECT_EQ(inner, prNone);
    // One menu in all: the outer one. The inner call showed none.
    EXPECT_EQ(dialogs.menusShown, 1);
    // The result's own listener may change the outcome.
    spell->OnPopupResult = [](const std::string& original, int& result, std::string& w) {
        EXPECT_EQ(original, "wrod");
        result = prIgnore;
        w = "kept";
    };
    // Spelling would yield prDialog. The hook turns it into prIgnore, and the word into "kept",
    // before ShowSpellPopupMenu returns.
    pick(dialogs, {"&Spelling ..."});
    word = "wrod";
    EXPECT_EQ(ShowSpellPopupMenu(*spell, nullptr, AllSpellPopupOptions, 0, 0, word), prIgnore);
    EXPECT_EQ(word, "kept");
}

// The owner builds the entries its own way and shows the menu itself: the
// stock popup never opens, and a pick means what the entry stands for.
TEST(SpellPopupMenu, TheOwnerMayBuildAndShowTheMenu) {
    struct Case {
        const char* name;
        const char* pick;  // the caption the owner's menu picks
        int result;
        const char* word;
    } cases[] = {
        {"a suggestion, shown its own way", "<word>", prReplace, "word"},
        {"a Change All word", "<word>/3", prChangeAll, "word"},
        {"ignore", "<I&gnore>", prIgnore, "wrod"},
        {"an entry the owner added itself", "wurd", prReplace, "wurd"},
        {"nothing", "", prNone, "wrod"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        auto spell = makeSpell(dir, true);
        ui::TScriptedDialogs dialogs;
        // The stock entries are built through this hook. An entry it returns null for is left out,
        // so "&Ignore All" and the Auto Correct submenu never appear in the menu shown below.
        spell->OnPopupAddMenuItem = [](ui::TPopupMenu& menu, ui::TMenuItem* parent, const std::string& caption, int tag,
                                       bool enabled) -> ui::TMenuItem* {
            // Ignore All and the Auto Correct submenu left out.
            if (tag == prIgnoreAll || caption == "A&uto Correct") return nullptr;
            auto* item = new ui::TMenuItem(&menu);
            // Wrapping captions in angle brackets shows in the dump that each entry went through
            // the hook. Separators stay "-".
            item->Caption = caption == "-" ? caption : "<" + caption + ">";
            item->Tag = tag;
            item->Enabled = enabled;
            (parent ? parent : static_cast<ui::TMenuItem*>(menu.Items))->Add(item);
            return item;
        };
        // Runs after all stock entries were added, which is why the owner's "wurd" ends the menu
        // text.
        spell->OnPopupCreateMenu = [](ui::TPopupMenu& menu) {
            auto* own = new ui::TMenuItem(&menu);
            own->Caption = "wurd";
            own->Tag = prReplace;
            menu.Items->Add(own);
        };
        std::string seen;
        int x = -1, y = -1;
        // When this hook is set, the stock popup is not opened (menusShown stays 0), and the
        // returned item is taken as the pick.
        spell->OnPopupDoMenu = [&](ui::TPopupMenu& menu, int X, int Y) -> ui::TMenuItem* {
            x = X;
            y = Y;
            seen = dump(menu.Items);
            const std::string path = c.pick;
            // "caption/tag" selects a submenu child. "<word>/3" finds the "<word>" entry tagged 3
            // under "<&Change All>", not the top-level "<word>" tagged 7.
            const size_t slash = path.find('/');
            ui::TMenuItem* at = nullptr;
            for (int i = 0; i < menu.Items->Count(); ++i) {
                ui::TMenuItem* item = menu.Items->Items(i);
                if (slash == std::string::npos && item->Caption() == path) at = item;
                // Submenu parents are recognised by tag 0 and having children, as "<&Change
                // All>=0" does.
                if (slash != std::string::npos && item->Tag() == 0 && item->Count() > 0)
                    for (int j = 0; j < item->Count(); ++j)
                        if (item->Items(j)->Caption() == path.substr(0, slash) &&
                            std::to_string(item->Items(j)->Tag()) == path.substr(slash + 1))
                            at = item->Items(j);
            }
            return at;
        };
        std::string word = "wrod";
        // The coordinates are passed to OnPopupDoMenu unchanged, checked below as 12 and 34.
        EXPECT_EQ(ShowSpellPopupMenu(*spell, nullptr, AllSpellPopupOptions, 12, 34, word), c.result);
        EXPECT_EQ(word, c.word);
        EXPECT_EQ(seen,
                  "<word>=7 | -=0 | <I&gnore>=6 | <&Add>=4 | -=0 | <&Change All>=0 [<word>=3] | "
                  "<&Spelling ...>=1 | wurd=7");
        EXPECT_EQ(x, 12);
        EXPECT_EQ(y, 34);
        EXPECT_EQ(dialogs.menusShown, 0);
        std::string r;
        // Only the Change All pick puts a pair into the internal dictionary, even when the result
        // comes from an owner-built menu.
        EXPECT_EQ(spell->InternalDictionary()->AutoCorrectExists("wrod", r), c.result == prChangeAll);
    }
}

// Without a user dictionary, an owner's entry that stands for Add or Auto
// Correct (its own, or one it kept enabled though told not to) records
// nothing and reports no pick.
TEST(SpellPopupMenu, AnOwnersAddOrAutoCorrectWithoutAUserDictionaryDoesNothing) {
    // "&Add" is offered disabled with no user dictionary, but this hook ignores the enabled flag.
    // "word" is retagged as Auto Correct below.
    for (const char* entry : {"&Add", "word"}) {
        SCOPED_TRACE(entry);
        TempDir dir;
        auto spell = makeSpell(dir, false);
        spell->OnPopupAddMenuItem = [](ui::TPopupMenu& menu, ui::TMenuItem* parent, const std::string& caption, int tag,
                                       bool) -> ui::TMenuItem* {
            auto* item = new ui::TMenuItem(&menu);
            item->Caption = caption;
            item->Tag = tag;
            (parent ? parent : static_cast<ui::TMenuItem*>(menu.Items))->Add(item);
            return item;
        };
        spell->OnPopupCreateMenu = [](ui::TPopupMenu& menu) {
            // Only top-level entries are retagged. The child under "&Change All" keeps tag 3.
            for (int i = menu.Items->Count() - 1; i >= 0; --i)
                if (menu.Items->Items(i)->Tag() == prReplace) menu.Items->Items(i)->Tag = prAutoCorrect;
        };
        ui::TScriptedDialogs dialogs;
        pick(dialogs, {entry});
        std::string word = "wrod";
        // Neither pick may take effect: no replaced word, no accepted word, no learned pair.
        EXPECT_EQ(ShowSpellPopupMenu(*spell, nullptr, AllSpellPopupOptions, 0, 0, word), prNone);
        EXPECT_EQ(word, "wrod");
        EXPECT_FALSE(spell->WordAcceptable("wrod"));
        std::string r;
        std::unique_ptr<TCustomDictionary> learned;
        EXPECT_FALSE(onDisk(dir.path("learned.lxl"), learned)->AutoCorrectExists("wrod", r));
    }
}

// The entries speak the component's interface language, after its own
// replacements.
TEST(SpellPopupMenu, EntriesAreInTheInterfaceLanguage) {
    TempDir dir;
    auto spell = makeSpell(dir, true);
    spell->UILanguage = ltGerman;
    // The hook's text replaces the German string for the Spelling entry only; the other entries
    // keep the built-in German captions.
    spell->OnGetString = [](int id, std::string& text) {
        if (id == lsMnSpelling) text = "Rechtschreibung ...";
    };
    ui::TScriptedDialogs dialogs;
    std::string seen;
    pick(dialogs, {}, &seen);
    std::string word = "wrod";
    // The option set includes neither Replace nor Change All, so no suggestions appear and the
    // menu starts with the Ignore entry.
    ShowSpellPopupMenu(*spell, nullptr, {spIgnore, spIgnoreAll, spAdd, spDialog}, 0, 0, word);
    EXPECT_EQ(seen, GetStringUtf8(lsMnIgnore, ltGerman) + "=6 | " + GetStringUtf8(lsMnIgnoreAll, ltGerman) + "=5 | " +
                        GetStringUtf8(lsMnAdd, ltGerman) + "=4 | -=0 | Rechtschreibung ...=1");
    // Guards against the test passing trivially, as it would if the German and English captions
    // were the same.
    EXPECT_NE(GetStringUtf8(lsMnIgnore, ltGerman), GetStringUtf8(lsMnIgnore, ltEnglish));
}
