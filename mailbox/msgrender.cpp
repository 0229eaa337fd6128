#include "mailbox/msgrender.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "helpers/kwutil.h"
#include "mail/mimeutils.h"
#include "mailbox/browsercopy.h"
#include "mailbox/renderinternal.h"
#include "mailbox/hdrdecode.h"
#include "mailbox/svgcopy.h"
#include "platform/rtl/fileio.h"
#include "platform/rtl/sysutils.h"

namespace mailbox {

using namespace renderinternal;

namespace {

constexpr std::string_view kSeparator = "----//----";
constexpr std::string_view kSeparatorLine = "\r\n----//----\r\n";
constexpr std::string_view kSectorKey = "@@sector@@";
constexpr std::string_view kPictureExts = ",.bmp,.gif,.ico,.png,.jpg,.wmf,.emf,.tif,.tiff,.jpeg,";
constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::string_view kDigits = "0123456789";

bool ciEqual(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lowerc(a[i]) != lowerc(b[i])) return false;
    return true;
}

// Case-insensitive ASCII search for a lower-case Needle whose character at
// Anchor (1 or more) has no case. The anchor alone can be common ("=" in
// quoted-printable text): the places where it and the character before it
// both fit are found sixteen at a time.
size_t ciFindPair(std::string_view hay, std::string_view needle, size_t anchor, size_t from) {
    using Bytes = unsigned char __attribute__((vector_size(16)));
    const size_t n = needle.size();
    if (hay.size() < n) return std::string_view::npos;
    const size_t last = hay.size() - n;
    const auto a = static_cast<unsigned char>(needle[anchor]);
    const auto b = static_cast<unsigned char>(needle[anchor - 1]);
    const unsigned char fold = b >= 'a' && b <= 'z' ? 0x20 : 0;
    const Bytes va = a - Bytes{}, vb = b - Bytes{}, vfold = fold - Bytes{};
    size_t i = from;
    for (; i + 15 <= last; i += 16) {
        Bytes x, y;
        std::memcpy(&x, hay.data() + i + anchor, 16);
        std::memcpy(&y, hay.data() + i + anchor - 1, 16);
        const auto hits = (x == va) & ((y | vfold) == vb);
        uint64_t half[2];
        std::memcpy(half, &hits, 16);
        if (!(half[0] | half[1])) continue;
        for (size_t k = 0; k < 16; ++k)
            if (hits[k] && ciEqual(hay.substr(i + k, n), needle)) return i + k;
    }
    for (; i <= last; ++i)
        if (static_cast<unsigned char>(hay[i + anchor]) == a && ciEqual(hay.substr(i, n), needle)) return i;
    return std::string_view::npos;
}

// Case-insensitive ASCII search; Needle is lower case. When the needle
// holds a character without case (":", "=", "<"), the search runs on that
// one character with memchr; otherwise on both cases of the first letter,
// keeping the next place of each so that neither is looked for twice.
size_t ciFind(std::string_view hay, std::string_view needle, size_t from = 0) {
    if (needle.empty() || hay.size() < needle.size()) return std::string_view::npos;
    const size_t last = hay.size() - needle.size();
    auto next = [&](char c, size_t i, size_t shift) {
        if (i + shift > last + shift || i > last) return std::string_view::npos;
        const void* p = std::memchr(hay.data() + i + shift, c, last + 1 - i);
        return p ? static_cast<size_t>(static_cast<const char*>(p) - hay.data()) - shift : std::string_view::npos;
    };
    size_t anchor = needle.size();
    for (size_t k = needle.size(); k-- > 0;)
        if (lowerc(needle[k]) == needle[k] && !(needle[k] >= 'a' && needle[k] <= 'z')) {
            anchor = k;
            break;
        }
    if (anchor > 0 && anchor < needle.size()) return ciFindPair(hay, needle, anchor, from);
    if (anchor < needle.size()) {
        for (size_t at = next(needle[anchor], from, anchor); at != std::string_view::npos;
             at = next(needle[anchor], at + 1, anchor))
            if (ciEqual(hay.substr(at, needle.size()), needle)) return at;
        return std::string_view::npos;
    }
    const char a = needle[0];
    const char b = static_cast<char>(a - 32);
    size_t na = next(a, from, 0), nb = next(b, from, 0);
    while (na != std::string_view::npos || nb != std::string_view::npos) {
        const size_t at = std::min(na, nb);
        if (ciEqual(hay.substr(at + 1, needle.size() - 1), needle.substr(1))) return at;
        if (at == na) na = next(a, at + 1, 0);
        else nb = next(b, at + 1, 0);
    }
    return std::string_view::npos;
}

size_t ciRFind(std::string_view hay, std::string_view needle) {
    if (hay.size() < needle.size()) return std::string_view::npos;
    if (lowerc(needle[0]) == needle[0] && !(needle[0] >= 'a' && needle[0] <= 'z')) {
        // A first character without case ("<"): memrchr finds the candidates.
        for (size_t end = hay.size() - needle.size() + 1; end > 0;) {
            const void* p = ::memrchr(hay.data(), needle[0], end);
            if (!p) break;
            const size_t i = static_cast<size_t>(static_cast<const char*>(p) - hay.data());
            if (ciEqual(hay.substr(i, needle.size()), needle)) return i;
            end = i;
        }
        return std::string_view::npos;
    }
    for (size_t i = hay.size() - needle.size() + 1; i-- > 0;)
        if (lowerc(hay[i]) == needle[0] && ciEqual(hay.substr(i, needle.size()), needle)) return i;
    return std::string_view::npos;
}

// The placeholder characters are ours: any that came with the message
// would turn its text into tags when the page is finished.
void dropTagChars(std::string& s) { ReplaceTagChars(s.data(), s.data() + s.size(), ' ', ' '); }

std::string tag(std::string_view inner) {
    std::string r(1, kTagOpen);
    r += inner;
    r += kTagClose;
    return r;
}

// An extension for a part without a name: from what its bytes are, else
// from its content type.
std::string guessedExtension(std::string_view bytes, std::string_view contentType) {
    std::string ext = lower(helpers::sniffext(bytes));
    if (!ext.empty() && ext != "bin") return "." + ext;
    struct Known {
        std::string_view type, ext;
    };
    static constexpr Known known[] = {
        {"text/calendar", ".ics"}, {"text/csv", ".csv"},     {"text/html", ".htm"},       {"text/plain", ".txt"},
        {"text/vcard", ".vcf"},    {"text/x-vcard", ".vcf"}, {"message/rfc822", ".eml"},  {"application/pdf", ".pdf"},
        {"image/png", ".png"},     {"image/jpeg", ".jpg"},   {"image/gif", ".gif"},       {"application/pgp-signature", ".asc"},
        {"application/zip", ".zip"}, {"application/json", ".json"}, {"application/xml", ".xml"}, {"text/xml", ".xml"},
    };
    for (const Known& k : known)
        if (contentType == k.type) return std::string(k.ext);
    if (contentType.starts_with("text/")) return ".txt";
    return ".bin";
}

uint64_t fnv1a(std::string_view s, uint64_t h = 0xcbf29ce484222325ULL) {
    for (char c : s) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
    return h;
}

std::string keepOnly(std::string_view text, std::string_view extra) {
    return helpers::foldaccents(text, std::string(kLetters) + std::string(kDigits) + std::string(extra));
}

// ----------------------------------------------------------- sectors

struct Sectors {
    std::vector<std::string> keyHtml;  // by key number; empty for a cid pair's number
    std::unordered_map<std::string, std::string> cids;  // lower-cased "cid:" + id -> URL
    size_t count = 0;
};

// Each sector key, and each quoted "cid:" reference of a kept part, replaced
// by its HTML in one pass over the body.
std::string replaceSectors(const std::string& body, const Sectors& s) {
    std::string out;
    out.reserve(body.size());
    size_t i = 0;
    while (i < body.size()) {
        const size_t at = body.find_first_of(s.cids.empty() ? "@" : "@\"'=", i);
        if (at == std::string::npos) break;
        out.append(body, i, at - i);
        i = at;
        if (body[at] == '@') {
            if (ciEqual(std::string_view(body).substr(at, kSectorKey.size()), kSectorKey)) {
                size_t j = at + kSectorKey.size();
                size_t n = 0;
                const size_t digits = j;
                while (j < body.size() && j - digits < 9 && body[j] >= '0' && body[j] <= '9') n = n * 10 + (body[j++] - '0');
                if (j > digits && body.compare(j, 2, "@@") == 0 && n < s.keyHtml.size() && !s.keyHtml[n].empty()) {
                    out += s.keyHtml[n];
                    i = j + 2;
                    continue;
                }
            }
        } else if (!s.cids.empty()) {
            // "cid:" quoted, or unquoted after an attribute's "=" (to the
            // blank or ">" that ends such a value).
            const bool quoted = body[at] != '=';
            size_t start = at + 1;
            if (!quoted)
                while (start < body.size() && (body[start] == ' ' || body[start] == '\t' || body[start] == '\n' ||
                                               body[start] == '\r'))
                    ++start;
            if (ciEqual(std::string_view(body).substr(start, 4), "cid:")) {
                const size_t close = quoted ? body.find(body[at], start) : body.find_first_of(" \t\r\n>", start);
                const size_t end = close == std::string::npos ? body.size() : close;
                if ((quoted ? close != std::string::npos : end > start + 4) && end - start < 1024) {
                    std::string_view ref = std::string_view(body).substr(start, end - start);
                    const auto find = [&] {
                        auto hit = s.cids.find(lower(ref));
                        // A cid URL is %-encoded; the Content-ID is not.
                        return hit != s.cids.end() ? hit : s.cids.find(lower(percentDecoded(ref)));
                    };
                    auto hit = find();
                    // "<img src=cid:x/>" is meant as a closed tag.
                    if (hit == s.cids.end() && !quoted && ref.ends_with('/') && end < body.size()) {
                        ref.remove_suffix(1);
                        hit = find();
                    }
                    if (hit != s.cids.end()) {
                        if (!quoted) out.append(body, at, start - at);
                        out += "\"" + hit->second + "\"";
                        i = quoted ? close + 1 : start + ref.size();
                        continue;
                    }
                }
            }
        }
        out += body[i++];
    }
    out.append(body, std::min(i, body.size()), std::string::npos);
    return out;
}

}  // namespace

