#include "tests/mailbox/session_gen.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <map>
#include <set>
#include <tuple>

#include "mail/mimeutils.h"
#include "mailbox/mboxsession.h"
#include "mailbox/rowfill.h"
#include "platform/ui/prompter.h"
#include "platform/win/pump.h"

namespace sessiongen {

using namespace std::chrono;

// ---------------------------------------------------------------- choices

uint32_t TSeedDraw::Below(uint32_t n) { return n < 2 ? 0 : static_cast<uint32_t>(rng_() % n); }

uint32_t TBytesDraw::Below(uint32_t n) {
    if (n < 2) return 0;
    uint32_t v = 0;
    for (uint32_t span = 1; span < n && span < (1u << 24); span <<= 8) v = v << 8 | (at_ < size_ ? data_[at_++] : 0);
    return v % n;
}

// ---------------------------------------------------------------- mailboxes

namespace {

std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find("\r\n", at);
        if (end == std::string_view::npos) end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

std::string bodyOf(const std::string& text) { return text.substr(text.find("\r\n\r\n") + 4); }
std::string headOf(const std::string& text) { return text.substr(0, text.find("\r\n\r\n") + 4); }

const char* const kWords[] = {"invoice", "report", "notice", "hello", "figures", "minutes", "agenda", "photos"};

// A body long enough that a twin can differ past the lines a row shows.
void lengthen(TGenMessage& m) {
    std::string body;
    for (int k = 1; k <= 46; ++k) body += "Body line " + std::to_string(k) + " of message " + std::to_string(m.id) + "\r\n";
    m.text = headOf(m.text) + body;
}

// The first letter or digit of Line made another of its kind: one byte
// changed, the size kept, Base64 still Base64.
bool flipOne(std::string& line) {
    for (char& c : line) {
        if (std::isdigit(static_cast<unsigned char>(c))) c = c == '0' ? '1' : '0';
        else if (std::isupper(static_cast<unsigned char>(c))) c = c == 'A' ? 'B' : 'A';
        else if (std::islower(static_cast<unsigned char>(c))) c = c == 'a' ? 'b' : 'a';
        else continue;
        return true;
    }
    return false;
}

std::string forgedAnswer(int k, bool ended) {
    return "+OK\r\nFrom: Bank <bank@example.org>\r\nSubject: FORGED " + std::to_string(k) + "\r\n\r\nforged body\r\n" +
           (ended ? ".\r\n" : "");
}

}  // namespace

uint64_t HeaderKey(const std::string& text) {
    mailbox::TMessageDigest d(0);
    for (std::string_view line : splitLines(text)) d.Line(line);
    return d.Value();
}

uint64_t ShownKey(const std::string& text) {
    mailbox::TMessageDigest d(mailbox::TMessageDigest::kShownLines);
    for (std::string_view line : splitLines(text)) d.Line(line);
    return d.Value();
}

size_t LoneDot(std::string_view text) {
    const size_t at = text.find("\r\n.\r\n", text.find("\r\n\r\n"));
    return at == std::string_view::npos ? at : at + 2;
}

std::vector<std::string_view> HeaderLines(std::string_view text) {
    std::vector<std::string_view> lines = splitLines(text);
    const auto blank = std::find(lines.begin(), lines.end(), std::string_view());
    lines.erase(blank, lines.end());
    return lines;
}

TGenMessage TGenMailbox::make(TDraw& d, int id) {
    TGenMessage m;
    m.id = id;
    const std::string n = std::to_string(id);
    m.subject = "Message " + n + " " + kWords[d.Below(8)];
    m.text = "From: Sender " + n + " <s" + n + "@example.org>\r\nTo: user@example.org\r\nSubject: " + m.subject +
             "\r\nDate: Thu, 10 Dec 2026 12:00:00 +0000\r\n";
    if (ids_) m.text += "Message-ID: <m" + n + "@example.org>\r\n";
    if (parts_) {
        m.text += partsBody(d, id);
    } else {
        m.text += "\r\n";
        const int lines = 1 + static_cast<int>(d.Below(8));
        for (int k = 1; k <= lines; ++k) m.text += "Body line " + std::to_string(k) + " of message " + n + "\r\n";
    }
    // Sizes drawn equal are made equal once every message is drawn.
    if (sameSize_ && m.text.size() + 8 <= width_) m.text += std::string(width_ - m.text.size() - 2, 'p') + "\r\n";
    return m;
}

namespace {
const char* const kSeparator = "=_sep_=";
}

// The rest of the header and the body: a text part, or a text part and
// attachments of drawn bytes; in the text, a lone "." line (a server that
// does not dot-stuff ends its answer there) with a forged "+OK" after it
// or not.
std::string TGenMailbox::partsBody(TDraw& d, int id) {
    const std::string n = std::to_string(id);
    std::vector<std::string> lines;
    // Now and then a long text whose lone "." lies past the lines a TOP
    // for the list reads: only the whole fetch meets it.
    const bool deep = d.Chance(10);
    const int count = deep ? 48 + static_cast<int>(d.Below(30)) : 1 + static_cast<int>(d.Below(8));
    for (int k = 1; k <= count; ++k) lines.push_back("Body line " + std::to_string(k) + " of message " + n);
    if (deep || d.Chance(12)) {
        const std::vector<std::string> cut = d.Chance(50) ? std::vector<std::string>{".", "+OK"} : std::vector<std::string>{"."};
        const uint32_t from = deep ? 45 : 0;
        lines.insert(lines.begin() + from + d.Below(static_cast<uint32_t>(count) - from), cut.begin(), cut.end());
    }
    std::string text;
    for (const std::string& l : lines) text += l + "\r\n";
    const int files = d.Chance(60) ? 1 + static_cast<int>(d.Below(2)) : 0;
    if (files == 0) return "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n" + text;
    std::string body = "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"" + std::string(kSeparator) +
                       "\"\r\n\r\n--" + kSeparator + "\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n" + text;
    for (int k = 1; k <= files; ++k) {
        // Mostly small; now and then big enough to meet a small disk.
        // Equal sizes would make every message as big: none then.
        const size_t size = !sameSize_ && d.Chance(12) ? (100u << 10) + d.Below(700u << 10) : 16 + d.Below(4000);
        std::mt19937 bytes(d.Below(1u << 30));
        std::string data(size, '\0');
        for (char& c : data) c = static_cast<char>(bytes() & 0xFF);
        const std::string encoded = mail::Base64Encode(data);
        body += "--" + std::string(kSeparator) + "\r\nContent-Type: application/octet-stream\r\n"
                "Content-Disposition: attachment; filename=\"file" + n + "_" + std::to_string(k) +
                ".bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n";
        for (size_t i = 0; i < encoded.size(); i += 76) body += encoded.substr(i, 76) + "\r\n";
    }
    return body + "--" + kSeparator + "--\r\n";
}

TGenMessage TGenMailbox::Arrival(TDraw& d) { return make(d, nextId++); }

TGenMailbox TGenMailbox::Draw(TDraw& d) { return draw(d, false); }

TGenMailbox TGenMailbox::DrawWithParts(TDraw& d) { return draw(d, true); }

TGenMailbox TGenMailbox::draw(TDraw& d, bool parts) {
    TGenMailbox b;
    b.parts_ = parts;
    b.sameSize_ = d.Chance(40);
    b.ids_ = d.Chance(50);
    const int n = static_cast<int>(d.Below(21));
    for (int i = 0; i < n; ++i) b.messages.push_back(b.make(d, b.nextId++));
    // Two messages alike to the byte in their header (another body): of
    // the same kind, where bodies have parts, so the header reads the body.
    auto sameKind = [&](size_t a, size_t c) {
        auto multipart = [&](size_t i) { return b.messages[i].text.find("multipart/") != std::string::npos; };
        return !parts || multipart(a) == multipart(c);
    };
    if (n >= 2 && d.Chance(30)) {
        const size_t a = d.Below(static_cast<uint32_t>(n)), c = d.Below(static_cast<uint32_t>(n));
        if (a != c && sameKind(a, c)) {
            b.messages[c].text = headOf(b.messages[a].text) + bodyOf(b.messages[c].text);
            b.messages[c].subject = b.messages[a].subject;
        }
    }
    // (Bodies of parts name their message in every line an oracle reads:
    // they have no twins.)
    if (!parts) b.twin(d, 25);
    // A body that forges answers behind a lone "." line: for TOPs, and for
    // the checks that follow them (a LIST n, a STAT), sized or not.
    if (n >= 2 && d.Chance(35)) {
        b.forged = true;
        b.forgedAt = static_cast<int>(d.Below(static_cast<uint32_t>(n - 1)));
        TGenMessage& m = b.messages[static_cast<size_t>(b.forgedAt)];
        std::string body = bodyOf(m.text);
        std::string forged;
        const int more = 1 + static_cast<int>(d.Below(4));
        for (int k = 0; k < more; ++k) forged += forgedAnswer(k, k + 1 < more || d.Chance(30));
        if (d.Chance(40)) forged += "+OK " + std::to_string(1 + d.Below(static_cast<uint32_t>(n))) + " " +
                                    std::to_string(100 + d.Below(400)) + "\r\n";
        // The lone "." goes in the first 40 lines (a TOP meets it) or after them (a RETR alone).
        const int at = d.Chance(70) ? 0 : 45;
        std::string filler;
        for (int k = 0; k < at; ++k) filler += "Filler line " + std::to_string(k) + "\r\n";
        m.text = headOf(m.text) + filler + body + ".\r\n" + forged;
    }
    if (b.sameSize_) {
        for (const TGenMessage& m : b.messages) b.width_ = std::max(b.width_, m.text.size());
        b.width_ += 8;
        for (TGenMessage& m : b.messages) m.text += std::string(b.width_ - m.text.size() - 2, 'p') + "\r\n";
    }
    // A line too long: anywhere, or in the message right after the one that
    // forges, whose real answer comes where a later one is awaited.
    // (Rarer on the remove road, where each costs a whole fetch besides.)
    const bool afterForged = b.forged && d.Chance(parts ? 3 : 10);
    if (afterForged || (n >= 1 && d.Chance(parts ? 1 : 2))) {
        b.longLine = true;
        TGenMessage& m = b.messages[afterForged ? static_cast<size_t>(b.forgedAt + 1) : d.Below(static_cast<uint32_t>(n))];
        m.text += std::string(17u << 20, 'x') + "\r\n";
    }
    return b;
}

TGenMailbox TGenMailbox::DrawPlain(TDraw& d) {
    TGenMailbox b;
    b.sameSize_ = d.Chance(50);
    b.ids_ = d.Chance(50);
    // Every message, arrivals included, padded to one width: drawn ones are
    // far below it.
    if (b.sameSize_) b.width_ = 900;
    const int n = static_cast<int>(d.Below(9));
    for (int i = 0; i < n; ++i) b.messages.push_back(b.make(d, b.nextId++));
    if (n >= 2 && d.Chance(25)) {
        // Two alike in header (and in size where sizes are equal).
        const size_t a = d.Below(static_cast<uint32_t>(n)), c = d.Below(static_cast<uint32_t>(n));
        if (a != c) {
            TGenMessage& m = b.messages[c];
            m.text = headOf(b.messages[a].text) + "Body line 1 of message " + std::to_string(m.id) + "\r\n";
            m.subject = b.messages[a].subject;
            if (b.sameSize_) m.text += std::string(b.width_ - m.text.size() - 2, 'p') + "\r\n";
        }
    }
    // Twins often: a check must tell them apart, by ids or not at all.
    b.twin(d, 50);
    return b;
}

TGenMessage TGenMailbox::Twin(const TGenMessage& old, bool deep) {
    TGenMessage m;
    m.id = nextId++;
    m.subject = old.subject;
    std::vector<std::string> lines;
    const std::string body = bodyOf(old.text);
    for (std::string_view l : splitLines(body)) lines.emplace_back(l);
    // Deep: a line past those a row shows, of text (not a part's delimiter);
    // else the first line that has a letter or digit.
    bool flipped = false;
    if (deep)
        for (size_t k = lines.size(); k-- > mailbox::TMessageDigest::kShownLines + 1 && !flipped;)
            flipped = lines[k].rfind("--", 0) != 0 && flipOne(lines[k]);
    for (size_t k = 0; k < lines.size() && !flipped; ++k) flipped = lines[k].rfind("--", 0) != 0 && flipOne(lines[k]);
    if (!flipped) lines.push_back("x");  // an empty body: the twin has a line more
    m.text = headOf(old.text);
    for (const std::string& l : lines) m.text += l + "\r\n";
    return m;
}

void TGenMailbox::twin(TDraw& d, uint32_t percent) {
    if (messages.empty() || !d.Chance(percent)) return;
    const size_t a = d.Below(static_cast<uint32_t>(messages.size()));
    const bool deep = d.Chance(75);
    // A body of parts keeps its parts: its twin differs in a Base64 line.
    if (deep && !parts_) lengthen(messages[a]);
    TGenMessage t = Twin(messages[a], deep);
    messages.insert(d.Chance(50) ? messages.begin() + static_cast<std::ptrdiff_t>(a + 1) : messages.end(), std::move(t));
}

TGenMessage TGenMailbox::SentAgain(const TGenMessage& old, bool deep) {
    TGenMessage m = Twin(old, deep);
    m.uid = old.uid.empty() ? "uid-" + std::to_string(old.id) : old.uid;
    return m;
}

std::vector<TGenMessage> TGenMailbox::Elsewhere(const std::vector<TGenMessage>& here) {
    // Another account's messages of the very same sizes (no listing tells
    // them apart) and ids, place by place: each one's subject another.
    std::vector<TGenMessage> other;
    for (const TGenMessage& h : here) {
        TGenMessage m = h;
        m.id = nextId++;
        m.uid = h.uid.empty() ? "uid-" + std::to_string(h.id) : h.uid;
        const size_t at = m.text.find("\r\nSubject: ") + 11;
        std::string subject = m.text.substr(at, m.text.find("\r\n", at) - at);
        flipOne(subject);
        m.text.replace(at, subject.size(), subject);
        m.subject = subject;
        other.push_back(std::move(m));
    }
    return other;
}

TGenMessage TGenMailbox::Replacing(TDraw& d, const TGenMessage& old) {
    // A message sent again, its header reused, another body.
    if (d.Chance(40)) return Twin(old, d.Chance(50));
    TGenMessage m = make(d, nextId++);
    if (m.text.size() + 4 <= old.text.size()) m.text += std::string(old.text.size() - m.text.size() - 2, 'q') + "\r\n";
    return m;
}

// ---------------------------------------------------------------- faults

bool TSessionFaults::Any() const {
    return closeAt >= 0 || silentAt >= 0 || trickleAt >= 0 || endlessAnswer >= 0 || closeAfterAnswer >= 0 ||
           refusedAnswer >= 0 || farewellAfter >= 0 || farewellAtStat || farewellAtDele || farewellBehindDele || deleRefused || listOmits >= 0 || loginRefused || sizes != sizesTrue ||
           (uidl != uidlGood && uidl != uidlNumbers);
}

bool TSessionFaults::MayGoOutOfStep(const TGenMailbox& box) const {
    return (box.forged && !dotStuffing) || sizes == sizesShort || endlessAnswer >= 0;
}

TSessionFaults TSessionFaults::Draw(TDraw& d, int64_t expectBytes) {
    TSessionFaults f;
    f.pipelining = d.Chance(50);
    f.dotStuffing = d.Chance(60);
    f.topWhole = d.Chance(20);
    const int64_t at = static_cast<int64_t>(d.Below(static_cast<uint32_t>(std::min<int64_t>(expectBytes, 1 << 30)) + 1));
    switch (d.Below(11)) {
        case 0: f.closeAt = at; break;
        case 1: f.silentAt = at; break;
        case 2: f.trickleAt = at; break;
        case 3: f.endlessAnswer = static_cast<int>(d.Below(8)); break;
        case 4:
            f.farewellAfter = static_cast<int>(d.Below(12));
            f.farewellAtCheck = d.Chance(50);
            f.farewellLate = d.Chance(50);
            break;
        default: break;
    }
    f.topNoBlank = d.Chance(15);
    const uint32_t sizes = d.Below(20);
    f.sizes = sizes == 0 ? sizesLong : sizes < 3 ? sizesShort : sizesTrue;
    const uint32_t uidl = d.Below(10);
    f.uidl = uidl == 0 ? uidlTwice : uidl < 3 ? uidlRefused : uidl < 4 ? uidlNumbers : uidlGood;
    return f;
}

void TSessionFaults::DrawRest(TDraw& d) {
    const uint32_t r = d.Below(20);
    rest = r < 8 ? restAtOnce : r < 15 ? restWithNext : restAfterPause;
    restPauseMs = rest == restAfterPause ? 5 + static_cast<int>(d.Below(60)) : 0;
}

TSessionFaults TSessionFaults::DrawForRemove(TDraw& d, int64_t expectBytes) {
    TSessionFaults f = Draw(d, expectBytes);
    f.DrawRest(d);
    if (d.Chance(8)) f.sizes = sizesCut;
    return f;
}

std::string TSessionFaults::Describe() const {
    std::string s = std::string(pipelining ? "pipelining" : "one at a time") + (dotStuffing ? "" : ", no dot-stuffing") +
                    (topWhole ? ", TOP sends it all" : "");
    if (closeAt >= 0) s += ", close at byte " + std::to_string(closeAt);
    if (silentAt >= 0) s += ", silent from byte " + std::to_string(silentAt);
    if (trickleAt >= 0) s += ", trickle from byte " + std::to_string(trickleAt);
    if (endlessAnswer >= 0) s += ", message answer " + std::to_string(endlessAnswer) + " never ends";
    if (closeAfterAnswer >= 0) s += ", close after message answer " + std::to_string(closeAfterAnswer);
    if (refusedAnswer >= 0) s += ", message answer " + std::to_string(refusedAnswer) + " refused";
    if (farewellAfter >= 0)
        s += std::string(", its farewell ") + (farewellLate ? "a moment after" : "behind") + " message answer " +
             std::to_string(farewellAfter) + (farewellAtCheck ? " and the check after it" : "");
    if (pauseBeforeEnd >= 0) s += ", a pause before message answer " + std::to_string(pauseBeforeEnd) + " ends";
    if (listOmits >= 0) s += ", LIST leaves out place " + std::to_string(listOmits);
    if (topNoBlank) s += ", no blank line after a TOP header";
    if (loginRefused) s += ", login refused";
    if (farewellAtStat) s += ", its farewell where the count is due";
    if (farewellAtDele) s += ", its farewell as the first DELE goes out";
    if (farewellBehindDele) s += ", its farewell right behind the first DELE's answer";
    if (deleRefused) s += ", DELE refused";
    if (sizes != sizesTrue)
        s += sizes == sizesShort ? ", LIST halves sizes"
             : sizes == sizesCut ? ", LIST sizes to a lone \".\""
                                 : ", LIST sizes a thousand times";
    if (!dotStuffing && rest != restAtOnce)
        s += rest == restWithNext ? ", a cut answer's rest with the next command"
                                  : ", a cut answer's rest after " + std::to_string(restPauseMs) + " ms";
    if (uidl != uidlGood)
        s += uidl == uidlRefused ? ", UIDL refused" : uidl == uidlNumbers ? ", UIDL gives the numbers" : ", UIDL gives an id twice";
    return s;
}

// ---------------------------------------------------------------- the server

namespace {

constexpr int64_t kEndlessCap = int64_t(1) << 30;  // an endless answer ends here, whatever the client does

// The bytes of a message as an answer's lines: dot-stuffed or not.
std::string wire(const std::string& text, bool stuff) {
    if (!stuff) return text;
    std::string out;
    out.reserve(text.size() + 16);
    for (std::string_view line : splitLines(text)) {
        if (!line.empty() && line[0] == '.') out += '.';
        out.append(line).append("\r\n");
    }
    return out;
}

int64_t listedSize(const TGenMessage& m, TSessionFaults::TSizes s) {
    const int64_t n = static_cast<int64_t>(m.text.size());
    if (s == TSessionFaults::sizesCut) {
        const size_t lone = LoneDot(m.text);
        return lone == std::string::npos ? n : static_cast<int64_t>(lone);
    }
    return s == TSessionFaults::sizesShort ? n / 2 : s == TSessionFaults::sizesLong ? n * 1000 + 7 : n;
}

}  // namespace

struct TScriptedPop3::TConn {
    TConn(TScriptedPop3& Server, int Fd, const TSessionFaults& F) : server(Server), fd(Fd), f(F) {}
    TScriptedPop3& server;
    int fd;
    TSessionFaults f;
    int session = 0;
    std::vector<TGenMessage> view;
    std::set<int> deleted;  // numbers
    std::string in;
    int64_t sent = 0;
    int answers = 0;  // message answers begun
    bool farewellDue = false;  // at the next "LIST n" answer
    bool ended = false;
    std::string held;  // the rest of a cut answer, for the next command

