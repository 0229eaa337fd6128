// Every stock dialog of the suite shows its texts whole in each interface
// language: with the program's font, and with the fonts the component sets
// for the language (11 points, as people who need them choose). Nothing of
// a label, button, check box, group title or tab is cut by the control's
// own edge, hidden under another control or outside its window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/win/pump.h"
#include "spell/lx3configdialog.h"
#include "spell/lx3customdialogs.h"
#include "spell/lx3spelldialog.h"
#include "spell/lx3thesaurusbase.h"
#include "spell/lx3thesaurusdialog.h"
#include "tests/spell/spell_support.h"

using namespace spell;
using spelltest::TempDir;

namespace {

// The using-declaration makes the inherited CreateSpellDialog callable from the test, since a
// using-declaration in a struct is public; the test builds the spelling dialog directly through
// it.
struct TOpenSpell : TLexiroSpell3 {
    using TLexiroSpell3::CreateSpellDialog;
};

// Builds the tag used in failure messages: the Qt class name and the control's text in quotes.
// QPushButton and QCheckBox both match the QAbstractButton branch. Any other widget, a QTabWidget
// for instance, gets empty quotes.
std::string name(const QWidget* w) {
    QString text;
    if (auto* l = qobject_cast<const QLabel*>(w)) text = l->text();
    else if (auto* b = qobject_cast<const QAbstractButton*>(w)) text = b->text();
    else if (auto* g = qobject_cast<const QGroupBox*>(w)) text = g->title();
    return std::string(w->metaObject()->className()) + " \"" + text.toStdString() + "\"";
}

// What a person would see cut in the window: each text against the room
// its control gives it, each control against its window and its neighbours.
void cutTexts(const QWidget* parent, std::vector<std::string>& cut) {
    // A child's geometry() is in its parent's coordinates, and rect() starts at 0,0 in the same
    // coordinates, so containment can be tested directly.
    const QRect room = parent->rect();
    std::vector<const QWidget*> shown;
    for (QObject* o : parent->children()) {
        auto* w = qobject_cast<const QWidget*>(o);
        // Top-level windows are skipped because their geometry is in screen coordinates. Hidden
        // children are skipped because a person cannot see them cut, which is why the test makes
        // each tab page active in turn.
        if (w && !w->isWindow() && w->isVisible()) shown.push_back(w);
    }
    for (const QWidget* w : shown) {
        // These are the metrics of the child's own font, so a font that SetupFormFonts gives a
        // single control is the one that gets measured.
        const QFontMetrics fm = w->fontMetrics();
        const QStyle* style = w->style();
        // With TextShowMnemonic an "&" that marks a shortcut takes no width, so "&Ignore All" is
        // measured as the text that is drawn.
        auto need = [&](const QString& text) { return fm.size(Qt::TextShowMnemonic, text); };
        // A text reports only when it needs more than the control has; equal sizes fit.
        auto tell = [&](const char* what, int needs, int has) {
            if (needs > has)
                cut.push_back(name(w) + ": " + what + " needs " + std::to_string(needs) + ", has " + std::to_string(has));
        };
        // Only controls whose text was measured take part in the overlap check below. Containers
        // and empty controls are still checked against the window's edge.
        bool text = true;
        if (auto* l = qobject_cast<const QLabel*>(w); l && !l->text().isEmpty()) {
            if (l->wordWrap()) {
                // A wrapped label keeps its width, so its height is measured by wrapping into its
                // own width. The 10000-pixel limit is there so that the height never caps the
                // result.
                tell("height", fm.boundingRect(QRect(0, 0, l->width(), 10000), Qt::TextWordWrap | Qt::TextShowMnemonic,
                                               l->text()).height(), l->height());
            } else {
                tell("width", need(l->text()).width(), l->width());
                tell("height", fm.height(), l->height());
            }
        } else if (auto* b = qobject_cast<const QPushButton*>(w); b && !b->text().isEmpty()) {
            // Room for the frame on both sides plus 4 pixels of padding. For example, a 60-pixel
            // text with a frame width of 2 needs 60 + 4 + 4 = 68 pixels.
            tell("width", need(b->text()).width() + 2 * style->pixelMetric(QStyle::PM_DefaultFrameWidth) + 4, b->width());
            tell("height", fm.height() + 4, b->height());
        } else if (auto* c = qobject_cast<const QCheckBox*>(w); c && !c->text().isEmpty()) {
            // The text starts after the indicator and the spacing the style puts between the box
            // and its label.
            tell("width",
                 style->pixelMetric(QStyle::PM_IndicatorWidth) + style->pixelMetric(QStyle::PM_CheckBoxLabelSpacing) +
                     need(c->text()).width(),
                 c->width());
            tell("height", fm.height(), c->height());
        } else if (auto* g = qobject_cast<const QGroupBox*>(w); g && !g->title().isEmpty()) {
            // The title is drawn inside the frame, so 12 pixels are added for the frame beside it.
            tell("title width", need(g->title()).width() + 12, g->width());
        } else if (auto* t = qobject_cast<const QTabWidget*>(w)) {
            // The tab bar's size hint is the width that all its tabs need side by side.
            tell("tabs width", t->tabBar()->sizeHint().width(), t->width());
        } else {
            text = false;
        }
        // Inside its window, and not under or over a neighbour.
        if (!room.contains(w->geometry()))
            cut.push_back(name(w) + " reaches out of its window: " + std::to_string(w->geometry().right()) + "," +
                          std::to_string(w->geometry().bottom()) + " in " + std::to_string(room.right()) + "," +
                          std::to_string(room.bottom()));
        if (text)
            for (const QWidget* other : shown)
                // Rows a pixel into each other hide nothing.
                if (const QRect both = other->geometry() & w->geometry();
                    other != w && both.width() > 1 && both.height() > 1)
                    cut.push_back(name(w) + " and " + name(other) + " cover each other");
        // Each child is measured against its own rect, with its own children, because their
        // geometry is relative to that child.
        cutTexts(w, cut);
    }
}

// Shows the form and waits until its widget is visible. The processEvents call applies pending
// layout and resize events before anything is measured. The form is hidden again so the next state
// or dialog starts shown afresh.
std::vector<std::string> cutIn(ui::TForm& form) {
    form.Show();
    win::PumpUntil([&] { return form.Widget()->isVisible(); }, 30000);
    QApplication::processEvents();
    std::vector<std::string> cut;
    cutTexts(form.Widget(), cut);
    form.Hide();
    return cut;
}

class DialogFit : public ::testing::Test {
protected:
    void SetUp() override {
        // Gives the dictionary editor a file and one ignored word, so its lists have content to
        // measure.
        spelltest::writeLxm(dir.path("English.lxm"), {"cat", "dog", "house"}, 0x0809);
        dictionary.WriteFilename(dir.path("user.lxu"));
        dictionary.AddIgnore("word");
    }
    // The component is set up without config storage, with one main dictionary, with the test's
    // custom dictionary active, and with every option the dialog can list.
    std::unique_ptr<TOpenSpell> makeSpell(TSpellLanguageType Language, bool Fonts) {
        auto s = std::make_unique<TOpenSpell>();
        s->WriteConfigStorage(csNone);
        s->WriteConfigDictionaryDir({dir.dir()});
        s->WriteDefaultMain({"English.lxm"});
        s->WriteDefaultActiveCustom(dir.path("user.lxu"));
        s->WriteLearnSuggestions(false);
        // Every option the dialog can list, with the longest texts.
        s->ConfigAvailableOptions = {soLiveSpelling, soLiveCorrect, soUpcase, soNumbers, soHTML,
                                     soInternet,     soQuoted,      soAbbreviations, soPrimaryOnly, soDUalCaps};
        s->UILanguage = Language;
        s->UILanguageUseFonts = Fonts;
        // Both interface fonts take the application's family at 11 points. The run with interface
        // fonts therefore measures an 11-point size of the program's family.
        for (ui::TFont* f : {&s->UILanguageFontControls, &s->UILanguageFontText}) {
            f->Name = QApplication::font().family().toStdString();
            f->Size = 11;
        }
        return s;
    }

