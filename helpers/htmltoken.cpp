// A page read as a browser's HTML tokenizer reads it (the tokenizer states
// of the HTML standard), with the state changes a browser's tree makes
// after a start tag, and the prescan that finds a page's character set.
#include "helpers/htmltoken.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "helpers/internal.h"
#include "platform/rtl/sysutils.h"

namespace helpers {

namespace {

constexpr size_t npos = std::string_view::npos;
// The bytes written for a NUL the state replaces, for a numeric reference that names no character,
// and for a NUL in a name or an identifier.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool digit(char c) { return c >= '0' && c <= '9'; }
bool alnum(char c) { return alpha(c) || digit(c); }
// Lowers ASCII letters only; every other byte, including each byte of a multi-byte sequence,
// passes through unchanged, so names compare byte for byte beyond ASCII.
char lowerc(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
// The tokenizer's white space; a CR is one too, the input's line ends being
// LF to it.
bool space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == ' ' || c == '\r'; }

// Folds only the page's bytes, so lowerWord must already be lower case; false when fewer bytes
// remain than the word has. For example "DocType" at 2 in "<!DocType" matches "doctype".
bool startsNoCase(std::string_view s, size_t at, std::string_view lowerWord) {
    if (at + lowerWord.size() > s.size()) return false;
    for (size_t k = 0; k < lowerWord.size(); ++k)
        if (lowerc(s[at + k]) != lowerWord[k]) return false;
    return true;
}

// Line ends as the input stream has them (CR LF and CR a LF), NUL as
// U+FFFD where the state reads it so.
std::string normalised(std::string_view raw, bool nulReplaced) {
    // CR LF becomes a single LF and a lone CR becomes LF, so "a\r\nb\rc" reads as "a\nb\nc".
    std::string out;
    out.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == '\r') {
            out += '\n';
            // Skipping the LF here is what keeps CR LF from becoming two line ends.
            if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
        } else if (c == '\0' && nulReplaced) {
            out += kReplacement;
        } else {
            out += c;
        }
    }
    return out;
}

// Tag, attribute and doctype names are stored lowered, with a NUL written as kReplacement.
void appendName(std::string& name, char c) {
    if (c == '\0') name += kReplacement;
    else name += lowerc(c);
}

// ------------------------------------------------------------ references

struct TEntity {
    std::string_view name, text;
    bool bare;  // also read without its semicolon
};

// findEntity searches this table with lower_bound, so the included entries must stay sorted by
// name in plain byte order.
constexpr TEntity kEntities[] = {
#include "helpers/htmlentities.inc"
};

// Returns the entry whose name equals name exactly, or null when there is none.
const TEntity* findEntity(std::string_view name) {
    const auto* end = std::end(kEntities);
    const auto* at = std::lower_bound(std::begin(kEntities), end, name,
                                      [](const TEntity& e, std::string_view n) { return e.name < n; });
    return at != end && at->name == name ? at : nullptr;
}

// Numbers 0x80 to 0x9F name the Windows-1252 characters there.
constexpr std::array<uint16_t, 32> kC1 = {
    0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x8D,   0x017D, 0x8F,   0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};

// The bytes that may continue a reference's name; a blank, "<", "&", "#" or ";" ends it.
bool nameChar(char c) {
    return c != '\t' && c != '\n' && c != '\f' && c != ' ' && c != '\r' && c != '<' && c != '&' && c != '#' &&
           c != ';';
}

bool digitOf(char c, int base) {
    return digit(c) || (base == 16 && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
}

}  // namespace

// At the "&" at i, appends either the decoded reference or a literal "&" to out and returns where
// reading goes on. That index is always past i, so the callers' loops always advance, and each
// caller appends the text between references itself.
size_t detail::readreference(std::string_view text, size_t i, std::string& out, bool inAttribute, bool dropping) {
    size_t j = i + 1;
    if (j < text.size() && text[j] == '#') {
        int base = 10;
        ++j;
        if (j < text.size() && (text[j] == 'x' || text[j] == 'X')) {
            base = 16;
            ++j;
        }
        // When no digit follows, as in "&#;" or "&#xg", only the "&" is written; "#" and what
        // follows come back later as plain text.
        const size_t digits = j;
        uint64_t n = 0;
        for (; j < text.size() && digitOf(text[j], base); ++j) {
            const char c = text[j];
            const int d = digit(c) ? c - '0' : lowerc(c) - 'a' + 10;
            // The value saturates at 0x110000, so a long run of digits cannot overflow and still
            // lands above 0x10FFFF. For example "&#99999999999999999999;" stays at 0x110000 and
            // becomes kReplacement.
            n = std::min<uint64_t>(n * static_cast<uint64_t>(base) + static_cast<uint64_t>(d), 0x110000);
        }
        if (j == digits) {
            out += '&';
            return i + 1;
        }
        // The semicolon is optional; when it is there it is consumed with the number.
        const size_t end = j < text.size() && text[j] == ';' ? j + 1 : j;
        // Zero, surrogate values and values past the last code point all turn into kReplacement.
        if (n == 0 || (n >= 0xD800 && n <= 0xDFFF) || n > 0x10FFFF) {
            out += kReplacement;
            return end;
        }
        // Indexed from 0x80, so "&#x80;" takes kC1[0] and "&#x9F;" takes kC1[31].
        if (n >= 0x80 && n <= 0x9F) n = kC1[n - 0x80];
        // With dropping set, a CR reference stays a CR, and a control or noncharacter reference is
        // consumed without anything being appended; htmlreferences passes false and keeps them.
        if (dropping) {
            if (n == 0x0D) {
                out += '\r';
                return end;
            }
            const bool control = (n < 0x20 && n != '\t' && n != '\n' && n != '\f') || (n >= 0x7F && n <= 0x9F);
            // The mask catches the last two code points of every plane, such as 0xFFFE, 0x1FFFF
            // and 0x10FFFF.
            const bool nonchar = (n >= 0xFDD0 && n <= 0xFDEF) || (n & 0xFFFE) == 0xFFFE;
            if (control || nonchar) return end;
        }
        // At this point n is nonzero, outside the surrogates and no more than 0x10FFFF.
        rtl::AppendUtf8(out, static_cast<uint32_t>(n));
        return end;
    }
    // A named reference reads at most 32 name characters after the "&".
    size_t end = j;
    while (end < text.size() && end - j < 32 && nameChar(text[end])) ++end;
    if (end == j) {
        out += '&';
        return i + 1;
    }
    // A name closed by ";" is looked up whole first, so "&amp;" consumes five bytes.
    if (end < text.size() && text[end] == ';') {
        if (const TEntity* e = findEntity(text.substr(j, end - j))) {
            out += e->text;
            return end + 1;
        }
    }
    // The longest name read without its semicolon that starts the text.
    for (size_t k = end; k > j + 1; --k) {
        const TEntity* e = findEntity(text.substr(j, k - j));
        if (!e || !e->bare) continue;
        // In a value, "&copy=" and "&copyright" are what was written.
        if (inAttribute && k < text.size() && (text[k] == '=' || alnum(text[k]))) break;
        out += e->text;
        return k;
    }
    out += '&';
    return i + 1;
}

