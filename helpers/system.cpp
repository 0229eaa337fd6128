// Look-ups, special values, links, opening documents, starting programs and
// the per-user work folder.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <vector>

#include "helpers/internal.h"
#include "helpers/kwutil.h"
#include "platform/rtl/fileio.h"
#include "platform/rtl/sysutils.h"
#include "platform/sock/winsock.h"
#include "platform/win/messages.h"
#include "platform/win/process.h"

namespace helpers {

std::function<std::string()> clipboardtext;

namespace {

struct SystemCache {
    std::string userdir;
    std::string station;
};

SystemCache& cache() {
    static SystemCache c;
    return c;
}

// Programs, scripts and launchers: a document from a mail never starts code.
constexpr std::string_view kProgramExtensions[] = {
    ".dll", ".exe", ".cmd", ".bat", ".com", ".desktop", ".sh", ".bash", ".zsh", ".ksh", ".csh",
    ".tcsh", ".fish", ".py", ".pyw", ".pl", ".rb", ".php", ".js", ".jse", ".vbs", ".vbe", ".wsf",
    ".ps1", ".jar", ".run", ".appimage", ".msi", ".scr", ".pif", ".cpl", ".lnk", ".hta", ".reg",
    ".so", ".deb", ".rpm", ".flatpakref", ".flatpak", ".snap", ".elf", ".out", ".x86_64",
};

bool startswithshebang(const std::string& path) {
    struct stat st {};
    rtl::TFileFailure why;
    const int fd = rtl::OpenRegularRead(path, st, why);
    if (fd < 0) return false;
    char head[2] = {0, 0};
    const bool read = ::pread(fd, head, 2, 0) == 2;
    ::close(fd);
    return read && head[0] == '#' && head[1] == '!';
}

// What a document from a mail may be opened as: pictures, PDF, plain text,
// office documents of the kinds that hold no macros, audio, video and
// archives. Anything else (pages and pictures that run scripts, installers,
// launchers, disk images, macro documents) is shown in its folder instead:
// the desktop may run or install what it opens.
constexpr std::string_view kDocumentExtensions[] = {
    ".png", ".jpg", ".jpeg", ".jpe", ".gif", ".bmp", ".webp", ".tif", ".tiff", ".ico", ".heic", ".heif", ".avif",
    ".pdf",
    ".txt", ".text", ".log", ".csv", ".tsv",
    ".docx", ".xlsx", ".pptx", ".odt", ".ods", ".odp", ".odg", ".rtf",
    ".mp3", ".ogg", ".oga", ".opus", ".flac", ".wav", ".m4a", ".aac",
    ".mp4", ".m4v", ".webm", ".mkv", ".avi", ".mov", ".ogv", ".mpg", ".mpeg",
    ".zip", ".gz", ".tgz", ".bz2", ".xz", ".7z", ".tar", ".rar", ".zst",
};

// Pages the program wrote itself (its previews, its copies of messages
// without scripts and of SVG pictures without scripts) are opened as pages
// by the callers that made them.
constexpr std::string_view kPageExtensions[] = {".htm", ".html", ".shtm", ".shtml", ".svg"};

bool hasextension(const std::string& path, const std::string_view* first, const std::string_view* last) {
    const std::string ext = rtl::LowerCase(rtl::ExtractFileExt(path));
    return !ext.empty() && std::find(first, last, ext) != last;
}

bool isprogram(const std::string& path) {
    const std::string ext = rtl::LowerCase(rtl::ExtractFileExt(path));
    if (!ext.empty() &&
        std::find(std::begin(kProgramExtensions), std::end(kProgramExtensions), ext) != std::end(kProgramExtensions))
        return true;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    return (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0 || startswithshebang(path);
}

std::string absolute(const std::string& path) {
    std::error_code ec;
    const auto p = std::filesystem::absolute(path, ec);
    return ec ? path : p.lexically_normal().string();
}

// A local path as a file link, for pages opened at an anchor.
std::string fileurl(const std::string& path) {
    static const char hex[] = "0123456789ABCDEF";
    std::string r = "file://";
    for (const char c : path) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u) || std::string_view("/-._~").find(c) != std::string_view::npos) {
            r += c;
        } else {
            r += '%';
            r += hex[u >> 4];
            r += hex[u & 15];
        }
    }
    return r;
}

