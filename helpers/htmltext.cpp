// HTML as text: character references decoded, and a page laid out in lines
// as a text browser shows it. The sent message's text part and the mailbox
// window's first lines of an HTML message both read pages through here.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "helpers/kwutil.h"
#include "platform/rtl/sysutils.h"

namespace helpers {

namespace {

struct TEntity {
    std::string_view name, text;
    bool bare;  // also read without its semicolon
};

constexpr TEntity kEntities[] = {
#include "helpers/htmlentities.inc"
};

const TEntity* findentity(std::string_view name) {
    const auto* end = std::end(kEntities);
    const auto* at = std::lower_bound(std::begin(kEntities), end, name,
                                      [](const TEntity& e, std::string_view n) { return e.name < n; });
    return at != end && at->name == name ? at : nullptr;
}

// Numbers 0x80 to 0x9F name the Windows-1252 characters there, as pages
// written in that set mean them.
constexpr std::array<uint16_t, 32> kC1 = {
    0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x8D,   0x017D, 0x8F,   0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};

// The character a numeric reference names; nothing for a control
// character or a non-character, U+FFFD for a number no character has.
void appendnumber(std::string& out, uint64_t n) {
    if (n == 0 || (n >= 0xD800 && n <= 0xDFFF) || n > 0x10FFFF) return rtl::AppendUtf8(out, 0xFFFD);
    if (n == 0x0D) return rtl::AppendUtf8(out, '\r');
    if (n >= 0x80 && n <= 0x9F) n = kC1[n - 0x80];
    const bool control = (n < 0x20 && n != '\t' && n != '\n' && n != '\f') || (n >= 0x7F && n <= 0x9F);
    const bool nonchar = (n >= 0xFDD0 && n <= 0xFDEF) || (n & 0xFFFE) == 0xFFFE;
    if (control || nonchar) return;
    rtl::AppendUtf8(out, static_cast<uint32_t>(n));
}

bool namechar(char c) {
    return c != '\t' && c != '\n' && c != '\f' && c != ' ' && c != '<' && c != '&' && c != '#' && c != ';';
}

bool isdigitbase(char c, int base) {
    if (c >= '0' && c <= '9') return true;
    return base == 16 && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'));
}

// Reads the reference at text[i] == '&' into out; returns where the text
// goes on. A "&" that starts no reference stays as it is.
size_t readreference(std::string_view text, size_t i, std::string& out) {
    size_t j = i + 1;
    if (j < text.size() && text[j] == '#') {
        int base = 10;
        ++j;
        if (j < text.size() && (text[j] == 'x' || text[j] == 'X')) {
            base = 16;
            ++j;
        }
        const size_t digits = j;
        uint64_t n = 0;
        for (; j < text.size() && isdigitbase(text[j], base); ++j) {
            const char c = text[j];
            const int d = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
            n = std::min<uint64_t>(n * static_cast<uint64_t>(base) + static_cast<uint64_t>(d), 0x110000);
        }
        if (j == digits) {
            out += '&';
            return i + 1;
        }
        appendnumber(out, n);
        return j < text.size() && text[j] == ';' ? j + 1 : j;
    }
    size_t end = j;
    while (end < text.size() && end - j < 32 && namechar(text[end])) ++end;
    if (end == j) {
        out += '&';
        return i + 1;
    }
    if (end < text.size() && text[end] == ';') {
        if (const TEntity* e = findentity(text.substr(j, end - j))) {
            out += e->text;
            return end + 1;
        }
    }
    // The longest name read without its semicolon that starts the text.
    for (size_t k = end; k > j + 1; --k) {
        const TEntity* e = findentity(text.substr(j, k - j));
        if (e && e->bare) {
            out += e->text;
            return k;
        }
    }
    out += '&';
    return i + 1;
}

bool spacechar(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool oneof(std::string_view name, std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Elements that stand on lines of their own.
bool blockelement(std::string_view name) {
    return oneof(name, {"address", "article", "aside", "blockquote", "caption", "center", "dd", "details", "dir",
                        "div", "dl", "dt", "fieldset", "figcaption", "figure", "footer", "form", "h1", "h2", "h3",
                        "h4", "h5", "h6", "header", "hr", "legend", "li", "main", "menu", "nav", "ol", "p", "pre",
                        "section", "summary", "table", "tr", "ul"});
}

// The lines of a page as they are laid out.
class TTextWriter {
public:
    void text(std::string_view t, bool pre) {
        for (char c : t) {
            if (pre) {
                if (c == '\r') continue;
                if (c == '\n') {
                    hardbreak();
                    continue;
                }
                put(c);
            } else if (spacechar(c)) {
                space_ = true;
            } else {
                put(c);
            }
        }
    }
    // A block's edge: the line so far ends, an empty line does not repeat.
    void softbreak() {
        if (filled_) hardbreak();
    }
    void hardbreak() {
        out_ += "\r\n";
        filled_ = space_ = false;
    }
    void cell() {
        if (cells_++ > 0) {
            out_ += '\t';
            filled_ = true;
            space_ = false;
        }
    }
    void row() { cells_ = 0; }
    std::string take() {
        while (out_.ends_with("\r\n")) out_.resize(out_.size() - 2);
        return std::move(out_);
    }

private:
    void put(char c) {
        // Blanks at a line's start and end are layout, not text.
        if (space_ && filled_ && !out_.ends_with('\t')) out_ += ' ';
        space_ = false;
        out_ += c;
        filled_ = true;
    }
    std::string out_;
    bool filled_ = false, space_ = false;
    int cells_ = 0;
};

// Where the tag that starts at text[i] == '<' ends (after its ">"), quoted
// attribute values read whole.
size_t tagend(std::string_view text, size_t i) {
    char quote = 0;
    for (size_t j = i + 1; j < text.size(); ++j) {
        const char c = text[j];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            if (spacechar(text[j - 1]) || text[j - 1] == '=') quote = c;
        } else if (c == '>') {
            return j + 1;
        }
    }
    return text.size();
}

size_t findnocase(std::string_view text, std::string_view what, size_t from) {
    for (size_t i = from; i + what.size() <= text.size(); ++i) {
        size_t k = 0;
        while (k < what.size() && (letter(text[i + k]) ? text[i + k] | 0x20 : text[i + k]) == what[k]) ++k;
        if (k == what.size()) return i;
    }
    return std::string_view::npos;
}

}  // namespace

std::string htmldecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const size_t amp = text.find('&', i);
        if (amp == std::string_view::npos) {
            out.append(text.substr(i));
            break;
        }
        out.append(text.substr(i, amp - i));
        i = readreference(text, amp, out);
    }
    return out;
}

