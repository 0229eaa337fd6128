// Reply quoting as text: a received page made the quote of a new message,
// with the files its own rendering saved carried over, and the subject and
// addresses of a reply.
#include "mailbox/replyquote.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>

#include "helpers/htmltoken.h"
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

// The local file a link names, when the link is exactly the renderer's URL
// of one of Own, the files the message's own rendering saved; empty
// otherwise. Other links, to files of other messages too, stay links.
std::string linkedFile(const std::string& url, const std::vector<std::string>& own) {
    if (url.rfind("file:///", 0) != 0) return {};
    const std::string path = helpers::urldecode(url.substr(7), false);
    if (path.size() < 2 || path[0] != '/' || path[1] == '/' || FileUrl(path) != url) return {};
    if (path.find("/./") != std::string::npos || path.find("/../") != std::string::npos) return {};
    return std::find(own.begin(), own.end(), path) != own.end() ? path : std::string();
}

// The name a part was sent under, from the TITLE the renderer gave its link
// or picture; empty when none.
std::string titleOf(const helpers::THtmlToken& tag) {
    const helpers::THtmlAttribute* t = tag.attribute("title");
    return t ? OriginalPartName(t->value) : std::string();
}

bool fileThere(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

// Pictures the page shows from saved files become the new message's
// inserted images (or "IMAGE:" + path when the file is gone), each with the
// name its sender gave it when the page holds one (the renderer's TITLE on
// a picture or link of the same file).
void carryPictures(std::string& text, const std::vector<std::string>& own, std::vector<std::string>& images,
                   std::vector<std::string>& names, std::string_view named) {
    struct TPicture {
        std::string written, path;
    };
    std::vector<TPicture> pictures;
    helpers::THtmlTokenizer t(text);
    for (helpers::THtmlToken k; t.next(k);) {
        const helpers::THtmlAttribute* a = k.kind == helpers::THtmlTokenKind::StartTag ? k.attribute("src") : nullptr;
        if (!a || a->quote != '"') continue;
        const std::string path = linkedFile(a->value, own);
        if (!path.empty()) pictures.push_back({text.substr(a->valueFrom, a->valueTo - a->valueFrom), path});
    }
    // The names the renderer gave the pictures' files, on the page Named
    // (a picture in the body points at the file; the list of the message's
    // parts names it).
    std::vector<std::pair<std::string, std::string>> titles;
    helpers::THtmlTokenizer list(named);
    for (helpers::THtmlToken k; list.next(k);) {
        if (k.kind != helpers::THtmlTokenKind::StartTag) continue;
        for (const char* link : {"src", "href"})
            if (const helpers::THtmlAttribute* a = k.attribute(link))
                if (const std::string name = titleOf(k); !name.empty())
                    if (const std::string path = linkedFile(a->value, own); !path.empty()) titles.emplace_back(path, name);
    }
    std::vector<std::string> done;
    for (const TPicture& p : pictures) {
        if (std::find(done.begin(), done.end(), p.written) != done.end()) continue;
        done.push_back(p.written);
        std::string ref;
        if (fileThere(p.path)) {
            images.push_back(p.path);
            const auto title = std::find_if(titles.begin(), titles.end(), [&](const auto& n) { return n.first == p.path; });
            names.push_back(title == titles.end() ? std::string() : title->second);
            ref = "cid:IMAGE" + std::to_string(images.size());
        } else {
            // Not listed: the list's n-th entry must stay the body's IMAGE n.
            ref = "IMAGE:" + helpers::replaceall(p.path, "\"", "&quot;", true);
        }
        text = helpers::replaceall(text, "\"" + p.written + "\"", "\"" + ref + "\"", true);
    }
}

// Attachment links to saved files become attachments of the new message:
// the renderer's "<BR> ATTACHMENT <A ... HREF=...>...</A><BR>".
void carryAttachments(std::string& text, const std::vector<std::string>& own,
                      std::vector<std::string>& attachments, std::vector<std::string>& names) {
    std::vector<helpers::THtmlToken> k;
    helpers::THtmlTokenizer t(text);
    for (helpers::THtmlToken token; t.next(token);) k.push_back(std::move(token));
    const auto raw = [&](const helpers::THtmlToken& token) {
        return lower(std::string_view(text).substr(token.from, token.to - token.from));
    };
    struct TEdit {
        size_t from, to;
        std::string with;
    };
    std::vector<TEdit> edits;
    for (size_t i = 0; i + 2 < k.size(); ++i) {
        if (!k[i].isTag("br") || raw(k[i]) != "<br>" || k[i + 1].kind != helpers::THtmlTokenKind::Text ||
            raw(k[i + 1]) != " attachment " || !k[i + 2].isTag("a") || !k[i + 2].attribute("href"))
            continue;
        size_t close = i + 3;
        while (close + 1 < k.size() && !(k[close].isEndTag("a") && raw(k[close]) == "</a>")) ++close;
        if (close + 1 >= k.size() || !k[close + 1].isTag("br") || raw(k[close + 1]) != "<br>" ||
            k[close + 1].from != k[close].to)
            continue;
        const helpers::THtmlAttribute& href = *k[i + 2].attribute("href");
        const std::string path = linkedFile(href.value, own);
        if (path.empty()) continue;
        const std::string url = text.substr(href.valueFrom, href.valueTo - href.valueFrom);
        std::string shown;
        if (fileThere(path)) {
            shown = "<BR><I> ATTACHMENT " + url + "</I><BR>";
            if (std::find(attachments.begin(), attachments.end(), path) == attachments.end()) {
                attachments.push_back(path);
                names.push_back(titleOf(k[i + 2]));
            }
        } else {
            shown = "<BR><I> ATTACHMENT FILE:" + helpers::htmlescape(path) + "</I><BR>";
        }
        edits.push_back({k[i].from, k[close + 1].to, shown});
        i = close + 1;
    }
    for (auto e = edits.rbegin(); e != edits.rend(); ++e) text.replace(e->from, e->to - e->from, e->with);
}

bool letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }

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