// The local file a "file:" link names, in any of its forms: any case, one
// slash or several, "localhost" or no host, percent-encoded. False for a
// file on another computer or for no path. A page's anchor is kept; a
// query is dropped.
bool filelinkpath(const std::string& link, std::string& path) {
    std::string rest = link.substr(5);
    std::string anchor;
    const size_t cut = rest.find_first_of("?#");
    if (cut != std::string::npos) {
        const size_t hash = rest.find('#', cut);
        if (hash != std::string::npos) anchor = rest.substr(hash);
        rest.erase(cut);
    }
    rest = urldecode(rest, false);
    if (rest.find('\0') != std::string::npos) return false;
    if (rest.compare(0, 2, "//") == 0) {
        const size_t slash = rest.find('/', 2);
        const std::string host = rest.substr(2, slash == std::string::npos ? std::string::npos : slash - 2);
        if (!host.empty() && !rtl::SameText(host, "localhost")) return false;
        rest = slash == std::string::npos ? "/" : rest.substr(slash);
    }
    if (rest.empty()) return false;
    path = rest + anchor;
    return true;
}

// Argument lists from a command line: blanks separate, double quotes group.
std::vector<std::string> splitcommand(const std::string& line) {
    std::vector<std::string> args;
    std::string cur;
    bool inside = false, any = false;
    for (const char c : line) {
        if (c == '"') {
            inside = !inside;
            any = true;
        } else if ((c == ' ' || c == '\t') && !inside) {
            if (any) args.push_back(cur);
            cur.clear();
            any = false;
        } else {
            cur += c;
            any = true;
        }
    }
    if (any) args.push_back(cur);
    return args;
}

int64_t spawn(const std::vector<std::string>& argv, const std::string& shown) {
    int err = 0;
    const int64_t pid = win::SpawnProcess(argv, err);
    if (pid < 0) {
        detail::setlasterr(err);
        // A program looked up on the path that is not there: the program is
        // missing, not the file it was to open.
        const bool missing = err == ENOENT && !argv.empty() && argv[0].find('/') == std::string::npos;
        errreport("Could not launch " + shown + "\r\n" + (missing ? argv[0] + " is not installed" : lasterrtext()));
    }
    return pid;
}

bool isdottedquad(const std::string& host) {
    int a[4];
    if (std::sscanf(host.c_str(), "%d.%d.%d.%d", &a[0], &a[1], &a[2], &a[3]) != 4) return false;
    return std::all_of(std::begin(a), std::end(a), [](int v) { return v >= 0 && v <= 255; });
}

// The text for a Windows Sockets error number.
std::string wsatext(int code) {
    switch (code) {
        case ws::WSAHOST_NOT_FOUND: return ::gai_strerror(EAI_NONAME);
        case ws::WSATRY_AGAIN: return ::gai_strerror(EAI_AGAIN);
        case ws::WSANO_RECOVERY: return ::gai_strerror(EAI_FAIL);
        case ws::WSANO_DATA: return ::gai_strerror(EAI_NODATA);
        case ws::WSAEWOULDBLOCK: return rtl::SysErrorMessage(EAGAIN);
        default: break;
    }
    // The errno value that maps to the code; unmapped values all map to WSAEINVAL.
    for (int e = 133; e > 0; --e) {
        if (ws::ErrnoToWSA(e) == code && (code != ws::WSAEINVAL || e == EINVAL)) return rtl::SysErrorMessage(e);
    }
    return {};
}

// The scheme of a link ("mailto", "http"...), lower case: two or more
// characters before a colon. Empty when the text has none.
std::string schemeof(const std::string& target) {
    const size_t colon = target.find(':');
    if (colon == std::string::npos || colon < 2 || !std::isalpha(static_cast<unsigned char>(target[0]))) return {};
    const bool valid = std::all_of(target.begin(), target.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
    });
    return valid ? rtl::LowerCase(target.substr(0, colon)) : std::string();
}