std::string htmltotext(std::string_view html) {
    TTextWriter w;
    int pre = 0;
    bool droppreline = false;
    size_t i = 0, textstart = 0;
    auto flush = [&](size_t end) {
        if (end <= textstart) return;
        std::string t = htmldecode(html.substr(textstart, end - textstart));
        if (droppreline && pre) {
            // The line break just after a PRE's start tag is the tag's own.
            if (t.starts_with("\r\n")) t.erase(0, 2);
            else if (t.starts_with('\n') || t.starts_with('\r')) t.erase(0, 1);
        }
        droppreline = false;
        w.text(t, pre > 0);
    };
    while (i < html.size()) {
        const size_t lt = html.find('<', i);
        if (lt == std::string_view::npos) break;
        const char next = lt + 1 < html.size() ? html[lt + 1] : 0;
        const bool closing = next == '/' && lt + 2 < html.size() && letter(html[lt + 2]);
        if (!letter(next) && !closing && next != '!' && next != '?') {
            i = lt + 1;  // a "<" that starts no tag is text
            continue;
        }
        flush(lt);
        size_t end;
        if (html.substr(lt, 4) == "<!--") {
            const size_t close = html.find("-->", lt + 4);
            end = close == std::string_view::npos ? html.size() : close + 3;
        } else if (next == '!' || next == '?') {
            const size_t close = html.find('>', lt);
            end = close == std::string_view::npos ? html.size() : close + 1;
        } else {
            end = tagend(html, lt);
            size_t n = lt + (closing ? 2 : 1);
            size_t e = n;
            while (e < end && !spacechar(html[e]) && html[e] != '/' && html[e] != '>') ++e;
            const std::string name = rtl::LowerCase(std::string(html.substr(n, e - n)));
            if (!closing && oneof(name, {"script", "style", "title"})) {
                // Their content is no text of the page.
                const size_t close = findnocase(html, "</" + name, end);
                end = close == std::string_view::npos ? html.size() : tagend(html, close);
            } else if (name == "br") {
                w.hardbreak();
            } else if (name == "td" || name == "th") {
                if (!closing) w.cell();
            } else if (blockelement(name)) {
                w.softbreak();
                if (name == "tr" || name == "table") w.row();
                if (name == "pre") {
                    pre = closing ? std::max(0, pre - 1) : pre + 1;
                    droppreline = !closing;
                }
            }
        }
        i = textstart = end;
    }
    flush(html.size());
    return w.take();
}

}  // namespace helpers