// ============================================================== names, URLs

std::string FileUrl(std::string_view path) {
    std::string abs(path);
    if (abs.empty() || abs[0] != '/') abs = std::filesystem::absolute(abs).string();
    static const char hex[] = "0123456789ABCDEF";
    std::string url = "file://";
    for (char ch : abs) {
        const auto c = static_cast<unsigned char>(ch);
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                           std::strchr("-._~/!$()*+,;=:@", c) != nullptr;
        if (plain && c != 0) {
            url += ch;
        } else {
            url += '%';
            url += hex[c >> 4];
            url += hex[c & 15];
        }
    }
    return url;
}

// ============================================================== the page

namespace {

// The lines joined into Text, each ending in CR LF.
void joinLines(const rtl::TStringList& lines, std::string& text) {
    size_t total = 0;
    for (const std::string& line : lines) total += line.size() + 2;
    text.resize(total);
    char* w = text.data();
    for (const std::string& line : lines) {
        std::memcpy(w, line.data(), line.size());
        w += line.size();
        *w++ = '\r';
        *w++ = '\n';
    }
}

// The first inline HTML part, the body of an HTML page; the number of
// leaves when there is none.
size_t htmlLeafIndex(const Structure& st) {
    for (size_t k = 0; k < st.leaves.size(); ++k)
        if (!st.leaves[k].attachment && st.leaves[k].contentType == "text/html") return k;
    return st.leaves.size();
}

// The charset of the part that makes the body, into Charset when it names one.
void takeBodyCharset(const Structure& st, bool html, size_t htmlIndex, std::string& charset) {
    for (size_t k = 0; k < st.leaves.size(); ++k) {
        const Leaf& l = st.leaves[k];
        if (html ? k == htmlIndex : !l.attachment) {
            if (!l.charset.empty()) charset = l.charset;
            break;
        }
    }
}

// Header lines: the message's own first field of each kind, else what
// the client captured.
std::string headerLinesHtml(const Structure& st, const TRenderInput& in) {
    auto field = [&](std::string_view name, const std::string& captured) {
        const std::string* v = firstField(st.fields, name);
        std::string r = v ? *v : captured;
        dropTagChars(r);
        return r;
    };
    std::string subject = field("subject", in.HdrSubject);
    if (in.Enciphered) subject = helpers::numdecipher(rtl::Trim(subject), in.mailKey);
    std::string headerLines = HeaderLineHtml("maroon", 5, "From:" + field("from", in.HdrFrom));
    headerLines += HeaderLineHtml("blue", 3, "To:" + field("to", in.HdrTo));
    if (const std::string cc = field("cc", in.HdrCc); !rtl::Trim(cc).empty())
        headerLines += HeaderLineHtml("steelblue", 3, "Cc:" + cc);
    headerLines += HeaderLineHtml("red", 5, "Date:" + field("date", in.HdrDate));
    headerLines += HeaderLineHtml("navy", 8, "Subject:" + subject) + "<BR>";
    return headerLines;
}

// The "All Headers" block; empty for a message without a header block.
std::string allHeadersBlock(const Structure& st, const std::string& charset) {
    if (!st.hasHeader) return {};
    std::string header = toUtf8(std::string(st.header), charset, false);
    dropTagChars(header);
    return ToggleBlock("kwemallhdrs", helpers::htmlescape(header), "All Headers");
}

// An enciphered message's body: the whole top body deciphered, shown as
// the page it is or as text.
std::string decipheredBody(std::string_view text, const Structure& st, const TRenderInput& in,
                           const std::string& charset) {
    std::string b(text.substr(std::min(st.bodyAt, text.size())));
    std::string encoding;
    if (const std::string* v = firstField(st.fields, "content-transfer-encoding"))
        encoding = readStructured(*v).value;
    if (encoding == "base64") b = helpers::b64decode(b);
    b = helpers::numdecipher(helpers::foldaccents(b, kDigits), in.mailKey);
    toUtf8In(b, charset, false);
    dropTagChars(b);
    return ciFind(b, "<head") != std::string::npos || ciFind(b, "<body") != std::string::npos ? std::move(b)
                                                                                             : helpers::htmlescape(b);
}

// What the parts of one message share while they are saved: the stem of
// unnamed parts, the files the row already lists, the pictures by
// Content-ID.
struct SavedParts {
    char stemBase[24];
    std::unordered_set<std::string> listed;
    Sectors sectors;
};

// Parts without a name are named after the message and their place in it:
// rendered again, the message finds its files again.
void startSavedParts(SavedParts& saved, std::string_view text, const Structure& st, const std::string& attachment) {
    std::snprintf(saved.stemBase, sizeof saved.stemBase, "m%010llx",
                  static_cast<unsigned long long>(fnv1a(st.header, fnv1a(std::to_string(text.size()))) >> 24));
    for (size_t i = 0, e; i < attachment.size(); i = e + 1) {
        e = attachment.find('|', i);
        if (e == std::string::npos) e = attachment.size();
        saved.listed.insert(attachment.substr(i, e - i));
    }
}

// Leaf K, an attachment of Bytes, kept in Store; its picture or link on the
// page. Undecoded: why its bytes did not decode, and it is not kept.
std::string savedPartHtml(const Leaf& l, size_t k, const std::string& bytes, SavedParts& saved, TPartStore& store,
                          TRenderResult& result, const TRenderLimits& limits, const std::string& undecoded) {
    auto& problems = result.problems;
    const std::string sentName = OriginalPartName(l.fileName);
    const std::string shown =
        sentName.empty() ? std::to_string(k + 1) + " (" + l.contentType + ")" : "\"" + sentName + "\"";
    if (static_cast<int64_t>(bytes.size()) > limits.maxPartBytes) {
        problems.push_back("The part " + shown + " of " + std::to_string(bytes.size()) + " bytes is too large to keep");
        return tag("BR") + "[part too large to keep]" + tag("BR");
    }
    // The page says so where the part would be. Its text goes into HTML
    // and into text escaped later alike: nothing in it may need escaping.
    const auto notSaved = [&](const std::string& why) {
        std::string note = "[part " + (sentName.empty() ? std::to_string(k + 1) : sentName) + " not saved" +
                           (why.empty() ? std::string() : ": " + why) + "]";
        note.erase(std::remove_if(note.begin(), note.end(),
                                  [](char c) { return c == '<' || c == '>' || c == '&' || c == '"'; }),
                   note.end());
        dropTagChars(note);
        return tag("BR") + note + tag("BR");
    };
    if (!undecoded.empty()) {
        problems.push_back("The part " + shown + " could not be decoded: " + undecoded);
        return notSaved(undecoded);
    }
    std::string stem, ext;
    if (!l.fileName.empty()) {
        const std::string name = SafePartName(l.fileName);
        ext = extensionOf(name);
        stem = name.substr(0, name.size() - ext.size());
    } else {
        stem = std::string(saved.stemBase) + "_" + std::to_string(k + 1);
        ext = guessedExtension(bytes, l.contentType);
    }
    const std::string path = store.Keep(stem, ext, bytes);
    if (path.empty()) {
        const std::string why = store.Why();
        problems.push_back("The part " + shown + " could not be saved" + (why.empty() ? std::string() : ": " + why));
        return notSaved(why);
    }
    result.Saved.push_back(path);
    if (saved.listed.insert(path).second) result.Attachment += path + "|";
    const std::string url = FileUrl(path);
    if (!l.contentId.empty()) saved.sectors.cids.emplace(lower("cid:" + l.contentId), url);
    // The name the sender gave goes with the file, so that a
    // forward sends it under that name, not the local one.
    const std::string title = sentName.empty() ? std::string() : " TITLE=\"" + EscapedText(sentName) + "\"";
    if (kPictureExts.find("," + lower(ext) + ",") != std::string_view::npos)
        return tag("BR") + tag("IMG SRC=\"" + url + "\"" + title) + tag("BR");
    return tag("BR") + " ATTACHMENT " + tag("A TARGET=\"_blank\" HREF=\"" + url + "\"" + title) + EscapedText(path) +
           tag("/A") + tag("BR");
}

// An HTML page's body: its pictures pointed at the saved files, the text
// before it in the "Plain Text" block (PlainBlock), what follows it in
// the "Attachments" block at its end.
std::string htmlPageBody(std::string htmlText, std::string before, const std::string& after, const Sectors& sectors,
                         std::string& plainBlock) {
    if (!sectors.cids.empty()) htmlText = replaceSectors(htmlText, sectors);
    before = rtl::Trim(before);
    if (!before.empty()) plainBlock = ToggleBlock("kwemplaintex", helpers::htmlescape(before), "Plain Text");
    if (!after.empty()) {
        size_t cut = ciRFind(htmlText, "</body>");
        if (cut == std::string::npos) cut = ciRFind(htmlText, "</html>");
        if (cut == std::string::npos) cut = htmlText.size();
        htmlText.resize(cut);
        htmlText += "<BR>" + ToggleBlock("kwemattached", after, "Attachments") + "</BODY></HTML>";
    }
    return htmlText;
}

// The body of a message sent in the clear: the text parts shown, the
// other parts saved and linked. On an HTML page (Html, the body at
// HtmlIndex) the text before the body goes into PlainBlock.
std::string partsBody(std::string_view text, const Structure& st, bool html, size_t htmlIndex, const TRenderInput& in,
                      TPartStore& store, TRenderResult& result, const TRenderLimits& limits, std::string& plainBlock) {
    SavedParts saved;
    startSavedParts(saved, text, st, in.Attachment);
    std::string body, htmlText, before, after, bytes;
    for (size_t k = 0; k < st.leaves.size(); ++k) {
        if (k >= limits.maxSectors) {
            result.problems.push_back("More than " + std::to_string(limits.maxSectors) + " parts: the rest are not shown");
            break;
        }
        const Leaf& l = st.leaves[k];
        std::string undecoded;
        if (!partBytes(l, bytes, undecoded) && !l.attachment)
            result.problems.push_back("The text part " + std::to_string(k + 1) + " could not be decoded: " + undecoded +
                                      "; it is shown as sent");
        if (!l.attachment) {
            std::string t = toUtf8(bytes, l.charset, true);
            dropTagChars(t);
            if (html && k == htmlIndex) htmlText = std::move(t);
            else if (html && k < htmlIndex) (before.empty() ? before : before += "\r\n") += t;
            else if (html) after += tag("BR") + (l.contentType == "text/html" ? t : helpers::htmlescape(t)) + tag("BR");
            else (body.empty() ? body : body += "\r\n") += t;
            continue;
        }
        const std::string partHtml = savedPartHtml(l, k, bytes, saved, store, result, limits, undecoded);
        if (html) after += partHtml;
        else body += partHtml;
    }
    if (html) return htmlPageBody(std::move(htmlText), std::move(before), after, saved.sectors, plainBlock);
    return helpers::htmlescape(body);
}

// The page is UTF-8 throughout: every part was converted on its way in.
std::string assemblePage(const std::string& headersBlock, const std::string& headerLines,
                         const std::string& plainBlock, std::string_view body) {
    constexpr std::string_view kHead =
        "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html;charset=utf-8\">\r\n"
        "<META HTTP-EQUIV=\"X-UA-Compatible\" CONTENT=\"IE=EmulateIE11\">\r\n";
    std::string out;
    out.reserve(kHead.size() + headersBlock.size() + headerLines.size() + 2 + plainBlock.size() + body.size());
    out += kHead;
    out += headersBlock;
    out += headerLines;
    out += "\r\n";
    out += plainBlock;
    AppendRestoringTagChars(out, body);
    return out;
}

}  // namespace

