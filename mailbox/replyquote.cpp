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

}  // namespace

bool IsPage(std::string_view Body) { return lower(Body).find("<html") != std::string::npos; }

std::string TextAsPage(std::string_view Text) {
    std::string out(kPageHead);
    out.reserve(kPageHead.size() + Text.size() + Text.size() / 8 + kPageFoot.size());
    const std::string low = lower(Text);
    bool lineStart = true;
    for (size_t i = 0; i < Text.size();) {
        const char c = Text[i];
        size_t keep = imageTagAt(Text, i);
        if (!keep && low.compare(i, kPlaceholder.size(), lower(kPlaceholder)) == 0) keep = kPlaceholder.size();
        if (keep) {
            out.append(Text.substr(i, keep));
            i += keep;
            lineStart = false;
            continue;
        }
        if (c == '\r' || c == '\n') {
            out += "<BR>\r\n";
            i += c == '\r' && i + 1 < Text.size() && Text[i + 1] == '\n' ? 2 : 1;
            lineStart = true;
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

std::string TemplatePage(std::string_view TemplateText) {
    if (rtl::Trim(std::string(TemplateText)).empty()) return TextAsPage(kPlaceholder);
    return IsPage(TemplateText) ? std::string(TemplateText) : TextAsPage(TemplateText);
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
