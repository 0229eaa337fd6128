// The configuration dialog and the custom dictionary dialogs, driven as a
// person drives them (clicks, keys, answers to their questions through the
// scripted dialogs), their settings read back from "Spell.cfg" and the user
// dictionaries' files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QFontDatabase>
#include <QLineEdit>
#include <QListWidget>
#include <QTreeWidget>
#include <QTabBar>
#include <QTest>
#include <filesystem>
#include <map>
#include <memory>
#include <set>

#include "platform/ui/dialogs.h"
#include "platform/win/pump.h"
#include "spell/lx3configdialog.h"
#include "spell/lx3customdialogs.h"
#include "spell/lx3spelldialog.h"
#include "spell/lxinifile.h"
#include "platform/ui/checklistview.h"
#include "platform/ui/comctrls.h"
#include "platform/ui/stdctrls.h"
#include "tests/spell/spell_support.h"

using namespace spell;
using spelltest::TempDir;

namespace {

// What the user's click on a row's check box does.
void userCheck(ui::TCheckListView* list, int row, bool on) {
    // Sets the state on the Qt item itself, which makes the view emit its change as a click on the
    // box does.
    static_cast<QTreeWidget*>(list->Widget())->topLevelItem(row)->setCheckState(0, on ? Qt::Checked : Qt::Unchecked);
    QApplication::processEvents();  // the list tells its owner from the loop
}

// A click on a row's text.
void clickLabel(ui::TCheckListView* list, int row) {
    // LabelRect is in the list widget's coordinates, but an item view takes mouse input on its
    // viewport, so the point is mapped there. The click lands 4 pixels into the text at
    // mid-height; a rect from 20 to 38 gives y = 29.
    const ui::TRect r = list->LabelRect(row);
    QWidget* viewport = static_cast<QTreeWidget*>(list->Widget())->viewport();
    QTest::mouseClick(viewport, Qt::LeftButton, {},
                      viewport->mapFrom(list->Widget(), QPoint(r.Left + 4, (r.Top + r.Bottom) / 2)));
    QApplication::processEvents();
}

// Renames a row in place as a person does: F2, the new text, Enter.
void editCaption(ui::TCheckListView* list, int row, const char* text) {
    // Selecting the row and focusing the list let F2 open the in-place editor on that row. Ctrl+A
    // selects the old caption so the typed text replaces it, and Return commits the edit.
    list->ItemIndex = row;
    list->SetFocus();
    QTest::keyClick(list->Widget(), Qt::Key_F2);
    // The editor takes the focus (an earlier one may still await deletion).
    auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_TRUE(list->IsEditing());
    ASSERT_NE(editor, nullptr);
    QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(editor, text);
    QTest::keyClick(editor, Qt::Key_Return);
    // The view takes the text once the loop comes round.
    QApplication::processEvents();
    ASSERT_FALSE(list->IsEditing());
}

// On the box itself: a check box takes clicks on its box and its text only.
void clickBox(ui::TCheckBox* box) {
    // x = 6 falls on the indicator, and the click is at half the box's height.
    QTest::mouseClick(box->Widget(), Qt::LeftButton, {}, QPoint(6, box->Height() / 2));
}

void clickRow(ui::TListBox* list, int row) {
    const ui::TRect r = list->ItemRect(row);
    QWidget* viewport = static_cast<QListWidget*>(list->Widget())->viewport();
    // The click goes 2 pixels inside the row's top-left corner, in viewport coordinates.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, viewport->mapFrom(list->Widget(), QPoint(r.Left + 2, r.Top + 2)));
}

// Offscreen windows are not activated by showing; a person's window is.
void activate(ui::TForm& form) {
    // Focus and key clicks in these helpers reach widgets of an active window, so tests that type
    // or rename call this first.
    QApplication::setActiveWindow(form.Widget());
    QApplication::processEvents();
}

void typeInto(ui::TEdit* edit, const char* text) {
    edit->SetFocus();
    // Ctrl+A and Delete empty the field first, so "blick" typed after "zorp" leaves "blick" rather
    // than "zorpblick".
    QTest::keyClick(edit->Widget(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(edit->Widget(), Qt::Key_Delete);
    QTest::keyClicks(edit->Widget(), text);
}

void clickTab(ui::TPageControl* pages, int index) {
    // The QTabBar is found as a child of the page control's widget, and its tab is clicked at the
    // centre of its rect.
    auto* bar = pages->Widget()->findChild<QTabBar*>();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(index).center());
}

std::vector<std::string> rows(ui::TStrings& items) {
    std::vector<std::string> out;
    for (int i = 0; i < items.Count(); ++i) out.push_back(items[i]);
    return out;
}

// Column 0 is the row's caption; any other column reads that sub-item, such as the file name shown
// beside a dictionary's title.
std::vector<std::string> rows(ui::TCheckListView* list, int column = 0) {
    std::vector<std::string> out;
    for (int i = 0; i < list->Count(); ++i) out.push_back(column == 0 ? list->Caption(i) : list->SubItem(i, column));
    return out;
}

std::vector<bool> checks(ui::TCheckListView* list) {
    std::vector<bool> out;
    for (int i = 0; i < list->Count(); ++i) out.push_back(list->Checked[i]);
    return out;
}

class SpellDialogs : public ::testing::Test {
protected:
    // The folder gets two readable main dictionaries and a file that has a dictionary's extension
    // but is not one. It also gets three user dictionaries, each holding one ignored word named
    // after its own file, so "word_b.lxu" being acceptable shows that b.lxu is active.
    void SetUp() override {
        spelltest::writeLxm(dir.path("English.lxm"), {"cat", "dog", "house"}, 0x0809);
        spelltest::writeLxm(dir.path("Zulu.lxm"), {"cat"}, 0x0409);
        spelltest::writeFile(dir.path("Broken.lxm"), "not a dictionary");
        for (const char* name : {"a.lxu", "b.lxu", "user.lxu"}) {
            TCustomDictionary d;
            d.WriteFilename(dir.path(name));
            d.AddIgnore(std::string("word_") + name);
            ASSERT_TRUE(d.Save()) << d.LastError();
        }
        spell = makeSpell();
    }
    // Every test must end with the scripted dialogs' unexpected count at zero. A test that
    // provokes prompts on purpose resets the count itself.
    void TearDown() override { EXPECT_EQ(dialogs.unexpected, 0); }

    // Settings go to "Spell.cfg" under the "tester" section, which stored() reads. The defaults
    // are English as main dictionary, user.lxu as active custom dictionary, and the uppercase and
    // repeated-word options.
    std::unique_ptr<TLexiroSpell3> makeSpell() {
        auto s = std::make_unique<TLexiroSpell3>();
        s->WriteConfigID("tester");
        s->WriteConfigFilename(dir.path("Spell.cfg"));
        s->WriteConfigDictionaryDir({dir.dir()});
        s->WriteDefaultMain({"English.lxm"});
        s->WriteDefaultActiveCustom("user.lxu");
        s->WriteDefaultOptions({soUpcase, soRepeated});
        s->WriteLearnSuggestions(false);
        s->WriteConfigStorage(csFile);
        return s;
    }
    // Lets the component go (which saves) and reads "Spell.cfg" in a new one.
    void reopen() {
        // The old component must be gone before the new one is built. Built first, the new one
        // would read "Spell.cfg" before the old one had saved.
        spell.reset();
        spell = makeSpell();
    }
    std::string stored(const char* key) const {
        const TLxIniFile ini(dir.path("Spell.cfg"));
        // "(none)" stands for a missing key, so an absent key is told apart from an empty value.
        return ini.ReadString("tester", key, "(none)");
    }
    std::set<std::string> userDictionaries() const {
        std::set<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir.dir()))
            if (e.path().extension() == ".lxu") names.insert(e.path().filename().string());
        return names;
    }
    std::map<std::string, std::string> folderContents() const {
        std::map<std::string, std::string> files;
        for (const auto& e : std::filesystem::directory_iterator(dir.dir()))
            files[e.path().filename().string()] = spelltest::readFile(e.path().string());
        return files;
    }
    std::set<std::string> entries(const std::string& file) const {
        // The entries are read by an outside script, one line per entry, into a set so their order
        // does not matter. As the tests show, lines look like "I\tword", "A\tfrom\tto" and
        // "E\tword".
        const auto lines = spelltest::pythonLines("lxuio.py", {"dump", dir.path(file)});
        return {lines.begin(), lines.end()};
    }
    // Runs the configuration dialog with Script and closes it with OK.
    void config(const std::function<void(TSpellCheckConfigDialog&)>& script) {
        // The queued script runs while the dialog is modal, and then OK is clicked. Returning
        // mrNone leaves closing the dialog to that OK click.
        dialogs.QueueModal([&](ui::TForm& form) {
            auto& d = dynamic_cast<TSpellCheckConfigDialog&>(form);
            script(d);
            QTest::mouseClick(d.OK->Widget(), Qt::LeftButton);
            return ui::mrNone;
        });
        EXPECT_TRUE(ShowSpellConfigDialog(*spell, nullptr));
    }
    void customList(const std::function<void(TCustomDictionariesDialog&)>& script) {
        // The list dialog is closed with mrOk straight after the script, without a button click.
        dialogs.QueueModal([&](ui::TForm& form) {
            script(dynamic_cast<TCustomDictionariesDialog&>(form));
            return ui::mrOk;
        });
        EXPECT_TRUE(ShowCustomDictionariesDialog(*spell, nullptr));
    }
    int rowOf(TCustomDictionariesDialog& d, const std::string& caption) {
        for (int i = 0; i < d.CustomDictionaries->Count(); ++i)
            if (d.CustomDictionaries->Caption(i) == caption) return i;
        return -1;
    }

