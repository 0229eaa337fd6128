// Every window of the spell suite in one interface language, for the screen
// test that reads their texts off the screen (tests/screen/spellui_screen.py).
// A memo holds a repeated word and a misspelling; a check over it shows the
// spelling dialog, from which a person reaches the options, the list of user
// dictionaries, the new-name prompt and the editor. When the check ends the
// thesaurus looks up a word, in the same language where it has one.
//
// Each time a window or one of its pages shows, its controls are appended to
// FOLDER/windows.txt: a line "window ROLE WIDTH HEIGHT" (its inner area),
// then "control ROLE KIND LEFT TOP WIDTH HEIGHT PIXELS
// FAMILY<TAB>TEXT" for each shown label (a "wrapped" one when it breaks its
// lines), button, check box, group title and
// tab (where its text is drawn in the window's inner area, its font, its
// text without access-key
// marks), "box KIND LEFT TOP WIDTH HEIGHT" for every control that covers
// the screen where it stands and every group box, then "end". A window is reported again when
// what it shows changed.
// Usage: spellui_demo LANGUAGE POINTS FOLDER THESAURUS.lxt
//   LANGUAGE 0-14 in the suite's order; POINTS 0 for the program's font, else
//   the size of the fonts set for the language.
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QCheckBox>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionGroupBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "platform/ui/dialogs.h"
#include "platform/ui/forms.h"
#include "platform/ui/stdctrls.h"
#include "spell/lx3configdialog.h"
#include "spell/lx3customdialogs.h"
#include "spell/lx3spell.h"
#include "spell/lx3spelldialog.h"
#include "spell/lx3thesaurus.h"
#include "spell/lx3thesaurusdialog.h"
#include "tools/lxmcompile/lxmwriter.h"

namespace {

std::string plain(QString text) {
    // "&&" shows one "&"; a single "&" marks the access key.
    QString out;
    for (int i = 0; i < text.size(); ++i) {
        if (text[i] == '&' && i + 1 < text.size()) ++i;
        out += text[i];
    }
    return out.toStdString();
}

// The roles the screen test clicks by, for the controls it needs.
std::map<const QWidget*, std::string> roles(ui::TForm* form) {
    std::map<const QWidget*, std::string> out;
    auto add = [&](ui::TControl* c, const char* role) {
        if (c) out[c->Widget()] = role;
    };
    if (auto* d = dynamic_cast<spell::TSpellDialog*>(form)) {
        add(d->IgnoreButton, "ignore");
        add(d->OptionsButton, "options");
        add(d->CancelButton, "cancel");
    } else if (auto* d = dynamic_cast<spell::TSpellCheckConfigDialog*>(form)) {
        add(d->DictionariesButton, "dictionaries");
        add(d->OK, "ok");
    } else if (auto* d = dynamic_cast<spell::TCustomDictionariesDialog*>(form)) {
        add(d->EditButton, "edit");
        add(d->NewButton, "new");
        add(d->OK, "ok");
    } else if (auto* d = dynamic_cast<spell::TCustomDictionaryEditDialog*>(form)) {
        add(d->OK, "ok");
    } else if (auto* d = dynamic_cast<spell::TThesDialog*>(form)) {
        add(d->CloseButton, "close");
    }
    return out;
}

std::string roleOf(ui::TForm* form) {
    if (dynamic_cast<spell::TSpellDialog*>(form)) return "spelling";
    if (dynamic_cast<spell::TSpellCheckConfigDialog*>(form)) return "options";
    if (dynamic_cast<spell::TCustomDictionariesDialog*>(form)) return "dictionaries";
    if (dynamic_cast<spell::TNewCustomDictionary*>(form)) return "new";
    if (dynamic_cast<spell::TCustomDictionaryEditDialog*>(form)) return "editor";
    if (dynamic_cast<spell::TThesDialog*>(form)) return "thesaurus";
    return "";
}

class Reporter : public QObject {
public:
    explicit Reporter(std::string path) : path_(std::move(path)) {}

