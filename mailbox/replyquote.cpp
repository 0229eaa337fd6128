// Reply quoting as text: a received page made the quote of a new message,
// with the files its own rendering saved carried over, and the subject and
// addresses of a reply.
#include "mailbox/replyquote.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>

#include "helpers/kwutil.h"
#include "mail/addrlist.h"
#include "mailbox/hdrdecode.h"
#include "mailbox/msgrender.h"
#include "mailbox/msgrows.h"
#include "platform/rtl/sysutils.h"

namespace mailbox {

namespace {

std::string lower(std::string_view s) { return rtl::LowerCase(std::string(s)); }

// Every block from Start (any case) up to and including the next
// "</span><br>" removed; an unclosed block and what follows stay.
std::string removeBlocks(const std::string& text, std::string_view start) {
    const std::string low = lower(text);
    std::string out;
    size_t from = 0;
    while (true) {
        const size_t at = low.find(start, from);
        if (at == std::string::npos) break;
        const size_t close = low.find("</span><br>", at + start.size());
        if (close == std::string::npos) break;
        out.append(text, from, at - from);
        from = close + 11;
    }
    out.append(text, from, std::string::npos);
    return out;
}

// An attribute's value as a browser reads it: character references
// (&#37; for the "%" of a plain-text page's links, &amp; ...) decoded. A
// reference that is not one of these stays as written.
std::string attributeValue(std::string_view value) {
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        const size_t semi = value[i] == '&' ? value.find(';', i) : std::string_view::npos;
        if (semi == std::string_view::npos || semi - i > 8) {
            out += value[i];
            continue;
        }
        const std::string_view ref = value.substr(i + 1, semi - i - 1);
        long code = -1;
        if (ref == "amp") code = '&';
        else if (ref == "quot") code = '"';
        else if (ref == "lt") code = '<';
        else if (ref == "gt") code = '>';
        else if (ref.size() > 1 && ref[0] == '#') {
            const bool hex = ref[1] == 'x' || ref[1] == 'X';
            const std::string digits(ref.substr(hex ? 2 : 1));
            char* end = nullptr;
            code = digits.empty() ? -1 : std::strtol(digits.c_str(), &end, hex ? 16 : 10);
            if (!end || *end) code = -1;
        }
        if (code <= 0 || code > 0x7F) {
            out += value[i];
            continue;
        }
        out += static_cast<char>(code);
        i = semi;
    }
    return out;
}

// The local file a link names, when the link is exactly the renderer's URL
// of one of Own, the files the message's own rendering saved; empty
// otherwise. Other links, to files of other messages too, stay links.
std::string linkedFile(const std::string& written, const std::vector<std::string>& own) {
    const std::string url = attributeValue(written);
    if (url.rfind("file:///", 0) != 0) return {};
    const std::string path = helpers::urldecode(url.substr(7), false);
    if (path.size() < 2 || path[0] != '/' || path[1] == '/' || FileUrl(path) != url) return {};
    if (path.find("/./") != std::string::npos || path.find("/../") != std::string::npos) return {};
    return std::find(own.begin(), own.end(), path) != own.end() ? path : std::string();
}

// The name a part was sent under, from the TITLE the renderer gave its link
// or picture (Tag is the element's text from "<" to ">"); empty when none.
std::string titleOf(std::string_view tag) {
    const std::string low = lower(tag);
    for (size_t at = low.find("title=\""); at != std::string::npos; at = low.find("title=\"", at + 1)) {
        if (at == 0 || !std::isspace(static_cast<unsigned char>(low[at - 1]))) continue;
        const size_t from = at + 7, close = low.find('"', from);
        if (close == std::string::npos) return {};
        return OriginalPartName(attributeValue(tag.substr(from, close - from)));
    }
    return {};
}

bool fileThere(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

// Pictures the page shows from saved files become the new message's
// inserted images (or "IMAGE:" + path when the file is gone).
void carryPictures(std::string& text, const std::vector<std::string>& own, std::vector<std::string>& images,
                   std::vector<std::string>* names = nullptr) {
    size_t from = 0;
    while (true) {
        const std::string low = lower(text);
        const size_t at = low.find("src=\"file:///", from);
        if (at == std::string::npos) return;
        const size_t urlAt = at + 5;
        const size_t close = text.find('"', urlAt);
        if (close == std::string::npos) return;
        const std::string url = text.substr(urlAt, close - urlAt);
        const std::string path = linkedFile(url, own);
        if (path.empty()) {
            from = close;
            continue;
        }
        std::string ref;
        if (fileThere(path)) {
            images.push_back(path);
            if (names) {
                const size_t open = text.rfind('<', at), end = text.find('>', close);
                names->push_back(open == std::string::npos || end == std::string::npos
                                     ? std::string()
                                     : titleOf(std::string_view(text).substr(open, end + 1 - open)));
            }
            ref = "cid:IMAGE" + std::to_string(images.size());
        } else {
            // Not listed: the list's n-th entry must stay the body's IMAGE n.
            ref = "IMAGE:" + helpers::replaceall(path, "\"", "&quot;", true);
        }
        text = helpers::replaceall(text, "\"" + url + "\"", "\"" + ref + "\"", true);
        from = urlAt;
    }
}

// Attachment links to saved files become attachments of the new message.
void carryAttachments(std::string& text, const std::vector<std::string>& own,
                      std::vector<std::string>& attachments, std::vector<std::string>& names) {
    constexpr std::string_view kLink = "<br> attachment <a ";
    size_t from = 0;
    while (true) {
        const std::string low = lower(text);
        const size_t at = low.find(kLink, from);
        if (at == std::string::npos) return;
        const size_t tagEnd = low.find('>', at + kLink.size());
        const size_t href = low.find("href=\"", at + kLink.size());
        const size_t end = tagEnd == std::string::npos ? tagEnd : low.find("</a><br>", tagEnd);
        if (end == std::string::npos || href == std::string::npos || href > tagEnd) {
            from = at + kLink.size();
            continue;
        }
        const size_t urlAt = href + 6;
        const size_t close = text.find('"', urlAt);
        const std::string url = close < tagEnd ? text.substr(urlAt, close - urlAt) : std::string();
        const std::string path = linkedFile(url, own);
        if (path.empty()) {
            from = end;
            continue;
        }
        std::string shown;
        if (fileThere(path)) {
            shown = "<BR><I> ATTACHMENT " + url + "</I><BR>";
            if (std::find(attachments.begin(), attachments.end(), path) == attachments.end()) {
                attachments.push_back(path);
                const size_t tagAt = at + kLink.size() - 3;  // its "<a "
                names.push_back(titleOf(std::string_view(text).substr(tagAt, tagEnd + 1 - tagAt)));
            }
        } else {
            shown = "<BR><I> ATTACHMENT FILE:" + helpers::htmlescape(path) + "</I><BR>";
        }
        text.replace(at, end + 8 - at, shown);
        from = at + shown.size();
    }
}

bool letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }

// Where the tag that starts at Text[At] == '<' ends (after its ">"), quoted
// attribute values read whole; the text's end when it is not closed.
size_t tagEnd(std::string_view text, size_t at) {
    char quote = 0;
    for (size_t j = at + 1; j < text.size(); ++j) {
        const char c = text[j];
        if (quote) {
            if (c == quote) quote = 0;
        } else if ((c == '"' || c == '\'') && (blank(text[j - 1]) || text[j - 1] == '=')) {
            quote = c;
        } else if (c == '>') {
            return j + 1;
        }
    }
    return text.size();
}

// Where the element Name (lower case) that a tag ending at From opened
// ends: after its end tag, or the text's end.
size_t elementEnd(std::string_view text, const std::string& lowerText, std::string_view name, size_t from) {
    const size_t close = lowerText.find("</" + std::string(name), from);
    return close == std::string::npos ? text.size() : tagEnd(text, close);
}

constexpr std::string_view kPageHead =
    "<HTML><HEAD><META http-equiv=\"Content-Type\" content=\"text/html;charset=utf-8\"><TITLE></TITLE></HEAD>"
    "<BODY>\r\n";
constexpr std::string_view kPageFoot = "\r\n</BODY></HTML>";

// The program's image tag ("<IMG ALT=\"\" SRC=\"cid:IMAGE" n "\">") at At: its length, else 0.
size_t imageTagAt(std::string_view text, size_t at) {
    constexpr std::string_view start = "<IMG ALT=\"\" SRC=\"cid:IMAGE";
    if (text.compare(at, start.size(), start) != 0) return 0;
    size_t i = at + start.size();
    const size_t digits = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    if (i == digits || text.compare(i, 2, "\">") != 0) return 0;
    return i + 2 - at;
}

// Element names of HTML, those of pages of today and those mail still uses.
constexpr std::string_view kElements[] = {
    "a", "abbr", "acronym", "address", "area", "article", "aside", "audio", "b", "base", "basefont", "bdi", "bdo",
    "big", "blink", "blockquote", "body", "br", "button", "canvas", "caption", "center", "cite", "code", "col",
    "colgroup", "data", "datalist", "dd", "del", "details", "dfn", "dialog", "dir", "div", "dl", "dt", "em", "embed",
    "fieldset", "figcaption", "figure", "font", "footer", "form", "frame", "frameset", "h1", "h2", "h3", "h4", "h5",
    "h6", "head", "header", "hgroup", "hr", "html", "i", "iframe", "img", "input", "ins", "kbd", "label", "legend",
    "li", "link", "main", "map", "mark", "marquee", "menu", "meta", "meter", "nav", "nobr", "noscript", "object", "ol",
    "optgroup", "option", "output", "p", "param", "picture", "pre", "progress", "q", "rp", "rt", "ruby", "s", "samp",
    "script", "section", "select", "small", "source", "span", "strike", "strong", "style", "sub", "summary", "sup",
    "table", "tbody", "td", "template", "textarea", "tfoot", "th", "thead", "time", "title", "tr", "track", "tt", "u",
    "ul", "var", "video", "wbr"};

// Attributes that stand without a value; any other one written without
// "=" makes the "tag" prose ("if x<b and y>z").
constexpr std::string_view kBareAttributes[] = {
    "async", "autofocus", "autoplay", "checked", "compact", "controls", "default", "defer", "disabled", "hidden",
    "ismap", "loop", "multiple", "muted", "nohref", "noresize", "noshade", "nowrap", "open", "readonly", "required",
    "reversed", "selected"};

bool nameChar(char c) { return letter(c) || (c >= '0' && c <= '9'); }

// Whether Text[At] == '<' starts a start or end tag of an HTML element,
// written as a page's author writes one: a known name, then "/>", ">" or
// attributes, each a name with a value or one that stands alone.
bool elementTagAt(std::string_view text, size_t at) {
    size_t i = at + 1;
    const bool closing = i < text.size() && text[i] == '/';
    if (closing) ++i;
    const size_t nameAt = i;
    while (i < text.size() && nameChar(text[i])) ++i;
    const std::string name = lower(text.substr(nameAt, i - nameAt));
    if (std::find(std::begin(kElements), std::end(kElements), name) == std::end(kElements)) return false;
    while (true) {
        const size_t gap = i;
        while (i < text.size() && blank(text[i])) ++i;
        if (i >= text.size()) return false;
        if (text[i] == '>') return true;
        if (closing) return false;
        if (text[i] == '/') return i + 1 < text.size() && text[i + 1] == '>';
        if (i == gap) return false;  // attributes stand apart from the name and each other
        const size_t attrAt = i;
        while (i < text.size() && (nameChar(text[i]) || text[i] == '-' || text[i] == ':' || text[i] == '_')) ++i;
        if (i == attrAt || !letter(text[attrAt])) return false;
        const std::string attr = lower(text.substr(attrAt, i - attrAt));
        size_t j = i;
        while (j < text.size() && blank(text[j])) ++j;
        if (j >= text.size() || text[j] != '=') {
            if (std::find(std::begin(kBareAttributes), std::end(kBareAttributes), attr) == std::end(kBareAttributes))
                return false;
            continue;
        }
        ++j;
        while (j < text.size() && blank(text[j])) ++j;
        if (j >= text.size()) return false;
        if (text[j] == '"' || text[j] == '\'') {
            const size_t close = text.find(text[j], j + 1);
            if (close == std::string_view::npos) return false;
            i = close + 1;
        } else {
            const size_t valueAt = j;
            while (j < text.size() && !blank(text[j]) && text[j] != '>' && text[j] != '"' && text[j] != '\'' &&
                   text[j] != '<' && text[j] != '=' && text[j] != '`')
                ++j;
            if (j == valueAt) return false;
            i = j;
        }
    }
}

// The code point of the UTF-8 sequence at Text[At], and its length (a
// byte that starts none: itself, one byte long).
char32_t codePointAt(std::string_view text, size_t at, size_t& length) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    if (length == 1 || at + length > text.size()) {
        length = 1;
        return c;
    }
    char32_t cp = c & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
        const unsigned char b = static_cast<unsigned char>(text[at + k]);
        if ((b >> 6) != 2) {
            length = 1;
            return c;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    return cp;
}

// The columns of a line a character takes where text is read in columns,
// as one per character seen: marks, joiners and selectors join the one
// before, as does what a joiner joins, a skin tone, and the second of a
// flag's two letters.
class TColumns {
public:
    void reset() { *this = TColumns(); }
    size_t at() const { return columns_; }
    void add(char32_t c) {
        const bool joined = joiner_;
        joiner_ = c == 0x200D;
        const bool regional = c >= 0x1F1E6 && c <= 0x1F1FF;
        const bool pairs = regional && oddRegional_;
        oddRegional_ = regional && !oddRegional_;
        if (joined || pairs || zeroWidth(c)) return;
        ++columns_;
    }

private:
    static bool zeroWidth(char32_t c) {
        return (c >= 0x300 && c <= 0x36F) || (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1DC0 && c <= 0x1DFF) ||
               (c >= 0x20D0 && c <= 0x20FF) || (c >= 0xFE20 && c <= 0xFE2F) || (c >= 0x200B && c <= 0x200F) ||
               (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0100 && c <= 0xE01EF) || (c >= 0x1F3FB && c <= 0x1F3FF) ||
               (c >= 0xE0020 && c <= 0xE007F);
    }
    size_t columns_ = 0;
    bool joiner_ = false, oddRegional_ = false;
};

}  // namespace

