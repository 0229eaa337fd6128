#include "mailbox/rowfill.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "helpers/kwutil.h"
#include "mail/addrlist.h"
#include "mailbox/hdrdecode.h"
#include "platform/rtl/sysutils.h"

namespace mailbox {

namespace {

constexpr std::string_view kCharsetParam = "kwre:;\\s*charset\\s*=\\s*[^;\\s]+(;|\\s)";
// A line break, 15 Base64 characters other than "=", then 10 or more Base64
// characters, "=" or line breaks, greedy.

bool startsNoCase(std::string_view s, size_t at, std::string_view word) {
    if (s.size() - at < word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i)
        if ((s[at + i] | 0x20) != word[i]) return false;
    return true;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Where the first "Content-Type: text/<Subtype>" header starts (at a line
// start, any case, the type ended by ";" or a blank); npos when none.
size_t textPartHeader(std::string_view t, std::string_view subtype) {
    const std::string type = "text/" + std::string(subtype);
    for (size_t at = 0; at < t.size();) {
        if (startsNoCase(t, at, "content-type:")) {
            size_t v = at + 13;
            while (v < t.size() && isBlank(t[v])) ++v;
            if (startsNoCase(t, v, type) && (v + type.size() == t.size() || t[v + type.size()] == ';' ||
                                             isBlank(t[v + type.size()])))
                return at;
        }
        const void* nl = std::memchr(t.data() + at, '\n', t.size() - at);
        if (!nl) break;
        at = static_cast<size_t>(static_cast<const char*>(nl) - t.data()) + 1;
    }
    return std::string_view::npos;
}

// Where the blank line that ends the header block holding At starts; npos
// when the block does not end.
size_t headerBlockEnd(std::string_view t, size_t at) {
    // An empty header: the text starts with its blank line.
    if (at == 0 && (t.starts_with("\r\n") || t.starts_with("\n"))) return 0;
    for (size_t nl = t.find('\n', at); nl != std::string_view::npos; nl = t.find('\n', nl + 1)) {
        size_t next = nl + 1;
        if (next < t.size() && t[next] == '\r') ++next;
        if (next < t.size() && t[next] == '\n') return nl + 1;
        if (next >= t.size()) return std::string_view::npos;
    }
    return std::string_view::npos;
}

// The delimiter line ("--" and the boundary) that opened the part whose
// header starts at At; empty for a message of one part.
std::string_view openingDelimiter(std::string_view t, size_t at) {
    size_t start;
    const size_t nl = at == 0 ? std::string_view::npos : t.rfind("\n--", at - 1);
    if (nl != std::string_view::npos) start = nl + 1;
    else if (at > 0 && t.starts_with("--")) start = 0;
    else return {};
    size_t end = t.find('\n', start);
    if (end == std::string_view::npos || end > at) end = at;
    while (end > start && isBlank(t[end - 1])) --end;
    return t.substr(start, end - start);
}

}  // namespace

std::string_view FirstLinesBody(std::string_view t) {
    size_t part = textPartHeader(t, "plain");
    if (part == std::string_view::npos) part = textPartHeader(t, "html");
    const size_t from = part == std::string_view::npos ? 0 : part;
    const size_t body = headerBlockEnd(t, from);
    if (body == std::string_view::npos) return {};
    std::string_view b = t.substr(body);
    // The part ends where its multipart's next delimiter line starts.
    if (part != std::string_view::npos) {
        const std::string_view delimiter = openingDelimiter(t, part);
        if (!delimiter.empty()) {
            const size_t end = b.find("\n" + std::string(delimiter));
            if (end != std::string_view::npos) b = b.substr(0, end + 1);
        }
    }
    return b;
}

std::string AnswerCharset(std::string_view answer) {
    if (!helpers::rematchc(kCharsetParam, answer, false)) return {};
    const std::string m = helpers::lastmatch;
    std::string v = rtl::Trim(m.substr(m.find('=') + 1));
    std::erase(v, ';');
    std::erase(v, '"');
    v = rtl::LowerCase(rtl::Trim(v));
    // Letters, digits and the marks a registered name may hold; a name with
    // anything else (bytes of no character set, markup) names none.
    const bool name = std::all_of(v.begin(), v.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               std::string_view("!#$%&'+-^_`{}~.:").find(c) != std::string_view::npos;
    });
    return name ? v : std::string();
}

namespace {

// 1: a Base64 character; 2: one that may go on a Base64 block.
constexpr auto kBlockChars = [] {
    std::array<uint8_t, 256> t{};
    for (int c = 0; c < 256; ++c)
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' || c == '+')
            t[static_cast<size_t>(c)] = 3;
    for (char c : {'=', '\r', '\n'}) t[static_cast<unsigned char>(c)] = 2;
    return t;
}();

bool base64char(unsigned char c) { return kBlockChars[c] & 1; }
bool blockchar(unsigned char c) { return kBlockChars[c] & 2; }

}  // namespace

bool FirstBase64Block(std::string_view t, size_t& at, size_t& length) {
    // Read by hand where the text is ASCII; where a character beyond ASCII
    // takes part (which letter-case rules may take for a letter), the
    // expression decides from there on.
    static const helpers::PRegex expression = helpers::patternregex(kBase64Block, false);
    for (size_t p = t.find("\r\n"); p != std::string_view::npos; p = t.find("\r\n", p + 1)) {
        bool beyondAscii = false;
        size_t k = p + 2;
        for (; k < p + 17 && k < t.size(); ++k) {
            const auto c = static_cast<unsigned char>(t[k]);
            beyondAscii = c >= 0x80;
            if (beyondAscii || !base64char(c)) break;
        }
        if (!beyondAscii && k < p + 17) continue;
        if (!beyondAscii) {
            size_t e = k;
            while (e < t.size() && blockchar(static_cast<unsigned char>(t[e]))) ++e;
            beyondAscii = e < t.size() && static_cast<unsigned char>(t[e]) >= 0x80;
            if (!beyondAscii) {
                if (e - k < 10) continue;
                at = p;
                length = e - p;
                return true;
            }
        }
        if (!expression || !helpers::rexec(*expression, t.substr(p))) return false;
        at = p + static_cast<size_t>(helpers::matchpos - 1);
        length = helpers::lastmatch.size();
        return true;
    }
    return false;
}

std::string FirstLinesText(std::string_view answer, std::string_view charset) {
    // The body keeps the line break before its first line, where a Base64
    // block is recognised.
    std::string t(FirstLinesBody(answer));
    size_t at, length;
    if (FirstBase64Block(t, at, length)) {
        const std::string decoded = rtl::Trim(helpers::b64decode(std::string_view(t).substr(at, length)));
        if (!decoded.empty()) t.replace(at, length, decoded);
    }
    // An HTML-only message is read as a page, the way the text part of a
    // sent message is made; a no-break space reads (and is searched and
    // exported) as a blank.
    if (textPartHeader(answer, "plain") == std::string_view::npos &&
        textPartHeader(answer, "html") != std::string_view::npos) {
        const std::string page = helpers::charsetconv(helpers::qpdecode(rtl::Trim(t)), charset);
        return rtl::Trim(helpers::replaceall(helpers::htmltotext(page), "\xC2\xA0", " ", true));
    }
    // Most first lines hold no markup and no entity: the passes that look
    // for them would find nothing (none of them makes a "<" or "&").
    const bool markup = t.find('<') != std::string::npos, entities = t.find('&') != std::string::npos;
    if (markup) t = helpers::replaceall(t, "<BR>", "\r\n", false);
    if (markup || entities) t = helpers::striptags(t, "<>");
    t = helpers::replaceall(t, "  ", " ", true);
    if (entities) {
        t = helpers::replaceall(t, "&nbsp;", " ", false);
        t = helpers::replaceall(t, "&lt;", "<", false);
        t = helpers::replaceall(t, "&gt;", ">", false);
    }
    return helpers::charsetconv(helpers::qpdecode(rtl::Trim(t)), charset);
}

bool IsPrintableText(std::string_view s) {
    if (s.empty() || !helpers::isutf8(s)) return false;
    for (size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c == 0x7F) return false;
        // U+0080..U+009F, the C1 controls
        if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) < 0xA0) return false;
    }
    return true;
}