std::string BuildPage(const TRenderInput& in, TPartStore& store, TRenderResult& result, const TRenderLimits& limits) {
    result.Charset = in.Charset;
    result.Attachment = in.Attachment;

    // The memory of the last message's text is taken again: fresh memory
    // costs a page fault every 4 KB.
    static thread_local std::string kept;
    std::string text = std::move(kept);
    struct Keep {
        std::string& text;
        ~Keep() {
            if (text.capacity() <= (size_t{64} << 20)) kept = std::move(text);
        }
    } keepText{text};
    joinLines(in.lines, text);
    const Structure st = readStructure(text, limits, result.problems);

    const size_t htmlIndex = htmlLeafIndex(st);
    const bool html = !in.Enciphered && htmlIndex < st.leaves.size();
    takeBodyCharset(st, html, htmlIndex, result.Charset);
    const std::string charset = result.Charset;

    const std::string headerLines = headerLinesHtml(st, in);
    const std::string headersBlock = allHeadersBlock(st, charset);
    std::string plainBlock;
    const std::string body = in.Enciphered
                                 ? decipheredBody(text, st, in, charset)
                                 : partsBody(text, st, html, htmlIndex, in, store, result, limits, plainBlock);
    if (result.Charset.empty()) result.Charset = "utf-8";
    return assemblePage(headersBlock, headerLines, plainBlock, body);
}

