// The folder-browse dialog offscreen: preselection, the "New folder"
// button, the shortened status path and the captions by locale.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QFileSystemModel>
#include <QLabel>
#include <QPushButton>
#include <QTreeView>

#include <cstdlib>

#include "platform/ui/dialogs.h"
#include "tests/zip/zip_support.h"
#include "zip/ymfolderdialog.h"

using namespace zip;
using namespace ziptest;

namespace {

// Returns the path the browser's tree view has as current, read through its file-system model, so
// the tests check what the view shows; the browser must contain a QTreeView named "tree" whose
// model is a QFileSystemModel.
std::string Selected(QDialog& browser) {
    auto* tree = browser.findChild<QTreeView*>("tree");
    auto* model = qobject_cast<QFileSystemModel*>(tree->model());
    return model->filePath(tree->currentIndex()).toStdString();
}

}  // namespace

// A path longer than max keeps its first folder, then "...", then as many trailing folders as fit:
// "/usr/Program Files/Some/Dir" is 27 characters, over 20, and becomes "/usr/.../Some/Dir" at 17;
// the second case keeps only "2026/december" because adding "archives/" would reach 32, over 30;
// the case starting with "//" lands on exactly 16, so the limit is inclusive.
TEST(YmFolderDialog, MakeDisplayPathKeepsTheFirstFolderAndTheEnd) {
    const struct {
        const char* path;
        int max;
        const char* shown;
    } cases[] = {
        {"/usr/Program Files/Some/Dir", 20, "/usr/.../Some/Dir"},
        {"/home/user/mail/archives/2026/december", 30, "/home/.../2026/december"},
        {"//server/share/a/b/c", 16, "//server/.../b/c"},
        {"/short/path", 50, "/short/path"},
        // Too few folders to shorten: cut.
        {"/averyveryverylongname", 10, "/averyvery"},
        {"/a/b/averyveryverylongfinalname", 5, "/a/b/"},
        // The last folder alone is too long: cut with "...".
        {"/usr/b/averyveryverylongfinalname", 20, "/usr/.../averyver..."},
    };
    // In the last case "/usr/" and ".../" take 9 of the 20 characters, so the final folder keeps 8
    // letters plus "..." to end at exactly 20.
    for (const auto& c : cases) EXPECT_EQ(TYmFolderDialog::MakeDisplayPath(c.path, c.max), c.shown) << c.path;
}

// The code depends on both language and territory, so de_DE and de_AT differ; a ".UTF-8" codeset,
// an "@euro" modifier or no codeset at all still match. Locales without an entry here, such as
// fr_FR and C, give an empty code and the English captions.
TEST(YmFolderDialog, CaptionsFollowTheLocale) {
    const struct {
        const char* locale;
        const char* code;
        const char* button;
        const char* label;
    } cases[] = {
        {"de_DE.UTF-8", "0407", "Neuer Ordner", "Ausgewählter Ordner:"},
        {"de_AT.UTF-8@euro", "0C07", "Neuer Ordner", "Ausgewählter Ordner:"},
        {"it_CH", "0810", "Nuova Cartella", "Cartella selezionata:"},
        {"da_DK.UTF-8", "0406", "Ny mappe", "Valgt mappe:"},
        {"fr_FR.UTF-8", "", "New folder", "Current folder:"},
        {"C.UTF-8", "", "New folder", "Current folder:"},
    };
    // Each dialog is made after LC_ALL is set, and its LocaleCode is checked at once, so the code
    // is taken from the environment when the dialog is constructed.
    for (const auto& c : cases) {
        ::setenv("LC_ALL", c.locale, 1);
        TYmFolderDialog d;
        EXPECT_EQ(d.LocaleCode, c.code) << c.locale;
        EXPECT_EQ(d.NewFolderCaption(), c.button) << c.locale;
        EXPECT_EQ(d.LabelCaption(), c.label) << c.locale;
    }
    ::setenv("LC_ALL", "C.UTF-8", 1);
    // A list without the code nor a default line gives its first caption.
    TYmFolderDialog d;
    // Assigning LocaleCode directly overrides what the constructor found.
    d.LocaleCode = "0407";
    // Entries have the form "code=caption", and only the text after "=" is returned.
    d.SetNewFolderCaptions({"0409=Make folder", "0406=Lav mappe"});
    EXPECT_EQ(d.NewFolderCaption(), "Make folder");
    // An empty list yields an empty caption, not a built-in one.
    d.SetNewFolderCaptions({});
    EXPECT_EQ(d.NewFolderCaption(), "");
    // A width of 0 reads back as 75.
    d.SetNewFolderWidth(0);
    EXPECT_EQ(d.NewFolderWidth(), 75);
}

