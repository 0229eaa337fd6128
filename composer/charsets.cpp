// The character-set list and the conversion of outgoing text.
#include "composer/charsets.h"

#include <iconv.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <functional>
#include <set>
#include <utility>

#include "helpers/htmltoken.h"
#include "helpers/kwutil.h"
#include "mail/mimeutils.h"
#include "platform/rtl/sysutils.h"

namespace composer {

namespace {

// The sets the composer knows, in the list's order. Only those with a
// converter here are offered: a set that cannot be written would end every
// send in it with the question whether to send in utf-8 instead. Which
// converter writes a set is the mail library's to say.
const std::vector<TCharsetEntry> kAllEntries = {
    {"ASMO-708", "Arabic (ASMO 708)"},
    {"big5", "Chinese Traditional (Big5)"},
    {"cp1025", "IBM EBCDIC (Cyrillic Serbian-Bulgarian)"},
    {"cp866", "Cyrillic (DOS)"},
    {"cp875", "IBM EBCDIC (Greek Modern)"},
    {"csISO2022JP", "Japanese (JIS-Allow 1 byte Kana)"},
    {"DOS-720", "Arabic (DOS)"},
    {"DOS-862", "Hebrew (DOS)"},
    {"EUC-CN", "Chinese Simplified (EUC)"},
    {"euc-jp", "Japanese (JIS 0208-1990 and 0212-1990)"},
    {"EUC-JP", "Japanese (EUC)"},
    {"euc-kr", "Korean (EUC)"},
    {"GB18030", "Chinese Simplified (GB18030)"},
    {"gb2312", "Chinese Simplified (GB2312)"},
    {"hz-gb-2312", "Chinese Simplified (HZ)"},
    {"IBM00858", "OEM Multilingual Latin I"},
    {"IBM00924", "IBM Latin-1"},
    {"IBM01047", "IBM Latin-1"},
    {"IBM01140", "IBM EBCDIC (US-Canada-Euro)"},
    {"IBM01141", "IBM EBCDIC (Germany-Euro)"},
    {"IBM01142", "IBM EBCDIC (Denmark-Norway-Euro)"},
    {"IBM01143", "IBM EBCDIC (Finland-Sweden-Euro)"},
    {"IBM01144", "IBM EBCDIC (Italy-Euro)"},
    {"IBM01145", "IBM EBCDIC (Spain-Euro)"},
    {"IBM01146", "IBM EBCDIC (UK-Euro)"},
    {"IBM01147", "IBM EBCDIC (France-Euro)"},
    {"IBM01148", "IBM EBCDIC (International-Euro)"},
    {"IBM01149", "IBM EBCDIC (Icelandic-Euro)"},
    {"IBM037", "IBM EBCDIC (US-Canada)"},
    {"IBM1026", "IBM EBCDIC (Turkish Latin-5)"},
    {"IBM273", "IBM EBCDIC (Germany)"},
    {"IBM277", "IBM EBCDIC (Denmark-Norway)"},
    {"IBM278", "IBM EBCDIC (Finland-Sweden)"},
    {"IBM280", "IBM EBCDIC (Italy)"},
    {"IBM284", "IBM EBCDIC (Spain)"},
    {"IBM285", "IBM EBCDIC (UK)"},
    {"IBM290", "IBM EBCDIC (Japanese katakana)"},
    {"IBM297", "IBM EBCDIC (France)"},
    {"IBM420", "IBM EBCDIC (Arabic)"},
    {"IBM423", "IBM EBCDIC (Greek)"},
    {"IBM424", "IBM EBCDIC (Hebrew)"},
    {"IBM437", "OEM United States"},
    {"IBM500", "IBM EBCDIC (International)"},
    {"ibm737", "Greek (DOS)"},
    {"ibm775", "Baltic (DOS)"},
    {"ibm850", "Western European (DOS)"},
    {"ibm852", "Central European (DOS)"},
    {"IBM855", "OEM Cyrillic"},
    {"ibm857", "Turkish (DOS)"},
    {"IBM860", "Portuguese (DOS)"},
    {"ibm861", "Icelandic (DOS)"},
    {"IBM863", "French Canadian (DOS)"},
    {"IBM864", "Arabic (864)"},
    {"IBM865", "Nordic (DOS)"},
    {"ibm869", "Greek, Modern (DOS)"},
    {"IBM870", "IBM EBCDIC (Multilingual Latin-2)"},
    {"IBM871", "IBM EBCDIC (Icelandic)"},
    {"IBM880", "IBM EBCDIC (Cyrillic Russian)"},
    {"IBM905", "IBM EBCDIC (Turkish)"},
    {"IBM-Thai", "IBM EBCDIC (Thai)"},
    {"iso-2022-jp", "Japanese (JIS)"},
    {"iso-2022-jp", "Japanese (JIS-Allow 1 byte Kana - SO/SI)"},
    {"iso-2022-kr", "Korean (ISO)"},
    {"iso-8859-1", "ISO 8859-1 Latin 1; Western European (ISO)"},
    {"iso-8859-13", "Estonian (ISO)"},
    {"iso-8859-15", "Latin 9 (ISO)"},
    {"iso-8859-2", "Central European (ISO)"},
    {"iso-8859-3", "Latin 3 (ISO)"},
    {"iso-8859-4", "Baltic (ISO)"},
    {"iso-8859-5", "Cyrillic (ISO)"},
    {"iso-8859-6", "Arabic (ISO)"},
    {"iso-8859-7", "Greek (ISO)"},
    {"iso-8859-8", "Hebrew (ISO-Visual)"},
    {"iso-8859-8-i", "Hebrew (ISO-Logical)"},
    {"iso-8859-9", "Turkish (ISO)"},
    {"Johab", "Korean (Johab)"},
    {"koi8-r", "Cyrillic (KOI8-R)"},
    {"koi8-u", "Cyrillic (KOI8-U)"},
    {"ks_c_5601-1987", "Korean"},
    {"macintosh", "Western European (Mac)"},
    {"shift_jis", "Japanese (Shift-JIS)"},
    {"unicodeFFFE", "Unicode (Big-Endian)"},
    {"us-ascii", "US-ASCII"},
    {"utf-16", "Unicode"},
    {"utf-32", "Unicode (UTF-32)"},
    {"utf-32BE", "Unicode (UTF-32 Big-Endian)"},
    {"utf-7", "Unicode (UTF-7)"},
    {"utf-8", "Unicode (UTF-8)"},
    {"windows-1250", "Central European (Windows)"},
    {"windows-1251", "Cyrillic (Windows)"},
    {"windows-1252", "Western European (Windows)"},
    {"windows-1253", "Greek (Windows)"},
    {"windows-1254", "Turkish (Windows)"},
    {"windows-1255", "Hebrew (Windows)"},
    {"windows-1256", "Arabic (Windows)"},
    {"windows-1257", "Baltic (Windows)"},
    {"windows-1258", "Vietnamese (Windows)"},
    {"windows-874", "Thai (Windows)"},
    {"x_Chinese-Eten", "Chinese Traditional (Eten)"},
    {"x-Chinese_CNS", "Chinese Traditional (CNS)"},
    {"x-cp20001", "TCA Taiwan"},
    {"x-cp20003", "IBM5550 Taiwan"},
    {"x-cp20004", "TeleText Taiwan"},
    {"x-cp20005", "Wang Taiwan"},
    {"x-cp20261", "T.61"},
    {"x-cp20269", "ISO-6937"},
    {"x-cp20936", "Chinese Simplified (GB2312-80)"},
    {"x-cp20949", "Korean Wansung"},
    {"x-cp50227", "Chinese Simplified (ISO-2022)"},
    {"x-EBCDIC-KoreanExtended", "IBM EBCDIC (Korean Extended)"},
    {"x-Europa", "Europa"},
    {"x-IA5", "Western European (IA5)"},
    {"x-IA5-German", "German (IA5)"},
    {"x-IA5-Norwegian", "Norwegian (IA5)"},
    {"x-IA5-Swedish", "Swedish (IA5)"},
    {"x-iscii-as", "ISCII Assamese"},
    {"x-iscii-be", "ISCII Bengali"},
    {"x-iscii-de", "ISCII Devanagari"},
    {"x-iscii-gu", "ISCII Gujarati"},
    {"x-iscii-ka", "ISCII Kannada"},
    {"x-iscii-ma", "ISCII Malayalam"},
    {"x-iscii-or", "ISCII Oriya"},
    {"x-iscii-pa", "ISCII Punjabi"},
    {"x-iscii-ta", "ISCII Tamil"},
    {"x-iscii-te", "ISCII Telugu"},
    {"x-mac-arabic", "Arabic (Mac)"},
    {"x-mac-ce", "Central European (Mac)"},
    {"x-mac-chinesesimp", "Chinese Simplified (Mac)"},
    {"x-mac-chinesetrad", "Chinese Traditional (Mac)"},
    {"x-mac-croatian", "Croatian (Mac)"},
    {"x-mac-cyrillic", "Cyrillic (Mac)"},
    {"x-mac-greek", "Greek (Mac)"},
    {"x-mac-hebrew", "Hebrew (Mac)"},
    {"x-mac-icelandic", "Icelandic (Mac)"},
    {"x-mac-japanese", "Japanese (Mac)"},
    {"x-mac-korean", "Korean (Mac)"},
    {"x-mac-romanian", "Romanian (Mac)"},
    {"x-mac-thai", "Thai (Mac)"},
    {"x-mac-turkish", "Turkish (Mac)"},
    {"x-mac-ukrainian", "Cyrillic (Mac)"},
};

}  // namespace

const std::vector<TCharsetEntry>& CharsetEntries() {
    static const std::vector<TCharsetEntry> writable = [] {
        std::vector<TCharsetEntry> list;
        for (const TCharsetEntry& e : kAllEntries)
            if (mail::CharsetWritable(e.name)) list.push_back(e);
        return list;
    }();
    return writable;
}

std::string CharsetEntryText(const TCharsetEntry& e) { return std::string(e.name) + ", " + e.description; }

std::string CharsetName(std::string_view entryText) {
    const std::string f = helpers::getdelimel(entryText, ",", 1);
    return f == helpers::endfield ? std::string() : rtl::Trim(f);
}

int FindCharset(std::string_view name) {
    const std::vector<TCharsetEntry>& entries = CharsetEntries();
    const std::string want = rtl::LowerCase(std::string(name));
    for (size_t i = 0; i < entries.size(); ++i)
        if (rtl::LowerCase(entries[i].name) == want) return static_cast<int>(i);
    return -1;
}

int SearchCharsets(std::string_view pattern, int start) {
    const std::vector<TCharsetEntry>& entries = CharsetEntries();
    const int n = static_cast<int>(entries.size());
    if (n == 0) return -1;
    if (start < 0 || start >= n) start = 0;
    for (int k = 0; k < n; ++k) {
        const int i = (start + k) % n;
        if (helpers::rematchc(pattern, CharsetEntryText(entries[static_cast<size_t>(i)]), false)) return i;
    }
    return -1;
}

namespace {

// The page's own declaration, where a browser reads it: the first META
// element (as a browser's tokenizer finds it, never in a comment, a script
// or a style) with a charset attribute, or an http-equiv Content-Type and a
// content naming a set; where its value stands. False when there is none.
bool metaDeclaration(std::string_view page, size_t& start, size_t& length) {
    helpers::THtmlTokenizer t(page);
    for (helpers::THtmlToken k; t.next(k);) {
        if (!k.isTag("meta")) continue;
        if (const helpers::THtmlAttribute* c = k.attribute("charset")) {
            size_t from = c->valueFrom, to = c->valueTo;
            while (from < to && std::isspace(static_cast<unsigned char>(page[from]))) ++from;
            while (to > from && std::isspace(static_cast<unsigned char>(page[to - 1]))) --to;
            start = from;
            length = to - from;
            return true;
        }
        const helpers::THtmlAttribute* e = k.attribute("http-equiv");
        const helpers::THtmlAttribute* c = k.attribute("content");
        size_t from = 0, to = 0;
        if (e && c && rtl::SameText(rtl::Trim(e->value), "content-type") &&
            helpers::htmlcontentcharset(page.substr(c->valueFrom, c->valueTo - c->valueFrom), from, to)) {
            start = c->valueFrom + from;
            length = to - from;
            return true;
        }
    }
    return false;
}

}  // namespace

bool CharsetValueRange(std::string_view page, size_t& start, size_t& length) {
    const std::string lower = rtl::LowerCase(std::string(page));
    bool found = false;
    const size_t at = lower.find(";charset=");
    if (at != std::string::npos) {
        const size_t quote = page.find('"', at + 9);
        if (quote != std::string::npos) {
            start = at + 9;
            length = quote - start;
            found = true;
        }
    }
    // A META element's declaration in another form, when it comes first.
    size_t metaStart = 0, metaLength = 0;
    if (metaDeclaration(page, metaStart, metaLength) && (!found || metaStart < start)) {
        start = metaStart;
        length = metaLength;
        found = true;
    }
    return found;
}

std::string RewriteCharsetDeclaration(std::string_view body, std::string_view name) {
    size_t start = 0, length = 0;
    if (!CharsetValueRange(body, start, length)) return std::string(body);
    std::string out(body);
    out.replace(start, length, name);
    return out;
}

std::string DeclaredCharset(std::string_view page) {
    size_t start = 0, length = 0;
    if (!CharsetValueRange(page, start, length)) return "";
    return rtl::Trim(std::string(page.substr(start, length)));
}

TConversion ToCharset(std::string_view utf8, std::string_view name) { return mail::Utf8ToCharset(utf8, name); }

namespace {

bool isUtf8Label(std::string_view name) {
    const std::string c = mail::CharsetConverterName(name);
    return rtl::SameText(c, "UTF-8") || rtl::SameText(c, "UTF8");
}

bool sameSet(std::string_view a, std::string_view b) {
    return rtl::SameText(mail::CharsetConverterName(a), mail::CharsetConverterName(b));
}

// The stretches of a page where a browser reads a character reference as
// the character it names: text (in textareas and titles too) and the
// values of attributes, as the tag reader finds them. Everywhere else (a
// comment, a script, a style, a name) a reference is its own text. Each is
// [from, to), in order.
std::vector<std::pair<size_t, size_t>> readStretches(std::string_view page) {
    std::vector<std::pair<size_t, size_t>> out;
    helpers::THtmlTokenizer t(page);
    for (helpers::THtmlToken k; t.next(k);) {
        if (k.references()) out.emplace_back(k.from, k.to);
        else if (k.kind == helpers::THtmlTokenKind::StartTag)
            for (const helpers::THtmlAttribute& a : k.attributes)
                if (a.valueTo > a.valueFrom) out.emplace_back(a.valueFrom, a.valueTo);
    }
    return out;
}

// The code point of the UTF-8 character at I, N bytes long.
uint32_t codePoint(std::string_view s, size_t i, size_t n) {
    uint32_t c = static_cast<unsigned char>(s[i]) & (n == 1 ? 0x7F : 0xFF >> (n + 1));
    for (size_t k = 1; k < n; ++k) c = c << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return c;
}

// The converter that writes the set a browser reads under a label (the
// system's names for the Encoding Standard's sets), and whether the set
// has one byte a character; empty for a set written only in UTF-8 here.
struct TPageSet {
    std::string converter;
    bool single = false;
};
TPageSet pageSet(std::string_view label) {
    const std::string set = helpers::htmlencoding(label);
    static const std::pair<std::string_view, std::string_view> kMultiple[] = {
        {"gbk", "GBK"},         {"gb18030", "GB18030"},         {"big5", "BIG5"},
        {"euc-jp", "EUC-JP"},   {"iso-2022-jp", "ISO-2022-JP"}, {"shift_jis", "CP932"},
        {"euc-kr", "CP949"},
    };
    for (const auto& [name, converter] : kMultiple)
        if (set == name) return {std::string(converter), false};
    if (set.rfind("windows-", 0) == 0) return {"CP" + set.substr(8), true};
    if (set == "iso-8859-8-i") return {"ISO-8859-8", true};
    if (set == "x-mac-cyrillic") return {"MAC-CYRILLIC", true};
    if (set.rfind("iso-8859-", 0) == 0 || set == "ibm866" || set == "koi8-r" || set == "koi8-u" || set == "macintosh")
        return {rtl::UpperCase(set), true};
    return {};
}

// Text through one iconv conversion; false when a character has no place.
bool iconvText(const std::string& to, const std::string& from, std::string_view in, std::string& out) {
    const iconv_t cd = ::iconv_open(to.c_str(), from.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    out.assign(in.size() * 4 + 16, '\0');
    char* src = const_cast<char*>(in.data());
    size_t left = in.size(), room = out.size();
    char* dst = out.data();
    const bool ok = ::iconv(cd, &src, &left, &dst, &room) != static_cast<size_t>(-1) &&
                    ::iconv(cd, nullptr, nullptr, &dst, &room) != static_cast<size_t>(-1);
    ::iconv_close(cd);
    out.resize(out.size() - room);
    return ok;
}

// The page's text as the engine holds it (nothing composed: no character
// changes that nobody edited) in Set, where a browser reads it back as the
// same text: a set of one byte a character is read byte by byte, as a
// browser reads it (the system's reader would join a letter and its tone
// mark). Not known: the set is written only in UTF-8 here.
TConversion asHeld(std::string_view utf8, std::string_view set) {
    TConversion r;
    const TPageSet page = pageSet(set);
    r.known = !page.converter.empty() && iconvText(page.converter, "UTF-8", "", r.text);
    if (!r.known || !iconvText(page.converter, "UTF-8", utf8, r.text)) return r;
    // Big5 as browsers read it: with the Hong Kong additions.
    const std::string reader = page.converter == "BIG5" ? "BIG5-HKSCS" : page.converter;
    std::string back, one;
    if (page.single) {
        for (const char b : r.text) {
            if (!iconvText("UTF-8", reader, std::string_view(&b, 1), one)) return r;
            back += one;
        }
    } else if (!iconvText("UTF-8", reader, r.text, back)) {
        return r;
    }
    r.ok = back == utf8;
    return r;
}

// Page in Set, each character Set cannot hold written as a reference;
// false when one stands where a reference is not read.
bool withReferences(const std::string& page, std::string_view set, std::string& bytes) {
    // Which characters the set cannot hold: all the page's kinds at once,
    // each on its own only when some fail (a page's whole text through a
    // failing conversion is tried character by character).
    std::set<std::string> seen, cannot;
    for (size_t i = 0; i < page.size();) {
        const size_t n = static_cast<size_t>(mail::Utf8CharLength(page, i));
        if (n > 1) seen.emplace(page.substr(i, n));
        i += n;
    }
    std::string kinds;
    for (const std::string& ch : seen) kinds += ch;
    const TConversion probe = asHeld(kinds, set);
    if (!probe.known) return false;
    if (!probe.ok)
        for (const std::string& ch : seen)
            if (!asHeld(ch, set).ok) cannot.insert(ch);
    std::string escaped;
    if (!cannot.empty()) {
        const std::vector<std::pair<size_t, size_t>> readable = readStretches(page);
        escaped.reserve(page.size());
        size_t stretch = 0;
        for (size_t i = 0; i < page.size();) {
            const size_t n = static_cast<size_t>(mail::Utf8CharLength(page, i));
            if (n > 1 && cannot.count(page.substr(i, n))) {
                while (stretch < readable.size() && readable[stretch].second <= i) ++stretch;
                if (stretch >= readable.size() || readable[stretch].first > i) return false;
                escaped += "&#" + std::to_string(codePoint(page, i, n)) + ";";
            } else {
                escaped.append(page, i, n);
            }
            i += n;
        }
    }
    TConversion done = asHeld(cannot.empty() ? page : escaped, set);
    if (!done.ok) return false;
    bytes = std::move(done.text);
    return true;
}

// The page's declaration naming Set (when it has one naming another).
std::string declaring(std::string_view page, std::string_view set) {
    size_t start = 0, length = 0;
    std::string out(page);
    if (metaDeclaration(page, start, length) && !sameSet(page.substr(start, length), set))
        out.replace(start, length, set);
    return out;
}

// Whether a browser given Bytes, and told nothing else, reads them in Set:
// by their byte-order mark, else by the first declaration of their first
// 1,024 bytes.
bool browserFinds(std::string_view bytes, std::string_view set) {
    const std::string want = helpers::htmlencoding(set);
    return !want.empty() && helpers::htmlsniffedcharset(bytes) == want;
}

// Where a META element put into the page is first in a browser's reach: at
// the start of its head, else of its html element, else after its document
// type, else at its start.
std::vector<size_t> metaPlaces(std::string_view page) {
    size_t head = std::string_view::npos, html = head, doctype = head;
    helpers::THtmlTokenizer t(page);
    for (helpers::THtmlToken k; t.next(k);) {
        if (k.isTag("head") && head == std::string_view::npos) head = k.to;
        else if (k.isTag("html") && html == std::string_view::npos) html = k.to;
        else if (k.kind == helpers::THtmlTokenKind::Doctype && doctype == std::string_view::npos) doctype = k.to;
        if (head != std::string_view::npos || k.isTag("body")) break;
    }
    std::vector<size_t> places;
    for (const size_t at : {head, html, doctype, size_t{0}})
        if (at != std::string_view::npos && std::find(places.begin(), places.end(), at) == places.end())
            places.push_back(at);
    return places;
}

}  // namespace

std::string PageDeclaredCharset(std::string_view page) {
    size_t start = 0, length = 0;
    return metaDeclaration(page, start, length) ? rtl::Trim(std::string(page.substr(start, length))) : std::string();
}

TPageBytes PageInCharset(std::string_view html, std::string_view charset, bool marked) {
    TPageBytes r;
    const std::string set = rtl::Trim(std::string(charset));
    // Bytes of Page in the set as a browser finds them: with a META element
    // saying the set put where a browser reads it first, when nothing says it.
    auto found = [&](const std::string& page, std::string_view name, const std::string& mark,
                     const std::function<bool(const std::string&, std::string&)>& write) {
        std::string bytes;
        if (!write(page, bytes)) return false;
        if (browserFinds(mark + bytes, name)) {
            r.bytes = mark + bytes;
            r.redeclared = page != html;
            return true;
        }
        const std::string meta = "<meta charset=\"" + std::string(name) + "\">";
        for (const size_t at : metaPlaces(page)) {
            std::string said = page;
            said.insert(at, meta);
            if (write(said, bytes) && browserFinds(mark + bytes, name)) {
                r.bytes = mark + bytes;
                r.redeclared = true;
                return true;
            }
        }
        return false;
    };
    if (!set.empty() && !isUtf8Label(set) &&
        found(declaring(html, set), set, "", [&](const std::string& page, std::string& bytes) {
            return withReferences(page, set, bytes);
        })) {
        r.charset = set;
        return r;
    }
    // UTF-8 holds every character; a page read in another set must now say
    // it is in UTF-8, and one whose declaration a browser would not find
    // starts with a byte-order mark.
    r.charset = "UTF-8";
    const std::string page = declaring(html, "UTF-8");
    const auto asIs = [](const std::string& p, std::string& bytes) {
        bytes = p;
        return true;
    };
    if (!found(page, "UTF-8", marked ? "\xEF\xBB\xBF" : "", asIs)) {
        r.bytes = "\xEF\xBB\xBF" + page;
        r.redeclared = page != html;
    }
    return r;
}

}  // namespace composer