    bool eventFilter(QObject* o, QEvent* e) override {
        auto* w = qobject_cast<QWidget*>(o);
        if (!w) return false;
        // A window, a page of its tabs, or a label painted anew (its text
        // may have changed).
        const bool page = w->parentWidget() && qobject_cast<QTabWidget*>(w->parentWidget()->parentWidget());
        const bool shown = e->type() == QEvent::Show && (w->isWindow() || page);
        if (!shown && !(e->type() == QEvent::Paint && qobject_cast<QLabel*>(w))) return false;
        // Reported once the showing is through, with what is on the screen.
        QWidget* window = w->window();
        if (pending_.count(window)) return false;
        pending_.insert(window);
        QTimer::singleShot(0, this, [this, window] {
            pending_.erase(window);
            report(window);
        });
        return false;
    }

private:
    void report(QWidget* window) {
        auto* form = dynamic_cast<ui::TForm*>(ui::TControl::FromWidget(window));
        const std::string role = form ? roleOf(form) : "";
        if (role.empty() || !window->isVisible()) return;
        const auto named = roles(form);
        std::ostringstream out;
        out << "window " << role << " " << window->width() << " " << window->height() << "\n";
        controls(window, window, named, out);
        out << "end\n";
        // The same again (a label painted over) says nothing new.
        if (last_[window] == out.str()) return;
        last_[window] = out.str();
        std::ofstream(path_, std::ios::app) << out.str();
    }