// The same loop as htmldecode, without dropping; InAttribute brings in the rule for names that run
// into "=" or alphanumerics.
std::string htmlreferences(std::string_view Text, bool InAttribute) {
    std::string out;
    out.reserve(Text.size());
    for (size_t i = 0; i < Text.size();) {
        const size_t amp = Text.find('&', i);
        if (amp == npos) {
            out.append(Text.substr(i));
            break;
        }
        out.append(Text.substr(i, amp - i));
        i = detail::readreference(Text, amp, out, InAttribute, false);
    }
    return out;
}

// Builds a text token's content from the page: Data is normalised and then decoded, RcData also
// has NUL replaced, and every other kind (raw text, script, plaintext, CDATA) is only normalised,
// with references left as written.
std::string htmltokentext(std::string_view Page, const THtmlToken& Token) {
    const std::string_view raw = Page.substr(Token.from, Token.to - Token.from);
    switch (Token.text) {
        // A reference to a CR is a CR: line ends are read before references.
        case THtmlText::Data: return htmlreferences(normalised(raw, false), false);
        case THtmlText::RcData: return htmlreferences(normalised(raw, true), false);
        default: return normalised(raw, true);
    }
}

// Skips entries marked duplicate, so the first occurrence of a name in the tag is the one
// returned.
const THtmlAttribute* THtmlToken::attribute(std::string_view Name) const {
    for (const THtmlAttribute& a : attributes)
        if (!a.duplicate && a.name == Name) return &a;
    return nullptr;
}

// ------------------------------------------------------------ the tokenizer

THtmlTokenizer::THtmlTokenizer(std::string_view Page) : s_(Page) {}

// Sets the text state for what comes after the current position, in the way afterStartTag does
// after a start tag.
void THtmlTokenizer::readas(THtmlText Kind) { state_ = Kind; }

// A token held back by scan goes out before any further scanning.
bool THtmlTokenizer::next(THtmlToken& Token) {
    if (pending_) {
        pending_ = false;
        Token = std::move(held_);
        return true;
    }
    return scan(Token);
}

// Only the first call after a flush records a start, so consecutive pieces, such as a stray "<"
// and the text after it, join into one token whose kind is the state at the run's start.
void THtmlTokenizer::startText(size_t At) {
    if (textFrom_ != npos) return;
    textFrom_ = At;
    textKind_ = state_;
}

// Closes the open run at End; an empty run yields no token but is still cleared.
bool THtmlTokenizer::flushText(THtmlToken& Token, size_t End) {
    if (textFrom_ == npos) return false;
    const size_t from = textFrom_;
    textFrom_ = npos;
    if (End <= from) return false;
    Token = THtmlToken();
    Token.kind = THtmlTokenKind::Text;
    Token.text = textKind_;
    Token.from = from;
    Token.to = End;
    return true;
}

