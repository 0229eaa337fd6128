#include "tests/mailbox/remove_gen.h"

#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>

#include "mailbox/msgfetch.h"
#include "mailbox/removerun.h"
#include "mailbox/rowfill.h"
#include "platform/ui/prompter.h"
#include "platform/win/pump.h"
#include "tests/support/small_disk.h"

extern char** environ;

namespace sessiongen {

using namespace std::chrono;
namespace fs = std::filesystem;

// ---------------------------------------------------------------- scenarios

TRemoveScenario TRemoveScenario::Draw(TDraw& d) {
    TRemoveScenario s;
    s.box = TGenMailbox::DrawWithParts(d);
    // Faults land anywhere in the listing or in the messages fetched whole.
    int64_t expect = 600, saved = 0;
    for (const TGenMessage& m : s.box.messages) {
        const auto size = static_cast<int64_t>(m.text.size());
        expect += 2 * std::min<int64_t>(size, 4096) + 80 + size;
        saved += size;
    }
    auto quiet = [&d](bool stuffing) {
        TSessionFaults f;
        f.pipelining = d.Chance(50);
        f.dotStuffing = stuffing;
        f.DrawRest(d);
        return f;
    };
    s.listing = d.Chance(45) ? TSessionFaults::DrawForRemove(d, expect) : quiet(d.Chance(60));
    s.later = d.Chance(40) ? TSessionFaults::DrawForRemove(d, expect) : quiet(s.listing.dotStuffing);
    s.background = d.Chance(50);
    s.listIds = d.Chance(75);
    const int every[] = {1, 2, 3, 5, 16};
    s.checkEvery = every[d.Below(5)];
    const int n = static_cast<int>(s.box.messages.size());
    const int orders[] = {0, -1, 7};  // as listed, newest first, by subject
    s.sortKey = orders[d.Below(3)];
    s.keep = d.Chance(50) ? 0 : static_cast<int>(d.Below(static_cast<uint32_t>(n + 1)));
    for (int r = 0; r < n; ++r)
        if (d.Chance(10)) s.userMarks.push_back(r);
    auto drawBreak = [&](int before) {
        TBreak b;
        b.before = before;
        b.idle = d.Chance(70);
        for (const TGenMessage& m : s.box.messages)
            if (d.Chance(10)) b.removed.push_back(m.id);
        if (d.Chance(15)) b.arriving.push_back(s.box.Arrival(d));
        s.breaks.push_back(std::move(b));
    };
    for (int k = 0; k < n - s.keep; ++k)
        if (d.Chance(k == 0 ? 25 : 8)) drawBreak(k);
    if (d.Chance(30)) drawBreak(-1);
    const uint32_t disk = d.Below(10);
    s.disk = disk < 6 ? diskFree : disk < 8 ? diskRcvd : diskFolder;
    // The disk fills somewhere in the run: from the first page on to past
    // the last part.
    if (s.disk != diskFree) s.diskBytes = 4096 + d.Below(static_cast<uint32_t>(std::min<int64_t>(saved, 1 << 26) + 65536));
    // Drawn last, so that every other choice of a seed stays as it was.
    if (d.Chance(75)) {
        const bool clean = s.Clean();
        s.reload.drawn = true;
        s.reload.pick = d.Below(1000);
        const uint32_t during = d.Below(5);
        s.reload.during = during < 3 ? TReload::otherLines : during == 3 ? TReload::twinPast : TReload::itself;
        s.reload.atEnd = d.Chance(80) ? TReload::twinPast : TReload::itself;
        // A scenario otherwise without faults loads the row over its own
        // message: all it moved must still go.
        if (clean) s.reload.during = s.reload.atEnd = TReload::itself;
    }
    return s;
}

bool TRemoveScenario::Clean() const {
    return !listing.Any() && !later.Any() && listing.dotStuffing && later.dotStuffing && !box.longLine &&
           breaks.empty() && disk == diskFree && !reload.Changes();
}

std::string TRemoveScenario::Describe() const {
    std::string s = std::to_string(box.messages.size()) + " messages" + (box.forged ? ", a body forges answers" : "") +
                    (box.longLine ? ", a line too long" : "") + "; listing: " + listing.Describe() +
                    "; later: " + later.Describe() + "; checks every " + std::to_string(checkEvery) +
                    (background ? ", rows filled on a thread" : "") + (listIds ? "" : ", no ids asked");
    if (sortKey != 0) s += sortKey < 0 ? "; newest first" : "; by subject";
    s += "; keep " + std::to_string(keep) + ", " + std::to_string(userMarks.size()) + " marked by the user";
    for (const TBreak& b : breaks) {
        s += b.before < 0 ? "; before Disconnect " : "; before fetch " + std::to_string(b.before) + " ";
        s += b.idle ? "an idle logout" : "a dropped connection";
        if (!b.removed.empty()) s += ", " + std::to_string(b.removed.size()) + " removed";
        if (!b.arriving.empty()) s += ", " + std::to_string(b.arriving.size()) + " arrive";
    }
    if (disk != diskFree)
        s += std::string("; ") + (disk == diskRcvd ? "the received folder" : "the program folder") + " on a disk of " +
             std::to_string(diskBytes) + " bytes";
    if (reload.drawn) {
        const char* const what[] = {"the message itself", "another of its first lines", "its twin past the shown lines"};
        s += std::string("; a moved row loaded again over ") + what[reload.during] + ", at Disconnect " +
             what[reload.atEnd == TReload::itself ? 0 : 2];
    }
    return s;
}

// ---------------------------------------------------------------- the oracle

namespace {

// Python's email package reads each message it is sent ("<size>\n" and the
// bytes) and answers its text lines ("T <size>\n" and the line) and its
// attachments ("F <size>\n" and the bytes), then "E\n".
const char* const kReader = R"(import email, email.policy, sys
src, out = sys.stdin.buffer, sys.stdout.buffer
while True:
    size = src.readline()
    if not size:
        break
    msg = email.message_from_bytes(src.read(int(size)), policy=email.policy.default)
    for part in msg.walk():
        if part.is_multipart():
            continue
        if part.get_filename() or part.get_content_disposition() == 'attachment':
            data = part.get_payload(decode=True) or b''
            out.write(b'F %d\n' % len(data) + data)
            continue
        for line in part.get_content().splitlines():
            if line.strip():
                text = line.encode('utf-8')
                out.write(b'T %d\n' % len(text) + text)
    out.write(b'E\n')
    out.flush()
)";

bool sendAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

class TReader {
public:
    explicit TReader(int fd) : fd_(fd) {}
    bool Line(std::string& out) {
        for (;;) {
            const size_t lf = buf_.find('\n', at_);
            if (lf != std::string::npos) {
                out.assign(buf_, at_, lf - at_);
                at_ = lf + 1;
                return true;
            }
            if (!more()) return false;
        }
    }
    bool Bytes(size_t n, std::string& out) {
        while (buf_.size() - at_ < n)
            if (!more()) return false;
        out.assign(buf_, at_, n);
        at_ += n;
        return true;
    }

private:
    bool more() {
        buf_.erase(0, at_);
        at_ = 0;
        char chunk[65536];
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        buf_.append(chunk, static_cast<size_t>(n));
        return true;
    }
    int fd_;
    std::string buf_;
    size_t at_ = 0;
};

}  // namespace

