// Edits and memos: TCustomEdit, TEdit, TCustomMemo and their edit messages.
#include "platform/ui/stdctrls.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "platform/ui/controls_p.h"

namespace ui {

using detail::FromWidgetText;
using detail::lineSelect;
using detail::lineSelLength;
using detail::lineSelStart;
using detail::S;
using detail::TTextMap;
using detail::ToWidgetText;

namespace {

// Keeps only the low 16 bits of each value, with hi in the upper half; for example lo 3 and hi 7
// give 0x00070003, and lo 70000 (0x11170) keeps just 0x1170.
LRESULT packWords(int64_t lo, int64_t hi) {
    return static_cast<LRESULT>((static_cast<uint32_t>(hi) & 0xFFFF) << 16 | (static_cast<uint32_t>(lo) & 0xFFFF));
}
}  // namespace

// ----------------------------------------------------------- TCustomEdit

void TCustomEdit::setMaxLength(int v) {
    // Negative lengths are stored as 0, and ApplyMaxLength treats 0 as no limit rather than as an
    // empty field.
    maxLength_ = std::max(0, v);
    ApplyMaxLength();
}

// OnChange is optional; the handler runs through SafeCall only when one is set.
void TCustomEdit::Changed() {
    if (OnChange) SafeCall([this] { OnChange(this); });
}

namespace {

using EditHandler = LRESULT (*)(TCustomEdit&, WPARAM, LPARAM);

// The table is a function-local static, so it is built once on first use and then shared by every
// edit; Perform looks each message up here.
const std::unordered_map<unsigned, EditHandler>& editMessages() {
    static const std::unordered_map<unsigned, EditHandler> table = {
        {EM_GETSEL,
         [](TCustomEdit& e, WPARAM w, LPARAM l) -> LRESULT {
             // Positions are byte offsets from GetSelStart/GetSelLength. Optional pointers in w
             // and l receive the full 32-bit start and end, while the return value packs both into
             // 16-bit words: start 3 with length 4 returns 0x00070003.
             const int64_t start = e.GetSelStart(), end = start + e.GetSelLength();
             if (w) *reinterpret_cast<uint32_t*>(w) = static_cast<uint32_t>(start);
             if (l) *reinterpret_cast<uint32_t*>(l) = static_cast<uint32_t>(end);
             return packWords(start, end);
         }},
        {EM_SETSEL,
         [](TCustomEdit& e, WPARAM w, LPARAM l) -> LRESULT {
             // A start of -1 collapses the selection onto its current start. An end of -1 means
             // the end of the text. Reversed ends are put in order, so start 8 and end 2 select 2
             // bytes onward for 6.
             const int64_t start = static_cast<int32_t>(w), end = static_cast<int32_t>(l);
             if (start == -1) {
                 e.Select(e.GetSelStart(), 0);
                 return 0;
             }
             const int64_t stop = end == -1 ? e.GetTextLen() : end;
             e.Select(std::min(start, stop), std::abs(stop - start));
             return 0;
         }},
        {EM_REPLACESEL,
         [](TCustomEdit& e, WPARAM, LPARAM l) -> LRESULT {
             // A null l passes an empty string, which replaces the selection with nothing and so
             // removes it.
             e.SetSelText(l ? std::string(reinterpret_cast<const char*>(l)) : std::string());
             return 0;
         }},
        {EM_SCROLLCARET,
         [](TCustomEdit& e, WPARAM, LPARAM) -> LRESULT {
             e.ScrollCaret();
             return 1;
         }},
        {WM_GETTEXTLENGTH, [](TCustomEdit& e, WPARAM, LPARAM) -> LRESULT { return e.GetTextLen(); }},
        {EM_GETTEXTLENGTHEX, [](TCustomEdit& e, WPARAM, LPARAM) -> LRESULT { return e.GetTextLen(); }},
        {EM_SETREADONLY,
         [](TCustomEdit& e, WPARAM w, LPARAM) -> LRESULT {
             // Any nonzero w makes the control read-only, and zero makes it editable again.
             e.SetReadOnly(w != 0);
             return 1;
         }},
        // A single-line edit is its own only line.
        {EM_GETLINECOUNT, [](TCustomEdit&, WPARAM, LPARAM) -> LRESULT { return 1; }},
        {EM_LINEFROMCHAR, [](TCustomEdit&, WPARAM, LPARAM) -> LRESULT { return 0; }},
        {EM_EXLINEFROMCHAR, [](TCustomEdit&, WPARAM, LPARAM) -> LRESULT { return 0; }},
        {EM_GETFIRSTVISIBLELINE, [](TCustomEdit&, WPARAM, LPARAM) -> LRESULT { return 0; }},
        {EM_LINEINDEX,
         [](TCustomEdit&, WPARAM w, LPARAM) -> LRESULT { return static_cast<int32_t>(w) <= 0 ? 0 : -1; }},
        {EM_LINELENGTH, [](TCustomEdit& e, WPARAM, LPARAM) -> LRESULT { return e.GetTextLen(); }},
    };
    return table;
}
}  // namespace

// Messages missing from the table return 0. TCustomMemo::Perform consults its own table first and
// only then comes here, so memo entries override these.
LRESULT TCustomEdit::Perform(unsigned msg, WPARAM wParam, LPARAM lParam) {
    const auto& table = editMessages();
    auto it = table.find(msg);
    return it == table.end() ? 0 : it->second(*this, wParam, lParam);
}

// ----------------------------------------------------------------- TEdit

namespace {

// The static_cast is valid only for controls whose widget is a QLineEdit, as TEdit's constructor
// sets up.
QLineEdit* lineEdit(const TControl* c) { return static_cast<QLineEdit*>(c->Widget()); }

}  // namespace

// Selections of one-line editors, shared with the combo box's edit.
namespace detail {

// With no selection the caret position is reported. TTextMap turns the widget's character position
// into the byte offset that callers work in.
int lineSelStart(const QLineEdit* e) {
    return static_cast<int>(TTextMap(e->text()).ToBytes(e->hasSelectedText() ? e->selectionStart() : e->cursorPosition()));
}

// The length is the difference of two byte offsets, so a multi-byte character counts by its bytes
// rather than as one.
int lineSelLength(const QLineEdit* e) {
    if (!e->hasSelectedText()) return 0;
    const TTextMap map(e->text());
    return static_cast<int>(map.ToBytes(e->selectionEnd()) - map.ToBytes(e->selectionStart()));
}

// The start byte is mapped to character a. The end is measured from a's exact byte offset, so a
// start inside a character does not skew the length, and it is rounded up so a range ending
// mid-character still covers that character. A negative length counts as 0, and an empty range
// just places the caret at a.
void lineSelect(QLineEdit* e, int64_t start, int64_t length) {
    const TTextMap map(e->text());
    const int a = map.ToChars(start);
    const int b = map.ToChars(map.ToBytes(a) + std::max<int64_t>(0, length), true);
    if (b > a) e->setSelection(a, b - a);
    else e->setCursorPosition(a);
}

}  // namespace detail

// The textChanged connection uses Context() as its receiver, tying its life to that object.
// ApplyMaxLength runs after SetWidget because it reaches the widget through lineEdit.
TEdit::TEdit(rtl::TComponent* owner) : TCustomEdit(owner) {
    auto* edit = new QLineEdit;
    SetWidget(edit);
    QObject::connect(edit, &QLineEdit::textChanged, Context(), [this] { Changed(); });
    ApplyMaxLength();
}

// Only whether the character is zero reaches the widget: any nonzero value switches on the
// widget's own password masking.
void TEdit::setPasswordChar(char v) {
    passwordChar_ = v;
    lineEdit(this)->setEchoMode(v ? QLineEdit::Password : QLineEdit::Normal);
}

std::string TEdit::GetText() const { return FromWidgetText(lineEdit(this)->text()); }
void TEdit::SetText(const std::string& text) { lineEdit(this)->setText(ToWidgetText(text)); }

int TEdit::GetSelStart() const { return lineSelStart(lineEdit(this)); }
int TEdit::GetSelLength() const { return lineSelLength(lineEdit(this)); }
void TEdit::Select(int64_t start, int64_t length) { lineSelect(lineEdit(this), start, length); }

std::string TEdit::GetSelText() const { return FromWidgetText(lineEdit(this)->selectedText()); }
// insert replaces the current selection, or inserts at the caret when nothing is selected.
void TEdit::SetSelText(const std::string& text) { lineEdit(this)->insert(ToWidgetText(text)); }
// The length is reported in bytes of the mapped text, not in widget characters.
int64_t TEdit::GetTextLen() const { return TTextMap(lineEdit(this)->text()).ByteLength(); }
bool TEdit::GetReadOnly() const { return lineEdit(this)->isReadOnly(); }
void TEdit::SetReadOnly(bool v) { lineEdit(this)->setReadOnly(v); }
bool TEdit::GetModified() const { return lineEdit(this)->isModified(); }
void TEdit::SetModified(bool v) { lineEdit(this)->setModified(v); }
void TEdit::CopyToClipboard() { lineEdit(this)->copy(); }
void TEdit::CutToClipboard() { lineEdit(this)->cut(); }
void TEdit::PasteFromClipboard() { lineEdit(this)->paste(); }
void TEdit::Undo() { lineEdit(this)->undo(); }
// A limit of 0 is widened to the largest int so the field accepts any length.
void TEdit::ApplyMaxLength() { lineEdit(this)->setMaxLength(maxLength_ > 0 ? maxLength_ : 0x7FFFFFFF); }

// ----------------------------------------------------------- TCustomMemo

namespace {

class TMemoLines;
}  // namespace

// Holds the memo's widget and its state: a lazily rebuilt byte/character map, a nesting count for
// formatting, the pending-change flag, the event mask, the scroll style and the Lines object.
struct TMemoPrivate {
    explicit TMemoPrivate(TCustomMemo* memo);

