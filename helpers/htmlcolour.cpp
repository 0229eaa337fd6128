// Syntax colouring of the HTML body editor's visible lines.
#include "helpers/htmlcolour.h"

#include <algorithm>
#include <optional>

#include "helpers/edhistory.h"
#include "helpers/htmltoken.h"
#include "helpers/kwutil.h"
#include "platform/rtl/sysutils.h"

namespace helpers {

// Both positions and the caret start at -1, so the first hilite never matches them and always
// colours in full.
int32_t hlfirst = -1, hllast = -1, hlcaret = -1;
std::string hlvisible;
// The pair painted last, kept so the next call can repaint it in hlunpaircolour before painting a
// new one.
hlpairstate hlpair;

namespace {

// Skip is how many leading bytes of a match stay uncoloured: "define [\\w]+=" with skip 7 leaves
// "define " alone, and "[^:]//" with skip 1 leaves the character before the slashes.
struct TPass {
    const char* pattern;
    ui::TColor colour;
    int32_t skip;
};

constexpr ui::TColor kTagColour = 0x808080, kCommentColour = 0x52B8DA;

// Later passes paint over earlier ones; tags and comments come first, as
// the tag reader finds them.
const TPass kPasses[] = {
    {"kwre:^\\.[A-Za-z].*\\.", 0xC26297, 0},
    {"kwre:\".*\"", 0x9D3900, 0},
    {"kwre:'.*'", 0xFF0000, 0},
    {"kwre:([#][\\w]+[#]|[~][\\w]+[~])", 0x0000FF, 0},
    {"kwre:define [\\w]+=", 0x0000FF, 7},
    {"kwre:(?-U)[^:]//.*", 0x008000, 1},
    {"kwre:(?-U)^//.*", 0x008000, 0},
    {"kwre:(?s)/\\*.*\\*/", 0x008000, 0},
};

// Colouring only while nobody selects or scrolls.
bool userbusy() {
    // A negative key state means the key is held down.
    for (ui::WORD vk : {ui::VK_SHIFT, ui::VK_LBUTTON, ui::VK_RBUTTON, ui::VK_LEFT, ui::VK_RIGHT, ui::VK_UP,
                        ui::VK_DOWN, ui::VK_PRIOR, ui::VK_NEXT})
        if (ui::GetKeyState(vk) < 0) return true;
    return false;
}

// The zero test matters because hlbrackets passes 0 when the caret is past the text it read.
bool isbracket(char c) { return c != 0 && std::string_view("({[)}]").find(c) != std::string_view::npos; }

char partnerof(char c) {
    switch (c) {
        case '(': return ')';
        case '[': return ']';
        case '{': return '}';
        case ')': return '(';
        case ']': return '[';
        // The default also answers for '}', the only other bracket isbracket admits.
        default: return '{';
    }
}

// Every occurrence of What (letter case ignored) becomes 'e's of its length.
// False when nothing was found to blank.
bool blankall(std::string& text, const std::string& what) {
    // The folded copy is searched and blanked alongside the text, so the two stay the same length
    // and positions found in one apply to the other.
    const std::string lower = rtl::LowerCase(what), fill(what.size(), 'e');
    std::string folded = rtl::LowerCase(text);
    bool any = false;
    for (size_t at = folded.find(lower); at != std::string::npos; at = folded.find(lower, at + 1)) {
        text.replace(at, what.size(), fill);
        folded.replace(at, what.size(), fill);
        any = true;
    }
    return any;
}

void replaceall(std::string& text, std::string_view what, std::string_view with) {
    // The search resumes past the inserted text, so a replacement is never scanned again.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

// The 1-based position of the partner of the bracket at 0-based At, or none.
std::optional<int32_t> findpartner(const std::string& masked, size_t at) {
    const char ch = masked[at], partner = partnerof(ch);
    const bool forward = ch == '(' || ch == '[' || ch == '{';
    // Depth counts the starting bracket itself, so on "(a[b)" scanned forward from 0 the ')' at
    // index 4 brings depth back to 0 and 5 is returned.
    int depth = 0;
    char quote = 0;
    size_t i = at;
    for (int steps = 0; steps < 10000; ++steps) {
        const char c = masked[i];
        if (!quote && c == ch) {
            ++depth;
        } else if (!quote && c == partner) {
            if (--depth == 0) return static_cast<int32_t>(i) + 1;
        } else if (c == '\'' || c == '"') {
            if (!quote) quote = c;
            else if (quote == c) quote = 0;
        }
        // The scan ends at either end of the text, or after 10000 steps.
        if (forward ? i + 1 >= masked.size() : i == 0) break;
        i = forward ? i + 1 : i - 1;
    }
    return std::nullopt;
}

}  // namespace

// hilite compares this saved text with the screen before skipping a pass.
void hlinvalidate() { hlvisible = std::string("\0\x01\x02", 3); }

std::string edtextrange(ui::TCustomMemo* editor, int64_t start, int64_t length) {
    const int64_t size = editor->GetTextLen();
    // Start and length are clamped to the text, so a range past the end shrinks and may come back
    // empty.
    start = std::clamp<int64_t>(start, 0, size);
    length = std::clamp<int64_t>(length, 0, size - start);
    if (length == 0) return std::string();
    const int first = editor->LineFromChar(start), last = editor->LineFromChar(start + length);
    std::string text;
    // LineFromChar at the range end can name a line past the last one, so LineCount bounds the
    // loop.
    for (int line = first; line <= last && line < editor->LineCount(); ++line) {
        if (line > first) text += "\r\n";
        text += editor->LineText(line);
    }
    // The lines are joined from the start of the first line, so the offset of Start within it is
    // cut off: Start 12 on a line beginning at 10 gives 2.
    const auto from = static_cast<size_t>(start - editor->LineIndex(first));
    return from < text.size() ? text.substr(from, static_cast<size_t>(length)) : std::string();
}

void edcolour(ui::TRichEdit* editor, int32_t start, int32_t length, ui::TColor colour) {
    // Colouring works through the selection, so callers put the caret and scroll back afterwards.
    editor->Select(start, length);
    editor->SelAttributes->Color = colour;
}

void hlmask(std::string& text) {
    // Each word-apostrophe-word match is blanked everywhere it occurs, and the search repeats
    // until it finds none or blanks nothing.
    while (rematchc("kwre:\\w'\\w", text, true) && blankall(text, lastmatch)) {
    }
    // Escaped backslashes go first, so in \\" the quote survives as a real closing quote rather
    // than being eaten as \".
    replaceall(text, "\\\\", "ee");
    replaceall(text, "\\\"", "ee");
    replaceall(text, "\\'", "ee");
    // A lone quote written inside quotes of the other kind is blanked so it opens no string.
    replaceall(text, "'\"'", "'e'");
    replaceall(text, "\"'\"", "\"e\"");
}

void hlpattern(const std::string& pattern, ui::TColor colour, const std::string& visible, ui::TRichEdit* editor,
               int32_t first, int32_t end, int32_t skip) {
    // Pos is the 0-based editor offset of the text still unsearched; from turns it into an index
    // into Visible.
    int32_t pos = first - 1;
    while (pos < end) {
        const int64_t from = int64_t{pos} - first + 1;
        if (from < 0 || from >= static_cast<int64_t>(visible.size())) break;
        if (!rematch(pattern, std::string_view(visible).substr(static_cast<size_t>(from)))) break;
        pos += skip;
        const int32_t len = static_cast<int32_t>(lastmatch.size()) - skip;
        // The match offset in the suffix is added as 1-based: pos 0, match at 3 of length 5, skip
        // 1 gives colour from 3 for 4 and the next search from 7.
        edcolour(editor, matchpos + pos - 1, len, colour);
        // An empty match must still move on.
        pos += std::max(1, matchpos + len - 1);
    }
}

void hltags(ui::TRichEdit* editor, const std::string& visible, int32_t first) {
    // A tag over several lines is one tag; a "<" in a script or a style, or
    // in a comment, starts none.
    THtmlTokenizer page(visible);
    for (THtmlToken k; page.next(k);) {
        const bool tag = k.kind == THtmlTokenKind::StartTag || k.kind == THtmlTokenKind::EndTag;
        // A doctype is painted in the comment colour.
        const bool comment = k.kind == THtmlTokenKind::Comment || k.kind == THtmlTokenKind::Doctype;
        if (tag || comment)
            edcolour(editor, first - 1 + static_cast<int32_t>(k.from), static_cast<int32_t>(k.to - k.from),
                     tag ? kTagColour : kCommentColour);
    }
}

// Alone means no caller has frozen the editor or will restore its view, so this call does both
// itself.
void hlbrackets(ui::TRichEdit* editor, int32_t selstart, int32_t sellength, int32_t vscroll, int32_t hscroll,
                bool alone) {
    const int64_t size = editor->GetTextLen();
    if (size <= 1 || selstart < 0 || selstart >= size) return;
    // The scan goes at most this far either way.
    constexpr int32_t reach = 10000;
    const int64_t base = std::max<int64_t>(0, int64_t{selstart} - reach);
    // At most reach bytes either side of the caret are read; At is the caret's index in that
    // window.
    const std::string text = edtextrange(editor, base, int64_t{selstart} + reach + 1 - base);
    const auto at = static_cast<size_t>(selstart - base);
    const char ch = at < text.size() ? text[at] : 0;
    // With no bracket at the caret and no pair painted, there is nothing to paint or clear.
    if (!isbracket(ch) && hlpair.ch == '#') return;
    std::optional<edfreezescope> frozen;
    if (alone) frozen.emplace(editor);
    // P is 1-based; the text may have changed since the pair was painted, so each end must still
    // be a bracket.
    auto still = [&](int32_t p) { return p > 0 && p <= size && isbracket(edtextrange(editor, p - 1, 1)[0]); };
    if (hlpair.editor == editor && isbracket(hlpair.ch) && still(hlpair.pos1) && still(hlpair.pos2)) {
        edcolour(editor, hlpair.pos1 - 1, 1, hlunpaircolour);
        edcolour(editor, hlpair.pos2 - 1, 1, hlunpaircolour);
    }
    hlpair.ch = '#';
    if (isbracket(ch)) {
        std::string masked = text;
        hlmask(masked);
        if (const auto partner = findpartner(masked, at)) {
            // Both ends are stored 1-based: with base 0, caret 4 and partner 9, the pair is 5 and
            // 9.
            hlpair = {editor, ch, selstart + 1, static_cast<int32_t>(base) + *partner};
            edcolour(editor, hlpair.pos1 - 1, 1, hlbracketcolour);
            edcolour(editor, hlpair.pos2 - 1, 1, hlbracketcolour);
        }
    }
    if (alone) edrestoreview(editor, selstart, sellength, vscroll, hscroll);
}

void hilite(ui::TRichEdit* editor) {
    if (userbusy()) return;
    const int32_t vscroll = scrollpos(editor, false), hscroll = scrollpos(editor, true);
    const int32_t selstart = editor->SelStart, sellength = editor->SelLength;
    // CharFromPos at the top-left corner gives the first visible character, held at no less than
    // 1.
    const int32_t first = std::max<int32_t>(1, static_cast<int32_t>(editor->CharFromPos(ui::TPoint{0, 0})));
    const auto bottom = editor->CharFromPos(ui::TPoint{editor->Width() - 1, editor->Height() - 1});
    // The end is capped at 10000 characters past the first, bounding the work of one pass.
    const int32_t end = static_cast<int32_t>(std::clamp<int64_t>(bottom, 1, int64_t{first} + 9999));
    const std::string visible = end > first ? edtextrange(editor, first - 1, end - first) : std::string();
    // On an unchanged screen only a moved caret needs work, and then just the brackets.
    if (first == hlfirst && end == hllast && visible == hlvisible) {
        if (selstart != hlcaret) {
            hlcaret = selstart;
            hlbrackets(editor, selstart, sellength, vscroll, hscroll, true);
        }
        return;
    }
    hlfirst = first;
    hllast = end;
    hlvisible = visible;
    hlcaret = selstart;
    // Tags are read from the plain text; only the pattern passes see the masked copy.
    std::string masked = visible;
    hlmask(masked);
    edfreezescope frozen(editor);
    const auto length = static_cast<int32_t>(masked.size());
    // The whole range is reset to black first, so colours from an earlier screen do not linger.
    edcolour(editor, first - 1, length, ui::clBlack);
    hltags(editor, visible, first);
    for (const TPass& p : kPasses) hlpattern(p.pattern, p.colour, masked, editor, first, first + length, p.skip);
    // False here, since this pass has already frozen the editor and restores the view below.
    hlbrackets(editor, selstart, sellength, vscroll, hscroll, false);
    edrestoreview(editor, selstart, sellength, vscroll, hscroll);
}

}  // namespace helpers