bool HoldsElementTags(std::string_view Text) {
    for (size_t at = Text.find('<'); at != std::string_view::npos; at = Text.find('<', at + 1))
        if (elementTagAt(Text, at)) return true;
    return false;
}

bool IsPage(std::string_view Body) { return lower(Body).find("<html") != std::string::npos; }

std::string TextAsPage(std::string_view Text) {
    std::string out(kPageHead);
    out.reserve(kPageHead.size() + Text.size() + Text.size() / 8 + kPageFoot.size());
    const std::string low = lower(Text);
    bool lineStart = true;
    // Where the line stands, for a tab's width.
    TColumns column;
    for (size_t i = 0; i < Text.size();) {
        const char c = Text[i];
        size_t keep = imageTagAt(Text, i);
        const bool picture = keep != 0;
        if (!keep && low.compare(i, kPlaceholder.size(), lower(kPlaceholder)) == 0) keep = kPlaceholder.size();
        if (keep) {
            out.append(Text.substr(i, keep));
            // A picture shows no text; the placeholder stands as it reads.
            if (!picture)
                for (char p : kPlaceholder) column.add(static_cast<unsigned char>(p));
            i += keep;
            lineStart = false;
            continue;
        }
        if (c == '\r' || c == '\n') {
            out += "<BR>\r\n";
            i += c == '\r' && i + 1 < Text.size() && Text[i + 1] == '\n' ? 2 : 1;
            lineStart = true;
            column.reset();
            continue;
        }
        // A page shows a tab as one blank, or none: it becomes no-break
        // spaces to the next stop of eight columns, the width the text
        // part, read in columns, gives it.
        if (c == '\t') {
            do {
                out += "&nbsp;";
                column.add(' ');
            } while (column.at() % 8 != 0);
            lineStart = false;
            ++i;
            continue;
        }
        size_t length = 1;
        column.add(codePointAt(Text, i, length));
        if (length > 1) {
            out.append(Text.substr(i, length));
            lineStart = false;
            i += length;
            continue;
        }
        // A page shows a run of blanks, or one at a line's start, as nothing
        // or as one: the others are no-break spaces.
        if (c == ' ' && (lineStart || (i > 0 && Text[i - 1] == ' '))) out += "&nbsp;";
        else if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else if (c == '"') out += "&quot;";  // never read as an attribute of the program's tags
        else out += c;
        lineStart = false;
        ++i;
    }
    out += kPageFoot;
    return out;
}