bool THtmlTokenizer::scan(THtmlToken& Token) {
    // A token found after pending text goes out after it.
    auto give = [&](THtmlToken&& found, size_t textEnd) {
        if (flushText(Token, textEnd)) {
            held_ = std::move(found);
            pending_ = true;
        } else {
            Token = std::move(found);
        }
        return true;
    };
    while (true) {
        // At the page's end the last text run goes out, and once none is left, false ends reading.
        if (i_ >= s_.size()) return flushText(Token, s_.size());
        switch (state_) {
            // Nothing ends plaintext: the rest of the page is one text run.
            case THtmlText::PlainText:
                startText(i_);
                i_ = s_.size();
                continue;
            case THtmlText::RcData:
            case THtmlText::RawText:
            case THtmlText::ScriptData: {
                // The result is the "<" of an end tag that matches the last start tag, or npos
                // when there is none.
                const size_t end = state_ == THtmlText::ScriptData ? scriptEnd(i_) : rawEnd(i_);
                if (end > i_) startText(i_);
                if (end == npos) {
                    i_ = s_.size();
                    continue;
                }
                // The end tag, read as any tag is (its attributes too).
                state_ = THtmlText::Data;
                THtmlToken tag;
                tag.kind = THtmlTokenKind::EndTag;
                tag.from = end;
                // Skips "</"; the name is letters only, as appropriateEnd already required.
                size_t at = end + 2;
                while (at < s_.size() && alpha(s_[at])) appendName(tag.name, s_[at++]);
                const bool whole = attributes(tag, at);
                // A tag cut off by the page's end consumes the rest of the page, and only the text
                // before it is returned.
                i_ = whole ? at : s_.size();
                if (!whole) {
                    // Cut off by the page's end: no token.
                    if (flushText(Token, end)) return true;
                    continue;
                }
                // The tree model is updated before the token is handed out.
                afterEndTag(tag);
                return give(std::move(tag), end);
            }
            default: break;
        }
        const size_t lt = s_.find('<', i_);
        if (lt == npos) {
            startText(i_);
            i_ = s_.size();
            continue;
        }
        if (lt > i_) startText(i_);
        const char c = lt + 1 < s_.size() ? s_[lt + 1] : '\0';
        const bool end = lt + 1 >= s_.size();
        THtmlToken found;
        found.from = lt;
        if (!end && alpha(c)) {
            size_t at = lt + 1;
            found.kind = THtmlTokenKind::StartTag;
            while (at < s_.size() && !space(s_[at]) && s_[at] != '/' && s_[at] != '>') appendName(found.name, s_[at++]);
            const bool whole = attributes(found, at);
            i_ = whole ? at : s_.size();
            if (!whole) {
                if (flushText(Token, lt)) return true;
                continue;
            }
            // This may change state_, so the next scan reads the element's content as RCDATA, raw
            // text, script or plaintext.
            afterStartTag(found);
            return give(std::move(found), lt);
        }
        if (!end && c == '/') {
            const size_t at = lt + 2;
            if (at >= s_.size()) {
                // "</" at the end is text.
                startText(lt);
                i_ = s_.size();
                continue;
            }
            if (s_[at] == '>') {
                // "</>" is nothing at all.
                i_ = at + 1;
                if (flushText(Token, lt)) return true;
                continue;
            }
            // "</" and a non-letter, as in "</3>", is a bogus comment whose data starts after
            // "</".
            if (!alpha(s_[at])) {
                bogusComment(found, lt, at);
                return give(std::move(found), lt);
            }
            size_t k = at;
            found.kind = THtmlTokenKind::EndTag;
            while (k < s_.size() && !space(s_[k]) && s_[k] != '/' && s_[k] != '>') appendName(found.name, s_[k++]);
            const bool whole = attributes(found, k);
            i_ = whole ? k : s_.size();
            if (!whole) {
                if (flushText(Token, lt)) return true;
                continue;
            }
            afterEndTag(found);
            return give(std::move(found), lt);
        }
        if (!end && c == '!') {
            // False only for an empty CDATA section, which has already moved i_ past itself.
            if (markupDeclaration(found, lt)) return give(std::move(found), lt);
            if (flushText(Token, lt)) return true;
            continue;
        }
        if (!end && c == '?') {
            // The comment's data keeps the "?", so "<?xml?>" gives "?xml?".
            bogusComment(found, lt, lt + 1);
            return give(std::move(found), lt);
        }
        // A "<" that starts nothing is text.
        startText(lt);
        // Only the "<" is consumed, so a "<a" right after it can still start a tag.
        i_ = lt + 1;
    }
}

// From the first byte after a tag's name: its attributes up to and with its
// ">" (At ends after it). False when the page ends inside the tag.
bool THtmlTokenizer::attributes(THtmlToken& Token, size_t& At) {
    // Every attribute is kept; finish marks any whose name appeared earlier in the tag as
    // duplicate, which attribute() then skips.
    const size_t n = s_.size();
    size_t i = At;
    auto finish = [&](THtmlAttribute& a) {
        for (const THtmlAttribute& b : Token.attributes)
            if (b.name == a.name) a.duplicate = true;
        Token.attributes.push_back(std::move(a));
    };
    while (true) {
        // Before an attribute's name.
        while (i < n && space(s_[i])) ++i;
        if (i >= n) return false;
        if (s_[i] == '>') {
            At = Token.to = i + 1;
            return true;
        }
        if (s_[i] == '/') {
            ++i;
            if (i >= n) return false;
            if (s_[i] == '>') {
                Token.selfClosing = true;
                At = Token.to = i + 1;
                return true;
            }
            continue;  // a stray "/" is nothing
        }
        THtmlAttribute a;
        // The first character is taken unconditionally, so "<a =x>" gives an attribute named "=x".
        a.from = i;
        // The name; its first character may be "=".
        appendName(a.name, s_[i++]);
        while (i < n && !space(s_[i]) && s_[i] != '/' && s_[i] != '>' && s_[i] != '=') appendName(a.name, s_[i++]);
        // After the name.
        size_t k = i;
        while (k < n && space(s_[k])) ++k;
        // The page ending after a name, before any ">", is a cut-off tag.
        if (k >= n) return false;
        if (s_[k] != '=') {
            // A name with no "=" has an empty value at its end; i moves past the blanks to
            // whatever comes next.
            a.to = a.valueFrom = a.valueTo = i;
            finish(a);
            i = k;
            continue;
        }
        ++k;
        while (k < n && space(s_[k])) ++k;
        if (k >= n) return false;
        if (s_[k] == '"' || s_[k] == '\'') {
            // Only the matching quote ends a quoted value, so title="a>b" keeps "a>b".
            const size_t close = s_.find(s_[k], k + 1);
            if (close == npos) return false;
            a.quote = s_[k];
            a.valueFrom = k + 1;
            a.valueTo = close;
            a.to = close + 1;
            i = close + 1;
            // A character other than a blank, "/" or ">" after the quote
            // starts the next attribute.
        } else if (s_[k] == '>') {
            // "<a href=>": an empty value, with i left on ">" so that the next round ends the tag.
            a.to = a.valueFrom = a.valueTo = k;
            i = k;
        } else {
            size_t e = k;
            while (e < n && !space(s_[e]) && s_[e] != '>') ++e;
            if (e >= n) return false;
            a.valueFrom = k;
            a.valueTo = a.to = i = e;
        }
        // The value is normalised and then decoded under the attribute rule; valueFrom and valueTo
        // still point at the raw bytes.
        a.value = htmlreferences(normalised(s_.substr(a.valueFrom, a.valueTo - a.valueFrom), true), true);
        finish(a);
    }
}