// What a mail program hands to the desktop: pages, mail addresses and file
// servers. Any other scheme could start a handler nobody meant to run.
bool isremotescheme(const std::string& scheme) {
    return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "ftp";
}

// A local target: a page opened at an anchor becomes a file link, anything
// else an absolute path, so that it is never read as an option.
std::string localtarget(const std::string& target, std::string& path) {
    const int hash = rtl::Pos("#", target);
    const std::string lower = rtl::LowerCase(target);
    int page = rtl::Pos(".htm", lower);
    if (page == 0) page = rtl::Pos(".shtm", lower);
    if (page > 0 && page < hash) {
        path = absolute(rtl::Copy(target, 1, hash - 1));
        return fileurl(path) + rtl::CopyFrom(target, hash);
    }
    path = absolute(target);
    return path;
}

}  // namespace

void detail::resetsystem() { cache() = SystemCache{}; }

const std::string& detail::userdatacached() { return cache().userdir; }

std::string sockerrtext(int32_t code) {
    const std::string text = wsatext(code);
    return "!! " + (text.empty() ? "Unknown Socket Error " + rtl::IntToStr(code) : text);
}

std::string hostlookup(const std::string& host, int32_t family, bool withaddresses) {
    ws::WSAData data{};
    const int rc = ws::WSAStartup(0x0001, &data);
    if (rc != 0) return "!! WSA Startup Error " + rtl::IntToStr(rc);
    const ws::THostEntry* entry;
    // Dotted addresses are IPv4 whatever family is asked for.
    if (isdottedquad(host)) {
        const uint32_t addr = ws::inet_addr(host.c_str());
        entry = ws::gethostbyaddr(reinterpret_cast<const char*>(&addr), 4, AF_INET);
    } else {
        std::string name = host;
        if (name.empty()) {  // the local computer
            char buf[256] = {};
            ws::gethostname(buf, sizeof buf - 1);
            name = buf;
        }
        entry = ws::gethostbyname(name.c_str());
    }
    const int err = ws::WSAGetLastError();
    ws::WSACleanup();
    if (!entry) return sockerrtext(err);
    std::string r = entry->h_name;
    if (withaddresses) {
        for (const uint32_t a : entry->h_addr_list) {
            in_addr ia{};
            ia.s_addr = a;
            r += "\r\n" + ws::inet_ntoa(ia);
        }
    }
    return r;
}

bool isurl(std::string_view text) {
    static constexpr std::string_view kPrefixes[] = {"http://", "https://", "ftp://", "www.", "news://", "file://"};
    for (const auto p : kPrefixes)
        if (rtl::StartsText(p, text)) return true;
    // A leading "/" marks a link unless it names something on this machine
    // (a page's anchor or query aside).
    if (!text.empty() && text[0] == '/') {
        const std::string path(text.substr(0, text.find_first_of("#?")));
        struct stat st {};
        return ::stat(path.c_str(), &st) != 0;
    }
    return false;
}

namespace {

// Why the desktop's opener gave up, from its exit status.
std::string openerfailure(int code) {
    switch (code) {
        case 1: return "the desktop's opener did not understand the request";
        case 2: return "the file is not there";
        case 3: return "no program on this computer is set up to open it";
        default: return "the program the desktop started for it failed";
    }
}

// The openers started, watched until they end: the desktop's opener
// returns at once when it hands a document over, or when it finds nothing
// to open it with, or only once the program it started has ended, so it is
// never waited for. One that fails is told.
class TOpenerWatch {
public:
    static TOpenerWatch& instance() {
        static TOpenerWatch w;
        return w;
    }
    void add(int64_t pid, std::string what, std::string instead) {
        int code = 0;
        // Ended already (or not a child of ours): nothing more to learn.
        if (!win::ProcessRunning(pid, code)) return tell(code, what, instead);
        if (!wnd_) wnd_ = win::AllocateHWnd([this](win::TMessage& m) {
            if (m.Msg == win::WM_TIMER) check();
        });
        opened_.push_back({pid, std::move(what), std::move(instead)});
        win::SetTimer(wnd_, 1, kCheckMs);
    }

private:
    struct TOpened {
        int64_t pid;
        std::string what, instead;
    };
    static constexpr unsigned kCheckMs = 250;