// The start folder lies three levels under the scratch directory, so its full path is over 50
// characters and the status label must show the shortened form with "...".
TEST(YmFolderDialog, PreselectsMakesANewFolderAndShowsItShortened) {
    ::setenv("LC_ALL", "de_DE.UTF-8", 1);
    TScratch t;
    const std::string start = t / "archives with a long name/of december/2026";
    Shell("mkdir -p " + Quote(start));
    ui::TScriptedDialogs answers;
    TYmFolderDialog d;
    d.Folder = start;
    std::vector<std::string> seen;
    // Every reported selection is kept, so the last one can be checked after the button has made a
    // folder.
    d.OnSelectionChanged = [&](TYmFolderDialog&, QWidget*, const std::string& folder) { seen.push_back(folder); };
    QWidget* initialized = nullptr;
    d.OnInitialized = [&](TYmFolderDialog&, QWidget* dialog) { initialized = dialog; };
    auto browser = d.CreateBrowser();
    // OnInitialized has already run when CreateBrowser returns, and it received the same widget
    // that CreateBrowser returns.
    EXPECT_EQ(initialized, browser.get());
    browser->show();
    // Showing the browser selects Folder in the tree.
    EXPECT_EQ(Selected(*browser), start);
    auto* status = browser->findChild<QLabel*>("status");
    EXPECT_EQ(status->text().toStdString(), TYmFolderDialog::MakeDisplayPath(start, 50));
    EXPECT_LE(status->text().size(), 50);
    EXPECT_NE(status->text().indexOf("..."), -1);
    auto* button = browser->findChild<QPushButton*>("newFolder");
    EXPECT_EQ(button->text().toStdString(), "Neuer Ordner");
    EXPECT_EQ(browser->findChild<QLabel*>("caption")->text().toStdString(), "Ausgewählter Ordner:");

    // Cancelling the name leaves everything as it was.
    answers.QueueInput("", false);
    // An answer queued with false stands for a cancelled name prompt: the browser stays open and
    // the selection does not move.
    button->click();
    EXPECT_TRUE(browser->isVisible());
    EXPECT_EQ(Selected(*browser), start);
    // A name makes the folder, missing parents too, and selects it.
    answers.QueueInput("made/inner");
    // The name holds a slash, so both "made" and "inner" are created, as the shell test of the
    // inner path confirms.
    button->click();
    ASSERT_EQ(answers.prompts.size(), 2u);
    // The prompt carries the localized button caption, German here because LC_ALL was set before
    // the dialog was made.
    EXPECT_EQ(answers.prompts[1].caption, "Neuer Ordner");
    EXPECT_EQ(Shell("test -d " + Quote(start + "/made/inner")).status, 0);
    EXPECT_EQ(Selected(*browser), start + "/made/inner");
    EXPECT_EQ(seen.back(), start + "/made/inner");
    EXPECT_EQ(answers.unexpected, 0);

    // The caption changes on a button that is showing.
    d.LocaleCode = "0406";
    // Loaded() applies the captions for the new LocaleCode again, this time to the button already
    // on screen.
    d.Loaded();
    EXPECT_EQ(button->text().toStdString(), "Ny mappe");
    ::setenv("LC_ALL", "C.UTF-8", 1);
}

// Without a folder chosen, OK (with OnlyFileSystem) and New folder are off.
TEST(YmFolderDialog, ButtonsFollowTheSelection) {
    const struct {
        bool visible, enabled;
        std::string folder;
        bool okOn, newOn;
    } cases[] = {
        {true, true, "", false, false},
        {true, true, "/tmp", true, true},
        {true, false, "/tmp", true, false},
        {false, true, "/tmp", true, true},
    };
    // An empty Folder turns off both OK and New folder; NewFolderEnabled false turns off only New
    // folder; NewFolderVisible false hides New folder but leaves it enabled.
    for (const auto& c : cases) {
        TYmFolderDialog d;
        d.Flags = BrowseFlag(ShowPath) | BrowseFlag(OnlyFileSystem);
        d.NewFolderVisible = c.visible;
        d.NewFolderEnabled = c.enabled;
        d.Folder = c.folder;
        auto browser = d.CreateBrowser();
        browser->show();
        auto* button = browser->findChild<QPushButton*>("newFolder");
        QPushButton* ok = nullptr;
        // OK is picked out by its text from all push buttons, skipping the New folder button.
        for (auto* b : browser->findChildren<QPushButton*>())
            if (b != button && b->text().contains("OK")) ok = b;
        ASSERT_NE(ok, nullptr);
        EXPECT_EQ(ok->isEnabled(), c.okOn) << c.folder;
        EXPECT_EQ(button->isEnabled(), c.newOn) << c.folder << c.enabled;
        EXPECT_EQ(button->isVisible(), c.visible);
    }
}

