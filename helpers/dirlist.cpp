// Folder listings by masks, dates and sizes, and Base64 parts.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <climits>

#include "helpers/internal.h"
#include "helpers/kwutil.h"
#include "platform/rtl/sysutils.h"

namespace helpers {

namespace {

// Attribute bits as dirwalk tests them: dirlist passes 55 (32+16+4+2+1), which has both this bit
// and faDirectory set.
constexpr int32_t faHidden = 2;
constexpr int32_t faDirectory = 16;

// Any datespec other than empty, "*" (newest file) or "#" (oldest file) is read as a "from-to"
// date range.
bool isrange(std::string_view datespec) { return !datespec.empty() && datespec != "*" && datespec != "#"; }

// Returns an empty list when the folder cannot be opened, so a missing folder lists nothing rather
// than failing.
std::vector<std::string> entrynames(const std::string& folder) {
    std::vector<std::string> names;
    DIR* d = ::opendir(folder.c_str());
    if (!d) return names;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
    // The file system's own order changes from one disk to the next.
    std::sort(names.begin(), names.end());
    return names;
}

// The line of a kept file, or its name alone for the newest and oldest.
std::string displayname(const std::string& folder, const std::string& name, TDateTime date, int64_t size,
                        const TDirQuery& q) {
    // With a folder filter the files can come from many folders, so the line carries the folder as
    // well.
    std::string shown = q.filter.empty() ? name : folder + name;
    if (q.width > 0) shown = padright(shown, q.width);
    if (q.details) shown += " | " + datetimestr(date) + " | " + rtl::IntToStr(size);
    return shown;
}

// Whether a file passes the folder filter, the date range and the sizes.
bool kept(const std::string& folder, TDateTime date, int64_t size, const TDirQuery& q) {
    if (!q.filter.empty() && !dirfilter(folder, q.filter)) return false;
    if (isrange(q.datespec) && (date < q.from || date > q.to)) return false;
    // An empty size spec keeps every size; otherwise inranges must return a nonzero value.
    return q.sizespec.empty() || inranges(q.sizespec, size) != 0;
}

// Every byte outside the 64 letters maps to -1, "=" included, so padding is caught by the checks
// in base64.
std::array<int, 256> base64values() {
    std::array<int, 256> v;
    v.fill(-1);
    const std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (size_t i = 0; i < alphabet.size(); ++i) v[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
    return v;
}

// Decodes groups of four; "=" in the third or fourth place ends the data.
// False for a character outside the alphabet.
// Decodes T (a multiple of four characters) onto the end of Out.
bool base64(std::string_view t, std::string& out) {
    static const std::array<int, 256> value = base64values();
    auto at = [&](size_t i) { return value[static_cast<unsigned char>(t[i])]; };
    const size_t start = out.size();
    // Room is made for three bytes per group and trimmed at the end. For example, eight characters
    // ending "==" reserve 6 bytes and keep 4.
    out.resize(start + t.size() / 4 * 3);
    char* w = out.data() + start;
    bool ok = true;
    for (size_t i = 0; i < t.size(); i += 4) {
        const int a = at(i), b = at(i + 1), c = at(i + 2), d = at(i + 3);
        // A -1 sets the sign bit of the OR, so the sum is non-negative only when all four values
        // are letters.
        if ((a | b | c | d) >= 0) {  // four letters of the alphabet, the usual case
            const int v = (a << 18) | (b << 12) | (c << 6) | d;
            w[0] = static_cast<char>(v >> 16);
            w[1] = static_cast<char>(v >> 8);
            w[2] = static_cast<char>(v);
            w += 3;
            continue;
        }
        if (a < 0 || b < 0) {
            ok = false;
            break;
        }
        *w++ = static_cast<char>((a << 2) | (b >> 4));
        // Padding ends the data: a "=" in the third place leaves one byte of this group, and later
        // groups are not read.
        if (t[i + 2] == '=') break;
        if (c < 0) {
            ok = false;
            break;
        }
        *w++ = static_cast<char>(((b & 15) << 4) | (c >> 2));
        if (t[i + 3] == '=') break;
        if (d < 0) {
            ok = false;
            break;
        }
        *w++ = static_cast<char>(((c & 3) << 6) | d);
    }
    // Drops the reserved bytes that padding or an early stop left unwritten.
    out.resize(static_cast<size_t>(w - out.data()));
    return ok;
}

}  // namespace

std::string dirlist(const std::string& folder, std::string_view masks, std::string_view datespec,
                    std::string_view sizespec, std::string_view listopts) {
    TDirQuery q;
    q.masks = std::string(masks);
    q.datespec = std::string(datespec);
    q.sizespec = std::string(sizespec);
    // These wide bounds mean that a range with one side empty, such as "-date", is open on that
    // side.
    q.from = rtl::EncodeDate(500, 1, 1);
    q.to = rtl::EncodeDate(9500, 1, 1);
    // The first "/" field holds "full" for the date and size columns, with its digits as the
    // padding width. For example, "full40" gives details and width 40. The second field is the
    // folder filter.
    const std::string word = rtl::Trim(getdelimel(listopts, "/", 1));
    q.details = rtl::LowerCase(word).find("full") != std::string::npos;
    q.width = static_cast<int32_t>(std::clamp<int64_t>(detail::atoi64(replaceall(word, "full", "", false)), 0, INT32_MAX));
    q.filter = rtl::Trim(getdelimel(listopts, "/", 2));
    // The newest search starts at the earliest bound and the oldest search at the latest, so the
    // first file kept replaces either one.
    q.newest = q.from;
    q.oldest = q.to;
    if (isrange(datespec)) {
        const std::string from = rtl::Trim(getdelimel(datespec, "-", 1));
        const std::string to = rtl::Trim(getdelimel(datespec, "-", 2));
        if (!from.empty()) q.from = parsedate(from);
        if (!to.empty()) q.to = parsedate(to);
    }
    return dirwalk(rtl::IncludeTrailingPathDelimiter(folder), 55, q);
}

// Q is shared down the recursion, so newest and oldest compare files across every folder walked.
// Subfolders are entered only when a folder filter is set and faDirectory is in the attributes.
std::string dirwalk(const std::string& folder, int32_t attributes, TDirQuery& q) {
    const bool pick = q.datespec == "*" || q.datespec == "#";
    std::string result;
    for (const auto& name : entrynames(folder)) {
        if (name[0] == '.' && !(attributes & faHidden)) continue;
        const std::string path = folder + name;
        struct stat st {};
        // lstat reports a link as a link, so the check below can follow it only to files.
        if (::lstat(path.c_str(), &st) != 0) continue;
        if (S_ISLNK(st.st_mode)) {
            // Linked folders are not entered: a link may lead back up the tree.
            if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
        }
        if (S_ISDIR(st.st_mode)) {
            if (q.filter.empty() || !(attributes & faDirectory)) continue;
            const std::string sub = dirwalk(path + "/", attributes, q);
            if (!pick) result += sub;
            else if (!sub.empty()) result = sub;
            continue;
        }
        if (!masklist(q.masks, name)) continue;
        const TDateTime date = rtl::UTCToLocal(rtl::UnixToDateTime(st.st_mtime));
        // Anything that is not a regular file counts as size 0 for the size ranges.
        const int64_t size = S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : 0;
        if (!kept(folder, date, size, q)) continue;
        const std::string shown = displayname(folder, name, date, size, q);
        if (q.datespec == "*") {
            if (date > q.newest) {
                q.newest = date;
                result = shown;
            }
        } else if (q.datespec == "#") {
            if (date < q.oldest) {
                q.oldest = date;
                result = shown;
            }
        } else {
            result += shown + "\r\n";
        }
    }
    return result;
}

bool dirfilter(const std::string& folder, std::string_view filter) {
    for (const auto& field : detail::splitfields(filter, ";", true)) {
        const std::string e = rtl::Trim(field);
        if (e.empty()) continue;
        if (e == "*.*") return true;
        // An entry names a whole component of the path.
        const std::string pattern = detail::haskwre(e) ? "kwre:/" + e.substr(5) + "/" : "/" + e + "/";
        if (rematchc(pattern, folder, false)) return true;
    }
    return false;
}

std::string b64decode(std::string_view text) {
    // A leading "~" asks for the bytes to be saved to a file, and "~" plus that path is returned.
    const bool tofile = !text.empty() && text[0] == '~';
    if (tofile) text.remove_prefix(1);
    // Line breaks go, also those that a removal brings together ("\r\r\n\n").
    std::string t(text.size(), '\0');
    size_t n = 0;
    for (size_t i = 0; i < text.size();) {
        const void* nl = std::memchr(text.data() + i, '\n', text.size() - i);
        const size_t end = nl ? static_cast<size_t>(static_cast<const char*>(nl) - text.data()) : text.size();
        text.copy(t.data() + n, end - i, i);
        n += end - i;
        if (!nl) break;
        // Each "\n" removes the "\r" just before it, even one left from an earlier line. For
        // example, "\r\r\n\n" leaves nothing: the first "\n" drops the second "\r", and the next
        // drops the first.
        if (n > 0 && t[n - 1] == '\r') --n;
        else t[n++] = '\n';
        i = end + 1;
    }
    t.resize(n);
    // Empty input, a length that is not a multiple of four and a failed decode all give the same
    // empty result.
    if (t.empty() || t.size() % 4 != 0) return {};
    std::string bytes;
    if (!base64(t, bytes)) return {};
    if (!tofile) return bytes;
    // The GUID makes each scratch name unique, and the extension comes from the decoded bytes.
    const std::string path = homedir + "kw64_" + newguid() + "." + sniffext(bytes);
    // Without the file there is nothing to return: the bytes are no path.
    if (!savescratch(path, bytes)) return {};
    notescratch(path);
    return "~" + path;
}

}  // namespace helpers