    TempDir dir;
    ui::TScriptedDialogs dialogs;
    std::unique_ptr<TLexiroSpell3> spell;
};

}  // namespace

// The cases follow the order in which the dialog lists the options, so Option[i] is checked
// against cases[i]. soUser2 takes its caption from ConfigUserOption[1].
TEST_F(SpellDialogs, EveryOptionBoxRoundTripsThroughSpellCfg) {
    struct Case {
        TSpellOption option;
        const char* key;
    } cases[] = {
        {soLiveSpelling, "_soLiveSpelling"}, {soLiveCorrect, "_soLiveCorrect"},   {soUpcase, "_soUpcase"},
        {soNumbers, "_soNumbers"},           {soHTML, "_soHTML"},                 {soInternet, "_soInternet"},
        {soQuoted, "_soQuoted"},             {soAbbreviations, "_soAbbreviations"}, {soRepeated, "_soRepeated"},
        {soUser2, "_soUser2"},
    };
    TSpellOptions available;
    for (const auto& c : cases) available.Include(c.option);
    spell->ConfigAvailableOptions = available;
    spell->ConfigUserOption[1] = "Ignore tags of my own";
    // The defaults switch on soUpcase and soRepeated. One click flips each box, so those two are
    // stored as "-" and the other eight as "+".
    const TSpellOptions before = spell->Configuration().ReadSpellOptions();
    config([&](TSpellCheckConfigDialog& d) {
        ASSERT_EQ(d.OptionCount(), 10);
        for (int i = 0; i < 10; ++i) {
            ASSERT_TRUE(d.Option[i]->Visible());
            EXPECT_EQ(d.Option[i]->Tag(), cases[i].option);
            EXPECT_EQ(d.Option[i]->Caption(), spell->GetOptionString(cases[i].option));
            EXPECT_EQ(d.Option[i]->Checked(), before.Contains(cases[i].option)) << cases[i].key;
            clickBox(d.Option[i]);
        }
        EXPECT_EQ(d.Option[9]->Caption(), "Ignore tags of my own");
    });
    reopen();
    const TSpellOptions after = spell->Configuration().ReadSpellOptions();
    for (const auto& c : cases) {
        EXPECT_NE(after.Contains(c.option), before.Contains(c.option)) << c.key;
        EXPECT_EQ(stored(c.key), before.Contains(c.option) ? "-" : "+") << c.key;
    }
    // Options the dialog does not offer stay as they were.
    EXPECT_EQ(after.Contains(soDUalCaps), before.Contains(soDUalCaps));
    EXPECT_EQ(stored("_soDUalCaps"), "-");
}