// At the "<" of "<!".
bool THtmlTokenizer::markupDeclaration(THtmlToken& Token, size_t At) {
    const size_t at = At + 2;
    // compare returns nonzero when fewer bytes remain, so a page ending in "<!-" falls through to
    // a bogus comment.
    if (s_.compare(at, 2, "--") == 0) {
        comment(Token, At, at + 2);
        return true;
    }
    if (startsNoCase(s_, at, "doctype")) {
        doctype(Token, At, at + 7);
        return true;
    }
    // Outside SVG or MathML, "<![CDATA[" is a bogus comment.
    if (s_.compare(at, 7, "[CDATA[") == 0 && foreignNode()) {
        // Its text comes next, as text of its own.
        const size_t from = at + 7;
        const size_t close = s_.find("]]>", from);
        const size_t to = close == npos ? s_.size() : close;
        Token.kind = THtmlTokenKind::Text;
        Token.text = THtmlText::CData;
        Token.from = from;
        Token.to = to;
        // Reading resumes after "]]>", or at the page's end when the section is never closed.
        i_ = close == npos ? s_.size() : close + 3;
        // An empty section is nothing.
        return to > from;
    }
    bogusComment(Token, At, at);
    return true;
}

// The data runs from At to the next ">", which it excludes, or to the page's end.
void THtmlTokenizer::bogusComment(THtmlToken& Token, size_t From, size_t At) {
    const size_t close = s_.find('>', At);
    const size_t end = close == npos ? s_.size() : close;
    Token.kind = THtmlTokenKind::Comment;
    Token.from = From;
    Token.to = i_ = close == npos ? s_.size() : close + 1;
    Token.data = normalised(s_.substr(At, end - At), true);
}

// From after "<!--": the comment states, whose nested "<!--" only ever
// made parse errors.
void THtmlTokenizer::comment(THtmlToken& Token, size_t From, size_t At) {
    // Data gathers the comment's text without the closing dashes; dashes that turn out not to
    // close it are written back in.
    enum { Start, StartDash, Body, EndDash, End, EndBang } st = Start;
    const size_t n = s_.size();
    Token.kind = THtmlTokenKind::Comment;
    Token.from = From;
    std::string data;
    size_t i = At;
    for (; i < n; ++i) {
        const char c = s_[i];
        switch (st) {
            case Start:
            case StartDash:
                // "<!-->" and "<!--->" end at once with empty data.
                if (c == '>') goto done;
                if (c == '-') {
                    // A second dash right at the start goes straight to End, so "<!---->" is an
                    // empty comment.
                    st = st == Start ? StartDash : End;
                    continue;
                }
                if (st == StartDash) data += '-';
                st = Body;
                // Stepping back lets Body read this same character again.
                --i;  // read again in the comment
                continue;
            case Body:
                if (c == '-') st = EndDash;
                else data += c;
                continue;
            case EndDash:
                if (c == '-') {
                    st = End;
                    continue;
                }
                data += '-';
                st = Body;
                --i;
                continue;
            case End:
                if (c == '>') goto done;
                if (c == '!') st = EndBang;
                else if (c == '-') data += '-';
                else {
                    data += "--";
                    st = Body;
                    --i;
                }
                continue;
            case EndBang:
                if (c == '>') goto done;
                // "--!" not followed by ">" was text all along and goes back in.
                data += "--!";
                if (c == '-') {
                    st = EndDash;
                    continue;
                }
                st = Body;
                --i;
                continue;
        }
    }
    // The page's end ends the comment.
    Token.to = i_ = n;
    Token.data = normalised(data, true);
    return;
done:
    // i is on the ">", so reading resumes just after it.
    Token.to = i_ = i + 1;
    Token.data = normalised(data, true);
}

// From after "<!DOCTYPE".
void THtmlTokenizer::doctype(THtmlToken& Token, size_t From, size_t At) {
    const size_t n = s_.size();
    Token.kind = THtmlTokenKind::Doctype;
    Token.from = From;
    size_t i = At;
    // Every exit passes through here; the identifiers are normalised for line ends only, since
    // their NULs were already replaced while they were read.
    auto done = [&](size_t end) {
        Token.to = i_ = end;
        Token.publicId = normalised(Token.publicId, false);
        Token.systemId = normalised(Token.systemId, false);
    };
    auto skip = [&] {
        while (i < n && space(s_[i])) ++i;
    };
    // Whatever follows a malformed part is skipped to the next ">" or to the page's end.
    auto bogus = [&] {
        const size_t close = s_.find('>', i);
        done(close == npos ? n : close + 1);
    };
    // A quoted identifier; false when the tag ended inside it.
    auto identifier = [&](std::string& id, bool& has) {
        // q is the opening quote; a ">" before the closing one ends the whole doctype, keeping the
        // identifier read so far.
        const char q = s_[i++];
        has = true;
        while (i < n && s_[i] != q && s_[i] != '>') {
            if (s_[i] == '\0') id += kReplacement;
            else id += s_[i];
            ++i;
        }
        if (i >= n) {
            done(n);
            return false;
        }
        if (s_[i] == '>') {
            done(i + 1);
            return false;
        }
        ++i;
        return true;
    };
    skip();
    if (i >= n) return done(n);
    if (s_[i] == '>') return done(i + 1);
    while (i < n && !space(s_[i]) && s_[i] != '>') appendName(Token.name, s_[i++]);
    skip();
    if (i >= n) return done(n);
    if (s_[i] == '>') return done(i + 1);
    // After the name only PUBLIC or SYSTEM, in any case, may follow; anything else is bogus, with
    // the name kept.
    const bool isPublic = startsNoCase(s_, i, "public");
    if (!isPublic && !startsNoCase(s_, i, "system")) return bogus();
    // Both keywords are six letters long.
    i += 6;
    if (isPublic) {
        skip();
        if (i >= n) return done(n);
        if (s_[i] == '>') return done(i + 1);
        if (s_[i] != '"' && s_[i] != '\'') return bogus();
        if (!identifier(Token.publicId, Token.hasPublicId)) return;
        skip();
        if (i >= n) return done(n);
        if (s_[i] == '>') return done(i + 1);
        // After a public identifier a system identifier may follow, quoted, with or without blanks
        // between them.
        if (s_[i] != '"' && s_[i] != '\'') return bogus();
    } else {
        skip();
        if (i >= n) return done(n);
        if (s_[i] == '>') return done(i + 1);
        if (s_[i] != '"' && s_[i] != '\'') return bogus();
    }
    if (!identifier(Token.systemId, Token.hasSystemId)) return;
    skip();
    if (i >= n) return done(n);
    if (s_[i] == '>') return done(i + 1);
    bogus();
}