    void check() {
        // Taken off the list before anything is told: a box pumps messages.
        std::vector<std::pair<int, TOpened>> ended;
        for (auto it = opened_.begin(); it != opened_.end();) {
            int code = 0;
            if (win::ProcessRunning(it->pid, code)) {
                ++it;
                continue;
            }
            ended.emplace_back(code, std::move(*it));
            it = opened_.erase(it);
        }
        if (opened_.empty()) {
            // Nothing left to watch: the window goes until the next opener.
            win::DeallocateHWnd(wnd_);
            wnd_ = 0;
        }
        for (const auto& [code, o] : ended) tell(code, o.what, o.instead);
    }
    // A status of 128 and above is a signal that ended it (the user's
    // session, or a program it waited for, killed it): not its failure.
    static void tell(int code, const std::string& what, const std::string& instead) {
        if (code <= 0 || code >= 128) return;
        errreport(what + ": " + openerfailure(code) + " (xdg-open ended with status " +
                  rtl::IntToStr(code) + ")." + (instead.empty() ? std::string() : "\r\n" + instead));
    }

    win::HWND wnd_ = 0;
    std::vector<TOpened> opened_;
};

}  // namespace

bool shellopen(const std::string& target, bool ownpage, const std::string& what, const std::string& instead) {
    if (rtl::Trim(target).empty()) return false;
    // Local files go to the opener as the path that was checked, never as
    // the link, so that what is opened is what was checked.
    std::string local;  // the file to be opened, if any
    std::string arg = target;
    const bool www = rtl::StartsText("www.", target);
    const std::string scheme = (target[0] == '/' || www) ? std::string() : schemeof(target);
    std::string path;  // of a file link
    const bool refused = scheme == "file" ? !filelinkpath(target, path) : !scheme.empty() && !isremotescheme(scheme);
    if (refused) {
        errreport("Links of this kind are not opened:\r\n" + target);
        return false;
    }
    if (scheme == "file") arg = localtarget(path, local);
    else if (www) arg = "http://" + target;
    else if (scheme.empty()) arg = localtarget(target, local);
    if (!local.empty() && isprogram(local)) {
        errreport("Programs and scripts are not opened:\r\n" + target);
        return false;
    }
    struct stat st {};
    const bool folder = !local.empty() && ::stat(local.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    const bool page = ownpage && hasextension(local, std::begin(kPageExtensions), std::end(kPageExtensions));
    if (!local.empty() && !folder && !page &&
        !hasextension(local, std::begin(kDocumentExtensions), std::end(kDocumentExtensions))) {
        // Shown where it is, for the user to judge; never handed over to
        // whatever the desktop would start for it.
        errreport("Only pictures, PDF, text, office documents without macros, audio, video and archives are "
                  "opened; the folder of " + local + " is shown instead");
        arg = rtl::ExtractFilePath(local);
        if (arg.empty()) return false;
    }
    const int64_t pid = spawn({"xdg-open", arg}, "xdg-open " + arg);
    if (pid < 0) return false;
    TOpenerWatch::instance().add(pid, what.empty() ? arg + " could not be opened" : what, instead);
    return true;
}

namespace {

// The folders of the desktop's data: the user's, then the system's.
std::vector<std::string> datadirs() {
    std::vector<std::string> dirs;
    const std::string home = specialvar("XDG_DATA_HOME"), user = specialvar("HOME");
    if (!home.empty()) dirs.push_back(home);
    else if (!user.empty()) dirs.push_back(user + "/.local/share");
    std::string system = specialvar("XDG_DATA_DIRS");
    if (system.empty()) system = "/usr/local/share:/usr/share";
    for (size_t from = 0; from <= system.size();) {
        size_t colon = system.find(':', from);
        if (colon == std::string::npos) colon = system.size();
        if (colon > from) dirs.push_back(system.substr(from, colon - from));
        from = colon + 1;
    }
    return dirs;
}

// The type the MIME database's "*.ext" patterns give an extension: the
// heaviest, then the longest pattern; empty when none.
std::string mimeforext(const std::string& ext) {
    int bestWeight = -1;
    size_t bestLength = 0;
    std::string type;
    for (const auto& dir : datadirs()) {
        std::string globs;
        rtl::TFileFailure why;
        if (!rtl::ReadRegularFile(dir + "/mime/globs2", globs, why)) continue;
        size_t from = 0;
        while (from < globs.size()) {
            size_t end = globs.find('\n', from);
            if (end == std::string::npos) end = globs.size();
            const std::string line = globs.substr(from, end - from);
            from = end + 1;
            // weight:type:pattern[:flags]
            if (line.empty() || line[0] == '#') continue;
            const size_t a = line.find(':'), b = a == std::string::npos ? a : line.find(':', a + 1);
            if (b == std::string::npos) continue;
            const size_t c = line.find(':', b + 1);
            const std::string pattern = line.substr(b + 1, c == std::string::npos ? std::string::npos : c - b - 1);
            const bool caseSensitive = c != std::string::npos && line.find("cs", c) != std::string::npos;
            if (pattern.size() < 2 || pattern[0] != '*' || pattern.find_first_of("*?[", 1) != std::string::npos)
                continue;
            const std::string suffix = pattern.substr(1);
            if (caseSensitive ? suffix != ext : !rtl::SameText(suffix, ext)) continue;
            int weight = 0;
            if (!rtl::TryStrToInt(line.substr(0, a), weight)) continue;
            if (weight > bestWeight || (weight == bestWeight && pattern.size() > bestLength)) {
                bestWeight = weight;
                bestLength = pattern.size();
                type = line.substr(a + 1, b - a - 1);
            }
        }
        if (!type.empty()) break;  // the user's database before the system's
    }
    return type;
}

// The first word of a desktop entry's Exec line (quotes and their escapes
// taken away).
std::string execprogram(const std::string& exec) {
    std::string word;
    size_t i = 0;
    if (!exec.empty() && exec[0] == '"') {
        for (i = 1; i < exec.size() && exec[i] != '"'; ++i) {
            if (exec[i] == '\\' && i + 1 < exec.size()) ++i;
            word += exec[i];
        }
        return word;
    }
    return exec.substr(0, exec.find_first_of(" \t"));
}

bool isexecutable(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The program a desktop entry (its id, "firefox-esr.desktop") starts.
std::string desktopprogram(const std::string& id) {
    if (id.empty() || id.find('/') != std::string::npos || id.find("..") != std::string::npos) return {};
    std::vector<std::string> names{id};
    // "vendor-app.desktop" may stand in the folder "vendor" as "app.desktop".
    for (size_t dash = id.find('-'); dash != std::string::npos; dash = id.find('-', dash + 1))
        names.push_back(id.substr(0, dash) + "/" + id.substr(dash + 1));
    for (const auto& dir : datadirs()) {
        for (const auto& name : names) {
            std::string entry;
            rtl::TFileFailure why;
            if (!rtl::ReadRegularFile(dir + "/applications/" + name, entry, why)) continue;
            bool inEntry = false, hidden = false;
            std::string exec;
            size_t from = 0;
            while (from < entry.size()) {
                size_t end = entry.find('\n', from);
                if (end == std::string::npos) end = entry.size();
                const std::string line = rtl::Trim(entry.substr(from, end - from));
                from = end + 1;
                if (!line.empty() && line[0] == '[') inEntry = line == "[Desktop Entry]";
                else if (inEntry && line.rfind("Exec=", 0) == 0) exec = rtl::Trim(line.substr(5));
                else if (inEntry && line.rfind("Hidden=", 0) == 0) hidden = rtl::Trim(line.substr(7)) == "true";
            }
            // A hidden entry is one the user deleted: it hides those of its
            // name further on too.
            const std::string program = hidden ? std::string() : execprogram(exec);
            if (program.empty()) return {};
            // A path of its own is whole: one relative to wherever this
            // program stands names nothing the desktop would start.
            if (program.find('/') != std::string::npos)
                return program[0] == '/' && isexecutable(program) ? program : std::string();
            const std::string path = specialvar("PATH");
            for (size_t at = 0; at <= path.size();) {
                size_t colon = path.find(':', at);
                if (colon == std::string::npos) colon = path.size();
                const std::string candidate = path.substr(at, colon - at) + "/" + program;
                if (colon > at && isexecutable(candidate)) return candidate;
                at = colon + 1;
            }
            return {};
        }
    }
    return {};
}

}  // namespace

std::string trashcopy(const std::string& ext) {
    // The type goes by the name, as the desktop's opener takes it for a
    // document: no file is needed to ask (one made to ask would be typed
    // by what it holds).
    if (ext.size() < 2 || ext[0] != '.' || ext.find('/') != std::string::npos) return {};
    const std::string type = mimeforext(ext);
    if (type.empty()) return {};
    std::string answer;
    int error = 0;
    const int status = win::RunForOutput({"xdg-mime", "query", "default", type}, answer, error, 60000);
    if (status < 0) {
        errlog("No program look-up for " + ext + ": xdg-mime " +
               (error == ENOENT ? std::string("is not installed") : rtl::SysErrorMessage(error)));
        return {};
    }
    if (status != 0) return {};
    // One entry is named; some desktops list several, ";" apart.
    answer = rtl::Trim(answer.substr(0, answer.find_first_of(";\n")));
    return desktopprogram(answer);
}

int64_t launchexe(const std::string& commandline, bool wait) {
    const int64_t pid = spawn(splitcommand(commandline), commandline);
    if (pid < 0) return -1;
    if (!wait) {
        win::ReapLater(pid);
        return pid;
    }
    int code = 0;
    do waitpump(450);
    while (win::ProcessRunning(pid, code));
    return pid;
}

std::string fixeddrive() { return "/"; }

std::string userdatadir() {
    if (!cache().userdir.empty()) return cache().userdir;
    const std::string data = specialvar("XDG_DATA_HOME");
    const std::string home = specialvar("HOME");
    std::string dir;
    if (!data.empty()) dir = rtl::IncludeTrailingPathDelimiter(data);
    else if (!home.empty()) dir = rtl::IncludeTrailingPathDelimiter(home) + ".local/share/";
    else dir = fixeddrive();
    dir += "qbfiles/";
    // The folder holds the user's own files: made, or kept, private.
    const int fd = detail::openfolder(dir, true);
    struct stat st {};
    if (fd < 0) errlog("Could not create " + dir + "\r\n" + lasterrtext());
    else if (::fstat(fd, &st) == 0 && (st.st_mode & 077) && st.st_uid == ::geteuid()) ::fchmod(fd, st.st_mode & 0700);
    if (fd >= 0) ::close(fd);
    return cache().userdir = dir;
}

namespace {

// A link's field value: %-escapes read as the UTF-8 bytes they are (a "+"
// is a blank only where Plus says so), every line break one CR LF.
std::string linkvalue(std::string_view value, bool plus) {
    const std::string decoded = urldecode(value, plus);
    std::string out;
    out.reserve(decoded.size());
    for (size_t i = 0; i < decoded.size(); ++i) {
        if (decoded[i] == '\r' || decoded[i] == '\n') {
            if (decoded[i] == '\r' && i + 1 < decoded.size() && decoded[i + 1] == '\n') ++i;
            out += "\r\n";
        } else {
            out += decoded[i];
        }
    }
    return out;
}

}  // namespace

bool readmailto(const std::string& link, TMailtoLink& out, std::string& why) {
    out = TMailtoLink{};
    why.clear();
    std::string p = rtl::Trim(link);
    if (rtl::LowerCase(p.substr(0, 7)) == "mailto:") p.erase(0, 7);
    // The addresses, then "?" and fields "name=value" joined by "&": names
    // in any case, each value %-encoded on its own. Only the addresses, the
    // copies, the subject and the body are taken; every other field (a
    // header the sender of the link chose) is left out.
    const size_t query = p.find('?');
    std::vector<std::string> to, cc, bcc;
    const auto add = [](std::vector<std::string>& lists, const std::string& list) {
        if (!rtl::Trim(list).empty()) lists.push_back(rtl::Trim(list));
    };
    add(to, linkvalue(std::string_view(p).substr(0, query), false));
    bool subjectSeen = false, bodySeen = false;
    for (size_t from = query == std::string::npos ? p.size() : query + 1; from < p.size();) {
        size_t amp = p.find('&', from);
        if (amp == std::string::npos) amp = p.size();
        const std::string_view field = std::string_view(p).substr(from, amp - from);
        from = amp + 1;
        const size_t eq = field.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string name = rtl::LowerCase(urldecode(field.substr(0, eq), false));
        const std::string_view value = field.substr(eq + 1);
        if (name == "to") {
            add(to, linkvalue(value, false));
        } else if (name == "cc") {
            add(cc, linkvalue(value, false));
        } else if (name == "bcc") {
            add(bcc, linkvalue(value, false));
        } else if (name == "subject" && !subjectSeen) {
            // Subjects written for a form's encoding have "+" for a blank.
            out.subject = linkvalue(value, true);
            subjectSeen = true;
        } else if (name == "body" && !bodySeen) {
            out.body = linkvalue(value, false);
            bodySeen = true;
        }
    }
    const auto joined = [](const std::vector<std::string>& lists) {
        std::string s;
        for (const std::string& l : lists) s += (s.empty() ? "" : ",") + l;
        return s;
    };
    out.address = joined(to);
    out.cc = joined(cc);
    out.bcc = joined(bcc);
    const auto broken = [](const std::string& t) { return t.find_first_of("\r\n") != std::string::npos; };
    const char* part = broken(out.subject) ? "subject"
                       : broken(out.address) ? "address"
                       : broken(out.cc)      ? "Cc"
                       : broken(out.bcc)     ? "Bcc"
                                             : nullptr;
    const char* notText = !isutf8(out.address) ? "address"
                          : !isutf8(out.cc)    ? "Cc"
                          : !isutf8(out.bcc)   ? "Bcc"
                          : !isutf8(out.subject) ? "subject"
                          : !isutf8(out.body)    ? "body"
                                                 : nullptr;
    if (!part && !notText) return true;
    // Told now, naming the link: at sending, the message would not say where the break came from.
    std::string shown = link.size() > 300 ? link.substr(0, 300) + " ..." : link;
    why = part ? std::string("The mail link's ") + part +
                     " holds a line break, which no mail header can carry; no message is made from it:\r\n" + shown
               : std::string("The mail link's ") + notText +
                     " is not written in UTF-8, so what it says cannot be read; no message is made from it:\r\n" +
                     shown;
    out = TMailtoLink{};
    return false;
}

std::string stationfor(const std::string& address) {
    int n;
    if (!rtl::TryStrToInt(getdelimel(address, ".", 4), n)) n = randomint(744) + 256;
    int base = 5000;
    if (rtl::Pos("10.11.94.", address) == 1) base = 3000;
    else if (rtl::Pos("192.168.254.", address) == 1) base = 2000;
    else if (rtl::Pos("192.168.1.", address) == 1) base = 4000;
    return rtl::IntToStr(n + base);
}

std::string specialvar(const std::string& name) {
    const std::string upper = rtl::UpperCase(name);
    if (upper == "*CLIPBOARD") return clipboardtext ? clipboardtext() : std::string();
    if (upper == "STN") {
        std::string& stn = cache().station;
        if (stn.empty()) stn = stationfor(rtl::Trim(getdelimel(hostlookup("", 1, true), "\r", 2)));
        return stn;
    }
    const char* v = std::getenv(name.c_str());
    return v ? std::string(v) : std::string();
}

}  // namespace helpers