TEST_F(SpellDialogs, MainDictionariesKeepTheOrderTheyWereChosenIn) {
    config([&](TSpellCheckConfigDialog& d) {
        EXPECT_EQ(rows(d.MainDictionaries), (std::vector<std::string>{"???", "Test", "Test", "Locate Dictionaries..."}));
        EXPECT_EQ(rows(d.MainDictionaries, 1),
                  (std::vector<std::string>{"Broken.lxm", "English.lxm", "Zulu.lxm", ""}));
        EXPECT_EQ(checks(d.MainDictionaries), (std::vector<bool>{false, true, false, false}));
        activate(d);
        // Zulu is checked first and Broken second, so the stored order below follows the order of
        // checking, not the rows.
        clickLabel(d.MainDictionaries, 2);        // Zulu, by its title
        EXPECT_TRUE(d.MainDictionaries->Checked[2]);
        EXPECT_EQ(d.MainDictionaries->ItemIndex, -1);  // rows never stay selected
        userCheck(d.MainDictionaries, 0, true);   // the broken one can still be chosen
        userCheck(d.MainDictionaries, 1, false);  // English
    });
    reopen();
    EXPECT_EQ(stored("_Main_count"), "2");
    EXPECT_EQ(stored("_Main_0"), "Zulu.lxm");
    EXPECT_EQ(stored("_Main_1"), "Broken.lxm");
    // Opening the dictionaries loads only Zulu; the broken file is chosen but not loaded.
    spell->WordExists("cat");  // opens the dictionaries
    ASSERT_EQ(spell->MainDictionaries().size(), 1u);
    EXPECT_EQ(spell->MainDictionaries()[0]->Filename(), dir.path("Zulu.lxm"));
    // The broken one is told, once by each component that meets it.
    win::ProcessMessages();
    ASSERT_EQ(dialogs.prompts.size(), 2u);
    for (const auto& p : dialogs.prompts) EXPECT_NE(p.text.find(dir.path("Broken.lxm")), std::string::npos) << p.text;
    // The two prompts about the broken file were expected, so they are taken out of the count that
    // TearDown checks.
    dialogs.unexpected = 0;

    config([&](TSpellCheckConfigDialog& d) {
        // The earlier choice comes back: Broken and Zulu are checked, and English is not.
        EXPECT_EQ(checks(d.MainDictionaries), (std::vector<bool>{true, false, true, false}));
        userCheck(d.MainDictionaries, 0, false);
        userCheck(d.MainDictionaries, 2, false);
    });
    reopen();
    EXPECT_EQ(stored("_Main_count"), "0");
    EXPECT_EQ(spell->Configuration().ReadMainDictionaries().Count(), 0);
}

TEST_F(SpellDialogs, TheDropDownChoosesTheActiveCustomDictionary) {
    config([&](TSpellCheckConfigDialog& d) {
        // The drop-down lists the folder's user dictionaries by name, and the default user.lxu is
        // selected.
        EXPECT_EQ(rows(*d.CustomCombo->Items), (std::vector<std::string>{"a.lxu", "b.lxu", "user.lxu"}));
        EXPECT_EQ(d.CustomCombo->ItemIndex, 2);
        d.CustomCombo->SetFocus();
        // Up moves the selection from user.lxu to b.lxu.
        QTest::keyClick(d.CustomCombo->Widget(), Qt::Key_Up);
    });
    reopen();
    EXPECT_EQ(stored("_ActiveCustom"), "b.lxu");
    // b.lxu's own word being acceptable after the reopen shows that b.lxu is loaded as the active
    // dictionary.
    EXPECT_TRUE(spell->WordAcceptable("word_b.lxu"));
    config([&](TSpellCheckConfigDialog& d) { EXPECT_EQ(d.CustomCombo->ItemIndex, 1); });
}

// As the program configures it: the active dictionary by its full path, in
// a folder of its own, not written yet. The drop-down shows its name (the
// path would push it out of sight) and gives the path back when chosen.
TEST_F(SpellDialogs, AnActiveDictionaryNamedByItsPathShowsByItsName) {
    const std::string path = dir.path("a-rather-long-folder-name/of/the/user/mine.lxu");
    spell->Configuration().WriteActiveCustom(path);
    config([&](TSpellCheckConfigDialog& d) {
        // The named dictionary is listed first, by name only, ahead of the folder's three files.
        ASSERT_EQ(rows(*d.CustomCombo->Items), (std::vector<std::string>{"mine.lxu", "a.lxu", "b.lxu", "user.lxu"}));
        EXPECT_EQ(d.CustomCombo->ItemIndex, 0);
        d.CustomCombo->SetFocus();
        // Down then Up returns the selection to that first row. The stored value is still the full
        // path, not "mine.lxu".
        QTest::keyClick(d.CustomCombo->Widget(), Qt::Key_Down);
        QTest::keyClick(d.CustomCombo->Widget(), Qt::Key_Up);
    });
    reopen();
    EXPECT_EQ(stored("_ActiveCustom"), path);
}

// Zulu is checked and the uppercase option is switched off, and then Reset puts both back inside
// the open dialog. The configuration read after OK holds the defaults.
TEST_F(SpellDialogs, ResetDefaultsRefillsTheDialog) {
    config([&](TSpellCheckConfigDialog& d) {
        userCheck(d.MainDictionaries, 2, true);
        clickBox(d.Option[0]);  // Ignore words in uppercase: off
        QTest::mouseClick(d.ResetButton->Widget(), Qt::LeftButton);
        EXPECT_EQ(checks(d.MainDictionaries), (std::vector<bool>{false, true, false, false}));
        EXPECT_TRUE(d.Option[0]->Checked());
    });
    EXPECT_EQ(spell->Configuration().ReadMainDictionaries().Items(), std::vector<std::string>{"English.lxm"});
    EXPECT_TRUE(spell->Configuration().ReadSpellOptions().Contains(soUpcase));
}

