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

}  // namespace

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
    std::string text = StripToggleBlocks(whole);
    const std::string low = lower(text);
    size_t end = low.find("</body>");
    if (end == std::string::npos) end = low.find("</html>");
    if (end != std::string::npos) text.resize(end);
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