    void controls(QWidget* window, QWidget* parent, const std::map<const QWidget*, std::string>& named,
                  std::ostream& out) {
        for (QObject* o : parent->children()) {
            auto* w = qobject_cast<QWidget*>(o);
            if (!w || w->isWindow() || !w->isVisible()) continue;
            const QStyle* style = w->style();
            // What covers the screen where it stands.
            if (qobject_cast<QLabel*>(w) || qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w) ||
                qobject_cast<QComboBox*>(w) || qobject_cast<QAbstractItemView*>(w) || qobject_cast<QGroupBox*>(w)) {
                const QPoint p = w->mapTo(window, QPoint(0, 0));
                out << "box " << w->metaObject()->className() << " " << p.x() << " " << p.y() << " " << w->width()
                    << " " << w->height() << "\n";
            }
            auto line = [&](const char* kind, QRect r, const QString& text) {
                if (text.isEmpty() || r.isEmpty()) return;
                const auto it = named.find(w);
                const QPoint p = w->mapTo(window, r.topLeft());
                const QFontInfo font(w->font());
                out << "control " << (it == named.end() ? "-" : it->second) << " " << kind << " " << p.x() << " "
                    << p.y() << " " << r.width() << " " << r.height() << " " << font.pixelSize() << " "
                    << font.family().toStdString() << "\t" << plain(text) << "\n";
            };
            if (auto* l = qobject_cast<QLabel*>(w)) {
                line(l->wordWrap() ? "wrapped" : "label", l->contentsRect(), l->text());
            } else if (auto* b = qobject_cast<QPushButton*>(w)) {
                const int frame = style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, w) + 1;
                line("button", b->rect().adjusted(frame, frame, -frame, -frame), b->text());
            } else if (auto* c = qobject_cast<QCheckBox*>(w)) {
                QStyleOptionButton option;
                option.initFrom(c);
                option.text = c->text();
                line("checkbox", style->subElementRect(QStyle::SE_CheckBoxContents, &option, c), c->text());
            } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
                QStyleOptionGroupBox option;
                option.initFrom(g);
                option.text = g->title();
                option.lineWidth = 1;
                option.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
                option.textAlignment = g->alignment();
                line("group", style->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, g),
                     g->title());
            } else if (auto* t = qobject_cast<QTabBar*>(w)) {
                for (int i = 0; i < t->count(); ++i) {
                    out << "tab " << i << " ";
                    const QPoint p = t->mapTo(window, t->tabRect(i).topLeft());
                    out << p.x() << " " << p.y() << " " << t->tabRect(i).width() << " " << t->tabRect(i).height()
                        << "\n";
                    line("tab", t->tabRect(i), t->tabText(i));
                }
            }
            controls(window, w, named, out);
        }
    }

    std::string path_;
    std::set<QWidget*> pending_;
    std::map<QWidget*, std::string> last_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s LANGUAGE POINTS FOLDER THESAURUS.lxt\n", argv[0]);
        return 2;
    }
    const int language = std::atoi(argv[1]), points = std::atoi(argv[2]);
    const std::string folder = argv[3], lxt = argv[4];
    if (language < 0 || language >= spell::SpellLanguageCount) {
        std::fprintf(stderr, "%s: no interface language %d\n", argv[0], language);
        return 2;
    }
    QApplication app(argc, argv);
    ui::Application->Initialize();
    ui::UseQtDialogs();
    Reporter reporter(folder + "/windows.txt");
    app.installEventFilter(&reporter);

    std::string bytes, error;
    lxmc::TLxmStats stats;
    if (!lxmc::BuildLxm({"a", "check", "is", "it", "of", "quick", "test", "the", "this", "word", "words"},
                        "British English", 0x0809, bytes, stats, error)) {
        std::fprintf(stderr, "English.lxm: %s\n", error.c_str());
        return 1;
    }
    std::ofstream(folder + "/English.lxm", std::ios::binary) << bytes;

    ui::TForm* form = nullptr;
    ui::Application->CreateForm(form);
    form->Caption = "Pelliwox memo";
    form->SetBounds(40, 40, 520, 160);
    auto* memo = new ui::TMemo(form);
    memo->Parent = form;
    memo->SetBounds(8, 8, 504, 144);
    memo->Text = "this is the the test of a qiuck check";

    spell::TLexiroSpell3 spell;
    spell.WriteConfigStorage(spell::csNone);
    spell.WriteConfigDictionaryDir({folder});
    spell.WriteDefaultMain({"English.lxm"});
    spell.WriteDefaultActiveCustom(folder + "/user.lxu");
    spell.WriteLearnSuggestions(false);
    spell.EndMessage = spell::emNever;
    spell.UILanguage = static_cast<spell::TSpellLanguageType>(language);
    // Every option the dialog can list.
    spell.ConfigAvailableOptions = {spell::soLiveSpelling, spell::soLiveCorrect,   spell::soUpcase,
                                    spell::soNumbers,      spell::soHTML,          spell::soInternet,
                                    spell::soQuoted,       spell::soAbbreviations, spell::soRepeated,
                                    spell::soDUalCaps};
    spell.WriteDefaultOptions({spell::soRepeated});
    if (points > 0) {
        spell.UILanguageUseFonts = true;
        for (ui::TFont* f : {&spell.UILanguageFontControls, &spell.UILanguageFontText}) {
            f->Name = QApplication::font().family().toStdString();
            f->Size = points;
        }
    }
    spell::TThesaurus3 thesaurus(nullptr);
    thesaurus.WriteFilename(lxt);
    // The thesaurus speaks ten of the fifteen languages.
    static const std::map<int, spell::TThesaurusLanguageType> thesaurusLanguages = {
        {spell::ltEnglish, spell::TThesaurusLanguageType::ltEnglish},
        {spell::ltSwedish, spell::TThesaurusLanguageType::ltSwedish},
        {spell::ltGerman, spell::TThesaurusLanguageType::ltGerman},
        {spell::ltRussian, spell::TThesaurusLanguageType::ltRussian},
        {spell::ltCzech, spell::TThesaurusLanguageType::ltCzech},
        {spell::ltDanish, spell::TThesaurusLanguageType::ltDanish},
        {spell::ltNorwegianBok, spell::TThesaurusLanguageType::ltNorwegianBok},
        {spell::ltPolish, spell::TThesaurusLanguageType::ltPolish},
        {spell::ltItalian, spell::TThesaurusLanguageType::ltItalian},
        {spell::ltEstonian, spell::TThesaurusLanguageType::ltEstonian},
    };
    const auto theirs = thesaurusLanguages.find(language);

    QTimer::singleShot(0, [&] {
        spell.CheckWinControl(memo, spell::ctAll);
        std::ofstream(folder + "/checked.txt") << memo->Text();
        if (theirs != thesaurusLanguages.end()) {
            thesaurus.UILanguage = theirs->second;
            thesaurus.LookupWord("quick");
        }
        std::ofstream(folder + "/done.txt") << "done\n";
        ui::Application->Terminate();
    });
    ui::Application->Run();
    return 0;
}
