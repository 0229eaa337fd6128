// HTML as text: character references decoded, and a page laid out in lines
// as a text browser shows it. The sent message's text part and the mailbox
// window's first lines of an HTML message both read pages through here.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "helpers/htmltoken.h"
#include "helpers/internal.h"
#include "helpers/kwutil.h"
#include "platform/rtl/sysutils.h"

namespace helpers {

namespace {

bool spacechar(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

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
        i = detail::readreference(text, amp, out, false, true);
    }
    return out;
}

std::string htmltotext(std::string_view html) {
    TTextWriter w;
    int pre = 0;
    bool droppreline = false;
    THtmlTokenizer page(html);
    // A text browser runs no scripts: what a page says to such readers is
    // its text.
    page.scripting = false;
    // Elements whose content is never shown (a frame's, an embedding's).
    bool hidden = false;
    for (THtmlToken t; page.next(t);) {
        if (t.kind == THtmlTokenKind::Text) {
            if (hidden || t.text == THtmlText::ScriptData) continue;
            const std::string_view raw = html.substr(t.from, t.to - t.from);
            std::string text = t.references() ? htmldecode(raw) : std::string(raw);
            if (droppreline && pre) {
                // The line break just after a PRE's start tag is the tag's own.
                if (text.starts_with("\r\n")) text.erase(0, 2);
                else if (text.starts_with('\n') || text.starts_with('\r')) text.erase(0, 1);
            }
            droppreline = false;
            // Preformatted by themselves.
            const bool plain = t.text == THtmlText::RawText || t.text == THtmlText::PlainText;
            w.text(text, pre > 0 || plain);
            continue;
        }
        const bool closing = t.kind == THtmlTokenKind::EndTag;
        if (!closing && t.kind != THtmlTokenKind::StartTag) continue;
        const std::string& name = t.name;
        hidden = false;
        if (!closing && oneof(name, {"style", "title", "iframe", "noembed", "noframes"})) {
            // Their content is no text of the page.
            hidden = true;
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
        } else if (!closing && (name == "xmp" || name == "plaintext")) {
            w.softbreak();
        }
    }
    return w.take();
}

}  // namespace helpers