    QPlainTextEdit* edit = nullptr;
    // These are mutable so const getters can rebuild the cache; mapValid is cleared by each
    // content change made outside BeginFormat/EndFormat.
    mutable TTextMap map;
    mutable bool mapValid = false;
    // A nesting count: while it is above zero, document changes neither mark the map stale nor
    // raise OnChange.
    int formatting = 0;
    // Set by contentsChange and consumed by contentsChanged, so one edit raises Changed once.
    bool pendingChange = false;
    uint32_t eventMask = ENM_CHANGE | ENM_SELCHANGE;
    TScrollStyle scrollBars = ssNone;
    std::unique_ptr<TStrings> lines;

    // The map is rebuilt from the document's raw text only on the first use after a change has
    // invalidated it.
    const TTextMap& Map() const {
        if (!mapValid) {
            map.Build(edit->document()->toRawText());
            mapValid = true;
        }
        return map;
    }
};

namespace {

// A memo's lines: the parts of its text between line breaks. A final line
// break leaves no extra (empty) line.
class TMemoLines : public TStrings {
public:
    explicit TMemoLines(TCustomMemo* memo, QPlainTextEdit* edit) : memo_(memo), edit_(edit) {}

    // A last block of length 1 holds only its terminator, so it is the empty line after a final
    // break. "a\nb\n" has 3 blocks and 2 lines, and an empty memo has 0 lines.
    int GetCount() const override {
        QTextDocument* doc = edit_->document();
        int n = doc->blockCount();
        if (doc->lastBlock().length() <= 1) --n;  // the empty line after a final break
        return n;
    }
    std::string Get(int index) const override {
        CheckIndex(index, GetCount());
        return S(edit_->document()->findBlockByNumber(index).text());
    }
    // The cursor spans from the block's start to its end without the break, so the line's text is
    // replaced and its line break is kept.
    void Put(int index, const std::string& s) override {
        CheckIndex(index, GetCount());
        const QTextBlock b = edit_->document()->findBlockByNumber(index);
        QTextCursor c(b);
        c.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        c.insertText(ToWidgetText(s));
    }
    // The index may equal Count to append a line. If that block exists (the empty one after a
    // final break), s plus a break goes in front of it: "a\n" becomes "a\nb\n". Otherwise the text
    // has no final break, so a break plus s is added at the end: "a" becomes "a\nb". An empty memo
    // becomes "x\n".
    void Insert(int index, const std::string& s) override {
        CheckIndex(index, GetCount() + 1);
        QTextDocument* doc = edit_->document();
        const QTextBlock b = doc->findBlockByNumber(index);
        QTextCursor c(doc);
        if (b.isValid()) {
            c.setPosition(b.position());
            c.insertText(ToWidgetText(s) + QChar('\n'));
        } else {
            c.movePosition(QTextCursor::End);
            c.insertText(QChar('\n') + ToWidgetText(s));
        }
    }
    // A line with a successor is removed together with its own break. The last line is removed
    // with the break before it instead, so "a\nb" with Delete(1) spans positions 1 to 3 and leaves
    // "a". The only line starts at 0 because of the max.
    void Delete(int index) override {
        CheckIndex(index, GetCount());
        QTextDocument* doc = edit_->document();
        const QTextBlock b = doc->findBlockByNumber(index);
        QTextCursor c(doc);
        if (b.next().isValid()) {
            c.setPosition(b.position());
            c.setPosition(b.next().position(), QTextCursor::KeepAnchor);
        } else {
            c.setPosition(std::max(0, b.position() - 1));
            c.setPosition(b.position() + b.length() - 1, QTextCursor::KeepAnchor);
        }
        c.removeSelectedText();
    }
    // Whole-text operations go through the memo so its change handling applies.
    void Clear() override { memo_->SetText(""); }
    std::string GetText() const override { return memo_->GetText(); }
    void SetText(std::string_view text) override { memo_->SetText(std::string(text)); }

protected:
    // Painting is switched off during an update, and the viewport is repainted once it ends.
    void SetUpdateState(bool updating) override {
        edit_->setUpdatesEnabled(!updating);
        if (!updating) edit_->viewport()->update();
    }

private:
    TCustomMemo* memo_;
    QPlainTextEdit* edit_;
};
}  // namespace

// edit is declared before lines, so it is already built when TMemoLines receives it.
TMemoPrivate::TMemoPrivate(TCustomMemo* memo)
    : edit(new QPlainTextEdit), lines(std::make_unique<TMemoLines>(memo, edit)) {}

// contentsChange marks the map stale and a change as pending. contentsChanged then raises Changed
// once, and only when ENM_CHANGE is in the mask if rich messages are on. Selection events follow
// ENM_SELCHANGE whatever the message mode. Calling setScrollBars makes the widget match the stored
// ssNone.
TCustomMemo::TCustomMemo(rtl::TComponent* owner)
    : TCustomEdit(owner), m_(std::make_unique<TMemoPrivate>(this)), Lines(m_->lines.get()) {
    SetWidget(m_->edit);
    QTextDocument* doc = m_->edit->document();
    QObject::connect(doc, &QTextDocument::contentsChange, Context(), [this](int, int, int) {
        if (m_->formatting) return;
        m_->mapValid = false;
        m_->pendingChange = true;
    });
    QObject::connect(doc, &QTextDocument::contentsChanged, Context(), [this] {
        if (!m_->pendingChange) return;
        m_->pendingChange = false;
        if (!RichMessages() || (m_->eventMask & ENM_CHANGE)) Changed();
    });
    QObject::connect(m_->edit, &QPlainTextEdit::selectionChanged, Context(), [this] {
        if (m_->eventMask & ENM_SELCHANGE) SelectionChanged();
    });
    setScrollBars(ssNone);
}

TCustomMemo::~TCustomMemo() = default;

QPlainTextEdit* TCustomMemo::Editor() const { return m_->edit; }
QTextDocument* TCustomMemo::Document() const { return m_->edit->document(); }
// BeginFormat and EndFormat must be called in pairs; the count lets them nest.
void TCustomMemo::BeginFormat() { ++m_->formatting; }
void TCustomMemo::EndFormat() { --m_->formatting; }
bool TCustomMemo::InFormat() const { return m_->formatting > 0; }
uint32_t TCustomMemo::EventMask() const { return m_->eventMask; }
void TCustomMemo::SetEventMask(uint32_t mask) { m_->eventMask = mask; }
// Both conversions use the cached map, rebuilding it first if an edit made it stale.
int TCustomMemo::CharsOf(int64_t bytes, bool roundUp) const { return m_->Map().ToChars(bytes, roundUp); }
int64_t TCustomMemo::BytesOf(int chars) const { return m_->Map().ToBytes(chars); }

// Any wrap mode other than NoWrap counts as on; turning it on wraps at the widget's width.
bool TCustomMemo::getWordWrap() const { return m_->edit->lineWrapMode() != QPlainTextEdit::NoWrap; }

void TCustomMemo::setWordWrap(bool v) {
    m_->edit->setLineWrapMode(v ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
}

TScrollStyle TCustomMemo::getScrollBars() const { return m_->scrollBars; }

// Each bar is either always shown or always hidden, never shown as needed; ssBoth shows both.
void TCustomMemo::setScrollBars(TScrollStyle v) {
    m_->scrollBars = v;
    auto policy = [](bool on) { return on ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff; };
    m_->edit->setHorizontalScrollBarPolicy(policy(v == ssHorizontal || v == ssBoth));
    m_->edit->setVerticalScrollBarPolicy(policy(v == ssVertical || v == ssBoth));
}

// Wanting tabs is the opposite of letting Tab move the focus.
bool TCustomMemo::getWantTabs() const { return !m_->edit->tabChangesFocus(); }
void TCustomMemo::setWantTabs(bool v) { m_->edit->setTabChangesFocus(!v); }

// The text comes from the cached map rather than a fresh read of the document.
std::string TCustomMemo::GetText() const { return FromWidgetText(m_->Map().Text()); }
void TCustomMemo::SetText(const std::string& text) { m_->edit->setPlainText(ToWidgetText(text)); }

int TCustomMemo::GetSelStart() const {
    const QTextCursor c = m_->edit->textCursor();
    return static_cast<int>(BytesOf(c.selectionStart()));
}

int TCustomMemo::GetSelLength() const {
    const QTextCursor c = m_->edit->textCursor();
    return static_cast<int>(BytesOf(c.selectionEnd()) - BytesOf(c.selectionStart()));
}

// The range is resolved the same way as in lineSelect. The anchor is set at a and moved to b, and
// the cursor is then installed on the widget.
void TCustomMemo::Select(int64_t start, int64_t length) {
    const int a = CharsOf(start);
    const int b = CharsOf(BytesOf(a) + std::max<int64_t>(0, length), true);
    QTextCursor c(Document());
    c.setPosition(a);
    c.setPosition(b, QTextCursor::KeepAnchor);
    m_->edit->setTextCursor(c);
}

std::string TCustomMemo::GetSelText() const { return FromWidgetText(m_->edit->textCursor().selectedText()); }

// The widget's cursor is copied, edited and installed again so that the caret lands after the
// inserted text.
void TCustomMemo::SetSelText(const std::string& text) {
    QTextCursor c = m_->edit->textCursor();
    c.insertText(ToWidgetText(text));
    m_->edit->setTextCursor(c);
}

int64_t TCustomMemo::GetTextLen() const { return m_->Map().ByteLength(); }
bool TCustomMemo::GetReadOnly() const { return m_->edit->isReadOnly(); }

void TCustomMemo::SetReadOnly(bool v) {
    m_->edit->setReadOnly(v);
    // A read-only memo still lets the caret move and select by keyboard.
    if (v) m_->edit->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
}

bool TCustomMemo::GetModified() const { return Document()->isModified(); }
void TCustomMemo::SetModified(bool v) { Document()->setModified(v); }
void TCustomMemo::ScrollCaret() { m_->edit->ensureCursorVisible(); }
void TCustomMemo::CopyToClipboard() { m_->edit->copy(); }
void TCustomMemo::CutToClipboard() { m_->edit->cut(); }
void TCustomMemo::PasteFromClipboard() { m_->edit->paste(); }
void TCustomMemo::Undo() { m_->edit->undo(); }

// The byte offset is turned into a character position and then into its block, so a wrapped line
// still counts as one line.
int TCustomMemo::LineFromChar(int64_t pos) const { return Document()->findBlock(CharsOf(pos)).blockNumber(); }

// Negative or past-the-end lines give -1.
int64_t TCustomMemo::LineIndex(int line) const {
    const QTextBlock b = Document()->findBlockByNumber(line);
    return b.isValid() ? BytesOf(b.position()) : -1;
}

// Every block is counted, including the empty one after a final break: "a\n" gives 2 here but 1
// from Lines.
int TCustomMemo::LineCount() const { return Document()->blockCount(); }

// Negative lines are never looked up and give an empty string, as do lines past the end.
std::string TCustomMemo::LineText(int line) const {
    const QTextBlock b = line < 0 ? QTextBlock() : Document()->findBlockByNumber(line);
    return b.isValid() ? S(b.text()) : std::string();
}

// The first visible line is the block under the viewport's top-left corner.
int TCustomMemo::FirstVisibleLine() const { return m_->edit->cursorForPosition(QPoint(0, 0)).blockNumber(); }

// The vertical bar moves by the line count as given, while the horizontal bar counts pixels, so
// chars is scaled by the average character width: 3 chars at width 7 move it 21.
void TCustomMemo::LineScroll(int chars, int lines) {
    QScrollBar* v = m_->edit->verticalScrollBar();
    QScrollBar* h = m_->edit->horizontalScrollBar();
    v->setValue(v->value() + lines);
    h->setValue(h->value() + chars * m_->edit->fontMetrics().averageCharWidth());
}

// p is in the memo widget's coordinates and must be mapped into the viewport before the hit test.
int64_t TCustomMemo::CharFromPos(TPoint p) const {
    const QPoint vp = m_->edit->viewport()->mapFrom(m_->edit, QPoint(p.X, p.Y));
    return BytesOf(m_->edit->cursorForPosition(vp).position());
}

// The caret rectangle comes back in viewport coordinates and is mapped out to the widget's.
TPoint TCustomMemo::PosFromChar(int64_t pos) const {
    QTextCursor c(Document());
    c.setPosition(CharsOf(pos));
    const QPoint at = m_->edit->viewport()->mapTo(m_->edit, m_->edit->cursorRect(c).topLeft());
    return {at.x(), at.y()};
}

int TCustomMemo::ScrollPos(bool horizontal) const {
    return (horizontal ? m_->edit->horizontalScrollBar() : m_->edit->verticalScrollBar())->value();
}

void TCustomMemo::SetScrollPos(bool horizontal, int pos) {
    (horizontal ? m_->edit->horizontalScrollBar() : m_->edit->verticalScrollBar())->setValue(pos);
}

void TCustomMemo::SetRedraw(bool on) {
    m_->edit->viewport()->setUpdatesEnabled(on);
    if (on) m_->edit->viewport()->update();
}

namespace {

using MemoHandler = LRESULT (*)(TCustomMemo&, WPARAM, LPARAM, bool rich);

// A w of -1 stands for the caret, meaning the selection start.
int64_t caretOr(TCustomMemo& m, WPARAM w) {
    const auto v = static_cast<int32_t>(w);
    return v == -1 ? m.GetSelStart() : v;
}

// The request code is in the low word of w and a thumb position in the high word, so positions are
// limited to 16 bits. A horizontal page is the widget width, while a vertical one is estimated as
// height divided by twice the font size, at least 1: height 300 and size 10 give 15. Line steps
// move by 1, codes not listed are ignored, and the result is always 0.
LRESULT scrollRequest(TCustomMemo& m, WPARAM w, bool horizontal) {
    static const std::unordered_map<unsigned, int> kDelta = {{SB_LINEUP, -1}, {SB_LINEDOWN, 1}};
    const unsigned code = LOWORD(w);
    const int pos = m.ScrollPos(horizontal);
    const int page = horizontal ? m.Width() : std::max(1, m.Height() / std::max(1, m.Font->Size() * 2));
    if (code == SB_THUMBPOSITION || code == SB_THUMBTRACK) m.SetScrollPos(horizontal, static_cast<int>(HIWORD(w)));
    else if (code == SB_PAGEUP || code == SB_PAGEDOWN) m.SetScrollPos(horizontal, pos + (code == SB_PAGEUP ? -page : page));
    else if (code == SB_TOP) m.SetScrollPos(horizontal, 0);
    else if (code == SB_BOTTOM) m.SetScrollPos(horizontal, 0x7FFFFFFF);
    else if (auto it = kDelta.find(code); it != kDelta.end()) m.SetScrollPos(horizontal, pos + it->second);
    return 0;
}

// Built once on first use. Each handler is told whether rich messages are on, which changes how
// some of them read their parameters.
const std::unordered_map<unsigned, MemoHandler>& memoMessages() {
    static const std::unordered_map<unsigned, MemoHandler> table = {
        {EM_GETLINECOUNT, [](TCustomMemo& m, WPARAM, LPARAM, bool) -> LRESULT { return m.LineCount(); }},
        {EM_LINEFROMCHAR,
         [](TCustomMemo& m, WPARAM w, LPARAM, bool) -> LRESULT { return m.LineFromChar(caretOr(m, w)); }},
        {EM_EXLINEFROMCHAR, [](TCustomMemo& m, WPARAM, LPARAM l, bool) -> LRESULT { return m.LineFromChar(l); }},
        {EM_LINEINDEX,
         [](TCustomMemo& m, WPARAM w, LPARAM, bool) -> LRESULT {
             // A line of -1 means the line that holds the caret.
             const auto line = static_cast<int32_t>(w);
             return m.LineIndex(line == -1 ? m.LineFromChar(m.GetSelStart()) : line);
         }},
        {EM_LINELENGTH,
         [](TCustomMemo& m, WPARAM w, LPARAM, bool) -> LRESULT {
             // The break before the next line is counted as two bytes and left out: a line
             // starting at 0 whose successor starts at 5 has length 3. The last line runs to the
             // end of the text.
             const int line = m.LineFromChar(caretOr(m, w));
             const int64_t start = m.LineIndex(line), next = m.LineIndex(line + 1);
             return (next < 0 ? m.GetTextLen() : next - 2) - start;
         }},
        {EM_GETFIRSTVISIBLELINE, [](TCustomMemo& m, WPARAM, LPARAM, bool) -> LRESULT { return m.FirstVisibleLine(); }},
        {EM_LINESCROLL,
         [](TCustomMemo& m, WPARAM w, LPARAM l, bool) -> LRESULT {
             m.LineScroll(static_cast<int32_t>(w), static_cast<int32_t>(l));
             return 1;
         }},
        {EM_GETLINE,
         [](TCustomMemo& m, WPARAM w, LPARAM l, bool) -> LRESULT {
             // The buffer's first word holds its size; the line is copied
             // without a terminating zero.
             auto* buf = reinterpret_cast<char*>(l);
             // A null buffer or a line out of range copies nothing and returns 0.
             const auto line = static_cast<int32_t>(w);
             if (!buf || line < 0 || line >= m.LineCount()) return 0;
             uint16_t size;
             // The size is read with memcpy, so the buffer needs no particular alignment.
             std::memcpy(&size, buf, sizeof size);
             const int64_t start = m.LineIndex(line), next = m.LineIndex(line + 1);
             const std::string text = m.GetText();
             const size_t end = next < 0 ? text.size() : static_cast<size_t>(next - 2);
             // Offsets index GetText's bytes, and at most size bytes are copied: with size 10, a
             // 25-byte line copies 10.
             const size_t n = std::min<size_t>(size, end - static_cast<size_t>(start));
             std::memcpy(buf, text.data() + start, n);
             return static_cast<LRESULT>(n);
         }},
        {EM_CHARFROMPOS,
         [](TCustomMemo& m, WPARAM, LPARAM l, bool rich) -> LRESULT {
             // In rich mode l points to a TPoint and the full byte offset is returned, or -1 for a
             // null pointer. Otherwise l packs x and y as signed 16-bit words, and the result
             // packs the offset with its line, each cut to 16 bits.
             if (rich) return l ? m.CharFromPos(*reinterpret_cast<const TPoint*>(l)) : -1;
             const int64_t pos = m.CharFromPos({static_cast<int16_t>(LOWORD(l)), static_cast<int16_t>(HIWORD(l))});
             return packWords(pos, m.LineFromChar(pos));
         }},
        {EM_POSFROMCHAR,
         [](TCustomMemo& m, WPARAM w, LPARAM l, bool rich) -> LRESULT {
             // In rich mode w points to the output point and l holds the offset. Otherwise w is
             // the offset, and an offset at or past the end of the text gives -1.
             if (rich) {
                 if (w) *reinterpret_cast<TPoint*>(w) = m.PosFromChar(l);
                 return 0;
             }
             if (static_cast<int64_t>(w) >= m.GetTextLen()) return -1;
             const TPoint p = m.PosFromChar(static_cast<int64_t>(w));
             return packWords(p.X, p.Y);
         }},
        {WM_SETREDRAW,
         [](TCustomMemo& m, WPARAM w, LPARAM, bool) -> LRESULT {
             m.SetRedraw(w != 0);
             return 0;
         }},
        {WM_VSCROLL, [](TCustomMemo& m, WPARAM w, LPARAM, bool) -> LRESULT { return scrollRequest(m, w, false); }},
        {WM_HSCROLL, [](TCustomMemo& m, WPARAM w, LPARAM, bool) -> LRESULT { return scrollRequest(m, w, true); }},
        {EM_SETBKGNDCOLOR,
         [](TCustomMemo& m, WPARAM w, LPARAM l, bool) -> LRESULT {
             // A nonzero w selects the default window colour and zero takes the colour from l; the
             // previous colour is returned.
             const TColor old = m.Color;
             m.Color = w ? clWindow : static_cast<TColor>(l);
             return old;
         }},
    };
    return table;
}
}  // namespace

// Event-mask messages are answered first. Without rich messages, reading the mask gives 0 and
// setting it is ignored but still returns the current mask. Everything else tries the memo table
// and then falls back to the edit table.
LRESULT TCustomMemo::Perform(unsigned msg, WPARAM wParam, LPARAM lParam) {
    if (msg == EM_GETEVENTMASK) return RichMessages() ? m_->eventMask : 0;
    if (msg == EM_SETEVENTMASK) {
        const uint32_t old = m_->eventMask;
        if (RichMessages()) m_->eventMask = static_cast<uint32_t>(lParam);
        return old;
    }
    const auto& table = memoMessages();
    auto it = table.find(msg);
    if (it != table.end()) return it->second(*this, wParam, lParam, RichMessages());
    return TCustomEdit::Perform(msg, wParam, lParam);
}

}  // namespace ui