    TempDir dir;
    TCustomDictionary dictionary;
};

}  // namespace

TEST_F(DialogFit, EveryTextShowsWholeInEveryLanguage) {
    // Every interface language is checked twice: once with the program's font and once with the
    // interface fonts.
    for (const bool fonts : {false, true}) {
        for (int language = 0; language < SpellLanguageCount; ++language) {
            const auto spell = makeSpell(static_cast<TSpellLanguageType>(language), fonts);
            const std::string where = std::string(fonts ? "11-point fonts, " : "the program's font, ") +
                                      "language " + std::to_string(language) + ": ";
            std::vector<std::string> cut;
            // Findings are collected per language and reported through ADD_FAILURE, so every
            // dialog and language is checked instead of stopping at the first cut text.
            auto look = [&](const char* dialog, ui::TForm& form) {
                for (const auto& c : cutIn(form)) cut.push_back(dialog + std::string(": ") + c);
            };
            {
                const std::unique_ptr<TSpellDialog> d(spell->CreateSpellDialog());
                spell->SetupDialogControl(d.get(), nullptr);
                look("spelling", *d);
                // Puts the dialog into its repeated-word state, which shows other texts, and
                // measures it again.
                d->DialogControlPromptWord("the the", true);
                look("spelling, a repeated word", *d);
            }
            {
                TSpellCheckConfigDialog d(nullptr);
                spell->SetupDialogControl(&d, nullptr);
                spell->SetupFormFonts(&d, true);
                look("options", d);
            }
            {
                TCustomDictionariesDialog d(nullptr);
                spell->SetupDialogControl(&d, nullptr);
                spell->SetupFormFonts(&d, true);
                look("dictionaries", d);
            }
            {
                TNewCustomDictionary d(nullptr);
                spell->SetupDialogControl(&d, nullptr);
                // The new-name prompt is the one dialog set up with false. The other test file
                // expects this prompt to use the controls' font throughout.
                spell->SetupFormFonts(&d, false);
                look("new dictionary", d);
            }
            for (const bool internal : {false, true}) {
                TCustomDictionaryEditDialog d(nullptr);
                // The internal dictionary's editor has its own titles and page set, so it is
                // checked as well as an ordinary dictionary's editor.
                spell->SetupDialogControl(&d, internal ? spell->InternalDictionary() : &dictionary);
                spell->SetupFormFonts(&d, true);
                // Controls on pages that are not active are hidden and skipped by cutTexts, so
                // each page is made active and measured in turn.
                for (int page = 0; page < d.PageControl->PageCount(); ++page) {
                    d.PageControl->ActivePageIndex = page;
                    look(internal ? "editor of Ignore All" : "editor", d);
                }
            }
            for (const auto& c : cut) ADD_FAILURE() << where << c;
        }
    }
    // The thesaurus dialog is checked in each of its own languages, without the font variants.
    for (int language = 0; language < ThesaurusLanguageCount; ++language) {
        TThesaurus3Base thesaurus(nullptr);
        thesaurus.UILanguage = static_cast<TThesaurusLanguageType>(language);
        TThesDialog d(nullptr);
        d.DialogControl->WriteThesaurus(&thesaurus);
        for (const auto& c : cutIn(d)) ADD_FAILURE() << "thesaurus, language " << language << ": " << c;
    }
}