TEST_F(SpellDialogs, LocatingAFolderAddsItsDictionaries) {
    TempDir other;
    spelltest::writeLxm(other.path("Extra.lxm"), {"cat"}, 0x0409);
    config([&](TSpellCheckConfigDialog& d) {
        // The browse dialog is queued before the "Locate" row is checked, because checking that
        // row opens it. The trailing "/" is dropped in the stored path.
        dialogs.QueueDialog([&](ui::TCommonDialog& browse) {
            EXPECT_EQ(browse.Title, "Choose Folder Containing Dictionaries");
            dynamic_cast<ui::TBrowseFolderDialog&>(browse).Directory = other.dir() + "/";
            return true;
        });
        userCheck(d.MainDictionaries, 3, true);
        // The folder's dictionary is inserted before "Locate" and left unchecked, so "Locate"
        // moves down a row and checking row 3 again picks Extra.
        EXPECT_EQ(rows(d.MainDictionaries, 1),
                  (std::vector<std::string>{"Broken.lxm", "English.lxm", "Zulu.lxm", "Extra.lxm", ""}));
        EXPECT_FALSE(d.MainDictionaries->Checked[4]);
        userCheck(d.MainDictionaries, 3, true);
    });
    reopen();
    EXPECT_EQ(stored("_NewPaths_0"), other.dir());
    EXPECT_EQ(stored("_Main_1"), "Extra.lxm");
    spell->WordExists("cat");
    ASSERT_EQ(spell->MainDictionaries().size(), 2u);
    EXPECT_EQ(spell->MainDictionaries()[1]->Filename(), other.path("Extra.lxm"));
}

// The forms know only their mediator: without a component they show
// nothing and do nothing; the mediator takes the first component, its
// configuration and the options it offers.
TEST_F(SpellDialogs, TheDialogsReachTheComponentThroughTheirMediator) {
    // Without a component the dialog shows no options and no dictionaries, and its buttons open no
    // modal dialog.
    TSpellCheckConfigDialog d(nullptr);
    EXPECT_EQ(d.OptionCount(), 0);
    EXPECT_EQ(d.MainDictionaries->Count(), 0);
    QTest::mouseClick(d.DictionariesButton->Widget(), Qt::LeftButton);  // nothing to open
    QTest::mouseClick(d.ResetButton->Widget(), Qt::LeftButton);
    EXPECT_TRUE(dialogs.modals.empty());

    // The options listed come from ConfigAvailableOptions, not from the options switched on, so
    // three boxes are shown.
    spell->ConfigAvailableOptions = {soUpcase, soNumbers, soQuoted};  // not the options switched on
    ASSERT_EQ(spell->SetupDialogControl(&d, nullptr), d.DialogControl);
    EXPECT_EQ(d.DialogControl->LexiroSpell(), spell.get());
    EXPECT_EQ(d.DialogControl->Configuration(), &spell->Configuration());
    EXPECT_TRUE(d.DialogControl->AvailableOptions() == spell->ConfigAvailableOptions);
    EXPECT_EQ(d.OptionCount(), 3);
    EXPECT_EQ(d.Option[2]->Tag(), soQuoted);
    EXPECT_EQ(d.MainDictionaries->Count(), 4);  // three dictionaries and "Locate"
    // Once a component is set, a second one given through the mediator leaves the first in place.
    TLexiroSpell3 other;
    d.DialogControl->WriteLexiroSpell(&other);
    EXPECT_EQ(d.DialogControl->LexiroSpell(), spell.get()) << "a second component is ignored";

    TCustomDictionariesDialog list(nullptr);
    EXPECT_EQ(list.CustomDictionaries->Count(), 0);
    spell->SetupDialogControl(&list, nullptr);
    EXPECT_GT(list.CustomDictionaries->Count(), 0);
}

TEST_F(SpellDialogs, CommandsAndOptionCountShapeTheDialog) {
    spell->ConfigAvailableOptions = {soUpcase, soNumbers, soRepeated};
    TSpellCheckConfigDialog three(nullptr);
    spell->SetupDialogControl(&three, nullptr);
    spell->ConfigAvailableOptions = {soLiveSpelling, soLiveCorrect, soUpcase, soNumbers, soHTML,
                                     soInternet,     soQuoted,      soAbbreviations, soPrimaryOnly, soRepeated};
    TSpellCheckConfigDialog ten(nullptr);
    spell->SetupDialogControl(&ten, nullptr);
    // Seven more options make the dialog 112 pixels taller, which is 16 pixels a row; the OK
    // button moves down by the same amount.
    EXPECT_EQ(ten.Height() - three.Height(), 112);
    EXPECT_EQ(three.OptionCount(), 3);
    EXPECT_FALSE(three.Option[3]->Visible());
    EXPECT_EQ(ten.OK->Top() - three.OK->Top(), 112);
    EXPECT_FALSE(ten.HelpButton->Visible());  // no help context

    // With the custom dictionary commands and the folder browse hidden, the drop-down and its
    // label disappear, the list grows to fill their place, and the "Locate" row is gone.
    spell->CommandsVisible &= ~(CommandBit(sdcCustomDictionaries) | CommandBit(sdcCustomDictionary) |
                                CommandBit(sdcConfigOK) | CommandBit(sdcMainDictFolderBrowse));
    // Reset is only disabled here, and the test expects it enabled in the dialog.
    spell->CommandsEnabled &= ~CommandBit(sdcResetDefaults);
    spell->UILanguage = ltGerman;
    TSpellCheckConfigDialog bare(nullptr);
    spell->SetupDialogControl(&bare, nullptr);
    EXPECT_FALSE(bare.CustomCombo->Visible());
    EXPECT_FALSE(bare.CustomLabel->Visible());
    EXPECT_EQ(bare.MainDictionaries->Height(), 137);  // down to the button's bottom
    EXPECT_EQ(bare.DictionariesGroup->Height(), ten.DictionariesGroup->Height() + 30);
    EXPECT_TRUE(bare.ResetButton->Enabled());  // shown means usable
    EXPECT_EQ(bare.MainDictionaries->Count(), 3);  // no "Locate" row
    EXPECT_EQ(bare.Caption(), GetStringUtf8(lsSpellingOptions, ltGerman));
}