TMailOracle::TMailOracle() { start(); }

TMailOracle::~TMailOracle() {
    if (fd_ >= 0) ::close(fd_);  // the reader ends at the end of its input
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
}

bool TMailOracle::start() {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        why_ = "no socket pair for the reader";
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pair[1], 0);
    posix_spawn_file_actions_adddup2(&actions, pair[1], 1);
    char python[] = "python3", dashC[] = "-c";
    std::string script(kReader);
    char* argv[] = {python, dashC, script.data(), nullptr};
    const int err = ::posix_spawnp(&pid_, "python3", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pair[1]);
    if (err != 0) {
        pid_ = -1;
        ::close(pair[0]);
        why_ = "python3 could not be started";
        return false;
    }
    fd_ = pair[0];
    return true;
}

const TMailOracle::TMail* TMailOracle::Read(const std::string& text) {
    if (const auto it = read_.find(text); it != read_.end()) return &it->second;
    if (fd_ < 0) return nullptr;
    // What is held stays within bounds however many scenarios run.
    if (heldBytes_ > (size_t(64) << 20)) {
        read_.clear();
        heldBytes_ = 0;
    }
    if (!sendAll(fd_, std::to_string(text.size()) + "\n") || !sendAll(fd_, text)) {
        why_ = "the reader took no more messages";
        return nullptr;
    }
    TMail mail;
    TReader in(fd_);
    std::string line, bytes;
    for (;;) {
        if (!in.Line(line)) {
            why_ = "the reader ended before its answer";
            return nullptr;
        }
        if (line == "E") break;
        const size_t size = line.size() > 2 ? std::strtoull(line.c_str() + 2, nullptr, 10) : 0;
        if ((line[0] != 'T' && line[0] != 'F') || !in.Bytes(size, bytes)) {
            why_ = "the reader's answer is not understood: " + line.substr(0, 40);
            return nullptr;
        }
        (line[0] == 'T' ? mail.lines : mail.files).push_back(bytes);
    }
    ++reads_;
    heldBytes_ += text.size();
    for (const std::string& f : mail.files) heldBytes_ += f.size();
    return &read_.emplace(text, std::move(mail)).first->second;
}

