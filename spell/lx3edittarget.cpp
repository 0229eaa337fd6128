// The text target over edits, memos and rich edits.
#include "spell/lx3edittarget.h"

#include <algorithm>

#include "platform/ui/comctrls.h"
#include "platform/ui/graphics.h"
#include "platform/ui/stdctrls.h"
#include "spell/lxcodepage.h"

namespace spell {

// memo_ is set only for multi-line controls; a single-line edit is handled as one line numbered 0.
TEditTextTarget::TEditTextTarget(ui::TCustomEdit* Edit)
    : edit_(Edit), memo_(dynamic_cast<ui::TCustomMemo*>(Edit)) {}

int TEditTextTarget::LineCount() { return memo_ ? memo_->LineCount() : 1; }

std::string TEditTextTarget::utf8Line(int y) const {
    if (!memo_) return y == 0 ? edit_->GetText() : std::string();
    return memo_->LineText(y);
}

std::string TEditTextTarget::Line(int Y) { return ConvertTargetLine(utf8Line(Y)).Text; }

int64_t TEditTextTarget::bytePosition(int64_t x, int y) const {
    const int64_t start = memo_ ? memo_->LineIndex(y) : 0;
    // A negative line start means the line does not exist, so the position falls at the end of the
    // text.
    if (start < 0) return edit_->GetTextLen();
    // A column in the converted line maps back to an offset in the control's text, e.g. a line
    // starting at 120 with column 4 gives 120 plus OffsetOf(4).
    return start + ConvertTargetLine(utf8Line(y)).OffsetOf(x);
}

void TEditTextTarget::position(int64_t bytes, int64_t& x, int& y) const {
    y = memo_ ? memo_->LineFromChar(bytes) : 0;
    const int64_t start = memo_ ? memo_->LineIndex(y) : 0;
    x = ConvertTargetLine(utf8Line(y)).ColumnOf(bytes - std::max<int64_t>(0, start));
}

void TEditTextTarget::GetSelection(int64_t& StartX, int& StartY, int64_t& EndX, int& EndY) {
    const int64_t start = edit_->GetSelStart();
    // The end is found from start plus length, so each end maps to the line that holds it.
    position(start, StartX, StartY);
    position(start + edit_->GetSelLength(), EndX, EndY);
}

void TEditTextTarget::Select(int64_t StartX, int StartY, int64_t EndX, int EndY) {
    const int64_t a = bytePosition(StartX, StartY), b = bytePosition(EndX, EndY);
    // Taking the smaller offset and the absolute length selects the same range when the ends come
    // in either order.
    edit_->Select(std::min(a, b), std::abs(b - a));
}

// The text arrives in Windows-1252 and is converted to UTF-8 for the control.
void TEditTextTarget::ReplaceSelection(std::string_view Text) { edit_->SetSelText(Utf8FromCp1252(Text)); }

int TEditTextTarget::lineHeight() const {
    ui::TBitmap measure;
    measure.Canvas()->Font->Assign(*edit_->Font);
    // "Wg" covers both a tall capital and a descender; the floor of 1 keeps the division in
    // CenterSelection from dividing by zero.
    return std::max(1, measure.Canvas()->TextHeight("Wg"));
}

void TEditTextTarget::CenterSelection() {
    if (!memo_) return;
    const int64_t start = edit_->GetSelStart(), length = edit_->GetSelLength();
    const int line = memo_->LineFromChar(start);
    const int visible = edit_->ClientHeight / lineHeight();
    memo_->LineScroll(0, line - memo_->FirstVisibleLine() - visible / 2);
    // The caret is scrolled to the start and then the end so both ends come into view before the
    // selection is restored.
    edit_->Select(start, 0);
    memo_->ScrollCaret();
    edit_->Select(start + length, 0);
    memo_->ScrollCaret();
    edit_->Select(start, length);
}

TLxRect TEditTextTarget::ControlScreenRect() {
    const ui::TPoint origin = edit_->ClientToScreen({0, 0});
    return {origin.X, origin.Y, origin.X + edit_->Width, origin.Y + edit_->Height};
}

TLxRect TEditTextTarget::RangeScreenRect(int64_t StartX, int64_t EndX, int Y) {
    // A one-line edit tells no character positions: its whole box stands
    // for the range.
    if (!memo_) return ControlScreenRect();
    const ui::TPoint from = edit_->ClientToScreen(memo_->PosFromChar(bytePosition(StartX, Y)));
    const ui::TPoint to = edit_->ClientToScreen(memo_->PosFromChar(bytePosition(EndX, Y)));
    // The bottom reaches at least one line below the top, and the next line's top when there is
    // one, so the box covers the whole line.
    int bottom = from.Y + lineHeight();
    const int64_t next = memo_->LineIndex(Y + 1);
    if (next >= 0) bottom = std::max(bottom, edit_->ClientToScreen(memo_->PosFromChar(next)).Y);
    // The right edge never lies left of the left edge.
    return {from.X, from.Y, std::max(from.X, to.X), bottom};
}

bool TEditTextTarget::IsRichEdit() { return dynamic_cast<ui::TRichEdit*>(edit_) != nullptr; }

ui::TWinControl* TEditTextTarget::Control() { return edit_; }

std::unique_ptr<TTextTarget> MakeEditTextTarget(ui::TCustomEdit* Edit) {
    return std::make_unique<TEditTextTarget>(Edit);
}

}  // namespace spell