// ------------------------------------------------------ the custom list

TEST_F(SpellDialogs, NewDictionariesKeepOnlyTheirNameWithTheUserExtension) {
    customList([&](TCustomDictionariesDialog& d) {
        EXPECT_EQ(rows(d.CustomDictionaries), (std::vector<std::string>{"a.lxu", "b.lxu", "user.lxu"}));
        EXPECT_EQ(checks(d.CustomDictionaries), (std::vector<bool>{false, false, false}));
        dialogs.QueueModal([&](ui::TForm& form) {
            auto& prompt = dynamic_cast<TNewCustomDictionary&>(form);
            EXPECT_EQ(prompt.Caption(), "New Custom Dictionary");
            // The typed folder part and extension are dropped: "notes/Fresh.txt" becomes
            // "Fresh.lxu" in the dictionary folder, and no "notes" folder is made.
            QTest::keyClicks(prompt.NameEdit->Widget(), "notes/Fresh.txt");
            return ui::mrOk;
        });
        QTest::mouseClick(d.NewButton->Widget(), Qt::LeftButton);
        EXPECT_EQ(d.CustomDictionaries->ItemIndex, rowOf(d, "Fresh.lxu"));
        EXPECT_TRUE(d.CustomDictionaries->Checked[rowOf(d, "Fresh.lxu")]);
        // A name that is listed already only selects its row.
        dialogs.QueueModal([&](ui::TForm& form) {
            // "C:\\x\\a.dic" also reduces to "a.lxu". That name is already listed, so no file is
            // written and its row is only selected.
            QTest::keyClicks(dynamic_cast<TNewCustomDictionary&>(form).NameEdit->Widget(), "C:\\x\\a.dic");
            return ui::mrOk;
        });
        QTest::mouseClick(d.NewButton->Widget(), Qt::LeftButton);
        EXPECT_EQ(d.CustomDictionaries->ItemIndex, rowOf(d, "a.lxu"));
        // Cancel creates nothing.
        dialogs.QueueModal([&](ui::TForm& form) {
            QTest::keyClicks(dynamic_cast<TNewCustomDictionary&>(form).NameEdit->Widget(), "never");
            return ui::mrCancel;
        });
        QTest::mouseClick(d.NewButton->Widget(), Qt::LeftButton);
    });
    // The cancelled name "never" created no file. Fresh.lxu is the only custom dictionary enabled,
    // so after the reopen it is stored as the first custom entry.
    EXPECT_EQ(userDictionaries(), (std::set<std::string>{"Fresh.lxu", "a.lxu", "b.lxu", "user.lxu"}));
    EXPECT_FALSE(std::filesystem::exists(dir.path("notes")));
    reopen();
    EXPECT_EQ(stored("_Custom_0"), "Fresh.lxu");
}

TEST_F(SpellDialogs, DeletingAsksAndRemovesOnlyThatFile) {
    customList([&](TCustomDictionariesDialog& d) {
        // a.lxu is checked so that its deletion is also seen to remove it from the configuration.
        userCheck(d.CustomDictionaries, rowOf(d, "a.lxu"), true);
        clickLabel(d.CustomDictionaries, rowOf(d, "b.lxu"));
        // Answering No leaves every file in place; answering Yes below deletes a.lxu only. The
        // second confirmation is the one whose caption, text and type are checked after the
        // dialog.
        dialogs.QueueResult(ui::mrNo);
        QTest::mouseClick(d.DeleteButton->Widget(), Qt::LeftButton);
        EXPECT_EQ(userDictionaries(), (std::set<std::string>{"a.lxu", "b.lxu", "user.lxu"}));

        clickLabel(d.CustomDictionaries, rowOf(d, "a.lxu"));
        dialogs.QueueResult(ui::mrYes);
        QTest::mouseClick(d.DeleteButton->Widget(), Qt::LeftButton);
        EXPECT_EQ(rows(d.CustomDictionaries), (std::vector<std::string>{"b.lxu", "user.lxu"}));
    });
    ASSERT_EQ(dialogs.prompts.size(), 2u);
    EXPECT_EQ(dialogs.prompts[1].caption, "Confirmation:");
    EXPECT_EQ(dialogs.prompts[1].text, "Delete this custom dictionary?");
    EXPECT_EQ(dialogs.prompts[1].type, ui::mtWarning);
    EXPECT_EQ(userDictionaries(), (std::set<std::string>{"b.lxu", "user.lxu"}));
    reopen();
    EXPECT_EQ(spell->Configuration().ReadCustomDictionaries().IndexOf("a.lxu"), -1);
}

TEST_F(SpellDialogs, RenamingMovesTheFileAndTheConfiguration) {
    customList([&](TCustomDictionariesDialog& d) {
        activate(d);
        const int row = rowOf(d, "user.lxu");
        // A name without an extension gets ".lxu". The second rename renames the same row again,
        // now under the name "mine.lxu".
        editCaption(d.CustomDictionaries, row, "mine");
        EXPECT_EQ(d.CustomDictionaries->Caption(row), "mine.lxu");
        // Renamed again under its new name.
        editCaption(d.CustomDictionaries, row, "ours.lxu");
        EXPECT_EQ(d.CustomDictionaries->Caption(row), "ours.lxu");
    });
    EXPECT_EQ(userDictionaries(), (std::set<std::string>{"a.lxu", "b.lxu", "ours.lxu"}));
    reopen();
    // The active-dictionary setting and the custom list follow the rename. The word written into
    // user.lxu in SetUp is still accepted, so the file's content moved with it.
    EXPECT_EQ(stored("_ActiveCustom"), "ours.lxu");
    EXPECT_EQ(spell->Configuration().ReadCustomDictionaries().Items(), std::vector<std::string>{"ours.lxu"});
    EXPECT_TRUE(spell->WordAcceptable("word_user.lxu"));
}