std::string TemplateBody(std::string_view TemplateText) {
    if (IsPage(TemplateText) || !HoldsElementTags(TemplateText)) return std::string(TemplateText);
    // Markup without its page: the page around it, the markup as written.
    return std::string(kPageHead) + std::string(TemplateText) + std::string(kPageFoot);
}

std::string TemplatePage(std::string_view TemplateText) {
    if (rtl::Trim(std::string(TemplateText)).empty()) return TextAsPage(kPlaceholder);
    std::string body = TemplateBody(TemplateText);
    return IsPage(body) ? body : TextAsPage(body);
}

std::string PageBodyContent(std::string_view Page) {
    static constexpr std::string_view kHeadOnly[] = {"base", "link", "meta", "title", "style", "script", "noscript"};
    static constexpr std::string_view kRawText[] = {"title", "style", "script", "textarea"};
    const std::string low = lower(Page);
    std::string out;
    bool inHead = false;
    size_t i = 0;
    while (i < Page.size()) {
        const size_t lt = Page.find('<', i);
        const size_t textEnd = lt == std::string_view::npos ? Page.size() : lt;
        const std::string_view text = Page.substr(i, textEnd - i);
        // Text ends a head left open, as it does for a browser.
        if (inHead && std::any_of(text.begin(), text.end(), [](char c) { return !blank(c); })) inHead = false;
        if (!inHead) out.append(text);
        if (lt == std::string_view::npos) break;
        if (Page.compare(lt, 4, "<!--") == 0) {
            const size_t close = Page.find("-->", lt + 4);
            const size_t end = close == std::string_view::npos ? Page.size() : close + 3;
            if (!inHead) out.append(Page.substr(lt, end - lt));
            i = end;
            continue;
        }
        const bool closing = lt + 1 < Page.size() && Page[lt + 1] == '/';
        const size_t nameAt = lt + (closing ? 2 : 1);
        if (nameAt >= Page.size() || !(letter(Page[nameAt]) || (!closing && Page[nameAt] == '!'))) {
            if (!inHead) out += '<';  // a "<" that starts no tag is text
            i = lt + 1;
            continue;
        }
        const size_t end = tagEnd(Page, lt);
        size_t e = nameAt + 1;
        while (e < end && !blank(Page[e]) && Page[e] != '/' && Page[e] != '>') ++e;
        const std::string name = low.substr(nameAt, e - nameAt);
        i = end;
        if (closing && (name == "body" || name == "html")) break;  // the body's end
        if (name == "head") {
            inHead = !closing;
            continue;
        }
        if (name == "html" || name == "body" || name[0] == '!') {
            if (name == "body") inHead = false;
            continue;
        }
        const bool headOnly = std::find(std::begin(kHeadOnly), std::end(kHeadOnly), name) != std::end(kHeadOnly);
        // Any other element ends a head left open.
        if (inHead && !headOnly) inHead = false;
        const bool raw = !closing && std::find(std::begin(kRawText), std::end(kRawText), name) != std::end(kRawText);
        const size_t elementStop = raw ? elementEnd(Page, low, name, end) : end;
        // A base, meta or title element sets the page's base, set or title
        // wherever it stands: in a quote it would take the reply's.
        const bool pageWide = name == "base" || name == "meta" || name == "title";
        if (!inHead && !pageWide) out.append(Page.substr(lt, elementStop - lt));
        i = elementStop;
    }
    return out;
}