// ---------------------------------------------------------------- the run

namespace {

std::string readFile(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// The text a page shows: its tags taken out, its character references
// read (what a person reads of it, line by line).
std::string pageText(std::string_view page) {
    std::string text;
    text.reserve(page.size());
    for (size_t i = 0; i < page.size();) {
        if (page[i] == '<') {
            const size_t end = page.find('>', i);
            if (end == std::string_view::npos) break;
            i = end + 1;
            continue;
        }
        if (page[i] == '&') {
            const size_t end = page.find(';', i);
            const std::string_view ref = end == std::string_view::npos ? std::string_view() : page.substr(i + 1, end - i - 1);
            static const std::map<std::string_view, char> named = {
                {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}, {"nbsp", ' '}};
            if (const auto it = named.find(ref); it != named.end()) {
                text += it->second;
                i = end + 1;
                continue;
            }
            if (ref.size() > 1 && ref[0] == '#' && ref.size() < 8) {
                const long code = ref[1] == 'x' ? std::strtol(std::string(ref.substr(2)).c_str(), nullptr, 16)
                                                : std::strtol(std::string(ref.substr(1)).c_str(), nullptr, 10);
                if (code > 0 && code < 128) {
                    text += static_cast<char>(code);
                    i = end + 1;
                    continue;
                }
            }
        }
        text += page[i++];
    }
    return text;
}

bool isPage(const fs::path& p) { return p.extension() == ".htm" || p.extension() == ".html"; }

// What the received folder holds: the text of each page, and every file's bytes.
struct TSavedFiles {
    std::vector<std::string> pages;
    std::vector<std::string> files;
    void Read(const std::string& folder) {
        std::error_code ec;
        for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            if (!it->is_regular_file(ec)) continue;
            std::string bytes = readFile(it->path());
            if (isPage(it->path())) pages.push_back(pageText(bytes));
            files.push_back(std::move(bytes));
        }
    }
};

// Why Mail is not in Pages and Files whole: a text line on no page, or an
// attachment in no file; empty when it is.
std::string notWhole(const TMailOracle::TMail& mail, const std::vector<std::string>& pages,
                     const std::vector<std::string>& files) {
    for (const std::string& line : mail.lines) {
        const bool shown = std::any_of(pages.begin(), pages.end(),
                                       [&](const std::string& p) { return p.find(line) != std::string::npos; });
        if (!shown) return "its line \"" + line.substr(0, 60) + "\" is on no page";
    }
    for (size_t k = 0; k < mail.files.size(); ++k)
        if (std::find(files.begin(), files.end(), mail.files[k]) == files.end())
            return "its attachment " + std::to_string(k + 1) + " (" + std::to_string(mail.files[k].size()) +
                   " bytes) is in no file";
    return {};
}

// The messages whose body lines a page shows ("... of message N").
std::set<int> messagesShown(const std::string& text) {
    std::set<int> ids;
    const std::string_view mark = "of message ";
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1)) {
        const size_t digits = at + mark.size();
        size_t end = digits;
        while (end < text.size() && end - digits < 9 && text[end] >= '0' && text[end] <= '9') ++end;
        if (end > digits) ids.insert(std::stoi(text.substr(digits, end - digits)));
    }
    return ids;
}

}  // namespace