TEST_F(SpellDialogs, AFailedRenameLeavesFilesAndConfigurationAlone) {
    // a.lxu is enabled and saved so that the configuration, too, has something a rename would
    // change.
    spell->EnableCustomDictionary("a.lxu", true);
    spell->Configuration().SaveConfiguration();
    const auto before = folderContents();
    customList([&](TCustomDictionariesDialog& d) {
        activate(d);
        // Each name is refused: "b" and "b.lxu" name a file that exists, and the last two point
        // outside the folder. After each attempt the rows are unchanged.
        for (const char* taken : {"b", "b.lxu", "../elsewhere", "C:\\x"}) {
            editCaption(d.CustomDictionaries, rowOf(d, "a.lxu"), taken);
            EXPECT_EQ(rows(d.CustomDictionaries), (std::vector<std::string>{"a.lxu", "b.lxu", "user.lxu"}))
                << taken;
        }
    });
    EXPECT_EQ(spell->Configuration().ReadCustomDictionaries().Items(), std::vector<std::string>{"a.lxu"});
    // Saving again after the dialog must write the same "Spell.cfg", byte for byte, as before it.
    spell->Configuration().SaveConfiguration();
    EXPECT_EQ(folderContents(), before);
}

TEST_F(SpellDialogs, ARenameInAReadOnlyFolderChangesNothing) {
    spell->EnableCustomDictionary("a.lxu", true);
    ASSERT_TRUE(spell->Configuration().SaveConfiguration());
    // The files stay readable for the child and for folderContents, while the folder itself is
    // made unwritable below.
    for (const auto& e : std::filesystem::directory_iterator(dir.dir())) chmod(e.path().c_str(), 0644);
    const auto before = folderContents();
    ASSERT_EQ(chmod(dir.dir().c_str(), 0555), 0);
    // The child process runs the rename, so dropping privileges does not affect the test process.
    // The child reports through its exit code, and _exit skips exit handlers and static
    // destructors in the child.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Permissions do not hold the superuser back: rename as nobody.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
        const bool renamed = spell->RenameCustomDictionary("a.lxu", "moved");
        const TLxConfigList& listed = spell->Configuration().ReadCustomDictionaries();
        const bool unchanged = listed.IndexOf("a.lxu") >= 0 && listed.IndexOf("moved.lxu") < 0;
        _exit(renamed ? 1 : unchanged ? 0 : 2);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // Write access is restored before any assertion can return, so the temporary folder can still
    // be removed.
    chmod(dir.dir().c_str(), 0700);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: renamed, 2: configuration changed, 3: could not drop privileges";
    EXPECT_EQ(folderContents(), before);
}

TEST_F(SpellDialogs, TheInternalDictionaryRowStaysAndEditsWithItsOwnTitles) {
    // With the internal dictionary empty, its row is not listed.
    customList([&](TCustomDictionariesDialog& d) { EXPECT_EQ(rowOf(d, "(Ignore All / Change All)"), -1); });
    spell->InternalDictionary()->AddIgnore("qwerty");
    customList([&](TCustomDictionariesDialog& d) {
        // Once the internal dictionary holds a word, its row comes first and is checked.
        // Unchecking it through the view leaves it checked.
        ASSERT_EQ(rowOf(d, "(Ignore All / Change All)"), 0);
        EXPECT_TRUE(d.CustomDictionaries->Checked[0]);
        userCheck(d.CustomDictionaries, 0, false);
        EXPECT_TRUE(d.CustomDictionaries->Checked[0]);
        activate(d);
        clickLabel(d.CustomDictionaries, 0);
        // The internal row can be edited but not deleted.
        EXPECT_TRUE(d.EditButton->Enabled());
        EXPECT_FALSE(d.DeleteButton->Enabled());
        dialogs.QueueModal([&](ui::TForm& form) {
            auto& e = dynamic_cast<TCustomDictionaryEditDialog&>(form);
            EXPECT_EQ(e.Caption(), "Words added with Ignore All / Change All");
            EXPECT_EQ(e.PageControl->PageCount(), 2);
            EXPECT_EQ(e.AddedWordsSheet->Caption(), "&Ignore All");
            EXPECT_EQ(e.AutoCorrectWordsSheet->Caption(), "&Change All");
            EXPECT_EQ(rows(*e.IgnoreList->Items), std::vector<std::string>{"qwerty"});
            return ui::mrOk;
        });
        QTest::mouseClick(d.EditButton->Widget(), Qt::LeftButton);
        // Nor can it be renamed.
        d.CustomDictionaries->SetFocus();
        QTest::keyClick(d.CustomDictionaries->Widget(), Qt::Key_F2);
        EXPECT_FALSE(d.CustomDictionaries->IsEditing());
    });
}

