// Where the renderer keeps parts: names made safe (and the name as sent,
// for the page), numbered files written only where none stands.
#include "mailbox/partstore.h"

#include <algorithm>
#include <functional>

#include <QChar>

#include "helpers/kwutil.h"
#include "mailbox/renderinternal.h"
#include "platform/rtl/fileio.h"
#include "platform/rtl/sysutils.h"

namespace mailbox {

using namespace renderinternal;

namespace {

// A regular file holding exactly Bytes.
bool holdsBytes(const std::string& path, const struct stat& st, std::string_view bytes) {
    if (!S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) != bytes.size()) return false;
    return bytes.empty() || helpers::loadtext(path) == bytes;
}

// Characters that show nothing or turn the text around: a name holding them
// shows other than it is ("invoice\u202Etxt.exe" reads as ending in
// ".txt"), or carries text nobody sees. Every format character
// (bidirectional controls, zero-width characters, the byte order mark, the
// soft hyphen, tag characters), the combining grapheme joiner, line and
// paragraph separators, the Hangul fillers, and variation selectors (those
// that ask for an emoji's picture are handled by the caller).
bool invisible(uint32_t c) {
    if (c < 0xA0) return false;
    if (c == 0x34F || c == 0x2028 || c == 0x2029 || c == 0x115F || c == 0x1160 || c == 0x3164 || c == 0xFFA0 ||
        (c >= 0xE0000 && c <= 0xE007F) || (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0100 && c <= 0xE01EF) ||
        c == 0x180E)
        return true;
    return QChar::category(static_cast<char32_t>(c)) == QChar::Other_Format;
}

// A character an emoji presentation selector (U+FE0F) may follow: then the
// pair is one emoji, not a hidden character.
bool emojiBase(uint32_t c) {
    return (c >= 0x1F000 && c <= 0x1FAFF) || (c >= 0x2190 && c <= 0x21FF) || (c >= 0x2300 && c <= 0x23FF) ||
           (c >= 0x25A0 && c <= 0x27BF) || (c >= 0x2B00 && c <= 0x2BFF) || c == 0xA9 || c == 0xAE || c == 0x203C ||
           c == 0x2049 || c == 0x2122 || c == 0x2139 || c == 0x24C2 || c == 0x2934 || c == 0x2935 || c == 0x3030 ||
           c == 0x303D || c == 0x3297 || c == 0x3299;
}

// The code point of valid UTF-8 at I and its length in Len.
uint32_t codePointAt(std::string_view text, size_t i, size_t& len) {
    const auto b = static_cast<unsigned char>(text[i]);
    len = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
    uint32_t c = len == 1 ? b : b & (0x7F >> len);
    for (size_t k = 1; k < len && i + k < text.size(); ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    return c;
}

// Valid UTF-8 without the characters above; U+FE0F stays where it makes an
// emoji of the character before it ("\u2764\uFE0F", a keycap "1\uFE0F\u20E3").
std::string dropInvisible(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    uint32_t last = 0;  // the last character kept
    for (size_t i = 0, len = 0; i < text.size(); i += len) {
        const uint32_t c = codePointAt(text, i, len);
        bool keep = !invisible(c);
        if (c == 0xFE0F && emojiBase(last)) keep = true;
        if (c == 0xFE0F && (last == '#' || last == '*' || (last >= '0' && last <= '9')) && i + len < text.size()) {
            size_t next = 0;
            keep = codePointAt(text, i + len, next) == 0x20E3;
        }
        if (!keep) continue;
        out.append(text, i, len);
        last = c;
    }
    return out;
}

}  // namespace

std::string renderinternal::extensionOf(std::string_view name) {
    const size_t dot = name.rfind('.');
    return dot == std::string_view::npos || dot == 0 ? std::string() : std::string(name.substr(dot));
}

std::string SafePartName(std::string_view name) {
    const size_t slash = name.find_last_of("/\\");
    if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
    // Right-to-left and zero-width characters go, so a name shows as it is;
    // characters that other systems' names cannot hold (an archive of the
    // folder may be unpacked there) become "_".
    std::string n =
        helpers::filenamesafe(dropInvisible(helpers::isutf8(name) ? std::string(name) : helpers::validutf8(name)), "_");
    const size_t first = n.find_first_not_of(". ");
    n = first == std::string::npos ? std::string() : n.substr(first);
    while (!n.empty() && (n.back() == '.' || n.back() == ' ')) n.pop_back();
    if (n.size() > kMaxStem) {
        std::string ext = extensionOf(n);
        if (ext.size() > 16) ext.clear();
        size_t keep = kMaxStem - ext.size();
        // Cut between characters, never inside one.
        while (keep > 0 && (static_cast<unsigned char>(n[keep]) & 0xC0) == 0x80) --keep;
        n = n.substr(0, keep) + ext;
    }
    return n.empty() ? "attachment" : n;
}

std::string OriginalPartName(std::string_view name) {
    const std::string visible = dropInvisible(helpers::isutf8(name) ? std::string(name) : helpers::validutf8(name));
    std::string n;
    for (size_t i = 0; i < visible.size(); ++i) {
        const auto b = static_cast<unsigned char>(visible[i]);
        if (b < 0x20 || b == 0x7F) continue;
        // C1 controls (U+0080 to U+009F) are C2 80 to C2 9F.
        if (b == 0xC2 && i + 1 < visible.size() && static_cast<unsigned char>(visible[i + 1]) < 0xA0) {
            ++i;
            continue;
        }
        n += visible[i];
    }
    // A name and nothing else: a reader that saves the part under it must
    // not be led into another folder.
    const size_t slash = n.find_last_of("/\\");
    if (slash != std::string::npos) n.erase(0, slash + 1);
    n = rtl::Trim(n);
    if (n.size() > 255) {
        size_t keep = 255;
        while (keep > 0 && (static_cast<unsigned char>(n[keep]) & 0xC0) == 0x80) --keep;
        n = rtl::Trim(n.substr(0, keep));
    }
    return n == "." || n == ".." ? std::string() : n;
}

// ============================================================== the store

namespace {

// The number to use for Bytes among Prefix + k + Ext (k from 1 to Max): the
// smallest whose file holds them (Holds set), else the first free one; 0
// when there is none. Every number is looked at once and every file read
// at most twice over the life of Names.
int pickNumber(TNumberedNames& names, const std::string& prefix, const std::string& ext, std::string_view bytes,
               int max, bool& holds) {
    holds = false;
    const auto size = static_cast<int64_t>(bytes.size());
    const size_t hash = std::hash<std::string_view>{}(bytes);
    const auto path = [&](int k) { return prefix + std::to_string(k) + ext; };
    // Files of this size seen before and not read yet are read now.
    if (const auto it = names.unread.find(size); it != names.unread.end()) {
        for (const int k : it->second) {
            struct stat st {};
            if (!entryExists(path(k), st) || !S_ISREG(st.st_mode) || st.st_size != size) continue;
            const std::string held = size == 0 ? std::string() : helpers::loadtext(path(k));
            if (static_cast<int64_t>(held.size()) != size) continue;
            const auto [at, added] = names.byContent.emplace(std::pair(size, std::hash<std::string_view>{}(held)), k);
            if (!added && at->second > k) at->second = k;
        }
        names.unread.erase(it);
    }
    if (const auto it = names.byContent.find({size, hash}); it != names.byContent.end()) {
        struct stat st {};
        if (entryExists(path(it->second), st) && holdsBytes(path(it->second), st, bytes)) {
            holds = true;
            return it->second;
        }
    }
    for (int k = names.taken + 1; k <= max; ++k) {
        struct stat st {};
        // Whatever stands there, an empty file too, is someone's.
        if (!entryExists(path(k), st)) return k;
        names.taken = k;
        if (holdsBytes(path(k), st, bytes)) {
            names.byContent.emplace(std::pair(size, hash), k);
            holds = true;
            return k;
        }
        names.unread[static_cast<int64_t>(st.st_size)].push_back(k);
    }
    return 0;
}

// Number K now holds Bytes.
void tookNumber(TNumberedNames& names, int k, std::string_view bytes) {
    names.taken = std::max(names.taken, k);
    names.byContent.emplace(std::pair(static_cast<int64_t>(bytes.size()), std::hash<std::string_view>{}(bytes)), k);
}

}  // namespace

std::string renderinternal::keepNumbered(TNumberedNames& names, const std::string& prefix, const std::string& ext,
                         std::string_view bytes, int max, bool& reused, rtl::TFileFailure& why) {
    reused = false;
    int k = 0;
    const auto path = [&](int n) { return prefix + std::to_string(n) + ext; };
    const std::string written = rtl::WriteNewFirstFree(
        [&](int attempt) -> std::string {
            if (attempt > 0) {
                // Someone else's now: known as such, and read only if a
                // later part of its size comes.
                struct stat st {};
                names.taken = std::max(names.taken, k);
                if (entryExists(path(k), st)) names.unread[static_cast<int64_t>(st.st_size)].push_back(k);
            }
            k = pickNumber(names, prefix, ext, bytes, max, reused);
            return k == 0 || reused ? std::string() : path(k);
        },
        bytes, 0600, false, why);
    if (reused) return path(k);
    if (written.empty()) {
        if (k == 0) why = rtl::TFileFailure{EEXIST, "no free name for " + rtl::ExtractFileName(prefix) + "N" + ext};
        return {};
    }
    tookNumber(names, k, bytes);
    return written;
}

// Each part is written whole beside its name and given the name only where
// no file stands: nothing goes through the program folder, and a failure
// is told by what it is (a full disk), never by a scratch file's name.
std::string TFolderStore::Keep(const std::string& stem, const std::string& ext, std::string_view bytes) {
    why_.clear();
    bool reused = false;
    rtl::TFileFailure why;
    const std::string path =
        keepNumbered(names_[stem + "/" + ext], folder_ + "/" + stem + "_", ext, bytes, 99999, reused, why);
    if (path.empty()) why_ = why.Text();
    return path;
}

std::string TFolderStore::KeepTemp(const std::string& ext, std::string_view bytes) {
    why_.clear();
    const std::string path = programFolder_ + "kw64_" + helpers::newguid() + ext;
    rtl::TFileFailure why;
    if (rtl::WriteNewFile(path, bytes, 0600, false, why)) {
        helpers::notescratch(path);
        return path;
    }
    why_ = why.Text();
    return {};
}

}  // namespace mailbox