bool attributeChar(char c) { return nameChar(c) || c == '-' || c == ':' || c == '_'; }

// Whether Text[At] == '<' starts a start or end tag of an HTML element,
// written as a page's author writes one: a known name, then "/>", ">" or
// attributes apart from it and from each other, each a name with a value
// or one that stands alone. The tag as the tag reader reads it; no tag an
// author writes is longer than a few thousand characters.
bool elementTagAt(std::string_view text, size_t at) {
    const std::string_view tag = text.substr(at, 4096);
    helpers::THtmlTokenizer t(tag);
    helpers::THtmlToken k;
    if (!t.next(k) || k.from != 0 ||
        (k.kind != helpers::THtmlTokenKind::StartTag && k.kind != helpers::THtmlTokenKind::EndTag))
        return false;
    const bool closing = k.kind == helpers::THtmlTokenKind::EndTag;
    const size_t nameAt = closing ? 2 : 1;
    size_t i = nameAt;
    while (i < tag.size() && nameChar(tag[i])) ++i;
    if (i == nameAt || std::find(std::begin(kElements), std::end(kElements), lower(tag.substr(nameAt, i - nameAt))) ==
                           std::end(kElements))
        return false;
    const auto blanks = [&](size_t from, size_t to) {
        for (size_t p = from; p < to; ++p)
            if (!blank(tag[p])) return false;
        return true;
    };
    for (const helpers::THtmlAttribute& a : k.attributes) {
        // Apart from what comes before it, by blanks alone.
        if (closing || a.from == i || !blanks(i, a.from)) return false;
        size_t end = a.from;
        while (end < a.to && attributeChar(tag[end])) ++end;
        if (!letter(tag[a.from])) return false;
        const bool valued = a.valueFrom > end || a.quote;
        if (!valued) {
            if (end != a.to ||
                std::find(std::begin(kBareAttributes), std::end(kBareAttributes), a.name) == std::end(kBareAttributes))
                return false;
        } else {
            // The name, blanks, "=", blanks, then a value.
            size_t eq = end;
            while (eq < a.to && blank(tag[eq])) ++eq;
            if (eq >= a.to || tag[eq] != '=') return false;
            const std::string_view v = tag.substr(a.valueFrom, a.valueTo - a.valueFrom);
            if (!a.quote && (v.empty() || v.find_first_of("\"'<=`") != std::string_view::npos)) return false;
        }
        i = a.to;
    }
    // Then ">" or "/>", after blanks.
    size_t end = k.to - 1;
    if (k.selfClosing && !closing) --end;
    if (closing && k.selfClosing) return false;
    return end >= i && tag[end] == (k.selfClosing ? '/' : '>') && blanks(i, end) &&
           (!k.selfClosing || tag[end + 1] == '>');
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
    std::string out;
    bool inHead = false;
    // An element dropped whole: its text and end tag go with its start tag.
    std::string dropping;
    helpers::THtmlTokenizer t(Page);
    for (helpers::THtmlToken k; t.next(k);) {
        const std::string_view raw = Page.substr(k.from, k.to - k.from);
        if (!dropping.empty()) {
            if (k.kind == helpers::THtmlTokenKind::Text && k.text != helpers::THtmlText::Data &&
                k.text != helpers::THtmlText::CData)
                continue;
            if (k.isEndTag(dropping)) {
                dropping.clear();
                continue;
            }
            dropping.clear();
        }
        switch (k.kind) {
            case helpers::THtmlTokenKind::Text:
                // Text ends a head left open, as it does for a browser.
                if (inHead && std::any_of(raw.begin(), raw.end(), [](char c) { return !blank(c); })) inHead = false;
                if (!inHead) out.append(raw);
                continue;
            case helpers::THtmlTokenKind::Comment:
                // A comment stays; what only a browser makes one of ("<!x>", "<?x>") goes.
                if (!inHead && raw.starts_with("<!--")) out.append(raw);
                continue;
            case helpers::THtmlTokenKind::Doctype: continue;
            default: break;
        }
        const bool closing = k.kind == helpers::THtmlTokenKind::EndTag;
        const std::string& name = k.name;
        if (closing && (name == "body" || name == "html")) break;  // the body's end
        if (name == "head") {
            inHead = !closing;
            continue;
        }
        if (name == "html" || name == "body") {
            if (name == "body") inHead = false;
            continue;
        }
        const bool headOnly = std::find(std::begin(kHeadOnly), std::end(kHeadOnly), name) != std::end(kHeadOnly);
        // Any other element ends a head left open.
        if (inHead && !headOnly) inHead = false;
        // A base, meta or title element sets the page's base, set or title
        // wherever it stands, and a style sheet (a style element, a link to
        // one) styles the whole page: in a quote they would take the
        // reply's, its writer's own paragraphs too.
        const bool pageWide = name == "base" || name == "meta" || name == "title" || name == "style" || name == "link";
        if (inHead || pageWide) {
            if (!closing) dropping = name;
            continue;
        }
        out.append(raw);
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
    carryPictures(text, OwnFiles, q.Images, q.ImageNames, whole);
    // Pictures the quote does not show go as attachments.
    std::vector<std::string> pictures, names;
    const std::string page = whole;
    carryPictures(whole, OwnFiles, pictures, names, page);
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