TEST_F(SpellDialogs, TheEditorsThreePagesWriteExactlyTheirWords) {
    auto dictionary = spell->GetCustomDictionary("a.lxu");
    ASSERT_TRUE(dictionary);
    dialogs.QueueModal([&](ui::TForm& form) {
        auto& e = dynamic_cast<TCustomDictionaryEditDialog&>(form);
        activate(e);
        EXPECT_EQ(e.Caption(), "a.lxu");
        // The editor has three pages for an ordinary dictionary. The internal dictionary's editor
        // has two.
        EXPECT_EQ(e.PageControl->PageCount(), 3);
        EXPECT_EQ(rows(*e.IgnoreList->Items), std::vector<std::string>{"word_a.lxu"});

        // Words are added by the button and by Enter. When the edit holds a word that is already
        // listed, the add button is disabled.
        typeInto(e.IgnoreEdit, "zorp");
        QTest::mouseClick(e.AddIgnoreButton->Widget(), Qt::LeftButton);
        typeInto(e.IgnoreEdit, "blick");
        QTest::keyClick(e.IgnoreEdit->Widget(), Qt::Key_Return);
        typeInto(e.IgnoreEdit, "wibble");
        QTest::mouseClick(e.AddIgnoreButton->Widget(), Qt::LeftButton);
        EXPECT_FALSE(e.AddIgnoreButton->Enabled());  // it is there now
        clickRow(e.IgnoreList, 2);                   // sorted: blick, wibble, word_a.lxu, zorp
        EXPECT_EQ(e.IgnoreEdit->Text(), "word_a.lxu");
        // Row 1 is "wibble", which is deleted.
        clickRow(e.IgnoreList, 1);
        QTest::mouseClick(e.DeleteIgnoreButton->Widget(), Qt::LeftButton);
        EXPECT_EQ(rows(*e.IgnoreList->Items), (std::vector<std::string>{"blick", "word_a.lxu", "zorp"}));

        clickTab(e.PageControl, 1);
        typeInto(e.ReplaceEdit, "teh");
        typeInto(e.WithEdit, "the");
        QTest::mouseClick(e.AddAutoCorrectButton->Widget(), Qt::LeftButton);
        typeInto(e.ReplaceEdit, "recieve");
        // Enter in the replace field moves on to the replacement field. Enter there adds the pair.
        QTest::keyClick(e.ReplaceEdit->Widget(), Qt::Key_Return);  // on to the replacement
        EXPECT_TRUE(e.WithEdit->Focused());
        typeInto(e.WithEdit, "receive");
        QTest::keyClick(e.WithEdit->Widget(), Qt::Key_Return);
        typeInto(e.ReplaceEdit, "wrod");
        typeInto(e.WithEdit, "word");
        QTest::mouseClick(e.AddAutoCorrectButton->Widget(), Qt::LeftButton);
        // "zorp" is an ignored word, so it cannot also become an auto-correct pair.
        typeInto(e.ReplaceEdit, "zorp");  // an added word cannot be a pair too
        typeInto(e.WithEdit, "zap");
        EXPECT_FALSE(e.AddAutoCorrectButton->Enabled());
        // A chosen pair takes a new replacement as it is typed.
        clickRow(e.AutoCorrectList, 1);
        EXPECT_EQ(e.ReplaceEdit->Text(), "recieve");
        EXPECT_EQ(e.WithEdit->Text(), "receive");
        e.WithEdit->SetFocus();
        QTest::keyClick(e.WithEdit->Widget(), Qt::Key_End);
        QTest::keyClicks(e.WithEdit->Widget(), "d");
        // Row 2 is deleted, so two pairs are left.
        clickRow(e.AutoCorrectList, 2);
        QTest::mouseClick(e.DeleteAutoCorrectButton->Widget(), Qt::LeftButton);
        EXPECT_EQ(e.AutoCorrectList->Items->Count(), 2);

        clickTab(e.PageControl, 2);
        // A word already used as an auto-correct key, or as an added word, cannot be excluded.
        typeInto(e.ExcludeEdit, "teh");  // an auto-correct key
        EXPECT_FALSE(e.AddExcludeButton->Enabled());
        typeInto(e.ExcludeEdit, "blick");  // an added word
        EXPECT_FALSE(e.AddExcludeButton->Enabled());
        typeInto(e.ExcludeEdit, "colour");
        QTest::mouseClick(e.AddExcludeButton->Widget(), Qt::LeftButton);
        EXPECT_EQ(rows(*e.ExcludeList->Items), std::vector<std::string>{"colour"});
        QTest::mouseClick(e.OK->Widget(), Qt::LeftButton);
        return ui::mrNone;
    });
    spell->EditCustomDictionary(dictionary.get());
    // Written when the editor closed, before the dictionary goes.
    EXPECT_EQ(entries("a.lxu"), (std::set<std::string>{"I\tword_a.lxu", "I\tzorp", "I\tblick", "A\tteh\tthe",
                                                       "A\trecieve\treceived", "E\tcolour"}));
}

// A nested queue is used: the list dialog's script queues the name prompt before clicking New,
// because New opens it modally.
TEST_F(SpellDialogs, TheDictionariesButtonOpensTheListAndRefillsTheDropDown) {
    config([&](TSpellCheckConfigDialog& d) {
        dialogs.QueueModal([&](ui::TForm& form) {
            auto& list = dynamic_cast<TCustomDictionariesDialog&>(form);
            dialogs.QueueModal([&](ui::TForm& prompt) {
                QTest::keyClicks(dynamic_cast<TNewCustomDictionary&>(prompt).NameEdit->Widget(), "extra");
                return ui::mrOk;
            });
            QTest::mouseClick(list.NewButton->Widget(), Qt::LeftButton);
            return ui::mrOk;
        });
        QTest::mouseClick(d.DictionariesButton->Widget(), Qt::LeftButton);
        // The drop-down is refilled with the new file. The selection stays on user.lxu, which is
        // now at index 3.
        EXPECT_EQ(rows(*d.CustomCombo->Items), (std::vector<std::string>{"a.lxu", "b.lxu", "extra.lxu", "user.lxu"}));
        EXPECT_EQ(d.CustomCombo->ItemIndex, 3);
    });
    // The scripted dialogs record the captions of the modal dialogs in the order they were opened.
    EXPECT_EQ(dialogs.modals, (std::vector<std::string>{"Spelling Options", "Dictionaries", "New Custom Dictionary"}));
}

TEST_F(SpellDialogs, AnEditorWriteThatFailsIsReportedAndKept) {
    auto dictionary = spell->GetCustomDictionary("a.lxu");
    ASSERT_TRUE(dictionary);
    const std::string before = spelltest::readFile(dir.path("a.lxu"));
    dialogs.QueueModal([&](ui::TForm& form) {
        auto& e = dynamic_cast<TCustomDictionaryEditDialog&>(form);
        activate(e);
        typeInto(e.IgnoreEdit, "zorp");
        QTest::keyClick(e.IgnoreEdit->Widget(), Qt::Key_Return);
        return ui::mrOk;
    });
    {
        // The limit keeps the file from growing past its current size, so writing the added word
        // fails. The limit ends at the closing brace, before Save below.
        const spelltest::FileSizeLimit full(before.size());  // as on a full disk
        dialogs.QueueResult(ui::mrOk);                        // the error box
        spell->EditCustomDictionary(dictionary.get());
    }
    win::ProcessMessages();  // the box comes once the editor's work is done
    ASSERT_EQ(dialogs.prompts.size(), 1u);
    EXPECT_EQ(dialogs.prompts[0].type, ui::mtError);
    EXPECT_NE(dialogs.prompts[0].text.find("a.lxu"), std::string::npos);
    EXPECT_EQ(spelltest::readFile(dir.path("a.lxu")), before);
    // The failed write leaves the dictionary marked modified and the file untouched. Save then
    // succeeds once the limit is gone.
    EXPECT_TRUE(dictionary->Modified());
    ASSERT_TRUE(dictionary->Save()) << dictionary->LastError();
    EXPECT_EQ(entries("a.lxu"), (std::set<std::string>{"I\tword_a.lxu", "I\tzorp"}));
}