namespace {

// Finds OK by its text, skipping New folder by its object name; returns nullptr when no other
// button's text contains "OK", so callers assert before using the result.
QPushButton* OkButton(QDialog& browser) {
    for (auto* b : browser.findChildren<QPushButton*>())
        if (b->objectName() != "newFolder" && b->text().contains("OK")) return b;
    return nullptr;
}

}  // namespace

// The program moves the selection and turns OK on and off while the
// browser is open; with none open the calls change nothing but Folder.
TEST(YmFolderDialog, TheProgramSelectsAndTurnsOkOnAndOff) {
    TScratch t;
    for (const char* f : {"a", "b", "locked"}) Shell("mkdir -p " + Quote(t / f));
    TYmFolderDialog d;
    // With no browser open, SetSelectionPath returns false and SetSelectedFolder only stores the
    // path in Folder.
    EXPECT_FALSE(d.SetSelectionPath(t / "a"));
    d.EnableOK(false);
    d.SetSelectedFolder(t / "a");
    EXPECT_EQ(d.Folder, t / "a");
    bool moved = false;
    // The path is given with a trailing slash, and moved being true shows that SetSelectionPath
    // accepts it.
    d.OnInitialized = [&](TYmFolderDialog& sender, QWidget*) { moved = sender.SetSelectionPath(t / "b/"); };
    int reported = 0;
    // Turns OK off only for a folder whose last path part is "locked", and sends a selection of
    // "b" back to "a"; this is why the browser ends on "a" even though OnInitialized selected "b".
    d.OnSelectionChanged = [&](TYmFolderDialog& sender, QWidget*, const std::string& folder) {
        ++reported;
        sender.EnableOK(folder.substr(folder.rfind('/') + 1) != "locked");
        // A handler that selects again is not called back for its own selection.
        if (folder == t / "b") sender.SetSelectionPath(t / "a");
    };
    auto browser = d.CreateBrowser();
    browser->show();
    EXPECT_TRUE(moved);
    EXPECT_EQ(Selected(*browser), t / "a");
    QPushButton* ok = OkButton(*browser);
    ASSERT_NE(ok, nullptr);
    // In each step a path is set or selected, then the tree and OK are checked. A folder that does
    // not exist ("nowhere") makes SetSelectionPath return false and leaves "locked" selected with
    // OK still off. SetSelectedFolder also moves the view, and OK follows the handler: on for "a",
    // off for "locked".
    const struct {
        std::string path;
        bool set, selected;  // SetSelectedFolder, else SetSelectionPath
        std::string shown;
        bool okOn;
    } steps[] = {
        {t / "locked", false, true, t / "locked", false},
        {t / "nowhere", false, false, t / "locked", false},
        {t / "a", true, true, t / "a", true},
        {t / "locked", true, true, t / "locked", false},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.path);
        if (s.set) d.SetSelectedFolder(s.path);
        else EXPECT_EQ(d.SetSelectionPath(s.path), s.selected);
        EXPECT_EQ(Selected(*browser), s.shown);
        EXPECT_EQ(ok->isEnabled(), s.okOn);
    }
    // Folder holds the last path given through SetSelectedFolder.
    EXPECT_EQ(d.Folder, t / "locked");
    // A direct EnableOK call overrides what the handler last set.
    d.EnableOK(true);
    EXPECT_TRUE(ok->isEnabled());
    // The count of handler calls stays small, which shows that the selection made inside the
    // handler did not call it back over and over.
    EXPECT_LT(reported, 20);
}

// Execute hands the dialog to the scripted answerer instead of opening a window. The queued
// function receives it as a TCommonDialog, sets Folder and returns true, and Execute passes that
// result on. The answerer records the class name.
TEST(YmFolderDialog, RunsThroughTheAnswerer) {
    ui::TScriptedDialogs answers;
    answers.QueueDialog([](ui::TCommonDialog& dialog) {
        static_cast<TYmFolderDialog&>(dialog).Folder = "/tmp";
        return true;
    });
    TYmFolderDialog d;
    EXPECT_TRUE(d.Execute());
    EXPECT_EQ(d.Folder, "/tmp");
    ASSERT_EQ(answers.dialogs.size(), 1u);
    EXPECT_EQ(answers.dialogs[0], "TYmFolderDialog");
}
