// Spelling as you type over a rich edit.
#include "spell/lx3liverichedit.h"

#include <algorithm>

#include "platform/rtl/scope.h"
#include "platform/ui/comctrls.h"
#include "spell/lx3edittarget.h"
#include "spell/lx3stringparser.h"
#include "spell/lxcodepage.h"

namespace spell {

namespace {

// Menu results the engine acts on.
constexpr int kIgnoreOnce = 10, kIgnoreAll = 11, kAdd = 12;

// Redrawing stays off while the scope lives, also when it is left by an
// exception.
class TRedrawOff {
public:
    // Switches the host's redrawing off at once, and the destructor turns it back on. A
    // replacement made in several edits therefore shows as one update.
    explicit TRedrawOff(ui::TRichEdit* host) : host_(host) { host_->SetRedraw(false); }
    ~TRedrawOff() { host_->SetRedraw(true); }
    // Copying is removed so that only one object can turn redrawing back on for a given scope.
    TRedrawOff(const TRedrawOff&) = delete;
    TRedrawOff& operator=(const TRedrawOff&) = delete;

private:
    ui::TRichEdit* host_;
};

std::string lineText(const ui::TRichEdit* host, int y) { return host->LineText(y); }

}  // namespace

// The popup offers every option except cancel, and an engine exists from the start.
// WriteParsingEngine refuses null, so engine_ stays set for the methods that dereference it.
TLexiroLiveRichEdit::TLexiroLiveRichEdit()
    : LiveMenuOptions(AllSpellPopupOptions), engine_(std::make_unique<TMainParsingEngine>()) {
    LiveMenuOptions.Exclude(spCancel);
}

// Taking this off the spell component's event lists keeps them from calling into a destroyed
// object.
TLexiroLiveRichEdit::~TLexiroLiveRichEdit() { unsubscribe(); }

// ------------------------------------------------------------- settings

void TLexiroLiveRichEdit::WriteHost(ui::TRichEdit* Host) {
    // The old host's underlines are wiped while it is still known, because the cache that
    // described them is dropped next. Resetting underlining_ makes CheckWatchSpelling see a
    // change, so it asks the new host for a redraw when live spelling applies.
    if (host_ && host_ != Host && underlining_) clearMarks();
    host_ = Host;
    cache_.clear();
    underlining_ = false;
    CheckWatchSpelling();
}

// Each of these setters stores its flag and lets CheckWatchSpelling decide again whether
// underlining and correction run.
void TLexiroLiveRichEdit::WriteLiveSpelling(bool Value) {
    liveSpelling_ = Value;
    CheckWatchSpelling();
}

void TLexiroLiveRichEdit::WriteLiveCorrect(bool Value) {
    liveCorrect_ = Value;
    CheckWatchSpelling();
}

void TLexiroLiveRichEdit::WriteLiveOptions(bool Value) {
    liveOptions_ = Value;
    CheckWatchSpelling();
}

void TLexiroLiveRichEdit::WriteLiveReadOnly(bool Value) {
    liveReadOnly_ = Value;
    CheckWatchSpelling();
}

void TLexiroLiveRichEdit::WriteLiveColor(ui::TColor Value) {
    // Clearing Painted makes refreshLines recheck and repaint every visible line in the new
    // colour, even when its text and errors are unchanged. Dirty stays as it is.
    if (Value == color_) return;
    color_ = Value;
    for (auto& e : cache_)
        if (e) e->Painted = false;
    if (host_) host_->ViewChangedLater();
}

void TLexiroLiveRichEdit::WriteLexiroSpell(TLexiroSpell3Base* Spell) {
    // Unsubscribing must come before spell_ changes, because unsubscribe reaches the event lists
    // through spell_. Done later, it would leave handlers on the old component.
    if (Spell == spell_) return;
    unsubscribe();
    spell_ = Spell;
    subscribe();
    CheckWatchSpelling();
}

void TLexiroLiveRichEdit::WriteParsingEngine(std::unique_ptr<TMainParsingEngine> Engine) {
    // A null engine is ignored, which keeps engine_ usable. The new engine is connected to the
    // spell component, and every cached line is rechecked because earlier results came from the
    // old engine.
    if (!Engine) return;
    engine_ = std::move(Engine);
    subscribe();
    MarkAllLinesDirty();
}

void TLexiroLiveRichEdit::subscribe() {
    // Without a spell component the engine's three hooks are cleared, so none of them keeps
    // pointing at a previous component.
    if (!spell_) {
        engine_->OnInlineIgnore = nullptr;
        engine_->OnPreCheckIgnore = nullptr;
        engine_->OnApostropheWord = nullptr;
        return;
    }
    // The engine is wired to the component, and four handlers are registered under this, the key
    // that unsubscribe removes them by.
    spell_->ConnectEngine(*engine_);
    spell_->OptionsEvents.Add(this, [this](void*) {
        // A change of the user's options only matters when liveOptions_ makes those options count.
        if (liveOptions_) CheckWatchSpelling();
    });
    spell_->ConfigChangedEvents.Add(this, [this](void*) { configChanged(); });
    spell_->IgnoreWordEvents.Add(this, [this](void* notice) {
        // The notice pointer carries a TIgnoreWordNotice; only its Before flag and Kind are passed
        // on.
        const auto* n = static_cast<const TLexiroSpell3Base::TIgnoreWordNotice*>(notice);
        ignoreNotice(n->Before, n->Kind);
    });
    spell_->PopupResultEvents.Add(this, [this](void* notice) {
        popupResult(static_cast<const TLexiroSpell3Base::TPopupResultNotice*>(notice)->Result);
    });
}

void TLexiroLiveRichEdit::unsubscribe() {
    if (!spell_) return;
    for (TEventList* list :
         {&spell_->OptionsEvents, &spell_->ConfigChangedEvents, &spell_->IgnoreWordEvents, &spell_->PopupResultEvents})
        list->Remove(this);
}

// ----------------------------------------------------------- activation

void TLexiroLiveRichEdit::CheckWatchSpelling() {
    // Starts from the control's own flags. For example, liveSpelling_ true with liveOptions_ true
    // and spell_->LiveSpelling() false gives no underlining.
    bool spelling = liveSpelling_, correct = liveCorrect_;
    // The user's own options count too, unless the control is told to
    // leave them aside.
    if (spell_ && host_ && liveOptions_) {
        spelling = spelling && spell_->LiveSpelling();
        correct = correct && spell_->LiveCorrect();
    }
    // Usable needs a spell component and a host; a read-only host counts only when liveReadOnly_
    // allows it.
    const bool usable = spell_ && host_ && (liveReadOnly_ || !host_->GetReadOnly());
    correcting_ = correct && usable;
    const bool underlining = spelling && usable;
    // correcting_ is updated on every call, but underlining acts only on a change. Switching off
    // removes all marks and forgets the cache; switching on asks the host for a later view change,
    // which runs refreshLines.
    if (underlining == underlining_) return;
    underlining_ = underlining;
    if (!underlining) {
        clearMarks();
        cache_.clear();
    } else if (host_) {
        host_->ViewChangedLater();
    }
}

void TLexiroLiveRichEdit::MarkAllLinesDirty() {
    // Null entries are skipped; those lines have no cached result and are checked when
    // refreshLines first reaches them.
    for (auto& e : cache_)
        if (e) e->Dirty = true;
}

void TLexiroLiveRichEdit::configChanged() {
    // configChanged is reached only through spell_'s events, so spell_ is set here.
    MarkAllLinesDirty();
    if (host_) host_->ViewChangedLater();
    // The engine's French exceptions follow the language of the first main dictionary. With no
    // main dictionary, the engine's setting is left as it was.
    if (!spell_->MainDictionaries().empty())
        engine_->SetFrenchExceptions((spell_->MainDictionaries().front()->Language() & 0xFF) == 12);
}

void TLexiroLiveRichEdit::popupResult(int Result) {
    // Only adding a word or ignoring it everywhere changes which words pass on other lines, so
    // only those results recheck everything.
    if (Result != prAdd && Result != prIgnoreAll) return;
    MarkAllLinesDirty();
    if (host_) host_->ViewChangedLater();
}

void TLexiroLiveRichEdit::ignoreNotice(bool Before, int Kind) {
    // Only the notice after the word was dealt with. Ignore once follows a
    // check's Ignore only while that check has the word selected (IgnoreWord
    // compares the selection with the word at the caret).
    if (!Before) IgnoreWord(Kind);
}

// ------------------------------------------------------------ the words

namespace {

// Visits the words of a line in order: (word, first column, column behind
// it, the word before it); the visitor returns false to stop.
template <class F>
void forEachWord(TMainParsingEngine& engine, const std::string& line, F visit) {
    std::string text = line;
    TStringParser parser;
    parser.Initialize(text);
    engine.Initialize(&parser, ctAll);
    std::string previous;
    // An empty word from NextWord ends the loop.
    for (std::string w = engine.NextWord(); !w.empty(); w = engine.NextWord()) {
        int64_t x;
        int y;
        // The parser's x, less one, is taken as the column behind the word, and start is that
        // minus the word's size. For example, x = 8 after a three-byte word gives columns 4 to 7,
        // with 7 exclusive.
        parser.GetPosition(x, y);
        const int64_t end = x - 1;
        if (!visit(w, end - static_cast<int64_t>(w.size()), end, previous)) break;
        previous = std::move(w);
    }
    // Detaching the engine keeps it from holding the local parser after return. Because engine_ is
    // shared, a visitor must not start another walk on the same engine.
    engine.Initialize(nullptr, ctAll);
}

}  // namespace

bool TLexiroLiveRichEdit::WordOK(const std::string& Word, const std::string& PreviousWord) {
    // With no spell component every word passes.
    if (!spell_) return true;
    bool acceptable = spell_->WordAcceptable(Word);
    TWordCheckType verdict = acceptable ? wcAccepted : wcDenied;
    // An exclusion list, when in use, rejects words the dictionaries accept and changes the
    // reported verdict to excluded.
    if (acceptable && spell_->UseExcludeWords && spell_->WordExcluded(Word)) {
        acceptable = false;
        verdict = wcExcluded;
    }
    // Ignore-once pairs are consulted only with context tracking. The word passes only after the
    // same previous word it was ignored after: a pair recorded after the does not cover the word
    // after a.
    if (!acceptable && contextTracking()) {
        const auto it = ignoreOnce_.find(Word);
        acceptable = it != ignoreOnce_.end() && it->second.count(PreviousWord) > 0;
    }
    // The handler sees the dictionary verdict from before any ignore-once pass, and the
    // replacement it may fill in is not used.
    if (OnWordCheck) {
        std::string replacement;
        OnWordCheck(this, Word, verdict, replacement);
    }
    return acceptable;
}

std::vector<TSpellingError> TLexiroLiveRichEdit::checkLine(const std::string& Line, int64_t CaretColumn, bool& Kept) {
    // spell_ must be set, since it is used here without a check; the callers test it first.
    std::vector<TSpellingError> errors;
    Kept = false;
    // A line that the component's line-ignore rule accepts yields no errors, and Kept stays false.
    if (spell_->RunLineIgnore(Line)) return errors;
    const bool context = contextTracking();
    forEachWord(*engine_, Line, [&](const std::string& w, int64_t start, int64_t end, const std::string& previous) {
        if (WordOK(w, context ? previous : std::string())) return true;
        // The word being typed is let be until the caret leaves it.
        if (end == CaretColumn) Kept = true;
        else errors.push_back({start, end});
        return true;
    });
    return errors;
}

std::vector<TSpellingError> TLexiroLiveRichEdit::LineErrors(int Line) const {
    // A negative, out-of-range or never-checked line gives an empty list.
    if (Line < 0 || static_cast<size_t>(Line) >= cache_.size() || !cache_[static_cast<size_t>(Line)]) return {};
    return cache_[static_cast<size_t>(Line)]->Errors;
}

// ---------------------------------------------------------- the marks

void TLexiroLiveRichEdit::paintLine(int Line, const TTargetLine& Text, const std::vector<TSpellingError>& Errors) {
    std::vector<std::pair<int64_t, int64_t>> ranges;
    ranges.reserve(Errors.size());
    // Errors are columns of the converted text. OffsetOf turns them into offsets within the host's
    // line before the host replaces that line's underlines.
    for (const auto& e : Errors) ranges.emplace_back(Text.OffsetOf(e.StartChar), Text.OffsetOf(e.EndChar));
    host_->SetLineUnderlines(Line, ranges, color_);
}

void TLexiroLiveRichEdit::clearMarks() {
    if (!host_) return;
    const int lines = host_->LineCount();
    // An empty range list clears a line's underlines; every line is visited, not just the visible
    // ones.
    for (int y = 0; y < lines; ++y) host_->SetLineUnderlines(y, {}, color_);
}

void TLexiroLiveRichEdit::LinesChanged(int First, int Count, int Delta) {
    // Lines at or past the cache's end have no entries yet, so nothing moves.
    if (First < 0 || static_cast<size_t>(First) >= cache_.size()) return;
    // The old lines [First, First + Count - Delta) are now [First, First + Count).
    const size_t old = static_cast<size_t>(std::max(0, Count - Delta));
    // Example: First 10, Count 3, Delta 1 removes old entries 10 and 11 and inserts three empty
    // ones, so the lines below shift down one and keep their results. Count 1, Delta -2 replaces
    // three entries by one. The min keeps the erase inside the cache.
    const auto from = cache_.begin() + First;
    cache_.erase(from, from + static_cast<std::ptrdiff_t>(std::min(old, cache_.size() - static_cast<size_t>(First))));
    // New entries are null, so refreshLines checks those lines afresh.
    std::vector<std::unique_ptr<TLineCache>> fresh(static_cast<size_t>(std::max(0, Count)));
    cache_.insert(cache_.begin() + First, std::make_move_iterator(fresh.begin()), std::make_move_iterator(fresh.end()));
}

int TLexiroLiveRichEdit::caretLine(int64_t& Column, TTargetLine& Text) const {
    // Column comes back in columns of the converted line, and a negative LineIndex is taken as 0.
    const int64_t caret = host_->GetSelStart();
    const int y = host_->LineFromChar(caret);
    Text = ConvertTargetLine(lineText(host_, y));
    Column = Text.ColumnOf(caret - std::max<int64_t>(0, host_->LineIndex(y)));
    return y;
}

void TLexiroLiveRichEdit::ViewChanged() {
    // A pending typed character is corrected first, so the recheck sees the corrected text.
    if (typed_) checkCorrect();
    refreshLines();
}

void TLexiroLiveRichEdit::refreshLines() {
    // Nothing is checked while busy_ is set, as it is during SearchAndReplace.
    if (!underlining_ || busy_ || !host_ || !spell_) return;
    int first, last;
    host_->VisibleLines(first, last);
    int64_t caretColumn = -1;
    int caretY = -1;
    // Without focus caretY stays -1, so no line is treated as holding the word being typed.
    if (host_->Focused()) {
        TTargetLine caretText;
        caretY = caretLine(caretColumn, caretText);
    }
    const int lines = host_->LineCount();
    for (int y = std::max(0, first); y <= last && y < lines; ++y) {
        // The cache grows 64 entries beyond the line reached, which spares a resize for each
        // further line that scrolls into view.
        if (cache_.size() <= static_cast<size_t>(y)) cache_.resize(static_cast<size_t>(y) + 64);
        auto& e = cache_[static_cast<size_t>(y)];
        if (!e) e = std::make_unique<TLineCache>();
        std::string utf8 = lineText(host_, y);
        // A line is skipped only when its last check stands (not dirty), its text is the same and
        // its marks are drawn.
        if (!e->Dirty && e->Text == utf8 && e->Painted) continue;
        const TTargetLine text = ConvertTargetLine(utf8);
        bool kept = false;
        std::vector<TSpellingError> errors = checkLine(text.Text, y == caretY ? caretColumn : -1, kept);
        // The host is repainted only when the marks would differ or were never drawn.
        if (!e->Painted || errors != e->Errors || e->Text != utf8) paintLine(y, text, errors);
        e->Text = std::move(utf8);
        e->Errors = std::move(errors);
        // A line whose word under the caret was let be stays dirty. The next view change checks it
        // again and underlines the word once the caret has moved off it.
        e->Dirty = kept;
        e->Painted = true;
    }
}

// ------------------------------------------------------- live correction

void TLexiroLiveRichEdit::KeyPress(char32_t Key) {
    // Nothing is recorded unless live correction is active.
    if (!correcting_ || !host_) return;
    // A key that comes before the view settled: the one before it is in the
    // text by now and is dealt with first.
    if (typed_) checkCorrect();
    // The key is not yet in the text here, so typedAt_ is the caret where it will land.
    // checkCorrect runs once the host reports the view changed.
    typed_ = Key;
    typedAt_ = host_->GetSelStart();
    host_->ViewChangedLater();
}

void TLexiroLiveRichEdit::checkCorrect() {
    // The pending key is taken and cleared first, so every return below leaves nothing pending.
    const char32_t typed = typed_;
    const int64_t at = typedAt_;
    typed_ = 0;
    typedAt_ = -1;
    // Only ASCII characters listed in ExpansionChars trigger a correction, and only when nothing
    // is selected.
    if (!correcting_ || !spell_ || !host_ || at < 0 || typed >= 0x80) return;
    if (ExpansionChars.find(static_cast<char>(typed)) == std::string::npos || host_->GetSelLength() != 0) return;
    // The character must stand where it was typed (a key the control did
    // not take, or text moved since, corrects nothing).
    const int y = host_->LineFromChar(at);
    const int64_t lineStart = std::max<int64_t>(0, host_->LineIndex(y));
    const std::string utf8 = lineText(host_, y);
    const int64_t offset = at - lineStart;
    // Offset 0 leaves no room for a word before the character. The byte at the recorded place must
    // also be the typed character.
    if (offset < 1 || offset >= static_cast<int64_t>(utf8.size()) || utf8[static_cast<size_t>(offset)] != static_cast<char>(typed))
        return;
    const TTargetLine text = ConvertTargetLine(utf8);
    const int64_t column = text.ColumnOf(offset);
    // The word that ends right before the typed character.
    std::string line = text.Text;
    TStringParser parser;
    parser.Initialize(line);
    engine_->Initialize(&parser, ctAll);
    // The engine is placed at the typed character's column. The word read must end exactly there,
    // which is checked through the parser's position as in forEachWord.
    engine_->AdjustToPosition(column, 0);
    const std::string word = engine_->NextWord();
    int64_t x;
    int dummy;
    parser.GetPosition(x, dummy);
    engine_->Initialize(nullptr, ctAll);
    if (word.empty() || x - 1 != column) return;
    std::string correction;
    // A correction is applied when the component has one for the word and either the word fails
    // the check or UseAutoCorrectFirst is set.
    if (!((!WordOK(word, std::string()) || spell_->UseAutoCorrectFirst) && spell_->WordHasCorrection(word, correction)))
        return;
    if (correction.empty() || correction == word) return;
    // The word's start column goes back to a host offset. Its end is the typed character's offset,
    // and that character stays after the replacement.
    const int64_t wordStart = lineStart + text.OffsetOf(column - static_cast<int64_t>(word.size()));
    const int64_t wordEnd = lineStart + offset;
    const int64_t caret = host_->GetSelStart();
    // The correction passes through Utf8FromCp1252 before it goes to the host.
    const std::string replacement = Utf8FromCp1252(correction);
    {
        const TRedrawOff redraw(host_);
        host_->Select(wordStart, wordEnd - wordStart);
        host_->SetSelText(replacement);
        // A caret behind the word moves by the size change. For example, a four-byte word replaced
        // by five bytes moves a caret at wordEnd + 1 to wordEnd + 2.
        const int64_t delta = static_cast<int64_t>(replacement.size()) - (wordEnd - wordStart);
        host_->Select(caret >= wordEnd ? caret + delta : caret, 0);
    }
}

// ------------------------------------------------------------ the menu

std::unique_ptr<TTextTarget> TLexiroLiveRichEdit::target() const { return MakeEditTextTarget(host_); }

bool TLexiroLiveRichEdit::ContextMenu(ui::TPoint ClientPos) {
    // True is returned whenever the spelling menu is not shown, and false after it was.
    if (!underlining_ || !host_ || !spell_) return true;
    ui::TPoint p = ClientPos;
    // A point with both coordinates negative is replaced by the caret's position, one pixel in.
    if (p.X < 0 && p.Y < 0) {
        p = host_->PosFromChar(host_->GetSelStart());
        p.X += 1;
        p.Y += 1;
    }
    if (p.X < 0 || p.Y < 0 || p.X >= host_->ClientWidth() || p.Y >= host_->ClientHeight()) return true;
    const int64_t at = host_->CharFromPos(p);
    const int y = host_->LineFromChar(at);
    const int64_t lineStart = std::max<int64_t>(0, host_->LineIndex(y));
    const TTargetLine text = ConvertTargetLine(lineText(host_, y));
    const int64_t column = text.ColumnOf(at - lineStart);
    if (spell_->RunLineIgnore(text.Text)) return true;
    const bool context = contextTracking();
    std::string word;
    int64_t start = -1, end = -1;
    // Finds the first rejected word that covers the column. column <= e also takes a point just
    // behind the word's last character, and a word starting past the column ends the search.
    forEachWord(*engine_, text.Text, [&](const std::string& w, int64_t s, int64_t e, const std::string& previous) {
        if (WordOK(w, context ? previous : std::string())) return true;
        if (s > column) return false;
        if (column <= e) {
            word = w;
            start = s;
            end = e;
            return false;
        }
        return true;
    });
    if (word.empty()) return true;

    // The word is selected through a text target, so the menu's replacement goes into exactly that
    // range.
    auto t = target();
    t->Select(start, y, end, y);
    const TLxRect r = t->RangeScreenRect(start, end, y);
    // Show may change word to the chosen replacement, so the original is kept for
    // SearchAndReplace.
    const std::string original = word;
    TSpellPopupMenu menu(*spell_);
    const int result = menu.Show(host_, LiveMenuOptions, r.Left, r.Bottom, word);
    switch (result) {
        case prDialog:
            if (OnSpellingDialog) OnSpellingDialog(*this);
            break;
        case prAutoCorrect:
        case prReplace:
            t->ReplaceSelection(word);
            break;
        case prChangeAll:
            t->ReplaceSelection(word);
            SearchAndReplace(original, word);
            break;
        case prAdd:
        case prIgnoreAll:
            MarkAllLinesDirty();
            break;
        case prIgnore:
            IgnoreWord(kIgnoreOnce);
            break;
        default:
            break;
    }
    // The clicked line is rechecked after whatever the menu did.
    if (static_cast<size_t>(y) < cache_.size() && cache_[static_cast<size_t>(y)]) cache_[static_cast<size_t>(y)]->Dirty = true;
    host_->ViewChangedLater();
    return false;
}

void TLexiroLiveRichEdit::IgnoreWord(int Kind) {
    if (!underlining_ || !host_ || !spell_) return;
    // After adding or ignoring everywhere, the selection collapses to its start and the visible
    // lines are rechecked at once.
    if (Kind == kIgnoreAll || Kind == kAdd) {
        host_->Select(host_->GetSelStart(), 0);
        MarkAllLinesDirty();
        refreshLines();
        return;
    }
    // Any other kind is ignored.
    if (Kind != kIgnoreOnce) return;
    int64_t column;
    TTargetLine text;
    caretLine(column, text);
    // The word at the caret, and the word before it on the line.
    std::string word, previous;
    // Here column < e, so a caret at a word's start, where its selection begins, finds that word.
    // The previous word is taken whatever the context setting.
    forEachWord(*engine_, text.Text, [&](const std::string& w, int64_t s, int64_t e, const std::string& before) {
        if (s > column) return false;
        if (column < e) {
            word = w;
            previous = before;
            return false;
        }
        return true;
    });
    // The pair is recorded only when the selection holds exactly that word, compared after
    // Utf8FromCp1252.
    if (word.empty() || Utf8FromCp1252(word) != host_->GetSelText()) return;
    // The set for each word collects every previous word it was ignored after.
    ignoreOnce_[word].insert(previous);
    // The same pair may stand on other lines in view.
    MarkAllLinesDirty();
    host_->ViewChangedLater();
}

void TLexiroLiveRichEdit::SearchAndReplace(const std::string& Old, const std::string& New) {
    // Equal words would change nothing, and busy_ blocks a second run.
    if (Old == New || busy_ || !host_ || !spell_) return;
    const int64_t selStart = host_->GetSelStart(), selLength = host_->GetSelLength();
    {
        // busy_ keeps refreshLines from checking while the text is edited, and redrawing stays off
        // until the block ends.
        const rtl::TFlagScope busy(busy_);
        const TRedrawOff redraw(host_);
        const std::string replacement = Utf8FromCp1252(New);
        for (int y = 0; y < host_->LineCount(); ++y) {
            const TTargetLine text = ConvertTargetLine(lineText(host_, y));
            std::vector<std::pair<int64_t, int64_t>> hits;
            forEachWord(*engine_, text.Text, [&](const std::string& w, int64_t s, int64_t e, const std::string&) {
                // Only whole words equal to Old, compared exactly, are replaced; a longer word
                // containing it is left alone. Hits are kept as byte offsets in the host's line.
                if (w == Old) hits.emplace_back(text.OffsetOf(s), text.OffsetOf(e));
                return true;
            });
            const int64_t lineStart = host_->LineIndex(y);
            // From the line's end, so the earlier offsets stay right.
            for (auto it = hits.rbegin(); it != hits.rend(); ++it) {
                host_->Select(lineStart + it->first, it->second - it->first);
                host_->SetSelText(replacement);
            }
        }
    }
    // The old selection is restored, clamped to the new text length.
    host_->Select(std::min(selStart, host_->GetTextLen()), selLength);
    MarkAllLinesDirty();
    host_->ViewChangedLater();
}

}  // namespace spell