namespace {
// The face of every control of Parent that takes an interface font, by kind:
// "text" for lists, edits and combo boxes, "control" for labels, buttons,
// check boxes, group boxes and page controls.
void facesOf(ui::TWinControl& parent, std::vector<std::pair<std::string, std::string>>& faces) {
    // Visibility is not checked, so controls on tab pages that are not shown count too. Recursion
    // collects controls inside group boxes and pages, as well as windowed controls themselves.
    for (int i = 0; i < parent.ControlCount(); ++i) {
        ui::TControl* c = parent.Controls(i);
        const bool isText = dynamic_cast<ui::TCustomEdit*>(c) || dynamic_cast<ui::TComboBox*>(c) ||
                            dynamic_cast<ui::TListBox*>(c) || dynamic_cast<ui::TCheckListView*>(c);
        const bool isControl = dynamic_cast<ui::TLabel*>(c) || dynamic_cast<ui::TButton*>(c) ||
                               dynamic_cast<ui::TCheckBox*>(c) || dynamic_cast<ui::TGroupBox*>(c) ||
                               dynamic_cast<ui::TPageControl*>(c);
        if (isText || isControl) faces.emplace_back(isText ? "text" : "control", c->Font->Name());
        if (auto* w = dynamic_cast<ui::TWinControl*>(c)) facesOf(*w, faces);
    }
}

struct TOpenSpell : TLexiroSpell3 {
    using TLexiroSpell3::CreateSpellDialog;
};
}  // namespace

// Each stock dialog takes the interface's fonts when they are to be used:
// the spelling dialog, the configuration dialog, the custom dictionary list
// and editor with the text font in their lists and fields, the new-name
// prompt with the controls' font throughout; without them, none. A face
// that cannot write the interface language's script gives way to one that
// can.
TEST_F(SpellDialogs, DialogsTakeTheInterfaceFonts) {
    // Two faces that differ from each other are used, so each control's face shows which interface
    // font it took.
    const std::string controlsFace = "DejaVu Serif", textFace = "DejaVu Sans Mono";
    TOpenSpell own;
    // The test's component drives the configuration and list dialogs, and the second component
    // builds the spelling dialog, so both get the same fonts.
    for (TLexiroSpell3* s : {static_cast<TLexiroSpell3*>(spell.get()), static_cast<TLexiroSpell3*>(&own)}) {
        s->UILanguageFontControls.Name = controlsFace;
        s->UILanguageFontText.Name = textFace;
    }
    for (const bool use : {true, false}) {
        SCOPED_TRACE(use ? "fonts used" : "fonts not used");
        spell->UILanguageUseFonts = own.UILanguageUseFonts = use;
        std::map<std::string, std::vector<std::pair<std::string, std::string>>> found;
        std::map<std::string, bool> textFont;
        // Text records whether the dialog's text controls are to take the text font. It is false
        // for the new-name prompt.
        auto look = [&](const std::string& name, ui::TWinControl& form, bool text) {
            facesOf(form, found[name]);
            textFont[name] = text;
        };
        config([&](TSpellCheckConfigDialog& d) { look("configuration", d, true); });
        customList([&](TCustomDictionariesDialog& d) {
            look("dictionaries", d, true);
            dialogs.QueueModal([&](ui::TForm& form) {
                look("new dictionary", form, false);
                return ui::mrCancel;
            });
            QTest::mouseClick(d.NewButton->Widget(), Qt::LeftButton);
            clickLabel(d.CustomDictionaries, rowOf(d, "a.lxu"));
            dialogs.QueueModal([&](ui::TForm& form) {
                look("dictionary editor", form, true);
                return ui::mrCancel;
            });
            QTest::mouseClick(d.EditButton->Widget(), Qt::LeftButton);
        });
        const std::unique_ptr<TSpellDialog> dialog(own.CreateSpellDialog());
        look("spelling", *dialog, true);
        for (const char* name : {"configuration", "dictionaries", "new dictionary", "dictionary editor", "spelling"}) {
            SCOPED_TRACE(name);
            ASSERT_FALSE(found[name].empty()) << "not shown, or no controls";
            std::set<std::string> kinds;
            for (const auto& [kind, face] : found[name]) {
                kinds.insert(kind);
                // Text controls take the text face only in dialogs that use it; everything else
                // takes the controls' face. Without interface fonts, neither face may appear.
                const std::string want = kind == "text" && textFont[name] ? textFace : controlsFace;
                if (use) EXPECT_EQ(face, want) << "a " << kind;
                else EXPECT_TRUE(face != controlsFace && face != textFace) << "a " << kind << " in " << face;
            }
            // Each dialog must show at least one control-kind control, so the check cannot pass on
            // an empty list.
            EXPECT_TRUE(kinds.count("control"));
        }
    }

    // Russian: a face that has no Cyrillic is replaced by one that has.
    own.UILanguage = ltRussian;
    own.UILanguageUseFonts = true;
    // No such face exists, so the controls' font must be replaced. Every face found must list
    // Cyrillic among its writing systems.
    own.UILanguageFontControls.Name = "No Such Face";
    const std::unique_ptr<TSpellDialog> dialog(own.CreateSpellDialog());
    std::vector<std::pair<std::string, std::string>> faces;
    facesOf(*dialog, faces);
    ASSERT_FALSE(faces.empty());
    for (const auto& [kind, face] : faces)
        EXPECT_TRUE(QFontDatabase::writingSystems(QString::fromStdString(face)).contains(QFontDatabase::Cyrillic))
            << "a " << kind << " in " << face;
}