TMessageDigest::TMessageDigest(int64_t BodyLines) : bodyLines_(BodyLines) { mail::MD5Init(md5_); }

void TMessageDigest::Line(std::string_view line) {
    if (inBody_ < 0) {
        if (line.empty()) inBody_ = 0;  // the blank line counts, as the header's end
    } else if (inBody_++ >= bodyLines_) {
        return;
    } else if (line.empty()) {
        // Counted once a line follows: servers differ in the blank lines a
        // TOP answer ends with, against the RETR of the same message.
        ++blanks_;
        return;
    }
    for (; blanks_ > 0; --blanks_) mail::MD5UpdateBuffer(md5_, "\r\n", 2);
    mail::MD5UpdateBuffer(md5_, line.data(), line.size());
    mail::MD5UpdateBuffer(md5_, "\r\n", 2);
}

uint64_t TMessageDigest::Value() const {
    mail::TMD5Context done = md5_;
    // An answer that ended inside the header ends it there.
    if (inBody_ < 0) mail::MD5UpdateBuffer(done, "\r\n", 2);
    mail::TMD5Digest d;
    mail::MD5Final(d, done);
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = v << 8 | d[static_cast<size_t>(i)];
    return v == 0 ? 1 : v;
}

void FillRowFromTop(TRowStore& store, int r, std::string_view answer, const TTopHeaders& hdrs,
                    std::string_view key, std::string& hdrCharset) {
    const std::string charset = AnswerCharset(answer);
    store.SetText(r, rtCharset, charset);
    store.SetText(r, rtOrgDate, hdrs.Date);
    auto decoded = [&](const std::string& v) { return DecodeEncodedWords(v, true, hdrCharset); };
    // Read before decoding: a decoded name may hold a comma or a quote.
    auto addresses = [&](const std::string& v) {
        std::vector<mail::TAddressItem> items = mail::ReadAddressList(v, true);
        for (mail::TAddressItem& item : items) {
            item.Group = decoded(item.Group);
            for (mail::TMailAddress& m : item.Members) {
                m.Name = decoded(m.Name);
                m.Address = decoded(m.Address);
                m.Written = decoded(m.Written);
            }
        }
        return mail::ShownAddressList(items);
    };
    store.SetText(r, rtFrom, addresses(hdrs.From));
    store.SetText(r, rtReplyTo, addresses(hdrs.ReplyTo));
    store.SetText(r, rtTo, addresses(hdrs.To));
    store.SetText(r, rtCc, addresses(hdrs.Cc));
    std::string subject = decoded(hdrs.Subject);
    if (helpers::rematchc("kwre:^\\d{10,}$", subject, false)) {
        // Digits that decipher to no text were a number, not a cipher.
        std::string plain = helpers::numdecipher(subject, key);
        if (IsPrintableText(plain)) {
            subject = std::move(plain);
            store.Row(r).Enciphered = true;
        }
    }
    store.SetText(r, rtSubject, subject);
    store.SetText(r, rtFirstlines, FirstLinesText(answer, charset));
}

}  // namespace mailbox
