// The popup menu of one misspelt word.
#include "spell/lx3spellpopup.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "platform/ui/menus.h"
#include "spell/lxcodepage.h"

namespace spell {

namespace {

// The components whose menu is up; a second one waits for nothing.
std::vector<const TLexiroSpell3Base*>& openMenus() {
    static std::vector<const TLexiroSpell3Base*> open;
    return open;
}

class TOpenScope {
public:
    explicit TOpenScope(const TLexiroSpell3Base* spell) : spell_(spell) { openMenus().push_back(spell); }
    ~TOpenScope() {
        auto& open = openMenus();
        open.erase(std::find(open.begin(), open.end(), spell_));
    }
    TOpenScope(const TOpenScope&) = delete;
    TOpenScope& operator=(const TOpenScope&) = delete;

private:
    const TLexiroSpell3Base* spell_;
};

// A word as a caption: shown in UTF-8, its "&" not taken for an access key.
std::string wordCaption(const std::string& word) {
    std::string caption;
    for (const char c : Utf8FromCp1252(word)) {
        if (c == '&') caption += '&';
        caption += c;
    }
    return caption;
}

// The word an entry's caption shows: its access-key marks gone, in the
// code page (empty when it cannot be written there).
std::string captionWord(const std::string& caption) {
    std::string plain;
    for (size_t i = 0; i < caption.size(); ++i) {
        if (caption[i] == '&' && i + 1 < caption.size()) ++i;
        plain += caption[i];
    }
    std::string word;
    return Cp1252FromUtf8(plain, word) ? word : std::string();
}

// The menu being built, and the word each suggestion item stands for. The
// component's OnPopupAddMenuItem builds the entries when it is set.
class TBuilder {
public:
    explicit TBuilder(TLexiroSpell3Base& spell) : spell_(spell), menu_(std::make_unique<ui::TPopupMenu>(nullptr)) {}

