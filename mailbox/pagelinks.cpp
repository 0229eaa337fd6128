// Which files the program's pages link to.
#include "mailbox/pagelinks.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "helpers/kwutil.h"
#include "platform/rtl/sysutils.h"
#include "zip/avutils.h"

namespace mailbox {

namespace {

// The renderer's pages start with their character set, the browser's
// copies of them (and of other pages) with theirs and a content policy.
constexpr std::string_view kRenderedHead = "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html;charset=utf-8\">\r\n";
// IsProgramPage accepts this head only as a prefix, after an optional "<!DOCTYPE html>"; the
// policy attribute's value that follows is not compared.
constexpr std::string_view kCopyHead = "<meta charset=\"utf-8\">\r\n<meta http-equiv=\"Content-Security-Policy\"";
// Both heads fit in this many bytes, the copy's head with its doctype included, so FileHead reads
// enough to recognise either.
constexpr size_t kHeadBytes = 160;

// Compares byte by byte through tolower, so only single-byte letters match regardless of case.
bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

size_t FindNoCase(std::string_view s, std::string_view what, size_t from) {
    // The bound i + what.size() <= s.size() also makes a From past the end return npos at once.
    for (size_t i = from; i + what.size() <= s.size(); ++i)
        if (StartsWithNoCase(s.substr(i), what)) return i;
    return std::string_view::npos;
}

// The absolute path a file URL names, lexically normal; empty for another URL.
std::string UrlPath(std::string_view url) {
    if (!StartsWithNoCase(url, "file:")) return {};
    std::string_view path = url.substr(5);
    if (StartsWithNoCase(path, "//localhost/")) path.remove_prefix(11);
    else if (path.starts_with("//")) path.remove_prefix(2);
    if (!path.starts_with("/")) return {};
    const std::string decoded = helpers::urldecode(path, false);
    // A decoded NUL would cut the path short when it is handed to the system as a C string.
    if (decoded.find('\0') != std::string::npos) return {};
    return zip::ResolvePath(decoded, "/");
}

// The first bytes of a regular file (none of anything else); Readable
// cleared when the file is there and could not be read.
std::string FileHead(const std::string& path, size_t n, bool& readable) {
    // Readable stays set when the file is missing or not a regular file: those cases are "nothing
    // to read", not a failure.
    readable = true;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        // ENOENT here means the file went between stat and open, which counts as readable.
        readable = errno == ENOENT;
        return {};
    }
    std::string head(n, '\0');
    // One read only, so a short read yields fewer head bytes.
    const ssize_t got = ::read(fd, head.data(), n);
    ::close(fd);
    readable = got >= 0;
    head.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return head;
}

}  // namespace

bool IsPageExtension(std::string_view Ext) {
    return Ext == ".htm" || Ext == ".html" || Ext == ".xhtml" || Ext == ".xht" || Ext == ".shtml";
}

bool IsPageFile(const std::string& path) { return IsPageExtension(rtl::LowerCase(rtl::ExtractFileExt(path))); }

// "x_view.htm" as the program's own pages always had; the program names no
// file of its own "x.html.htm" (saved parts end in "_" and a number).
std::string BrowserCopyPath(const std::string& path) {
    // The size test keeps path[size - 5] in range; "a/.htm" fails the '/' test and becomes
    // "a/.htm_view.htm".
    if (path.size() > 4 && path.compare(path.size() - 4, 4, ".htm") == 0 && path[path.size() - 5] != '/')
        return path.substr(0, path.size() - 4) + "_view.htm";
    return path + "_view.htm";
}

bool IsProgramPage(std::string_view bytes) {
    if (bytes.starts_with(kRenderedHead)) return true;
    if (bytes.starts_with("<!DOCTYPE html>")) bytes.remove_prefix(15);
    return bytes.starts_with(kCopyHead);
}

bool IsProgramPageFile(const std::string& path) {
    bool readable = true;
    // A file that could not be read gives an empty head, which is simply no program page here.
    return IsPageFile(path) && IsProgramPage(FileHead(path, kHeadBytes, readable));
}