std::string StripReplyPrefixes(const std::string& Subject) {
    std::string s = Subject;
    while (true) {
        const size_t lead = s.find_first_not_of(" \t");
        if (lead == std::string::npos) return {};
        const std::string head = lower(std::string_view(s).substr(lead, 3));
        if (head != "re:" && head != "fw:") return s.substr(lead);
        s.erase(0, lead + 3);
    }
}

std::string OwnAddress(const std::string& From) {
    std::string own = lower(From);
    const size_t open = own.find('<');
    const size_t close = open == std::string::npos ? open : own.find('>', open);
    if (close != std::string::npos) own = own.substr(open + 1, close - open - 1);
    return rtl::Trim(own);
}

std::string ReplyAddresses(const std::string& From, const std::string& ReplyTo, const std::string& RowTo,
                           const std::string& Own, bool All) {
    std::string to = ReplyTo.empty() ? From : ReplyTo;
    if (!All) return to;
    // Read as received: a name with a bare comma stays one name.
    for (const mail::TMailAddress& m : mail::ListMailboxes(mail::ReadAddressList(RowTo, true))) {
        // A piece without "@" was nobody's address; any other entry that
        // is not one goes on, for the send to name.
        if (!m.Fault.empty() && m.Written.find('@') == std::string::npos) continue;
        // Without an own address nobody is left out.
        if (!Own.empty() && m.Fault.empty() && lower(m.Address) == Own) continue;
        to += ";" + mail::ShownMailbox(m);
    }
    return to;
}