bool THtmlTokenizer::appropriateEnd(size_t At) const {
    // At "</": the last start tag's name (letters alone make one), then a
    // blank, "/" or ">".
    if (lastStart_.empty() || !std::all_of(lastStart_.begin(), lastStart_.end(), alpha) ||
        !startsNoCase(s_, At + 2, lastStart_))
        return false;
    const size_t after = At + 2 + lastStart_.size();
    // A character must follow the name, so "</title" at the very end of the page is not an end
    // tag.
    return after < s_.size() && (space(s_[after]) || s_[after] == '/' || s_[after] == '>');
}

// Where the text of an RCDATA or RAWTEXT element ends: the "<" of its end
// tag, or none.
size_t THtmlTokenizer::rawEnd(size_t From) const {
    // Every "</" is tried in turn; a failed one only moves the search two bytes on.
    for (size_t at = s_.find("</", From); at != npos; at = s_.find("</", at + 2))
        if (appropriateEnd(at)) return at;
    return npos;
}

// The same for a script, read through the escaped states "<!--" opens.
size_t THtmlTokenizer::scriptEnd(size_t From) const {
    enum { Plain, Escaped, EscapedDash, EscapedDashDash, Double, DoubleDash, DoubleDashDash } st = Plain;
    const size_t n = s_.size();
    auto scriptWord = [&](size_t at) {
        // "script" (any case) at At, then a blank, "/" or ">".
        return startsNoCase(s_, at, "script") && at + 6 < n &&
               (space(s_[at + 6]) || s_[at + 6] == '/' || s_[at + 6] == '>');
    };
    size_t i = From;
    while (i < n) {
        const char c = s_[i];
        switch (st) {
            case Plain:
                if (c == '<') {
                    if (i + 1 < n && s_[i + 1] == '/' && appropriateEnd(i)) return i;
                    // "<!--" enters EscapedDashDash directly, so "<!-->" drops straight back to
                    // Plain.
                    if (s_.compare(i + 1, 3, "!--") == 0) {
                        st = EscapedDashDash;
                        i += 4;
                        continue;
                    }
                }
                ++i;
                continue;
            case Escaped:
            case EscapedDash:
            case EscapedDashDash:
                if (c == '-') {
                    // One dash after Escaped gives EscapedDash; any further dash holds
                    // EscapedDashDash until a ">" or another character comes.
                    st = st == Escaped ? EscapedDash : EscapedDashDash;
                    ++i;
                    continue;
                }
                if (c == '>' && st == EscapedDashDash) {
                    st = Plain;
                    ++i;
                    continue;
                }
                if (c == '<') {
                    if (i + 1 < n && s_[i + 1] == '/' && appropriateEnd(i)) return i;
                    if (i + 1 < n && alpha(s_[i + 1])) {
                        // A letter run: "script" and a blank, "/" or ">" escapes twice.
                        size_t k = i + 1;
                        while (k < n && alpha(s_[k])) ++k;
                        // Only exactly "script" and a blank, "/" or ">" enters the double state; i
                        // stops after the name, so the boundary character is read there. Any other
                        // run of letters is skipped whole.
                        st = scriptWord(i + 1) && k == i + 7 ? Double : Escaped;
                        i = st == Double ? i + 7 : k;
                        continue;
                    }
                }
                // Any other character breaks a run of dashes.
                st = Escaped;
                ++i;
                continue;
            case Double:
            case DoubleDash:
            case DoubleDashDash:
                if (c == '-') {
                    st = st == Double ? DoubleDash : DoubleDashDash;
                    ++i;
                    continue;
                }
                if (c == '>' && st == DoubleDashDash) {
                    st = Plain;
                    ++i;
                    continue;
                }
                if (c == '<') {
                    // Here even the script's own end tag does not end it; "</script" and a
                    // boundary only lead back to Escaped, where the next "</script>" ends the
                    // script.
                    if (i + 1 < n && s_[i + 1] == '/') {
                        size_t k = i + 2;
                        while (k < n && alpha(s_[k])) ++k;
                        if (scriptWord(i + 2) && k == i + 8) {
                            st = Escaped;
                            i += 8;
                            continue;
                        }
                        st = Double;
                        i = k;
                        continue;
                    }
                    st = Double;
                    ++i;
                    continue;
                }
                st = Double;
                ++i;
                continue;
        }
    }
    // No end tag: the caller reads the rest of the page as the element's text.
    return npos;
}

// ------------------------------------------------------------ what the tree does