std::string WritePage(const std::string& folder, std::string_view from, std::string_view page, bool& reused,
                      std::string* why) {
    reused = false;
    std::string name = rtl::Trim(keepOnly(from, "_"));
    if (name.empty()) name = "RCV";
    if (name.size() > kMaxStem) name.resize(kMaxStem);
    const size_t us = name.rfind('_');
    if (us == std::string::npos) name += "_";
    else name.resize(us + 1);
    // Written whole beside and given its name only where nothing stands, so
    // a page is never seen half-written and never takes another file's
    // place: another page, one a second process on the folder made a moment
    // ago, an attachment of any size. Not forced to the disk: forcing cost a
    // sixth of the rendering, and a page is only a view of the message on
    // the server. An empty file a crash may leave under a page's name keeps
    // its number; the next page takes the next one.
    // What is known of a sender's pages is kept for the run: a sender with
    // many messages does not cost a look at every earlier page each time.
    // It is dropped when its last known page is gone (the folder emptied).
    static std::mutex lock;
    static std::map<std::string, TNumberedNames> known;
    const std::lock_guard<std::mutex> guard(lock);
    const std::string prefix = folder + "/" + name;
    TNumberedNames& names = known[prefix];
    struct stat st {};
    if (names.taken > 0 && !entryExists(prefix + std::to_string(names.taken) + ".htm", st)) names = {};
    rtl::TFileFailure failed;
    const std::string path = keepNumbered(names, prefix, ".htm", page, 999999, reused, failed);
    if (path.empty() && why) *why = failed.Text();
    return path;
}