std::vector<TFileLink> FileLinks(const std::string& page) {
    std::vector<TFileLink> links;
    for (size_t at = FindNoCase(page, "file:", 0); at != std::string::npos; at = FindNoCase(page, "file:", at + 1)) {
        // Only a URL opening a quoted attribute counts; its quote character also marks where it
        // ends.
        if (at == 0 || (page[at - 1] != '"' && page[at - 1] != '\'')) continue;
        const size_t end = page.find(page[at - 1], at);
        if (end == std::string::npos) break;
        const std::string_view url = std::string_view(page).substr(at, end - at);
        const size_t cut = std::min(url.find_first_of("?#"), url.size());
        std::string path = UrlPath(url.substr(0, cut));
        if (!path.empty()) links.push_back({at, end, at + cut, std::move(path)});
        // The next search starts after the closing quote, so a URL never yields a second link from
        // inside itself.
        at = end;
    }
    return links;
}

std::set<std::string> LinkedFiles(const std::string& page) {
    std::set<std::string> paths;
    if (!IsProgramPage(page)) return paths;
    for (auto& l : FileLinks(page)) paths.insert(std::move(l.path));
    return paths;
}

std::map<std::string, std::string> PageLinks(
    const std::string& folder, const std::function<bool(const std::string& name, const std::string& path)>& passed,
    const std::function<bool(const std::string&)>& wanted, bool& ok) {
    ok = true;
    std::map<std::string, std::string> links;
    DIR* d = ::opendir(folder.c_str());
    if (!d) {
        // A missing folder holds no pages, so it leaves Ok set.
        ok = errno == ENOENT;
        return links;
    }
    for (;;) {
        // readdir returns null both at the end and on error; only the cleared errno tells them
        // apart.
        errno = 0;
        const dirent* e = ::readdir(d);
        if (!e) {
            ok = ok && errno == 0;
            break;
        }
        const std::string path = folder + "/" + e->d_name;
        if (!IsPageFile(path) || passed(e->d_name, path)) continue;
        bool readable = true;
        if (!IsProgramPage(FileHead(path, kHeadBytes, readable))) {
            ok = ok && readable;
            continue;
        }
        // Its head was read: an empty page is one that could not be read,
        // unless it went meanwhile.
        const std::string page = helpers::loadtext(path);
        struct stat st {};
        // An empty text with the file still present means a read failure; an empty page then
        // yields no links through LinkedFiles.
        if (page.empty()) ok = ok && ::stat(path.c_str(), &st) != 0 && errno == ENOENT;
        for (const auto& l : LinkedFiles(page))
            if (wanted(l)) links.emplace(l, path);
    }
    ::closedir(d);
    return links;
}

std::map<std::string, std::string> HeldByStayingPages(const std::vector<std::string>& going) {
    std::map<std::string, std::set<std::string>> byFolder;  // folder, and its going files (normal)
    for (const auto& f : going) {
        const std::string path = zip::ResolvePath(f, "/");
        // The folder is cut at the last '/', at least one byte long, so "/a" files under "/".
        byFolder[path.substr(0, std::max<size_t>(path.rfind('/'), 1))].insert(path);
    }
    std::map<std::string, std::string> held;
    for (const auto& entry : byFolder) {
        const std::string& folder = entry.first;
        const std::set<std::string>& files = entry.second;
        // Paths are normalized on both sides, so a going page is passed over and a link naming a
        // going file in another spelling still matches.
        const auto isGoing = [&files](const std::string& path) { return files.count(zip::ResolvePath(path, "/")) > 0; };
        bool ok = true;
        auto links = PageLinks(
            folder, [&](const std::string&, const std::string& path) { return isGoing(path); }, isGoing, ok);
        if (!ok)
            for (const auto& f : files) links.emplace(f, std::string());
        held.merge(links);
    }
    return held;
}

}  // namespace mailbox