namespace {

bool oneOf(std::string_view name, std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Start tags that take the parser out of SVG or MathML.
bool breaksForeign(const THtmlToken& t) {
    // Font leaves SVG or MathML only when it carries color, face or size.
    if (t.name == "font") return t.attribute("color") || t.attribute("face") || t.attribute("size");
    return oneOf(t.name, {"b",  "big", "blockquote", "body", "br",   "center", "code",   "dd",     "div", "dl",
                          "dt", "em",  "embed",      "h1",   "h2",   "h3",     "h4",     "h5",     "h6",  "head",
                          "hr", "i",   "img",        "li",   "listing", "menu", "meta",  "nobr",   "ol",  "p",
                          "pre", "ruby", "s",        "small", "span", "strong", "strike", "sub",   "sup", "table",
                          "tt", "u",   "ul",         "var"});
}

}  // namespace

// Start tags are read as HTML outside SVG and MathML, in an HTML element,
// and where SVG or MathML hold HTML.
bool THtmlTokenizer::htmlContext() const {
    // True with nothing open, with an HTML element innermost, or with an integration point
    // innermost.
    return open_.empty() || open_.back().space == TSpace::Html || open_.back().htmlPoint;
}

// Whether the element the tree would put the next node in is SVG or MathML.
bool THtmlTokenizer::foreignNode() const { return !open_.empty() && open_.back().space != TSpace::Html; }

namespace {

// Elements that never hold anything.
bool voidElement(std::string_view n) {
    return oneOf(n, {"area", "base", "basefont", "bgsound", "br", "col", "embed", "frame", "hr", "image", "img",
                     "input", "keygen", "link", "meta", "param", "source", "track", "wbr"});
}

// Start tags that close an open paragraph first.
bool closesParagraph(std::string_view n) {
    return oneOf(n, {"address", "article", "aside", "blockquote", "center", "details", "dialog", "dir", "div", "dl",
                     "fieldset", "figcaption", "figure", "footer", "form", "h1", "h2", "h3", "h4", "h5", "h6",
                     "header", "hgroup", "hr", "listing", "main", "menu", "nav", "ol", "p", "pre", "search",
                     "section", "summary", "table", "ul", "xmp", "plaintext"});
}

}  // namespace

namespace {

bool heading(std::string_view n) { return n.size() == 2 && n[0] == 'h' && n[1] >= '1' && n[1] <= '6'; }

bool tablePart(std::string_view n) {
    return oneOf(n, {"table", "tbody", "thead", "tfoot", "tr", "td", "th", "caption", "colgroup"});
}

// Elements of the standard's "special" category: an end tag of another name
// never closes an element beneath one.
bool specialElement(std::string_view n) {
    return voidElement(n) || closesParagraph(n) ||
           oneOf(n, {"applet", "body", "button", "caption", "colgroup", "dd", "dt", "frameset", "head", "html",
                     "iframe", "li", "marquee", "noembed", "noframes", "noscript", "object", "script", "select",
                     "style", "tbody", "td", "template", "textarea", "tfoot", "th", "thead", "title", "tr"});
}

}  // namespace

// The end tag of the HTML element Name: that element, where the tree finds
// it open, closes with everything opened in it. Elements that close in
// scope are looked for up to a scope's boundary (a table, a cell, an
// object, SVG or MathML holding HTML...), others up to a special element.
void THtmlTokenizer::closeHtml(std::string_view Name) {
    // Table parts stop only at html, table or template; other scoped names stop at the wider set
    // of boundaries below; all remaining names stop at any special element.
    const bool table = tablePart(Name);
    const bool scoped = table || heading(Name) || closesParagraph(Name) ||
                        oneOf(Name, {"li", "dd", "dt", "button", "applet", "marquee", "object", "select", "a", "b",
                                     "big", "code", "em", "font", "i", "nobr", "s", "small", "strike", "strong", "tt",
                                     "u"});
    // A browser's tree is at most a few hundred deep: no end tag looks further.
    const size_t floor = open_.size() > 512 ? open_.size() - 512 : 0;
    for (size_t k = open_.size(); k-- > floor;) {
        const TOpen& o = open_[k];
        const bool html = o.space == TSpace::Html;
        // Any heading's end tag closes the nearest open heading, so "</h2>" closes an open h3.
        if (html && (o.name == Name || (heading(Name) && heading(o.name)))) {
            open_.resize(k);
            return;
        }
        if (table) {
            if (html && oneOf(o.name, {"html", "table", "template"})) return;
        } else if (scoped) {
            if (o.htmlPoint || (o.space == TSpace::Math && o.name == "annotation-xml")) return;
            if (html && oneOf(o.name, {"applet", "caption", "html", "table", "td", "th", "marquee", "object",
                                       "template"}))
                return;
            // An li closes only within its list, and a p does not look past a button.
            if (html && Name == "li" && (o.name == "ol" || o.name == "ul")) return;
            if (html && Name == "p" && o.name == "button") return;
        } else if (o.htmlPoint || (o.space == TSpace::Math && o.name == "annotation-xml") ||
                   (html && specialElement(o.name))) {
            return;
        }
    }
}

void THtmlTokenizer::afterStartTag(const THtmlToken& Token) {
    const std::string& n = Token.name;
    // Every start tag's name is recorded here; appropriateEnd matches end tags against it.
    lastStart_ = n;
    // An svg element in MathML's annotation-xml is SVG.
    const bool annotatedSvg = n == "svg" && !open_.empty() && open_.back().space == TSpace::Math &&
                              open_.back().name == "annotation-xml";
    // The exception for svg inside annotation-xml lets it open an SVG element below.
    if (!htmlContext() && !annotatedSvg) {
        if (!breaksForeign(Token)) {
            // Inside SVG or MathML an element is of the one it stands in.
            if (!Token.selfClosing) {
                // A self-closing foreign tag opens nothing; otherwise the element takes its
                // parent's namespace.
                TOpen f{n, open_.back().space, false};
                if (f.space == TSpace::Math) f.htmlPoint = oneOf(n, {"mi", "mo", "mn", "ms", "mtext"});
                else f.htmlPoint = oneOf(n, {"foreignobject", "desc", "title"});
                // annotation-xml holds HTML only when its encoding is text/html or
                // application/xhtml+xml, compared without regard to case.
                if (f.space == TSpace::Math && n == "annotation-xml")
                    if (const THtmlAttribute* e = Token.attribute("encoding"))
                        f.htmlPoint = rtl::SameText(e->value, "text/html") ||
                                      rtl::SameText(e->value, "application/xhtml+xml");
                open_.push_back(std::move(f));
            }
            return;
        }
        // Out of SVG or MathML, back to the nearest HTML place.
        while (!htmlContext()) open_.pop_back();
    }
    if (inSelect_) {
        // A select takes options and scripts; other tags are dropped, and
        // these end it.
        if (oneOf(n, {"input", "keygen", "textarea", "select"}) || (selectInTable_ && tablePart(n))) {
            inSelect_ = false;
            closeHtml("select");
        } else if (n == "option" || n == "optgroup") {
            // A new option or optgroup closes an innermost option first.
            if (!open_.empty() && open_.back().name == "option") open_.pop_back();
            open_.push_back({n});
            return;
        } else if (n != "script") {
            return;
        }
        if (n == "select") return;
    }
    if (n == "svg" || n == "math") {
        // svg and math enter their namespace without closing a paragraph.
        if (!Token.selfClosing) open_.push_back({n, n == "svg" ? TSpace::Svg : TSpace::Math});
        return;
    }
    // The elements a new one closes.
    if (closesParagraph(n)) closeHtml("p");
    if (n == "li") closeHtml("li");
    if (n == "dd" || n == "dt") {
        closeHtml("dd");
        closeHtml("dt");
    }
    if (heading(n) && !open_.empty() && open_.back().space == TSpace::Html && heading(open_.back().name))
        open_.pop_back();
    // A cell, a row or a table's section ends the one before it.
    if (n == "td" || n == "th") {
        closeHtml("td");
        closeHtml("th");
    } else if (n == "tr") {
        closeHtml("tr");
    } else if (n == "tbody" || n == "thead" || n == "tfoot") {
        for (const char* part : {"tbody", "thead", "tfoot"}) closeHtml(part);
    }
    // Void elements never stay open.
    if (!voidElement(n)) open_.push_back({n});
    // However deep a page nests, what a browser keeps open is bounded.
    if (open_.size() > 4096) open_.erase(open_.begin(), open_.begin() + 1024);
    if (n == "select") {
        inSelect_ = true;
        // Within a table, a table part's start tag also ends the select, as the check above reads.
        selectInTable_ = std::any_of(open_.begin(), open_.end(),
                                     [](const TOpen& o) { return o.space == TSpace::Html && o.name == "table"; });
    }
    // These states make scan read the content up to the matching end tag as text; noscript is raw
    // text only when scripting is on.
    if (n == "title" || n == "textarea") state_ = THtmlText::RcData;
    else if (oneOf(n, {"style", "xmp", "iframe", "noembed", "noframes"}) || (n == "noscript" && scripting))
        state_ = THtmlText::RawText;
    else if (n == "script") state_ = THtmlText::ScriptData;
    else if (n == "plaintext") state_ = THtmlText::PlainText;
}

void THtmlTokenizer::afterEndTag(const THtmlToken& Token) {
    const std::string& n = Token.name;
    if (n == "select") inSelect_ = false;
    if (!open_.empty() && open_.back().space != TSpace::Html) {
        // SVG or MathML's own rules: "</p>" and "</br>" leave it.
        if (n == "p" || n == "br") {
            while (!htmlContext()) open_.pop_back();
        } else {
            // The open element of that name closes, with everything in it;
            // an HTML element on the way reads the tag as HTML.
            for (size_t k = open_.size(); k-- > 0;) {
                // Searching stops at the first HTML element, and the tag then goes on to be
                // handled as an HTML end tag.
                if (open_[k].space == TSpace::Html) break;
                if (open_[k].name == n) {
                    open_.resize(k);
                    return;
                }
            }
        }
    }
    // These end tags never close anything in the model.
    if (n == "body" || n == "html" || n == "br") return;
    closeHtml(n);
}

// ------------------------------------------------------------ the prescan

namespace {

struct TLabel {
    std::string_view label, set;
};

// htmlencoding searches this table with lower_bound, so the included labels must stay sorted and
// be in lower case.
constexpr TLabel kLabels[] = {
#include "helpers/encodinglabels.inc"
};

// One attribute as the prescan reads it, from At; false when the tag ends.
bool prescanAttribute(std::string_view s, size_t& at, std::string& name, std::string& value, size_t& valueFrom,
                      size_t& valueTo) {
    // Reads one attribute, lowering its name and value, and gives the value's raw position; false
    // at the tag's end or the page's end, where the caller stops.
    const size_t n = s.size();
    while (at < n && (space(s[at]) || s[at] == '/')) ++at;
    if (at >= n || s[at] == '>') return false;
    name.clear();
    value.clear();
    valueFrom = valueTo = at;
    while (true) {
        if (at >= n) return false;
        const char c = s[at];
        // An "=" at the very start becomes part of the name rather than starting a value.
        if (c == '=' && !name.empty()) {
            ++at;
            break;
        }
        if (space(c)) {
            while (at < n && space(s[at])) ++at;
            if (at >= n) return false;
            // A name followed by blanks and no "=" has no value; at is left on the next name.
            if (s[at] != '=') return true;
            ++at;
            break;
        }
        // "/" or ">" ends a valueless name; the next call skips the "/" or stops at the ">".
        if (c == '/' || c == '>') return true;
        name += lowerc(c);
        ++at;
    }
    while (at < n && space(s[at])) ++at;
    if (at >= n) return false;
    if (s[at] == '"' || s[at] == '\'') {
        const char q = s[at++];
        valueFrom = at;
        while (at < n && s[at] != q) value += lowerc(s[at++]);
        if (at >= n) return false;
        valueTo = at++;
        return true;
    }
    // "=" straight before ">" gives an empty value, and at stays on ">" so that the next call
    // stops.
    if (s[at] == '>') return true;
    valueFrom = at;
    while (at < n && !space(s[at]) && s[at] != '>') value += lowerc(s[at++]);
    valueTo = at;
    // An unquoted value is complete only when something follows it.
    return at < n;
}

}  // namespace

// Finds "charset" in any case, then "=", then a value, quoted or running to a blank or ";". In
// "text/html; charset=UTF-8" it gives from 19 and to 25.
bool htmlcontentcharset(std::string_view v, size_t& from, size_t& to) {
    size_t at = 0;
    while (true) {
        const size_t c = [&] {
            for (size_t k = at; k + 7 <= v.size(); ++k)
                if (startsNoCase(v, k, "charset")) return k;
            return npos;
        }();
        if (c == npos) return false;
        at = c + 7;
        while (at < v.size() && space(v[at])) ++at;
        // With no "=" after it, the search goes on past this "charset".
        if (at >= v.size() || v[at] != '=') continue;
        ++at;
        while (at < v.size() && space(v[at])) ++at;
        if (at >= v.size()) return false;
        if (v[at] == '"' || v[at] == '\'') {
            const size_t close = v.find(v[at], at + 1);
            // An unclosed quote gives no charset at all.
            if (close == npos) return false;
            from = at + 1;
            to = close;
            return true;
        }
        from = at;
        while (at < v.size() && !space(v[at]) && v[at] != ';') ++at;
        to = at;
        return true;
    }
}

// Trims and lowers the label before the binary search; returns an empty string for a label not in
// the table.
std::string htmlencoding(std::string_view Label) {
    const std::string label = rtl::LowerCase(rtl::Trim(std::string(Label)));
    const auto* end = std::end(kLabels);
    const auto* at = std::lower_bound(std::begin(kLabels), end, std::string_view(label),
                                      [](const TLabel& l, std::string_view n) { return l.label < n; });
    return at != end && at->label == label ? std::string(at->set) : std::string();
}

THtmlPrescan htmlprescan(std::string_view Bytes) {
    // Only the first 1024 bytes are read; a meta further down is never seen.
    const std::string_view s = Bytes.substr(0, 1024);
    const size_t n = s.size();
    for (size_t at = 0; at < n;) {
        if (s.compare(at, 4, "<!--") == 0) {
            // To a ">" after two dashes (those of "<!--" count).
            const size_t dashes = s.find("-->", at + 2);
            // A comment left open ends the prescan with no result.
            if (dashes == npos) return {};
            at = dashes + 3;
            continue;
        }
        if (startsNoCase(s, at, "<meta") && at + 5 < n && (space(s[at + 5]) || s[at + 5] == '/')) {
            at += 6;
            std::vector<std::string> seen;
            bool gotPragma = false;
            // It stays -1 until a charset is found in content or in a charset attribute.
            int needPragma = -1;  // unknown, no, yes
            THtmlPrescan found;
            std::string name, value;
            size_t vFrom = 0, vTo = 0;
            while (prescanAttribute(s, at, name, value, vFrom, vTo)) {
                // A repeated attribute name in the same meta is ignored.
                if (std::find(seen.begin(), seen.end(), name) != seen.end()) continue;
                seen.push_back(name);
                if (name == "http-equiv") {
                    if (value == "content-type") gotPragma = true;
                } else if (name == "content") {
                    size_t from = 0, to = 0;
                    // A content charset counts only while no label has been found; a charset
                    // attribute overwrites whatever is already there.
                    if (found.label.empty() && htmlcontentcharset(value, from, to)) {
                        // The offsets add the value's start to its place within the value, since
                        // the value keeps one character per byte.
                        found = {rtl::Trim(value.substr(from, to - from)), "", vFrom + from, vFrom + to};
                        needPragma = 1;
                    }
                } else if (name == "charset") {
                    found = {rtl::Trim(value), "", vFrom, vTo};
                    needPragma = 0;
                }
            }
            // A meta with no charset, or with a content charset but no http-equiv content-type, is
            // skipped, and the prescan goes on.
            if (needPragma < 0 || (needPragma == 1 && !gotPragma)) continue;
            // A label no browser knows names nothing: the prescan goes on.
            const std::string set = htmlencoding(found.label);
            if (set.empty()) continue;
            // A utf-16 label found in the bytes counts as utf-8, and x-user-defined counts as
            // windows-1252.
            found.set = set == "utf-16le" || set == "utf-16be" ? "utf-8" : set == "x-user-defined" ? "windows-1252" : set;
            return found;
        }
        if (s[at] == '<' && at + 1 < n && (alpha(s[at + 1]) || (s[at + 1] == '/' && at + 2 < n && alpha(s[at + 2])))) {
            while (at < n && !space(s[at]) && s[at] != '>') ++at;
            std::string name, value;
            size_t vFrom = 0, vTo = 0;
            // The attributes are read only to step over them, so a ">" inside a quoted value does
            // not end the tag.
            while (prescanAttribute(s, at, name, value, vFrom, vTo)) {
            }
            // Steps over the tag's ">", or past the end of the prefix.
            ++at;
            continue;
        }
        // "<!", "</" and a non-letter, or "<?" run to the next ">"; when none follows, the prescan
        // ends with nothing.
        if (s[at] == '<' && at + 1 < n && (s[at + 1] == '!' || s[at + 1] == '/' || s[at + 1] == '?')) {
            const size_t close = s.find('>', at + 2);
            if (close == npos) return {};
            at = close + 1;
            continue;
        }
        ++at;
    }
    return {};
}

std::string htmlsniffedcharset(std::string_view Bytes) {
    // A byte order mark decides before any prescan; with none and no meta found, the result is
    // windows-1252.
    if (Bytes.substr(0, 3) == "\xEF\xBB\xBF") return "utf-8";
    if (Bytes.substr(0, 2) == "\xFF\xFE") return "utf-16le";
    if (Bytes.substr(0, 2) == "\xFE\xFF") return "utf-16be";
    const THtmlPrescan p = htmlprescan(Bytes);
    return p.set.empty() ? "windows-1252" : p.set;
}

}  // namespace helpers