std::string StripToggleBlocks(const std::string& Page) {
    std::string text = Page;
    for (const char* start :
         {"<span style=\"cursor:pointer; padding:1px 10px; border-radius:8px;", "<span id=\"kwemallhdrs\"",
          "<span id=\"kwemplaintex\"", "<span id=\"kwemattached\""})
        text = removeBlocks(text, start);
    // Pages of today hold each block in a disclosure element; with its label
    // and block gone, the empty shell would still draw a triangle.
    constexpr std::string_view shell = "<details><summary style=\"cursor:pointer;\"></summary></details>";
    const std::string low = lower(text);
    std::string out;
    size_t from = 0;
    for (size_t at = low.find(shell); at != std::string::npos; at = low.find(shell, from)) {
        out.append(text, from, at - from);
        from = at + shell.size();
        if (low.compare(from, 2, "\r\n") == 0) from += 2;
    }
    out.append(text, from, std::string::npos);
    return out;
}

TQuoted QuotePage(const std::string& Page, const std::string& BlockStyle, const std::vector<std::string>& OwnFiles) {
    TQuoted q;
    // Attachments are taken from the whole page: those after the message's
    // HTML stand in the "Attachments" block, which the quote leaves out.
    std::string whole = Page;
    carryAttachments(whole, OwnFiles, q.Attachments, q.AttachmentNames);
    // Only what the page's body holds: its head, and a base element above
    // all, would become the reply's.
    std::string text = PageBodyContent(StripToggleBlocks(whole));
    carryPictures(text, OwnFiles, q.Images);
    // Pictures the quote does not show go as attachments.
    std::vector<std::string> pictures, names;
    carryPictures(whole, OwnFiles, pictures, &names);
    for (size_t k = 0; k < pictures.size(); ++k)
        if (std::find(q.Images.begin(), q.Images.end(), pictures[k]) == q.Images.end() &&
            std::find(q.Attachments.begin(), q.Attachments.end(), pictures[k]) == q.Attachments.end()) {
            q.Attachments.push_back(pictures[k]);
            q.AttachmentNames.push_back(names[k]);
        }
    q.Html = std::string(kReplyHead) + "=\"" + BlockStyle + "\">\r\n" + text + "</BLOCKQUOTE>";
    return q;
}

