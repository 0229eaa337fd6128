// Finding and replacing text: one matcher (patterns.cpp) and one rule for
// byte offsets.
#include "helpers/textsearch.h"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <vector>

#include "helpers/internal.h"
#include "helpers/kwutil.h"

namespace helpers {

namespace {

bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Text without regard to case as Unicode has it: composed (NFC), then
// fully case-folded ("ß" and "SS" both read "ss"). The text is taken a
// segment at a time, a segment being a character with the marks that
// compose with it, and Bounds pairs the start of each segment in the folded
// text with its start in the original (the text's end closes the list), so
// a match found in the folded text is a range of whole original characters.
struct TFolded {
    std::string text;
    std::vector<std::pair<size_t, size_t>> bounds;  // (folded, original), ascending
};

const UNormalizer2* nfc() {
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* n = unorm2_getNFCInstance(&status);
    return U_SUCCESS(status) ? n : nullptr;
}

// One segment, NFC and folded, appended as UTF-8; false when ICU fails.
bool foldsegment(const UNormalizer2* n, std::string_view segment, std::string& out) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    std::u16string in(segment.size() + 1, u'\0');
    u_strFromUTF8(in.data(), static_cast<int32_t>(in.size()), &length, segment.data(),
                  static_cast<int32_t>(segment.size()), &status);
    if (U_FAILURE(status)) return false;
    in.resize(static_cast<size_t>(length));
    // Folding can lengthen a character threefold, composing never does.
    std::u16string a(in.size() * 3 + 8, u'\0'), b(in.size() * 3 + 8, u'\0');
    const int32_t composed = unorm2_normalize(n, in.data(), static_cast<int32_t>(in.size()), a.data(),
                                              static_cast<int32_t>(a.size()), &status);
    const int32_t folded =
        u_strFoldCase(b.data(), static_cast<int32_t>(b.size()), a.data(), composed, U_FOLD_CASE_DEFAULT, &status);
    const int32_t again = unorm2_normalize(n, b.data(), folded, a.data(), static_cast<int32_t>(a.size()), &status);
    if (U_FAILURE(status)) return false;
    std::string utf8(static_cast<size_t>(again) * 3 + 4, '\0');
    u_strToUTF8(utf8.data(), static_cast<int32_t>(utf8.size()), &length, a.data(), again, &status);
    if (U_FAILURE(status)) return false;
    out.append(utf8.data(), static_cast<size_t>(length));
    return true;
}

// False when the text is no valid UTF-8 or ICU fails.
bool foldtext(std::string_view text, TFolded& f) {
    const UNormalizer2* n = nfc();
    if (!n) return false;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t at = 0, start = 0;
    while (at < length) {
        UChar32 c = 0;
        const int32_t before = at;
        U8_NEXT(bytes, at, length, c);
        if (c < 0) return false;
        if (before > start && unorm2_hasBoundaryBefore(n, c)) {
            f.bounds.emplace_back(f.text.size(), static_cast<size_t>(start));
            if (!foldsegment(n, text.substr(static_cast<size_t>(start), static_cast<size_t>(before - start)), f.text))
                return false;
            start = before;
        }
    }
    if (length > start) {
        f.bounds.emplace_back(f.text.size(), static_cast<size_t>(start));
        if (!foldsegment(n, text.substr(static_cast<size_t>(start)), f.text)) return false;
    }
    f.bounds.emplace_back(f.text.size(), text.size());
    return true;
}

// The pattern folded as the text is; a regular expression keeps the marker
// and every ASCII character after a backslash ("\W" is not "\w").
std::string foldpattern(std::string_view pattern) {
    const bool expression = detail::haskwre(pattern);
    std::string out(expression ? pattern.substr(0, 5) : std::string_view());
    size_t from = out.size();
    std::string run;
    const auto flush = [&] {
        TFolded f;
        out += foldtext(run, f) ? f.text : run;
        run.clear();
    };
    for (size_t i = from; i < pattern.size(); ++i) {
        if (expression && pattern[i] == '\\' && i + 1 < pattern.size() &&
            static_cast<unsigned char>(pattern[i + 1]) < 0x80) {
            flush();
            out.append(pattern.substr(i, 2));
            ++i;
            continue;
        }
        run += pattern[i];
    }
    flush();
    return out;
}

// A compiled pattern run over one text, read once for its kind. Without
// regard to case, text that is UTF-8 (or a pattern that is) is searched
// folded, and matches are given back in the original's bytes.
class TFinder {
public:
    TFinder(std::string_view text, std::string_view pattern, bool matchcase)
        : text_(text), kind_(detail::textkind(text)) {
        if (pattern.empty()) return;
        const bool fold = !matchcase && kind_ != detail::TTextKind::bytes &&
                          (kind_ == detail::TTextKind::utf8 || !detail::isascii(pattern)) &&
                          detail::textkind(pattern) != detail::TTextKind::bytes;
        if (fold && foldtext(text, folded_)) {
            folding_ = true;
            foldedkind_ = detail::textkind(folded_.text);
            re_ = patternregex(foldpattern(pattern), matchcase);
        } else {
            re_ = patternregex(pattern, matchcase);
        }
    }
    std::optional<textspan> next(size_t from) const {
        if (!re_ || from > text_.size()) return std::nullopt;
        // Only UTF-8 text has characters to keep whole.
        if (kind_ == detail::TTextKind::utf8) from = charstart(text_, from);
        size_t start = 0, end = 0;
        if (!folding_) {
            if (!detail::rexecfrom(*re_, text_, kind_, from, start, end)) return std::nullopt;
            return textspan{start, end - start};
        }
        // The first segment starting at or after From; a match must begin
        // and end where segments do.
        const auto& b = folded_.bounds;
        auto seg = std::lower_bound(b.begin(), b.end(), from,
                                    [](const std::pair<size_t, size_t>& p, size_t v) { return p.second < v; });
        if (seg == b.end()) return std::nullopt;
        size_t at = seg->first;
        while (at <= folded_.text.size() && detail::rexecfrom(*re_, folded_.text, foldedkind_, at, start, end)) {
            const auto s = std::lower_bound(b.begin(), b.end(), start,
                                            [](const std::pair<size_t, size_t>& p, size_t v) { return p.first < v; });
            const auto e = std::lower_bound(b.begin(), b.end(), end,
                                            [](const std::pair<size_t, size_t>& p, size_t v) { return p.first < v; });
            if (s != b.end() && s->first == start && e != b.end() && e->first == end)
                return textspan{s->second, e->second - s->second};
            // Inside a segment: go on from the segment after the start.
            if (s == b.end()) break;
            at = s->first > start ? s->first : (s + 1 != b.end() ? (s + 1)->first : folded_.text.size() + 1);
        }
        return std::nullopt;
    }

private:
    std::string_view text_;
    detail::TTextKind kind_, foldedkind_ = detail::TTextKind::ascii;
    bool folding_ = false;
    TFolded folded_;
    PRegex re_;
};

}  // namespace

size_t charstart(std::string_view text, size_t pos) {
    while (pos < text.size() && continuation(text[pos])) ++pos;
    return pos < text.size() ? pos : text.size();
}

std::optional<textspan> textfind(std::string_view text, std::string_view pattern, size_t from, bool matchcase) {
    const size_t stars = pattern.find_first_not_of('*');
    if (stars == std::string_view::npos) return std::nullopt;
    return TFinder(text, pattern, matchcase).next(from);
}

std::string literalpattern(std::string_view text) {
    std::string p = "KWRE:";
    p.reserve(p.size() + text.size() * 2);
    for (const char c : text) {
        if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) p += '\\';
        p += c;
    }
    return p;
}

textreplaced textreplace(std::string_view text, std::string_view search, std::string_view replacement,
                         bool matchcase) {
    textreplaced r;
    if (search.empty()) {
        r.text = text;
        return r;
    }
    const TFinder finder(text, literalpattern(search), matchcase);
    size_t from = 0;
    for (auto m = finder.next(0); m && m->length > 0; m = finder.next(from)) {
        r.text.append(text.substr(from, m->start - from)).append(replacement);
        from = m->start + m->length;
        ++r.count;
    }
    r.text.append(text.substr(from));
    return r;
}

}  // namespace helpers