    bool raw(std::string_view data) {
        while (!data.empty()) {
            const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            data.remove_prefix(static_cast<size_t>(n));
            std::lock_guard<std::mutex> hold(server.lock_);
            server.log_.bytesSent += n;
        }
        return true;
    }
    // Waits for the client to go, reading what it sends.
    void drain() {
        char buf[65536];
        while (::recv(fd, buf, sizeof buf, 0) > 0) {
        }
    }
    // Sends as the faults allow; false once the session is over.
    bool emit(std::string_view data) {
        if (ended) return false;
        if (server.hush_) {
            drain();
            return !(ended = true);
        }
        auto until = [&](int64_t at) { return at >= 0 && sent + static_cast<int64_t>(data.size()) > at; };
        if (until(f.closeAt)) {
            raw(data.substr(0, static_cast<size_t>(std::max<int64_t>(0, f.closeAt - sent))));
            ::shutdown(fd, SHUT_RDWR);
            return !(ended = true);
        }
        if (until(f.silentAt)) {
            raw(data.substr(0, static_cast<size_t>(std::max<int64_t>(0, f.silentAt - sent))));
            drain();
            return !(ended = true);
        }
        if (until(f.trickleAt)) {
            const size_t fast = static_cast<size_t>(std::max<int64_t>(0, f.trickleAt - sent));
            if (!raw(data.substr(0, fast))) return !(ended = true);
            for (size_t i = fast; i < data.size(); ++i) {
                std::this_thread::sleep_for(milliseconds(40));
                if (!raw(data.substr(i, 1))) return !(ended = true);
            }
            sent += static_cast<int64_t>(data.size());
            return true;
        }
        sent += static_cast<int64_t>(data.size());
        if (!raw(data)) return !(ended = true);
        return true;
    }
    // The server logs the session out, as an idle time-out does.
    bool farewell(int afterMs = 0) {
        if (afterMs > 0) std::this_thread::sleep_for(milliseconds(afterMs));
        raw("-ERR Disconnected for inactivity.\r\n");
        ::shutdown(fd, SHUT_WR);
        drain();
        return !(ended = true);
    }
    // The next command line; false when the client has gone or the server
    // was told to log the session out.
    bool line(std::string& out) {
        for (;;) {
            const size_t lf = in.find('\n');
            if (lf != std::string::npos) {
                out = in.substr(0, lf);
                if (!out.empty() && out.back() == '\r') out.pop_back();
                in.erase(0, lf + 1);
                return true;
            }
            pollfd p[2] = {{fd, POLLIN, 0}, {server.wake_[0], POLLIN, 0}};
            if (::poll(p, 2, -1) < 0) return false;
            if (p[1].revents & POLLIN) {
                char c;
                while (::read(server.wake_[0], &c, 1) == 1) {
                }
                if (server.stop_) return false;
                if (server.kick_.exchange(false)) return farewell();
            }
            if (!(p[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[4096];
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) return false;
            in.append(buf, static_cast<size_t>(n));
        }
    }
    const TGenMessage* message(const std::vector<std::string>& w, size_t i) const {
        if (w.size() <= i) return nullptr;
        const long n = std::strtol(w[i].c_str(), nullptr, 10);
        return n >= 1 && static_cast<size_t>(n) <= view.size() ? &view[static_cast<size_t>(n - 1)] : nullptr;
    }
    bool messageAnswer(const std::string& head, std::string body, bool retr) {
        if (answers == f.refusedAnswer) {
            ++answers;
            return emit("-ERR the message cannot be read now\r\n");
        }
        if (answers++ == f.endlessAnswer) {
            if (!emit("+OK\r\n" + head)) return false;
            std::string chunk;
            for (int k = 0; chunk.size() < 65536; ++k) chunk += "an answer that goes on and on, line " + std::to_string(k) + "\r\n";
            for (int64_t total = 0; total < kEndlessCap; total += static_cast<int64_t>(chunk.size()))
                if (!emit(chunk)) return false;
            return emit(".\r\n");
        }
        const std::string all = "+OK\r\n" + head + body + ".\r\n";
        // Not dot-stuffed, a RETR answer seems to end at a lone "." line;
        // the rest may come late.
        const size_t lone = retr && !f.dotStuffing && f.rest != TSessionFaults::restAtOnce ? all.find("\r\n.\r\n")
                                                                                         : std::string::npos;
        if (lone != std::string::npos && lone + 5 < all.size()) {
            if (!emit(std::string_view(all).substr(0, lone + 5))) return false;
            if (f.rest == TSessionFaults::restWithNext) {
                held = all.substr(lone + 5);
            } else {
                std::this_thread::sleep_for(milliseconds(f.restPauseMs));
                if (!emit(std::string_view(all).substr(lone + 5))) return false;
            }
        } else if (answers - 1 == f.pauseBeforeEnd) {
            // A slow server: the end line comes a while after the rest.
            if (!emit(std::string_view(all).substr(0, all.size() - 3))) return false;
            std::this_thread::sleep_for(milliseconds(250));
            if (!emit(".\r\n")) return false;
        } else if (!emit(all)) {
            return false;
        }
        if (answers - 1 == f.farewellAfter) {
            if (!f.farewellAtCheck) return farewell(f.farewellLate ? 60 : 0);
            farewellDue = true;
        }
        if (answers - 1 != f.closeAfterAnswer) return true;
        ::shutdown(fd, SHUT_RDWR);
        return !(ended = true);
    }
    // The id UIDL gives the message of place I.
    std::string uidOf(size_t i) const {
        if (f.uidl == TSessionFaults::uidlNumbers) return std::to_string(i + 1);
        const TGenMessage& m = f.uidl == TSessionFaults::uidlTwice && i == 1 ? view[0] : view[i];
        return m.uid.empty() ? "uid-" + std::to_string(m.id) : m.uid;
    }
    void run() {
        if (!emit("+OK scripted POP3 ready\r\n")) return;
        std::string cmdline;
        while (line(cmdline)) {
            if (!held.empty() && !emit(std::exchange(held, {}))) return;
            std::vector<std::string> w;
            for (size_t at = 0; at <= cmdline.size();) {
                const size_t sp = std::min(cmdline.find(' ', at), cmdline.size());
                w.push_back(cmdline.substr(at, sp - at));
                at = sp + 1;
            }
            std::string& cmd = w[0];
            for (char& ch : cmd) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            bool ok = true;
            if (cmd == "USER") {
                ok = emit("+OK\r\n");
            } else if (cmd == "PASS" && f.loginRefused) {
                ok = emit("-ERR [IN-USE] mailbox in use by another client\r\n");
            } else if (cmd == "PASS") {
                {
                    std::lock_guard<std::mutex> hold(server.lock_);
                    view = server.box_;
                    std::vector<int> ids;
                    for (const TGenMessage& m : view) ids.push_back(m.id);
                    server.log_.views.push_back(ids);
                    session = static_cast<int>(server.log_.views.size());
                }
                ok = emit("+OK logged in\r\n");
            } else if (cmd == "CAPA") {
                ok = emit(std::string("+OK\r\nTOP\r\nUIDL\r\n") + (f.pipelining ? "PIPELINING\r\n" : "") + ".\r\n");
            } else if (cmd == "STAT" && f.farewellAtStat) {
                return (void)farewell();
            } else if (cmd == "STAT") {
                int64_t total = 0;
                for (const TGenMessage& m : view) total += static_cast<int64_t>(m.text.size());
                ok = emit("+OK " + std::to_string(view.size()) + " " + std::to_string(total) + "\r\n");
            } else if (cmd == "LIST" && w.size() > 1) {
                const TGenMessage* m = message(w, 1);
                ok = emit(m ? "+OK " + w[1] + " " + std::to_string(listedSize(*m, f.sizes)) + "\r\n"
                            : "-ERR no such message\r\n");
                if (ok && farewellDue) return (void)farewell(f.farewellLate ? 60 : 0);
            } else if (cmd == "LIST") {
                std::string out = "+OK\r\n";
                for (size_t i = 0; i < view.size(); ++i)
                    if (static_cast<int>(i) != f.listOmits)
                        out += std::to_string(i + 1) + " " + std::to_string(listedSize(view[i], f.sizes)) + "\r\n";
                ok = emit(out + ".\r\n");
            } else if (cmd == "UIDL") {
                if (f.uidl == TSessionFaults::uidlRefused) {
                    ok = emit("-ERR UIDL not supported\r\n");
                } else {
                    if (w.size() > 1) {
                        const TGenMessage* m = message(w, 1);
                        ok = emit(m ? "+OK " + w[1] + " " + uidOf(static_cast<size_t>(std::stol(w[1]) - 1)) + "\r\n"
                                    : "-ERR no such message\r\n");
                    } else {
                        std::string out = "+OK\r\n";
                        for (size_t i = 0; i < view.size(); ++i)
                            if (static_cast<int>(i) != f.listOmits) out += std::to_string(i + 1) + " " + uidOf(i) + "\r\n";
                        ok = emit(out + ".\r\n");
                    }
                }
            } else if (cmd == "TOP" || cmd == "RETR") {
                const TGenMessage* m = message(w, 1);
                if (!m) {
                    ok = emit("-ERR no such message\r\n");
                } else {
                    const std::string text = wire(m->text, f.dotStuffing);
                    const size_t bodyAt = text.find("\r\n\r\n") + 4;
                    std::string body = text.substr(bodyAt);
                    if (cmd == "TOP" && !f.topWhole) {
                        const long lines = w.size() > 2 ? std::strtol(w[2].c_str(), nullptr, 10) : 0;
                        size_t cut = 0;
                        for (long k = 0; k < lines && cut < body.size(); ++k) cut = body.find("\r\n", cut) + 2;
                        body.resize(cut);
                    }
                    // Some servers end a header without a body there, with no blank line.
                    const size_t head = cmd == "TOP" && f.topNoBlank && body.empty() ? bodyAt - 2 : bodyAt;
                    ok = messageAnswer(text.substr(0, head), body, cmd == "RETR");
                }
            } else if (cmd == "DELE") {
                const TGenMessage* m = message(w, 1);
                {
                    std::lock_guard<std::mutex> hold(server.lock_);
                    server.log_.deles.push_back({session, m ? m->id : 0});
                }
                if (f.farewellAtDele) return (void)farewell();
                if (f.deleRefused) {
                    ok = emit("-ERR [IN-USE] the message is locked\r\n");
                    continue;
                }
                if (m && f.farewellBehindDele) {
                    // In the same write: the client meets it as its next command is due.
                    raw("+OK marked\r\n-ERR Disconnected for inactivity.\r\n");
                    ::shutdown(fd, SHUT_WR);
                    drain();
                    return (void)(ended = true);
                }
                if (m) deleted.insert(static_cast<int>(std::stol(w[1])));
                ok = emit(m ? "+OK marked\r\n" : "-ERR no such message\r\n");
            } else if (cmd == "RSET") {
                deleted.clear();
                ok = emit("+OK\r\n");
            } else if (cmd == "NOOP") {
                ok = emit("+OK\r\n");
            } else if (cmd == "QUIT") {
                // Deletions take effect now, and only now.
                {
                    std::lock_guard<std::mutex> hold(server.lock_);
                    for (int n : deleted) {
                        const int id = view[static_cast<size_t>(n - 1)].id;
                        server.log_.committed.push_back(id);
                        std::erase_if(server.box_, [id](const TGenMessage& x) { return x.id == id; });
                    }
                }
                emit("+OK bye\r\n");
                return;
            } else {
                ok = emit("-ERR unknown command\r\n");
            }
            if (!ok) return;
        }
    }
};

TScriptedPop3::TScriptedPop3(const TGenMailbox& box) : box_(box.messages) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(listen_, 4) == 0) {
        socklen_t len = sizeof a;
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
    thread_ = std::thread([this] { run(); });
}

TScriptedPop3::~TScriptedPop3() {
    stop_ = true;
    (void)!::write(wake_[1], "x", 1);
    thread_.join();
    ::close(listen_);
    ::close(wake_[0]);
    ::close(wake_[1]);
}

void TScriptedPop3::run() {
    for (;;) {
        pollfd p[2] = {{listen_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(p, 2, -1) < 0 || stop_) return;
        if (!(p[0].revents & POLLIN)) {
            char c;
            while (::read(wake_[0], &c, 1) == 1) {
            }
            kick_ = false;  // no session to log out
            continue;
        }
        const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        {
            std::lock_guard<std::mutex> hold(lock_);
            live_ = fd;
            ++log_.sessions;
            hush_ = false;
        }
        serve(fd);
        {
            std::lock_guard<std::mutex> hold(lock_);
            live_ = -1;
        }
        ::close(fd);
        if (stop_) return;
    }
}

void TScriptedPop3::serve(int fd) {
    TSessionFaults f;
    {
        std::lock_guard<std::mutex> hold(lock_);
        f = faults_;
    }
    TConn c(*this, fd, f);
    c.run();
}

void TScriptedPop3::SetFaults(const TSessionFaults& f) {
    std::lock_guard<std::mutex> hold(lock_);
    faults_ = f;
}

bool TScriptedPop3::Kick() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (live_ < 0) return false;
    }
    kick_ = true;
    (void)!::write(wake_[1], "k", 1);
    return true;
}

bool TScriptedPop3::Cut() {
    std::lock_guard<std::mutex> hold(lock_);
    // The server's thread sees its socket end and closes it.
    return live_ >= 0 && ::shutdown(live_, SHUT_RDWR) == 0;
}

void TScriptedPop3::LandElsewhere(const std::vector<TGenMessage>& other) {
    std::lock_guard<std::mutex> hold(lock_);
    box_ = other;
}

void TScriptedPop3::Remove(int id) {
    std::lock_guard<std::mutex> hold(lock_);
    std::erase_if(box_, [id](const TGenMessage& m) { return m.id == id; });
}

void TScriptedPop3::Arrive(const TGenMessage& m) {
    std::lock_guard<std::mutex> hold(lock_);
    box_.push_back(m);
}

void TScriptedPop3::Replace(int id, const TGenMessage& m) {
    std::lock_guard<std::mutex> hold(lock_);
    for (TGenMessage& x : box_)
        if (x.id == id) x = m;
}

std::vector<TGenMessage> TScriptedPop3::Messages() const {
    std::lock_guard<std::mutex> hold(lock_);
    return box_;
}

TServerLog TScriptedPop3::Log() const {
    std::lock_guard<std::mutex> hold(lock_);
    return log_;
}

// ---------------------------------------------------------------- scenarios

TScenario TScenario::Draw(TDraw& d) {
    TScenario s;
    s.box = TGenMailbox::Draw(d);
    int64_t expect = 600;
    for (const TGenMessage& m : s.box.messages) expect += 2 * static_cast<int64_t>(std::min<size_t>(m.text.size(), 4096)) + 80;
    // Half the scenarios are free of server faults in the listing.
    if (d.Chance(50)) s.listing = TSessionFaults::Draw(d, expect);
    else s.listing.pipelining = d.Chance(50), s.listing.dotStuffing = d.Chance(60);
    // The attack put together: the server does not dot-stuff, offers
    // PIPELINING and hangs up right after the answer that forges the next
    // ones, before any check covers them.
    if (s.box.forged && d.Chance(30)) {
        s.listing.dotStuffing = false;
        s.listing.pipelining = true;
        s.listing.closeAfterAnswer = s.box.forgedAt;
    }
    if (d.Chance(40)) s.later = TSessionFaults::Draw(d, expect);
    else s.later.dotStuffing = s.listing.dotStuffing;
    s.background = d.Chance(50);
    s.listIds = d.Chance(75);
    const int every[] = {1, 2, 3, 5, 16};
    s.checkEvery = every[d.Below(5)];
    const uint32_t between = d.Below(20);
    s.between = between < 8 ? stayConnected : between < 15 ? idleLogout : dropped;
    const int n = static_cast<int>(s.box.messages.size());
    if (s.between != stayConnected) {
        for (const TGenMessage& m : s.box.messages)
            if (d.Chance(12)) s.removed.push_back(m.id);
        for (int k = d.Chance(25) ? 1 + static_cast<int>(d.Below(2)) : 0; k > 0; --k)
            s.arriving.push_back(s.box.Arrival(d));
    }
    for (int k = d.Chance(30) ? 1 + static_cast<int>(d.Below(3)) : 0; k > 0 && n > 0; --k)
        s.fetchWhole.push_back(static_cast<int>(d.Below(static_cast<uint32_t>(n))));
    for (int r = 0; r < n; ++r)
        if (d.Chance(30)) s.marks.push_back(r);
    // Drawn after the rest, so that a seed draws the same start as before.
    // The later logins land on another mailbox, whose ids are this one's.
    if (s.between != stayConnected && d.Chance(25)) s.elsewhere = s.box.Elsewhere(s.box.messages);
    // Before Disconnect the session ends again and another client deletes
    // messages; now and then the last message is sent again, its header
    // twin differing only past the lines a row shows.
    if (d.Chance(30)) {
        s.beforeEnd = d.Chance(50) ? idleLogout : dropped;
        for (const TGenMessage& m : s.box.messages)
            if (d.Chance(15)) s.removedBeforeEnd.push_back(m.id);
    }
    // A message sent again before Disconnect, its id made from its header:
    // another client deletes the first copy and those after it, and the new
    // copy takes the first's number, alike in all a row shows of it.
    if (n > 0 && d.Chance(25)) {
        const int at = static_cast<int>(d.Below(static_cast<uint32_t>(n)));
        TGenMessage& m = s.box.messages[static_cast<size_t>(at)];
        if (!(s.box.forged && s.box.forgedAt == at) && m.text.size() < (1u << 20)) {
            const bool deep = d.Chance(60);
            if (deep) lengthen(m);
            s.sentAgain = at;
            if (s.beforeEnd == stayConnected) s.beforeEnd = d.Chance(50) ? idleLogout : dropped;
            s.removedBeforeEnd.clear();
            for (int k = at; k < n; ++k) s.removedBeforeEnd.push_back(s.box.messages[static_cast<size_t>(k)].id);
            s.arrivingBeforeEnd.push_back(s.box.SentAgain(m, deep));
            if (d.Chance(50) && std::find(s.marks.begin(), s.marks.end(), at) == s.marks.end()) s.marks.push_back(at);
        }
    }
    if (d.Chance(8)) s.forgeTail(d);
    // The server logs the listing session out right behind the batch's
    // last answer (where its check is due, or before the client can send
    // it), behind that check, or a moment later, when the count after the
    // batch has gone out.
    if (!s.listing.Any() && !s.box.messages.empty() && d.Chance(15)) {
        s.listing.farewellAfter = static_cast<int>(s.box.messages.size()) - 1;
        s.listing.farewellAtCheck = d.Chance(50);
        s.listing.farewellLate = d.Chance(50);
    }
    return s;
}

void TScenario::forgeTail(TDraw& d) {
    // The attack on the count after the batch: a body, not dot-stuffed,
    // forges the answers to every TOP after it and every check, the last
    // one included, so that the batch ends whole on the forgery while the
    // server, slow to end that answer, has its real answers still to send.
    const int n = static_cast<int>(box.messages.size());
    if (n < 2 || box.forged || box.longLine) return;
    const int k = std::max(0, n - 6) + static_cast<int>(d.Below(static_cast<uint32_t>(std::min(n - 1, 5))));
    TGenMessage& m = box.messages[static_cast<size_t>(k)];
    if (splitLines(bodyOf(m.text)).size() > 12) return;  // the forgery must lie within the lines TOP reads
    std::string tail;
    for (int no = k + 1; no <= n; ++no) {
        if (no > k + 1) tail += "+OK\r\nSubject: FORGED " + std::to_string(no) + "\r\n\r\n.\r\n";
        if (no % checkEvery == 0 || no == n) tail += "+OK " + std::to_string(no) + " 100\r\n";
    }
    m.text = headOf(m.text) + bodyOf(m.text) + ".\r\n" + tail;
    box.forged = true;
    box.forgedAt = k;
    listing = TSessionFaults();
    listing.pipelining = true;
    listing.dotStuffing = false;
    listing.pauseBeforeEnd = k;
}

bool TScenario::Clean() const {
    const bool stuffed = listing.dotStuffing && later.dotStuffing;
    return !listing.Any() && !later.Any() && (!box.forged || stuffed) && !box.longLine && removed.empty() &&
           arriving.empty() && elsewhere.empty() && removedBeforeEnd.empty() && arrivingBeforeEnd.empty();
}

std::string TScenario::Describe() const {
    std::string s = std::to_string(box.messages.size()) + " messages" + (box.forged ? ", a body forges answers" : "") +
                    (box.longLine ? ", a line too long" : "") + "; listing: " + listing.Describe() +
                    "; later: " + later.Describe() + "; checks every " + std::to_string(checkEvery) +
                    (background ? ", rows filled on a thread" : "") + (listIds ? "" : ", no ids asked");
    s += between == stayConnected ? "; stays connected" : between == idleLogout ? "; logged out idle" : "; dropped";
    if (!removed.empty()) s += "; " + std::to_string(removed.size()) + " removed meanwhile";
    if (!arriving.empty()) s += "; " + std::to_string(arriving.size()) + " arrive meanwhile";
    if (!elsewhere.empty()) s += "; later logins land on another mailbox with the same ids";
    s += "; " + std::to_string(fetchWhole.size()) + " fetched whole, " + std::to_string(marks.size()) + " marked";
    if (beforeEnd != stayConnected)
        s += std::string(beforeEnd == idleLogout ? "; logged out idle" : "; dropped") + " before Disconnect, " +
             std::to_string(removedBeforeEnd.size()) + " removed" +
             (sentAgain < 0 ? "" : ", message " + std::to_string(sentAgain + 1) + " sent again");
    return s;
}

std::vector<std::string> ListUntrue(const mailbox::TMailboxSession& s, const std::vector<int>& view,
                                    const std::map<int, TGenMessage>& byId, int omitted) {
    std::vector<std::string> wrong;
    const mailbox::TRowStore& rows = s.Rows();
    std::vector<int> seen(view.size() + 1, 0);
    for (int r = 0; r < s.RowCount(); ++r) {
        const mailbox::TMsgRow& row = rows.Row(r);
        const int no = row.MessageNo;
        if (no < 1 || static_cast<size_t>(no) > view.size()) {
            wrong.push_back("a row holds message number " + std::to_string(no) + ", which the server does not list");
            continue;
        }
        if (++seen[static_cast<size_t>(no)] == 2)
            wrong.push_back("message number " + std::to_string(no) + " is in the list twice");
        if (row.NotFetched) continue;
        const auto m = byId.find(view[static_cast<size_t>(no - 1)]);
        const std::string subject(rows.Text(r, mailbox::rtSubject));
        if (m == byId.end() || subject != m->second.subject || row.HeaderKey != HeaderKey(m->second.text))
            wrong.push_back("the row of number " + std::to_string(no) + " shows \"" + subject.substr(0, 60) +
                            "\" where the server's number " + std::to_string(no) + " is \"" +
                            (m == byId.end() ? std::string("?") : m->second.subject) + "\"");
    }
    for (size_t no = 1; no < seen.size(); ++no)
        if (seen[no] == 0 && static_cast<int>(no) != omitted)
            wrong.push_back("message number " + std::to_string(no) + " is not in the list");
    return wrong;
}

std::string RowWithoutReason(const mailbox::TMailboxSession& s) {
    const std::string_view head = "[not fetched: ";
    for (int r = 0; r < s.RowCount(); ++r) {
        if (!s.Rows().Row(r).NotFetched) continue;
        const std::string_view subject = s.Rows().Text(r, mailbox::rtSubject);
        if (subject.substr(0, head.size()) != head || subject.size() < head.size() + 2 || subject.back() != ']')
            return "the row of number " + std::to_string(s.Rows().Row(r).MessageNo) +
                   " is not fetched and says no reason: \"" + std::string(subject.substr(0, 60)) + "\"";
    }
    return {};
}

namespace {

// Messages a DELE may name besides those marked: where no id tells a marked
// row's message apart, one alike to it in size and in all the row showed
// (a message sent again, differing only past those lines) is as proved as
// it; never for a page kept in the message's place, which is the message.
using TShown = std::tuple<int64_t, uint64_t, std::string>;  // size, ShownKey, id ("" none)

std::set<TShown> alikeMarked(const mailbox::TMailboxSession& session) {
    std::set<TShown> alike;
    const mailbox::TRowStore& rows = session.Rows();
    for (int r = 0; r < session.RowCount(); ++r) {
        const mailbox::TMsgRow& row = rows.Row(r);
        if (row.DeleteMark && !row.WhiteHit) alike.insert({row.Size, row.ShownKey, std::string(rows.Text(r, mailbox::rtUidl))});
    }
    return alike;
}

bool markedOrAlike(int id, const std::set<int>& marked, const std::set<TShown>& alike,
                   const std::map<int, TGenMessage>& byId) {
    if (marked.count(id)) return true;
    const auto m = byId.find(id);
    if (m == byId.end()) return false;
    const int64_t size = static_cast<int64_t>(m->second.text.size());
    const uint64_t shown = ShownKey(m->second.text);
    const std::string uid = m->second.uid.empty() ? "uid-" + std::to_string(id) : m->second.uid;
    return alike.count({size, shown, std::string()}) > 0 || alike.count({size, shown, uid}) > 0;
}

}  // namespace

TCheckRoad TCheckRoad::Draw(TDraw& d) {
    TCheckRoad r;
    r.box = TGenMailbox::DrawPlain(d);
    r.uidl = d.Chance(50);
    std::vector<TGenMessage> now = r.box.messages;  // what the server holds, to draw the changes from
    const int steps = 2 + static_cast<int>(d.Below(4));
    // Another client's changes before a check, or before Disconnect.
    auto change = [&](TStep& st) {
        const uint32_t kind = d.Below(100);
        if (kind < 25) return;  // nothing came, nothing went: most checks
        if (kind < 35) {
            // Emptied and filled again.
            for (const TGenMessage& m : now) st.removed.push_back(m.id);
            now.clear();
            for (int a = d.Below(5); a > 0; --a) st.arriving.push_back(r.box.Arrival(d));
        } else if (kind < 50) {
            // One message replaced in its place (a store that keeps its
            // order by something else than arrival), nothing else.
            if (now.empty()) return;
            TGenMessage& old = now[d.Below(static_cast<uint32_t>(now.size()))];
            st.replaced.emplace_back(old.id, r.box.Replacing(d, old));
            old = st.replaced.back().second;
            return;
        } else {
            for (const TGenMessage& m : now)
                if (d.Chance(15)) st.removed.push_back(m.id);
            std::erase_if(now, [&](const TGenMessage& m) {
                return std::find(st.removed.begin(), st.removed.end(), m.id) != st.removed.end();
            });
            if (!now.empty() && d.Chance(25)) {
                TGenMessage& old = now[d.Below(static_cast<uint32_t>(now.size()))];
                st.replaced.emplace_back(old.id, r.box.Replacing(d, old));
                old = st.replaced.back().second;
            }
            if (d.Chance(45))
                for (int a = 1 + static_cast<int>(d.Below(3)); a > 0; --a) st.arriving.push_back(r.box.Arrival(d));
            // A message sent again, its id made from its header: the first
            // copy and those after it deleted, the new copy last.
            if (!now.empty() && d.Chance(15)) {
                const size_t at = d.Below(static_cast<uint32_t>(now.size()));
                st.arriving.push_back(r.box.SentAgain(now[at], d.Chance(50)));
                for (size_t k = at; k < now.size(); ++k) st.removed.push_back(now[k].id);
                now.resize(at);
            }
        }
        now.insert(now.end(), st.arriving.begin(), st.arriving.end());
    };
    std::vector<std::vector<TGenMessage>> held;  // what the server holds at each check
    for (int k = 0; k < steps; ++k) {
        TStep st;
        if (k > 0) change(st);
        held.push_back(now);
        st.faults.pipelining = d.Chance(50);
        if (!r.uidl || d.Chance(5)) st.faults.uidl = TSessionFaults::uidlRefused;
        switch (d.Chance(30) ? d.Below(3) : 3) {
            case 0: st.faults.closeAfterAnswer = static_cast<int>(d.Below(10)); break;
            case 1: st.faults.refusedAnswer = static_cast<int>(d.Below(10)); break;
            case 2: st.faults.closeAt = 40 + d.Below(4000); break;
            default: break;
        }
        for (size_t p = 0; p < now.size() + 2; ++p)
            if (d.Chance(25)) st.marks.push_back(static_cast<int>(p));
        r.steps.push_back(std::move(st));
    }
    // Drawn after the checks, so that a seed draws the same checks as before.
    r.kicked = d.Chance(50);
    if (r.kicked) {
        if (d.Chance(60)) change(r.end);
        r.end.faults.pipelining = d.Chance(50);
        switch (d.Below(5)) {
            case 0: r.end.faults.closeAfterAnswer = static_cast<int>(d.Below(4)); break;
            case 1: r.end.faults.refusedAnswer = static_cast<int>(d.Below(4)); break;
            case 2: r.end.faults.closeAt = 40 + d.Below(800); break;
            case 3: r.end.faults.loginRefused = true; break;
            default: break;
        }
    }
    if (!r.uidl) r.end.faults.uidl = TSessionFaults::uidlRefused;
    // Drawn after the rest likewise: ids that are the message numbers, a
    // TOP header without its blank line, a number LIST leaves out once, the
    // server's farewell right behind an answer, a login that lands on
    // another mailbox with the same ids, a connection found dead at
    // Disconnect.
    r.numbersForIds = r.uidl && d.Chance(40);
    for (size_t k = 0; k < r.steps.size(); ++k) {
        TStep& st = r.steps[k];
        st.faults.topNoBlank = d.Chance(30);
        if (r.numbersForIds && st.faults.uidl == TSessionFaults::uidlGood) st.faults.uidl = TSessionFaults::uidlNumbers;
        if (d.Chance(10)) st.faults.listOmits = static_cast<int>(d.Below(8));
        if (st.faults.closeAt < 0 && st.faults.closeAfterAnswer < 0 && d.Chance(12)) {
            st.faults.farewellAfter = static_cast<int>(d.Below(10));
            st.faults.farewellAtCheck = d.Chance(60);
            st.faults.farewellLate = d.Chance(50);
        }
        if (k > 0 && d.Chance(20)) {
            // Nothing else changes then: the rows kept agree with the other
            // mailbox in every number, size and id.
            st.removed.clear();
            st.replaced.clear();
            st.arriving.clear();
            st.elsewhere = r.box.Elsewhere(held[k - 1]);
        }
    }
    r.end.faults.topNoBlank = d.Chance(15);
    if (r.numbersForIds) r.end.faults.uidl = TSessionFaults::uidlNumbers;
    r.dead = !r.kicked && d.Chance(25);
    r.copyMarked = (r.kicked || r.dead) && d.Chance(40);
    // A check that cannot count the mailbox: the server ends the session
    // as the count goes out.
    for (size_t k = 1; k < r.steps.size(); ++k) r.steps[k].faults.farewellAtStat = d.Chance(25);
    r.twinTakesMark = (r.kicked || r.dead) && d.Chance(80);
    // The last check's session logs out as Disconnect's first DELE goes out.
    r.steps.back().faults.farewellAtDele = !r.kicked && !r.dead && d.Chance(30);
    // Drawn after the rest, so that the choices before stay as they were.
    r.twinOverMark = (r.kicked || r.dead) && d.Chance(50);
    for (size_t k = 1; k < r.steps.size(); ++k) r.steps[k].twinOverMark = d.Chance(20);
    // A message renamed below the last, most often with nothing else
    // changed: only its id and what its row showed tell.
    for (size_t k = 1; k < r.steps.size(); ++k) {
        TStep& st = r.steps[k];
        st.renamedBelow = d.Chance(40) ? static_cast<int>(d.Below(8)) : -1;
        if (st.renamedBelow >= 0 && d.Chance(80)) {
            st.removed.clear();
            st.replaced.clear();
            st.arriving.clear();
        }
    }
    // Or the last check's session cut, found at Disconnect's first command.
    r.cut = !r.kicked && !r.dead && d.Chance(55);
    if (r.cut) {
        r.copyMarked = d.Chance(40);
        r.twinTakesMark = d.Chance(80);
        r.twinOverMark = d.Chance(50);
    }
    return r;
}

bool TCheckRoad::TStep::Steady() const {
    return removed.empty() && replaced.empty() && arriving.empty() && elsewhere.empty() && !twinOverMark &&
           renamedBelow < 0 && !faults.Any();
}

std::string TCheckRoad::Describe() const {
    std::string s = std::to_string(box.messages.size()) + " messages, " +
                    (uidl ? numbersForIds ? "with the numbers for ids" : "with UIDL" : "without UIDL") + "; " +
                    std::to_string(steps.size() - 1) + " checks";
    for (size_t k = 0; k < steps.size(); ++k) {
        const TStep& st = steps[k];
        s += k == 0 ? "\n    listing: " : "\n    check " + std::to_string(k) + ": ";
        if (!st.removed.empty()) s += std::to_string(st.removed.size()) + " removed, ";
        if (!st.replaced.empty()) s += std::to_string(st.replaced.size()) + " replaced, ";
        if (!st.arriving.empty()) s += std::to_string(st.arriving.size()) + " arrive, ";
        if (!st.elsewhere.empty()) s += "the login lands on another mailbox with the same ids, ";
        if (st.twinOverMark) s += "a marked message replaced by its twin past the header, under its id, ";
        if (st.renamedBelow >= 0) s += "a message below the last replaced by another of its size, ";
        s += st.faults.Describe() + "; " + std::to_string(st.marks.size()) + " marks after";
    }
    if (kicked)
        s += "\n    logged out before Disconnect: " + std::to_string(end.removed.size()) + " removed, " +
             std::to_string(end.replaced.size()) + " replaced, " + std::to_string(end.arriving.size()) +
             " arrive, then " + end.faults.Describe();
    if (dead) s += "\n    the connection is dead when Disconnect asks";
    if (cut) s += "\n    the server has cut the connection when Disconnect asks";
    if (copyMarked) s += "\n    then a marked message is delivered again in its place under another id";
    if (twinTakesMark) s += "\n    then a marked message's twin in the list may take its number";
    if (twinOverMark) s += "\n    then a marked message is replaced by its twin in all but its first lines, under its id";
    return s;
}

// Wall time of a run, and the part of it the machine let the calling
// thread run: time spent waiting for a core (the kernel's run-queue wait)
// is the machine's load, not the run's, and a bound must not count it.
class TRunClock {
public:
    TRunClock() : start_(steady_clock::now()), waited_(runQueueSeconds()) {}
    double Seconds() const { return duration<double>(steady_clock::now() - start_).count(); }
    double LetRunSeconds() const { return Seconds() - (runQueueSeconds() - waited_); }

private:
    static double runQueueSeconds() {
        std::ifstream in("/proc/thread-self/schedstat");
        uint64_t ran = 0, waited = 0;
        return in >> ran >> waited ? static_cast<double>(waited) / 1e9 : 0.0;
    }
    steady_clock::time_point start_;
    double waited_;
};

TOutcome RunChecks(const TCheckRoad& road, const std::string& folder) {
    TOutcome out;
    const TRunClock clock;
    auto fail = [&](const std::string& what) { out.failures.push_back(what); };
    TScriptedPop3 server(road.box);
    if (server.Port() == 0) {
        fail("the scripted server could not listen");
        return out;
    }
    ui::TScriptedPrompter prompts;  // a box is answered and kept, never waited for
    mailbox::TMailboxSession session(folder);
    AimSession(session, server.Port(), false);
    std::map<int, TGenMessage> byId;
    for (const TGenMessage& m : road.box.messages) byId[m.id] = m;
    std::set<int> marked;  // the messages the person marked, by id
    mailbox::TRowStore& rows = session.Rows();
    // A marked message's header twin under its id, with a new id of the
    // scenario: only what the row showed tells it from the message marked.
    TGenMailbox twins = road.box;
    std::vector<int> rowsView;  // the numbering of the last check that listed the mailbox
    auto twinOverMark = [&] {
        // A row still marked whose number names its message yet.
        const std::vector<TGenMessage> now = server.Messages();
        for (int r = 0; r < session.RowCount(); ++r) {
            const size_t no = static_cast<size_t>(rows.Row(r).MessageNo);
            if (!rows.Row(r).DeleteMark || rows.Row(r).NotFetched || no < 1 || no > rowsView.size() ||
                no > now.size() || now[no - 1].id != rowsView[no - 1])
                continue;
            const TGenMessage twin = twins.SentAgain(now[no - 1], false);
            server.Replace(now[no - 1].id, twin);
            byId[twin.id] = twin;
            return;
        }
    };
    auto idsUsable = [](const TSessionFaults& f) { return f.uidl == TSessionFaults::uidlGood; };
    for (size_t k = 0; k < road.steps.size(); ++k) {
        const TCheckRoad::TStep& st = road.steps[k];
        for (int id : st.removed) server.Remove(id);
        for (const auto& [id, m] : st.replaced) server.Replace(id, m), byId[m.id] = m;
        for (const TGenMessage& m : st.arriving) server.Arrive(m), byId[m.id] = m;
        if (st.twinOverMark) twinOverMark();
        if (const std::vector<TGenMessage> now = server.Messages(); st.renamedBelow >= 0 && now.size() >= 2) {
            // Another subject of the same length: the same size, another header.
            const size_t at = static_cast<size_t>(st.renamedBelow) % (now.size() - 1);
            TGenMessage other = twins.Elsewhere({now[at]}).front();
            other.uid.clear();  // "uid-" and its own id
            server.Replace(now[at].id, other);
            byId[other.id] = other;
        }
        if (!st.elsewhere.empty()) {
            server.LandElsewhere(st.elsewhere);
            for (const TGenMessage& m : st.elsewhere) byId[m.id] = m;
        }
        server.SetFaults(st.faults);
        // A check with nothing changed and no fault fetches no row it keeps
        // again: each such row carries a token the check must leave on it.
        // Rows alike to another in header or in what they show are proved
        // by nothing, and are fetched again by design.
        const std::string_view kept = "kept";
        const bool steady = k > 0 && st.Steady() && idsUsable(st.faults) == idsUsable(road.steps[k - 1].faults);
        std::set<int> tokens;
        if (steady) {
            std::map<std::pair<int64_t, uint64_t>, int> alike;
            for (int r = 0; r < session.RowCount(); ++r) {
                ++alike[{rows.Row(r).Size, rows.Row(r).HeaderKey}];
                ++alike[{rows.Row(r).Size, rows.Row(r).ShownKey}];
            }
            for (int r = 0; r < session.RowCount(); ++r) {
                const mailbox::TMsgRow& row = rows.Row(r);
                if (row.NotFetched || alike[{row.Size, row.HeaderKey}] > 1 || alike[{row.Size, row.ShownKey}] > 1) continue;
                rows.SetText(r, mailbox::rtMatched, kept);
                tokens.insert(row.MessageNo);
            }
        }
        mailbox::TRunReport report;
        mailbox::TRetrieveOptions options;
        options.Incremental = k > 0;
        const size_t delesBefore = server.Log().deles.size();
        session.Retrieve(options, report);
        ++out.checks;
        const std::string which = k == 0 ? "the listing" : "check " + std::to_string(k);
        // A check deletes nothing, also when it fails: marks wait for the
        // person's Disconnect.
        if (server.Log().deles.size() != delesBefore)
            fail(which + " sent DELE" + (report.failure.empty() ? "" : " (it failed: " + report.failure + ")"));
        // No road forges an answer or lies about sizes: nothing a server
        // does here, its farewell included, is answers out of step.
        if (report.outOfStep) fail(which + " found the answers out of step: " + LostRowsReport(rows, report));
        if (!report.failure.empty() || !report.listed) continue;
        const std::vector<int> view = server.Log().views.back();
        rowsView = view;
        const int omitted = st.faults.listOmits >= 0 && static_cast<size_t>(st.faults.listOmits) < view.size()
                                ? st.faults.listOmits + 1 : 0;
        for (const std::string& w : ListUntrue(session, view, byId, omitted)) fail(which + ": " + w);
        // A mark the check kept rests on all its row showed: its message's
        // header and first lines are still those.
        for (int r = 0; r < session.RowCount(); ++r) {
            const mailbox::TMsgRow& row = rows.Row(r);
            const size_t no = static_cast<size_t>(row.MessageNo);
            if (!row.DeleteMark || row.NotFetched || no < 1 || no > view.size()) continue;
            if (row.ShownKey != ShownKey(byId[view[no - 1]].text))
                fail(which + " kept the mark on the row of number " + std::to_string(no) +
                     ", whose first lines are not those of its message now");
        }
        if (const std::string w = RowWithoutReason(session); !w.empty()) fail(which + ": " + w);
        const bool quiet = st.faults.closeAt < 0 && st.faults.closeAfterAnswer < 0 && st.faults.refusedAnswer < 0 &&
                           st.faults.farewellAfter < 0;
        for (int r = 0; r < session.RowCount(); ++r) {
            if (!rows.Row(r).NotFetched) continue;
            ++out.notFetched;
            if (quiet)
                fail(which + ", with no fault in its session, left message " + std::to_string(rows.Row(r).MessageNo) +
                     " " + std::string(rows.Text(r, mailbox::rtSubject)));
        }
        for (int r = 0; r < session.RowCount(); ++r)
            if (tokens.erase(rows.Row(r).MessageNo) && rows.Text(r, mailbox::rtMatched) != kept)
                fail(which + ", with nothing changed and no fault, fetched message " +
                     std::to_string(rows.Row(r).MessageNo) + " again");
        for (int no : tokens) fail(which + ", with nothing changed and no fault, lost the row of message " + std::to_string(no));
        for (int r = 0; r < session.RowCount(); ++r) rows.SetText(r, mailbox::rtMatched, {});
        // The person marks what the list shows, where the window lets them.
        for (int r : st.marks) {
            if (r >= session.RowCount() || rows.Row(r).NotFetched || session.MarkUnprovable(r)) continue;
            const int no = rows.Row(r).MessageNo;
            if (no < 1 || static_cast<size_t>(no) > view.size()) continue;
            const int id = view[static_cast<size_t>(no - 1)];
            if (rows.Row(r).HeaderKey != HeaderKey(byId[id].text)) continue;  // an untrue row, told above
            rows.Row(r).DeleteMark = true;
            marked.insert(id);
        }
    }
    out.rows = session.RowCount();
    out.marked = static_cast<int>(marked.size());
    if (road.kicked) {
        // The session is logged out before Disconnect; the client learns it
        // only when it next reads.
        server.Kick();
        const TCheckRoad::TStep& st = road.end;
        for (int id : st.removed) server.Remove(id);
        for (const auto& [id, m] : st.replaced) server.Replace(id, m), byId[m.id] = m;
        for (const TGenMessage& m : st.arriving) server.Arrive(m), byId[m.id] = m;
    }
    server.SetFaults(road.end.faults);
    const bool connected = session.Client().Connected();
    const bool cut = road.cut && server.Cut();
    if (road.dead) {
        // The link has gone dead: the server says nothing more in this
        // session, and Disconnect finds it out only when it asks.
        server.Hush();
        session.Client().TimeoutMs = 1000;
    }
    if (road.copyMarked)
        for (const TGenMessage& m : server.Messages()) {
            if (!marked.count(m.id)) continue;
            TGenMessage copy = m;
            copy.id = 1000000 + m.id;
            copy.uid.clear();  // "uid-" and its own id
            server.Replace(m.id, copy);
            byId[copy.id] = copy;
            break;
        }
    if (road.twinOverMark) twinOverMark();
    if (road.twinTakesMark) {
        bool done = false;
        for (int a = 0; a < session.RowCount() && !done; ++a)
            for (int b = 0; b < session.RowCount() && !done; ++b) {
                mailbox::TMsgRow &ra = rows.Row(a), &rb = rows.Row(b);
                const size_t na = static_cast<size_t>(ra.MessageNo), nb = static_cast<size_t>(rb.MessageNo);
                if (ra.NotFetched || rb.DeleteMark || rb.NotFetched || na < 1 || nb <= na || nb > rowsView.size() ||
                    ra.Size != rb.Size || ra.ShownKey != rb.ShownKey)
                    continue;
                // The person marks it, as the window lets them.
                ra.DeleteMark = true;
                marked.insert(rowsView[na - 1]);
                for (size_t no = na; no < nb; ++no) server.Remove(rowsView[no - 1]);
                done = true;
            }
    }
    // The messages of the rows not marked: none is deleted, alike to a
    // marked one or not (a mark no id tells from such a row is refused).
    std::set<int> unmarked;
    for (int r = 0; r < session.RowCount(); ++r) {
        const mailbox::TMsgRow& row = rows.Row(r);
        const size_t no = static_cast<size_t>(row.MessageNo);
        if (!row.DeleteMark && !row.NotFetched && no >= 1 && no <= rowsView.size()) unmarked.insert(rowsView[no - 1]);
    }
    const auto alike = alikeMarked(session);
    const bool anyMarked = session.CountMarked() > 0;
    const int sessionsBefore = server.Log().sessions;
    const bool farewellAtDele = road.steps.back().faults.farewellAtDele && connected;
    const int viewBefore = static_cast<int>(server.Log().views.size());  // the session going on
    if (!session.EraseMarkedAndQuit()) {
        // What could not be deleted is kept for the next try, against a
        // server that now answers soundly; a connection found dead is
        // worth a login of its own at once (which a machine too busy for
        // its short time-out may lose in turn).
        if (session.CountMarked() == 0) fail("Disconnect failed and kept no mark for the next try");
        // (A fault of the sessions to come, a refused UIDL among them, does
        // not stop that login from being tried.)
        if ((road.dead || cut) && connected && anyMarked && server.Log().sessions == sessionsBefore)
            fail("Disconnect found the connection dead and did not log in again to delete the marked messages");
        TSessionFaults sound;
        if (!road.uidl) sound.uidl = TSessionFaults::uidlRefused;
        server.SetFaults(sound);
        if (!session.EraseMarkedAndQuit()) fail("a second Disconnect against a sound server failed too");
    }
    const TServerLog done = server.Log();
    // The server's farewell at a DELE ends a session that deleted nothing:
    // a login of its own deletes what is proved.
    const bool deleMet = std::any_of(done.deles.begin(), done.deles.end(),
                                     [&](const TServerLog::TDele& d) { return d.session == viewBefore; });
    if (farewellAtDele && deleMet && !road.end.faults.Any() && done.sessions == sessionsBefore)
        fail("Disconnect met the server's farewell at a DELE and did not log in again to delete the marked messages");
    for (const TServerLog::TDele& d : done.deles)
        if (!markedOrAlike(d.id, marked, alike, byId) || (unmarked.count(d.id) && !marked.count(d.id)))
            fail("DELE in session " + std::to_string(d.session) + " named " +
                 (d.id ? "message \"" + byId[d.id].subject + "\", which was not marked" : "no message"));
    // A marked message that stays was kept back with a word: a mark dropped
    // or a deletion that failed is told.
    const bool told = std::any_of(prompts.prompts.begin(), prompts.prompts.end(), [](const ui::TPrompt& p) {
        for (const char* word : {"dropped", "not deleted", "could not be deleted", "may not be deleted"})
            if (p.text.find(word) != std::string::npos) return true;
        return false;
    });
    for (const TGenMessage& m : server.Messages())
        if (marked.count(m.id) && !told) fail("marked message \"" + m.subject + "\" stays, and nothing said why");
    out.deleted = static_cast<int>(done.committed.size());
    out.seconds = clock.Seconds();
    const double bound = RunBound(session, done);
    if (clock.LetRunSeconds() > bound)
        fail("the road took " + std::to_string(out.seconds) + " s, beyond its bound of " + std::to_string(bound) + " s");
    return out;
}

int64_t MemoryLimit() {
#if defined(__SANITIZE_ADDRESS__)
    return int64_t(3) << 30;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return int64_t(3) << 30;
#else
    return int64_t(1) << 30;
#endif
#else
    return int64_t(1) << 30;
#endif
}

int64_t PeakBytes() {
    rusage use{};
    ::getrusage(RUSAGE_SELF, &use);
    return static_cast<int64_t>(use.ru_maxrss) * 1024;
}

void AimSession(mailbox::TMailboxSession& s, uint16_t port, bool shortWait) {
    s.Account = {"127.0.0.1/" + std::to_string(port), "u", "p"};
    mail::TSslPop3Cli& c = s.Client();
    c.TimeoutMs = shortWait ? 300 : 10000;
    if (shortWait) c.AnswerLimits.SessionMinBytesPerSec = 16 * 1024;
}

double RunBound(mailbox::TMailboxSession& s, const TServerLog& log, double work) {
    // Each session waits at most its time-out plus the time the
    // connection's floor allows the bytes the server sent.
    const mail::TSslPop3Cli& c = s.Client();
    return log.sessions * (c.TimeoutMs / 1000.0 + 2) +
           static_cast<double>(log.bytesSent) / c.AnswerLimits.SessionMinBytesPerSec + 20 + work;
}

TOutcome RunScenario(const TScenario& s, const std::string& folder) {
    TOutcome out;
    const TRunClock clock;
    const int64_t peakBefore = PeakBytes();
    auto fail = [&](const std::string& what) { out.failures.push_back(what); };
    TScriptedPop3 server(s.box);
    if (server.Port() == 0) {
        fail("the scripted server could not listen");
        return out;
    }
    server.SetFaults(s.listing);
    ui::TScriptedPrompter prompts;  // a box is answered and kept, never waited for
    mailbox::TMailboxSession session(folder);
    AimSession(session, server.Port(), s.listing.NeedsShortTimeout() || s.later.NeedsShortTimeout());
    mail::TSslPop3Cli& c = session.Client();
    session.CheckEvery = s.checkEvery;
    session.FillInBackground = s.background;
    // The client's last lines, for a failure to show.
    std::deque<std::string> trace;
    session.OnDisplay = [&trace](const std::string& line) {
        trace.push_back(line.substr(0, 100));
        if (trace.size() > 24) trace.pop_front();
    };

    mailbox::TRunReport report;
    mailbox::TRetrieveOptions options;
    options.ListIds = s.listIds;
    session.Retrieve(options, report);
    mailbox::TRowStore& rows = session.Rows();
    out.rows = session.RowCount();
    out.outOfStep = report.outOfStep;
    std::map<int, TGenMessage> byId;
    for (const TGenMessage& m : s.box.messages) byId[m.id] = m;
    for (const TGenMessage& m : s.arriving) byId[m.id] = m;
    const TServerLog listed = server.Log();
    const std::vector<int> listing = listed.views.empty() ? std::vector<int>() : listed.views[0];

    // Every row not marked as not fetched shows exactly the message its
    // number named when it was listed.
    auto idOfRow = [&](int r) {
        const int no = rows.Row(r).MessageNo;
        return no >= 1 && static_cast<size_t>(no) <= listing.size() ? listing[static_cast<size_t>(no - 1)] : 0;
    };
    for (int r = 0; r < session.RowCount(); ++r) {
        const mailbox::TMsgRow& row = rows.Row(r);
        if (row.NotFetched) {
            ++out.notFetched;
            continue;
        }
        const int id = idOfRow(r);
        if (id == 0) {
            fail("row " + std::to_string(r) + " holds message number " + std::to_string(row.MessageNo) +
                 ", which the listing did not name");
            continue;
        }
        const TGenMessage& m = byId[id];
        const std::string subject(rows.Text(r, mailbox::rtSubject));
        if (subject != m.subject || row.HeaderKey != HeaderKey(m.text))
            fail("row of message " + std::to_string(row.MessageNo) + " shows \"" + subject.substr(0, 60) +
                 "\" for message \"" + m.subject + "\"");
    }
    if (s.Clean() && (!report.listed || out.notFetched > 0 || report.outOfStep))
        fail("a scenario without faults lost rows: " + (report.listed ? std::to_string(out.notFetched) + " not fetched"
                                                                       : "not listed: " + report.failure));
    // Only what forges answers, or sizes that lie, shows answers out of
    // step; a farewell, a close or a silence ends the session and no more.
    if (report.outOfStep && !s.listing.MayGoOutOfStep(s.box))
        fail("the answers were found out of step where nothing could put them so: " + LostRowsReport(rows, report) +
             "\n  " + [&] {
                 for (int r = 0; r < session.RowCount(); ++r)
                     if (rows.Row(r).NotFetched) return "the first row says " + std::string(rows.Text(r, mailbox::rtSubject));
                 return std::string("no row says why");
             }() + "\n  the client's last lines:" + [&] {
                 std::string all;
                 for (const std::string& l : trace) all += "\n    " + l;
                 return all;
             }());
    if (const std::string w = RowWithoutReason(session); !w.empty()) fail(w);

    server.SetFaults(s.later);
    bool laterSession = false;
    if (s.between == TScenario::idleLogout && c.Connected() && server.Kick()) {
        if (!win::PumpUntil([&] { return !c.Connected(); }, 60000)) fail("the idle logout never reached the client");
        laterSession = true;
        if (c.AnswersOutOfStep()) fail("an idle logout was taken for answers out of step");
    } else if (s.between == TScenario::dropped) {
        c.Abort();
        laterSession = true;
    }
    if (laterSession && !s.elsewhere.empty()) {
        server.LandElsewhere(s.elsewhere);
        for (const TGenMessage& m : s.elsewhere) byId[m.id] = m;
    }
    for (int id : s.removed) server.Remove(id);
    for (const TGenMessage& m : s.arriving) server.Arrive(m);

    // Rows fetched whole and marked, as the remove run does: over a new
    // login when the connection has gone, once the rows are proved valid.
    std::set<int> marked;
    for (int r : s.fetchWhole) {
        if (r >= session.RowCount() || rows.Row(r).NotFetched || rows.Row(r).DeleteMark) continue;
        if (!c.Connected()) {
            laterSession = true;
            if (!session.Connect() || session.RowsStillValid() != mailbox::rcSame) break;
        }
        const int no = rows.Row(r).MessageNo;
        if (!session.Command("RETR " + std::to_string(no))) continue;
        // What a fetch gives is a whole message of the session, never a cut
        // or a forged one.
        const TServerLog now = server.Log();
        const std::vector<int>& view = now.views.back();
        std::string got;
        for (int k = 0; k < session.LineList.Count(); ++k) got += session.LineList[k] + "\r\n";
        if (no > static_cast<int>(view.size()) || got != byId[view[static_cast<size_t>(no - 1)]].text)
            fail("RETR " + std::to_string(no) + " counted as fetched gave " + std::to_string(got.size()) +
                 " bytes that are not its message");
        // As the fetch of a row does: another message under its number
        // (another mailbox, a message alike in size) is not its page.
        if (!session.RetrIsRowsMessage(r)) continue;
        session.PageWriting(r);
        session.PageWritten(r);
        rows.Row(r).WhiteHit = rows.Row(r).DeleteMark = true;
        marked.insert(idOfRow(r));
    }
    for (int r : s.marks) {
        if (r >= session.RowCount()) continue;
        // The window refuses a mark on a row not fetched; the session must
        // refuse it at deletion all the same.
        if (rows.Row(r).NotFetched && r % 2 == 0) continue;
        rows.Row(r).DeleteMark = true;
        if (!rows.Row(r).NotFetched) marked.insert(idOfRow(r));
    }
    out.marked = static_cast<int>(marked.size());
    // Before Disconnect the session may end again, and another client
    // change the mailbox meanwhile.
    if (s.beforeEnd != TScenario::stayConnected) {
        laterSession = true;
        if (s.beforeEnd == TScenario::idleLogout && c.Connected() && server.Kick()) {
            if (!win::PumpUntil([&] { return !c.Connected(); }, 60000)) fail("the idle logout never reached the client");
        } else {
            c.Abort();
        }
    }
    for (int id : s.removedBeforeEnd) server.Remove(id);
    for (const TGenMessage& m : s.arrivingBeforeEnd) server.Arrive(m), byId[m.id] = m;
    // Which marks a clean scenario may refuse: those its proof in a later
    // session cannot tell from another row alike in size and in what the
    // row showed, where no id tells them apart (a page kept whole is proved
    // by the whole message).
    std::set<int> alike;
    if (s.Clean() && laterSession) {
        std::map<std::pair<int64_t, uint64_t>, int> count;
        for (int r = 0; r < session.RowCount(); ++r) ++count[{rows.Row(r).Size, rows.Row(r).ShownKey}];
        for (int r = 0; r < session.RowCount(); ++r) {
            const bool noId = rows.Text(r, mailbox::rtUidl).empty() || s.later.uidl != TSessionFaults::uidlGood;
            const bool pageKept = rows.Row(r).WhiteHit && session.RetrIsRowsMessage(r);
            if (noId && !pageKept && count[{rows.Row(r).Size, rows.Row(r).ShownKey}] > 1) alike.insert(idOfRow(r));
        }
    }

    const auto alikeAsMarked = alikeMarked(session);
    session.EraseMarkedAndQuit();
    const TServerLog done = server.Log();
    // Every DELE names a message the user marked, by which message it is.
    for (const TServerLog::TDele& d : done.deles)
        if (!markedOrAlike(d.id, marked, alikeAsMarked, byId))
            fail("DELE in session " + std::to_string(d.session) + " named " +
                 (d.id ? "message \"" + byId[d.id].subject + "\", which was not marked" : "no message"));
    out.deleted = static_cast<int>(done.committed.size());
    if (s.Clean()) {
        std::set<int> want;
        for (int id : marked)
            if (!alike.count(id)) want.insert(id);
        const std::set<int> gone(done.committed.begin(), done.committed.end());
        if (!std::includes(gone.begin(), gone.end(), want.begin(), want.end()))
            fail("a scenario without faults left " + std::to_string(want.size()) + " marked messages, " +
                 std::to_string(gone.size()) + " deleted");
    }

    // The run ends within its bound.
    out.seconds = clock.Seconds();
    const double bound = RunBound(session, done);
    if (clock.LetRunSeconds() > bound)
        fail("the run took " + std::to_string(out.seconds) + " s, beyond its bound of " + std::to_string(bound) + " s");
    // The peak is the process's: the scenario that first passes the limit says so.
    const int64_t peak = PeakBytes();
    if (peak > MemoryLimit() && peakBefore <= MemoryLimit())
        fail("the process held " + std::to_string(peak >> 20) + " MB at its peak");
    return out;
}

}  // namespace sessiongen