TRenderResult RenderMessage(const TRenderInput& in, const TRenderLimits& limits) {
    TRenderResult r;
    r.PagePath = in.PagePath;
    r.Charset = in.Charset;
    r.Attachment = in.Attachment;
    struct stat st {};
    if (!in.reload && !in.PagePath.empty() && entryExists(in.PagePath, st)) {
        r.ok = r.reused = true;
        return r;
    }
    if (!helpers::forcedirs(in.folder)) {
        r.problems.push_back("Could not create " + in.folder + ": " + helpers::lasterrtext());
        return r;
    }
    TFolderStore store(in.folder, in.programFolder, r.problems);
    const std::string page = BuildPage(in, store, r, limits);
    bool reused = false;
    std::string why;
    const std::string path = WritePage(in.folder, in.From, page, reused, &why);
    if (path.empty()) {
        r.problems.push_back("Could not write the page in " + in.folder + ": " + why);
        return r;
    }
    r.PagePath = path;
    r.reused = reused;
    r.ok = true;
    return r;
}


// ======================================================= the browser's copy

std::string BrowserCopy(std::string_view page) { return SafeBrowserPage(page); }

namespace {

// Files a browser would run scripts in: pages get the page copy, SVG
// pictures the picture copy; the rest of them have no copy and no link.
bool scriptFile(const std::string& ext) {
    return IsPageExtension(ext) || ext == ".svg" || ext == ".svgz" || ext == ".xml" || ext == ".xsl" || ext == ".xslt" ||
           ext == ".mht" || ext == ".mhtml";
}

// Whether the copy may be written at Copy: nothing stands there, or a copy
// made before. A file of the person's own that happens to bear the name
// (a page "x.htm" beside their "x_view.htm") is never written over.
bool copyMayGo(const std::string& copy) {
    struct stat st {};
    if (::lstat(copy.c_str(), &st) != 0) return errno == ENOENT;
    if (!S_ISREG(st.st_mode)) return false;
    const int fd = ::open(copy.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    std::string head(BrowserCopyHeadSize(), '\0');
    size_t have = 0;
    for (ssize_t n; have < head.size() && (n = ::read(fd, head.data() + have, head.size() - have)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        have += static_cast<size_t>(n);
    }
    ::close(fd);
    head.resize(have);
    return IsBrowserCopy(head);
}

// The copies one page leads to, by the file they are made of, and the
// pages whose copies are still to be written. Pages are written one after
// the other, never from inside another, so that a long chain of pages
// linking each other costs no stack.
struct Copies {
    std::unordered_map<std::string, std::string> made;  // empty: no copy
    std::vector<std::string> pending;
};

// What a local address in the copy of a page in Folder becomes: links to
// the folder's own pages and SVG pictures lead to their copies, other
// script-bearing files (and those elsewhere, which the copy does not write
// beside) lead nowhere, everything else stays.
std::optional<std::string> localAddress(const std::string& url, const std::filesystem::path& folder,
                                        Copies& copies) {
    // Read as the browser reads it: blanks and controls at the ends and
    // tabs and line breaks anywhere do not count.
    size_t b = 0, e = url.size();
    while (b < e && static_cast<unsigned char>(url[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(url[e - 1]) <= ' ') --e;
    std::string u;
    for (size_t i = b; i < e; ++i)
        if (url[i] != '\t' && url[i] != '\n' && url[i] != '\r') u += url[i];
    std::string fragment;
    const size_t cut = u.find_first_of("?#");
    if (cut != std::string::npos) {
        const size_t hash = u.find('#', cut);
        if (hash != std::string::npos) fragment = u.substr(hash);
        u.resize(cut);
    }
    if (u.empty()) return url;  // the page's own anchor
    std::string path;
    if (rtl::LowerCase(u.substr(0, 5)) == "file:") {
        path = u.substr(5);
        if (rtl::LowerCase(path).starts_with("//localhost/")) path.erase(0, 11);
        else if (path.starts_with("//")) path.erase(0, 2);
    } else {
        path = u;
    }
    path = helpers::urldecode(path, false);
    if (path.find('\0') != std::string::npos) return std::nullopt;
    const std::string ext = rtl::LowerCase(rtl::ExtractFileExt(path));
    if (!scriptFile(ext)) return url;
    std::error_code ec;
    const std::filesystem::path file =
        std::filesystem::weakly_canonical(path.starts_with("/") ? std::filesystem::path(path) : folder / path, ec);
    if (ec || file.parent_path() != folder || !std::filesystem::is_regular_file(file, ec)) return std::nullopt;
    const auto known = copies.made.find(file.string());
    std::string copy;
    if (known != copies.made.end()) {
        copy = known->second;
    } else if (IsPageExtension(ext)) {
        if (copyMayGo(BrowserCopyPath(file.string()))) {
            copy = BrowserCopyPath(file.string());
            copies.pending.push_back(file.string());
        }
    } else if (ext == ".svg") {
        std::string why;
        copy = WriteSvgCopy(file.string(), why);
    }
    copies.made[file.string()] = copy;
    if (copy.empty()) return std::nullopt;
    return FileUrl(copy) + fragment;
}

// Writes the copy of one page beside it; false when it could not.
bool writeCopy(const std::string& pagePath, Copies& copies) {
    // A link or a pipe at the name is refused, and told, by the writer.
    const std::string copyName = BrowserCopyPath(pagePath);
    struct stat st {};
    if (::lstat(copyName.c_str(), &st) == 0 && S_ISREG(st.st_mode) && !copyMayGo(copyName)) {
        helpers::errreport("Could not Write " + copyName + "\r\n" + copyName +
                           " is not a copy the program made; it is left as it is");
        return false;
    }
    const std::string page = helpers::loadtext(pagePath);
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::weakly_canonical(pagePath, ec).parent_path();
    if (page.empty() || ec) return false;
    const std::string copy =
        SafeBrowserPage(page, [&](const std::string& url) { return localAddress(url, folder, copies); });
    return helpers::savetext(BrowserCopyPath(pagePath), copy, 0600);
}

}  // namespace

std::string WriteBrowserCopy(const std::string& pagePath) {
    std::error_code ec;
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(pagePath, ec);
    Copies copies;
    if (!ec) copies.made[canonical.string()] = BrowserCopyPath(canonical.string());
    if (!writeCopy(pagePath, copies)) return {};
    // A linked page that cannot be copied leaves its link leading to no file.
    for (size_t k = 0; k < copies.pending.size(); ++k) writeCopy(copies.pending[k], copies);
    return BrowserCopyPath(pagePath);
}

std::string EscapedText(std::string_view s) {
    std::string r;
    for (char c : s) {
        switch (c) {
            case '&': r += "&amp;"; break;
            case '<': r += "&lt;"; break;
            case '>': r += "&gt;"; break;
            case '"': r += "&quot;"; break;
            default: r += c;
        }
    }
    return r;
}

}  // namespace mailbox