TRemoveOutcome RunRemoveScenario(const TRemoveScenario& s, const std::string& base, TMailOracle& oracle) {
    TRemoveOutcome out;
    const auto start = steady_clock::now();
    const int64_t peakBefore = PeakBytes();
    auto fail = [&](const std::string& what) { out.failures.push_back(what); };

    // The program folder, removed at the end, after its small disk.
    const std::string folder = base + "run/", rcvd = folder + "rcvd/";
    struct TRemove {
        std::string path;
        ~TRemove() {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    } remove{folder};
    std::unique_ptr<testsupport::TSmallDisk> disk;
    // Only root mounts a small disk: elsewhere the scenario runs without
    // that fault, and says so.
    if (s.disk != TRemoveScenario::diskFree && ::geteuid() != 0) out.skipped = "its small disk (root only)";
    if (s.disk != TRemoveScenario::diskFree && out.skipped.empty()) {
        disk = std::make_unique<testsupport::TSmallDisk>(s.disk == TRemoveScenario::diskFolder ? folder : rcvd,
                                                         std::to_string(s.diskBytes));
        if (!disk->Mounted()) {
            fail("a small disk could not be mounted (a tmpfs: root only): " + disk->Why());
            return out;
        }
    }
    std::error_code ec;
    fs::create_directories(folder, ec);

    TScriptedPop3 server(s.box);
    if (server.Port() == 0) {
        fail("the scripted server could not listen");
        return out;
    }
    server.SetFaults(s.listing);
    ui::TScriptedPrompter prompts;  // a box is answered and kept, never waited for
    mailbox::TMailboxSession session(folder);
    const bool shortWait = s.listing.NeedsShortTimeout() || s.later.NeedsShortTimeout();
    AimSession(session, server.Port(), shortWait);
    mail::TSslPop3Cli& c = session.Client();
    // Messages fetched whole are large: a trickle after them would be
    // waited on for as long as their bytes buy at the session's floor.
    // A floor any loopback beats keeps that short.
    if (shortWait) c.AnswerLimits.SessionMinBytesPerSec = 256 * 1024;
    session.CheckEvery = s.checkEvery;
    session.FillInBackground = s.background;

    mailbox::TRunReport listed;
    mailbox::TRetrieveOptions options;
    options.ListIds = s.listIds;
    session.Retrieve(options, listed);
    mailbox::TRowStore& rows = session.Rows();
    out.rows = session.RowCount();
    std::map<int, TGenMessage> byId;
    for (const TGenMessage& m : s.box.messages) byId[m.id] = m;
    const TServerLog first = server.Log();
    const std::vector<int> listing = first.views.empty() ? std::vector<int>() : first.views[0];
    // The message a row's number named when it was listed.
    auto idOfRow = [&](int r) {
        const int no = rows.Row(r).MessageNo;
        return no >= 1 && static_cast<size_t>(no) <= listing.size() ? listing[static_cast<size_t>(no - 1)] : 0;
    };
    auto rowOfNo = [&](int32_t no) {
        for (int r = 0; r < session.RowCount(); ++r)
            if (rows.Row(r).MessageNo == no) return r;
        return -1;
    };

    // The window's list, as the person left it.
    if (s.sortKey != 0) rows.Sort(s.sortKey);
    std::set<int> userMarked;
    for (int r : s.userMarks) {
        // The window refuses a mark on a row not fetched.
        if (r >= session.RowCount() || rows.Row(r).NotFetched) continue;
        rows.Row(r).DeleteMark = true;
        userMarked.insert(idOfRow(r));
    }
    server.SetFaults(s.later);
    auto breakAt = [&](int before) {
        for (const TRemoveScenario::TBreak& b : s.breaks) {
            if (b.before != before) continue;
            if (c.Connected()) {
                if (b.idle && server.Kick()) {
                    if (!win::PumpUntil([&] { return !c.Connected(); }, 60000))
                        fail("the idle logout never reached the client");
                } else {
                    c.Abort();
                }
            }
            for (int id : b.removed) server.Remove(id);
            for (const TGenMessage& m : b.arriving) {
                server.Arrive(m);
                byId[m.id] = m;
            }
        }
    };

    // The run, as the window drives it: each row's message fetched and
    // rendered anew, for the account the window shows.
    mailbox::TRenderRun render;
    mailbox::TMessageFetch fetch(session, render);
    fetch.Folder = rcvd;
    fetch.ProgramFolder = folder;
    int fetches = 0;
    mailbox::TRemoveRun run(session, [&](int row) {
        breakAt(fetches++);
        return fetch.Fetch({row, true, session.Account.Key()});
    });
    const mailbox::TRemoveReport report = run.Run(s.keep);
    out.moved = static_cast<int>(report.Marked.size());
    out.stayed = static_cast<int>(report.Stayed.size());

    // What each row shows is its own message; one the run counts as moved
    // has its page and every part whole, and its marks still stand.
    std::set<int> runMarked;
    TSavedFiles made;
    made.Read(rcvd);
    for (int r = 0; r < session.RowCount(); ++r) {
        const std::string page(rows.Text(r, mailbox::rtPagePath));
        if (page.empty()) continue;
        const std::set<int> shown = messagesShown(pageText(readFile(page)));
        for (int id : shown)
            if (id != idOfRow(r))
                fail("the row of message " + std::to_string(rows.Row(r).MessageNo) + " (\"" +
                     byId[idOfRow(r)].subject + "\") shows the page of \"" + byId[id].subject + "\"");
    }
    for (int32_t no : report.Marked) {
        const int r = rowOfNo(no);
        if (r < 0) {
            fail("the run counts message " + std::to_string(no) + " as moved, and no row holds it");
            continue;
        }
        const int id = idOfRow(r);
        if (!rows.Row(r).DeleteMark) {
            fail("the run counts message " + std::to_string(no) + " (\"" + byId[id].subject +
                 "\") as moved, to be deleted at Disconnect, and its mark is gone");
            continue;
        }
        runMarked.insert(id);
        const TMailOracle::TMail* mail = oracle.Read(byId[id].text);
        if (!mail) {
            fail("Python's email could not read \"" + byId[id].subject + "\": " + oracle.Why());
            continue;
        }
        const std::string page(rows.Text(r, mailbox::rtPagePath));
        if (const std::string why = notWhole(*mail, {pageText(readFile(page))}, made.files); !why.empty())
            fail("the run moved message " + std::to_string(no) + " (\"" + byId[id].subject + "\") to " + page +
                 ", but " + why);
    }
    // Every row below those kept that the run leaves unmarked is named with
    // why, or counted among those it did not reach; the user's own marks
    // are not the run's to name (a box says when they go).
    std::set<int32_t> named;
    for (const mailbox::TStayed& t : report.Stayed) {
        named.insert(t.MessageNo);
        if (t.Reason.empty()) fail("message " + std::to_string(t.MessageNo) + " stayed with no reason given");
    }
    // A row the user marked whose mark a check dropped (told in its box)
    // may be counted among those not looked at, or not.
    int unnamed = 0, userDropped = 0;
    for (int r = std::max(0, s.keep); r < session.RowCount(); ++r) {
        if (rows.Row(r).DeleteMark || named.count(rows.Row(r).MessageNo)) continue;
        ++(userMarked.count(idOfRow(r)) ? userDropped : unnamed);
    }
    if (report.NotLookedAt < unnamed || report.NotLookedAt > unnamed + userDropped)
        fail(std::to_string(unnamed) + " rows below those kept are neither marked nor named as stayed (and " +
             std::to_string(userDropped) + " the user marked lost their marks), and the report counts " +
             std::to_string(report.NotLookedAt) + " not looked at");
    if (s.Clean() && listed.listed && listed.notFetched == 0) {
        std::set<int> below;
        for (int r = std::max(0, s.keep); r < session.RowCount(); ++r)
            if (!userMarked.count(idOfRow(r))) below.insert(idOfRow(r));
        if (runMarked != below)
            fail("a scenario without faults moved " + std::to_string(runMarked.size()) + " of the " +
                 std::to_string(below.size()) + " messages below those kept");
    }

    const size_t boxesBefore = prompts.prompts.size();
    // A moved row loaded again in a later session (TReload): its mark now
    // rests on the message its page was last made from, and only that one
    // may go at Disconnect.
    if (s.reload.drawn) {
        using R = TRemoveScenario::TReload;
        // Moved rows whose message is still at its number, with a body long
        // enough for a twin that differs past the lines a row shows.
        std::vector<int> can;
        const std::vector<TGenMessage> now = server.Messages();
        for (int32_t no : report.Marked) {
            const int r = rowOfNo(no);
            if (r < 0 || !rows.Row(r).DeleteMark || static_cast<size_t>(no) > now.size()) continue;
            const std::string& text = byId[idOfRow(r)].text;
            const size_t body = text.find("\r\n\r\n");
            int lines = 0;
            for (size_t at = body + 4; body != std::string::npos && (at = text.find("\r\n", at)) != std::string::npos; at += 2)
                ++lines;
            if (now[static_cast<size_t>(no - 1)].id == idOfRow(r) && lines > mailbox::TMessageDigest::kShownLines + 1)
                can.push_back(r);
        }
        if (!can.empty()) {
            const int r = can[s.reload.pick % can.size()];
            TGenMailbox made = s.box;  // the twins' ids follow the scenario's
            int pageOf = idOfRow(r);   // the message the row's page was made from
            int at = pageOf;           // the message its number names
            bool twinAt = false;
            auto put = [&](R::TWhat what) {
                if (what == R::itself && at == pageOf) return;
                if (what == R::twinPast && twinAt) return;
                const TGenMessage m = what == R::itself ? byId[pageOf] : made.SentAgain(byId[pageOf], what == R::twinPast);
                server.Replace(at, m);
                byId[m.id] = m;
                at = m.id;
                twinAt = what == R::twinPast;
            };
            if (c.Connected()) c.Abort();
            put(s.reload.during);
            const mailbox::TFetchResult again = fetch.Fetch({r, true, session.Account.Key()});
            // A page made anew stands for the message it was made from.
            if (again.Ok && !again.Existing && at != pageOf) {
                runMarked.erase(pageOf);
                runMarked.insert(at);
                pageOf = at;
                twinAt = false;
            }
            if (c.Connected()) c.Abort();
            put(s.reload.atEnd);
        }
    }

    // Disconnect.
    breakAt(-1);
    session.EraseMarkedAndQuit();
    const TServerLog done = server.Log();
    const std::set<int> gone(done.committed.begin(), done.committed.end());
    out.deleted = static_cast<int>(gone.size());
    // Every DELE names a message marked by the run or the user.
    for (const TServerLog::TDele& d : done.deles)
        if (!runMarked.count(d.id) && !userMarked.count(d.id))
            fail("DELE in session " + std::to_string(d.session) + " named " +
                 (d.id ? "\"" + byId[d.id].subject + "\", which neither the run nor the user marked" : "no message"));
    // Every message the run marked that is gone is whole in the received folder.
    TSavedFiles saved;
    saved.Read(rcvd);
    for (int id : gone) {
        if (!runMarked.count(id)) continue;
        const TMailOracle::TMail* mail = oracle.Read(byId[id].text);
        if (!mail) {
            fail("Python's email could not read \"" + byId[id].subject + "\": " + oracle.Why());
            continue;
        }
        ++out.provedWhole;
        if (const std::string why = notWhole(*mail, saved.pages, saved.files); !why.empty())
            fail("\"" + byId[id].subject + "\" was deleted, but " + why);
    }
    // A mark the run counted that Disconnect did not carry out is told.
    const bool allGone = std::includes(gone.begin(), gone.end(), runMarked.begin(), runMarked.end());
    if (!allGone && prompts.prompts.size() == boxesBefore)
        fail("messages the run moved were not deleted at Disconnect, and no box said so");
    // Where Disconnect meets no fault, no change and proves by ids, every
    // message the report counted as moved is deleted: else the report told
    // the person what did not happen.
    const bool plainDisconnect =
        !s.later.Any() && s.listIds && s.listing.uidl == TSessionFaults::uidlGood && !s.reload.Changes() &&
        std::none_of(s.breaks.begin(), s.breaks.end(), [](const TRemoveScenario::TBreak& b) { return b.before < 0; });
    if (plainDisconnect && !allGone)
        fail("the report counted " + std::to_string(runMarked.size()) + " messages as moved, to be deleted at "
             "Disconnect, and Disconnect, meeting no fault, deleted only " + std::to_string(gone.size()));
    if (s.Clean() && listed.listed && listed.notFetched == 0 &&
        (!allGone || !std::includes(gone.begin(), gone.end(), userMarked.begin(), userMarked.end())))
        fail("a scenario without faults deleted " + std::to_string(gone.size()) + " messages of the " +
             std::to_string(runMarked.size() + userMarked.size()) + " marked");

    out.seconds = duration<double>(steady_clock::now() - start).count();
    const double bound = RunBound(session, done, 10);
    if (out.seconds > bound)
        fail("the run took " + std::to_string(out.seconds) + " s, beyond its bound of " + std::to_string(bound) + " s");
    const int64_t peak = PeakBytes();
    if (peak > MemoryLimit() && peakBefore <= MemoryLimit())
        fail("the process held " + std::to_string(peak >> 20) + " MB at its peak");
    return out;
}

}  // namespace sessiongen