    ui::TMenuItem* add(ui::TMenuItem* parent, const std::string& caption, int tag, bool enabled = true) {
        if (spell_.OnPopupAddMenuItem) return spell_.OnPopupAddMenuItem(*menu_, parent, caption, tag, enabled);
        auto* item = new ui::TMenuItem(menu_.get());
        item->Caption = caption;
        item->Tag = tag;
        item->Enabled = enabled;
        (parent ? parent : static_cast<ui::TMenuItem*>(menu_->Items))->Add(item);
        return item;
    }
    ui::TMenuItem* add(ui::TMenuItem* parent, TSpellLanguageString id, int tag, bool enabled = true) {
        return add(parent, spell_.GetString(id), tag, enabled);
    }
    void separator() { add(nullptr, "-", 0); }
    // The words under Parent; none when the submenu was left out.
    void suggestions(ui::TMenuItem* parent, bool submenu, const std::vector<std::string>& words, int tag) {
        if (submenu && !parent) return;
        for (const auto& w : words)
            if (ui::TMenuItem* item = add(parent, wordCaption(w), tag)) words_.emplace_back(item, w);
    }
    // The word a picked suggestion stands for; an entry the builder did not
    // make stands for the word its caption shows.
    std::string wordOf(const ui::TMenuItem* item) const {
        for (const auto& [i, w] : words_)
            if (i == item) return w;
        return captionWord(item->Caption());
    }
    ui::TPopupMenu& menu() { return *menu_; }

private:
    TLexiroSpell3Base& spell_;
    std::unique_ptr<ui::TPopupMenu> menu_;
    std::vector<std::pair<const ui::TMenuItem*, std::string>> words_;
};

// A user dictionary changed by a pick is written at once, not only when the
// dictionaries are let go.
void saveNow(TCustomDictionary* dictionary) {
    if (dictionary && dictionary->Modified()) dictionary->Save();
}

}  // namespace

int TSpellPopupMenu::Show(ui::TWinControl* Control, TSpellPopupOptions Options, int X, int Y, std::string& Word) {
    auto& open = openMenus();
    if (Word.empty() || std::find(open.begin(), open.end(), &spell_) != open.end()) return prNone;
    const TOpenScope scope(&spell_);
    spell_.Configuration().EnsureLoaded();
    TCustomDictionary* active = spell_.ActiveCustomDictionary();

    std::vector<std::string> suggestions;
    if (Options.Contains(spReplace) || Options.Contains(spChangeAll) || Options.Contains(spAutoCorrect))
        spell_.InternalSuggest(Word, PopupSuggestions, suggestions);

    TBuilder b(spell_);
    if (Options.Contains(spReplace)) {
        if (suggestions.empty()) b.add(nullptr, lsMnNoSuggestions, 0, false);
        else b.suggestions(nullptr, false, suggestions, prReplace);
        b.separator();
    }
    if (Options.Contains(spIgnore)) b.add(nullptr, lsMnIgnore, prIgnore);
    if (Options.Contains(spIgnoreAll)) b.add(nullptr, lsMnIgnoreAll, prIgnoreAll);
    if (Options.Contains(spAdd)) b.add(nullptr, lsMnAdd, prAdd, active != nullptr);
    b.separator();
    if (Options.Contains(spChangeAll) && !suggestions.empty())
        b.suggestions(b.add(nullptr, lsMnChangeAll, 0), true, suggestions, prChangeAll);
    if (Options.Contains(spAutoCorrect) && !suggestions.empty() && active)
        b.suggestions(b.add(nullptr, lsMnAutoCorrect, 0), true, suggestions, prAutoCorrect);
    if (Options.Contains(spDialog)) b.add(nullptr, lsMnSpelling, prDialog);
    if (Control) b.menu().PopupComponent = Control;
    if (spell_.OnPopupCreateMenu) spell_.OnPopupCreateMenu(b.menu());

    const ui::TMenuItem* picked =
        spell_.OnPopupDoMenu ? spell_.OnPopupDoMenu(b.menu(), X, Y) : b.menu().TrackPopup(X, Y);
    int result = picked && picked->Enabled() ? picked->Tag() : prNone;
    const std::string original = Word;
    const std::string chosenWord = picked ? b.wordOf(picked) : std::string();
    const std::string* chosen = chosenWord.empty() ? nullptr : &chosenWord;
    // An owner's entry may stand for Add or Auto Correct, whatever it was
    // told; without a user dictionary there is nowhere to put the word.
    if ((result == prAdd || result == prAutoCorrect) && !active) result = prNone;
    switch (result) {
        case prAutoCorrect:
        case prChangeAll:
        case prReplace:
            if (!chosen) {
                result = prNone;
                break;
            }
            if (result == prAutoCorrect) {
                active->AddAutoCorrect(Word, *chosen);
                saveNow(active);
            } else if (result == prChangeAll) {
                spell_.InternalDictionary()->AddAutoCorrect(Word, *chosen);
            }
            spell_.LearnSuggestion(Word, *chosen);
            saveNow(spell_.LearningDictionary());
            Word = *chosen;
            break;
        case prAdd:
            active->AddIgnore(Word);
            saveNow(active);
            break;
        case prIgnoreAll:
            spell_.InternalDictionary()->AddIgnore(Word);
            break;
        case prDialog:
        case prIgnore:
            break;
        default:
            result = prNone;
    }
    if (spell_.OnPopupResult) spell_.OnPopupResult(original, result, Word);
    TLexiroSpell3Base::TPopupResultNotice notice{&spell_, result};
    spell_.PopupResultEvents.Notify(&notice);
    return result;
}

int ShowSpellPopupMenu(TLexiroSpell3Base& Spell, ui::TWinControl* Control, TSpellPopupOptions Options, int X, int Y,
                       std::string& Word) {
    return TSpellPopupMenu(Spell).Show(Control, Options, X, Y, Word);
}

}  // namespace spell