std::vector<std::string> SavedFiles(const TRowStore& Rows, int Row) {
    std::vector<std::string> files;
    if (Row < 0 || Row >= Rows.RowCount()) return files;
    const std::string list(Rows.Text(Row, rtAttachment));
    for (size_t from = 0; from < list.size();) {
        size_t bar = list.find('|', from);
        if (bar == std::string::npos) bar = list.size();
        const std::string path = list.substr(from, bar - from);
        if (!path.empty() && std::find(files.begin(), files.end(), path) == files.end()) files.push_back(path);
        from = bar + 1;
    }
    return files;
}

std::vector<std::string> SavedFilesOfPage(const TRowStore& Rows, const std::string& PagePath) {
    if (PagePath.empty()) return {};
    for (int r = 0; r < Rows.RowCount(); ++r)
        if (Rows.Text(r, rtPagePath) == PagePath) return SavedFiles(Rows, r);
    return {};
}

std::string MailboxTemplatePath(const std::string& ProgramFolder, const std::string& UserId) {
    const std::string folder = ProgramFolder + RcvdFolderPath(UserId, ProgramFolder, true) + "/";
    const std::string path = folder + "kwemailtemplate.htm";
    if (!helpers::pathexists(path)) {
        helpers::forcedirs(folder);
        if (helpers::pathexists(ProgramFolder + "kwemailtemplate.htm"))
            helpers::filecopy(ProgramFolder + "kwemailtemplate.htm", path);
    }
    return path;
}

}  // namespace mailbox
