#include "mailbox/mboxsession.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "helpers/kwutil.h"
#include "mailbox/csvexport.h"
#include "mailbox/hostentry.h"
#include "mailbox/pagelinks.h"
#include "mailbox/rowfill.h"
#include "mailbox/sessioninternal.h"
#include "platform/rtl/sysutils.h"
#include "zip/avutils.h"

namespace mailbox {

using namespace sessioninternal;

namespace {

constexpr int kBusyWaits = 899;  // 10 ms each
constexpr int kTopLines = 40;
constexpr int kRangePromptAbove = 200;
// The longest text a TOP answer may give a row. The row store takes texts
// of up to 64 MB, and decoding may make a text a few times longer than the
// answer it came from; a list cell or CSV field of a megabyte is plenty.
constexpr size_t kMaxRowText = 1u << 20;
constexpr size_t kMaxReason = 200;
// Commands out at once when the server pipelines. The window is refilled
// when half of it has been read, and answers already received count as out
// until they are read: a wide window keeps the server busy while the rows
// of a long read are filled.
constexpr size_t kTopsInFlight = 256;
// Of a TOP answer a row holds its header (cut to what tells how to read
// the body when over kMaxRowText) and the first kMaxHeldBody bytes of its
// body, more than a row shows.
constexpr size_t kMaxHeldBody = 2 * kMaxRowText;

mail::TPop3SslType sslTypeOf(TTlsMode m) {
    switch (m) {
        case TTlsMode::Explicit: return mail::pop3TlsExplicit;
        case TTlsMode::Implicit: return mail::pop3TlsImplicit;
        default: return mail::pop3TlsNone;
    }
}

// A text from the server for a row: no NUL bytes, and no longer than a row
// can hold, a cut text saying so at its end.
void rowText(std::string& s) {
    DropNul(s);
    if (s.size() <= kMaxRowText) return;
    const size_t total = s.size();
    size_t cut = kMaxRowText;
    while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;  // not inside a character
    s.resize(cut);
    s += " [... cut: " + helpers::numsep(static_cast<int64_t>(total)) + " bytes]";
}

// Of a header too long for a row, the fields that tell how to read the
// body, up to this much.
constexpr size_t kMaxKeptHeader = 64 * 1024;

// Which lines of such a header are kept, line by line: those of the fields
// that tell how to read the body (a continuation line goes with its field).
class THeaderFilter {
public:
    bool Take(std::string_view line) {
        if (line.empty() || (line[0] != ' ' && line[0] != '\t')) {
            const std::string name = rtl::LowerCase(std::string(line.substr(0, line.find(':'))));
            keep_ = name == "content-type" || name == "content-transfer-encoding" || name == "mime-version";
        }
        if (!keep_ || kept_ + line.size() + 2 > kMaxKeptHeader) return false;
        kept_ += line.size() + 2;
        return true;
    }

private:
    bool keep_ = false;
    size_t kept_ = 0;
};

// A TOP answer for a row. One longer than a row takes gives up its header
// first: the first lines are what the row shows of the answer, and the
// header values are taken apart from it. Only the fields that tell how to
// read the body are kept; what still does not fit is cut.
void answerText(std::string& s) {
    if (s.size() <= kMaxRowText || s.compare(0, 2, "\r\n") == 0) return rowText(s);
    const size_t blank = s.find("\r\n\r\n");
    if (blank == std::string::npos) return rowText(s);
    const size_t bodyAt = blank + 2;  // the body with the line break before its first line
    std::string head;
    THeaderFilter filter;
    for (size_t at = 0; at < bodyAt;) {
        const size_t end = s.find("\r\n", at) + 2;
        const std::string_view line(s.data() + at, end - at - 2);
        if (filter.Take(line)) head.append(line).append("\r\n");
        at = end;
    }
    s.replace(0, bodyAt, head);
    rowText(s);
}

double readDate(std::string_view s) { return helpers::parsedate(s); }

}  // namespace

std::string sessioninternal::failureOf(const mail::TSslPop3Cli& c) {
    if (c.StatusCode() == mail::POP3_TIMEOUT) {
        if (c.ErrorMessage() != "426 Timeout") return c.ErrorMessage();
        return "no answer within " + rtl::IntToStr(c.Timeout) + " seconds (" + c.ErrorMessage() + ")";
    }
    const std::string& last = c.LastResponse();
    if (!last.empty() && last[0] == '-') return last;
    if (!c.ErrorMessage().empty()) return c.ErrorMessage();
    return last.empty() ? std::string("no answer") : last;
}

std::string sessioninternal::shortReason(const std::string& Reason, size_t most) {
    std::string why;
    for (char c : Reason) why += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
    why = rtl::Trim(why);
    if (why.size() <= most) return why;
    size_t cut = why.rfind(' ', most - 4);
    if (cut == std::string::npos || cut < most / 2) {
        cut = most - 4;
        while (cut > 0 && (static_cast<unsigned char>(why[cut]) & 0xC0) == 0x80) --cut;
    }
    return rtl::TrimRight(why.substr(0, cut)) + " ...";
}

// The text of one TOP answer as it comes, line by line, held within bounds:
// a header over what a row takes is cut to what answerText would keep of
// it as it comes, and of the body no more than a row can show is held.
// The digests of its whole header and of what its row shows go along.
class TMailboxSession::TTopText {
public:
    void Clear() {
        text_.clear();
        inHeader_ = true;
        filter_.reset();
        bodyFrom_ = 0;
        header_ = TMessageDigest(0);
        shown_ = TMessageDigest(TMessageDigest::kShownLines);
    }
    void Line(std::string_view line) {
        header_.Line(line);
        shown_.Line(line);
        if (!inHeader_) {
            if (text_.size() - bodyFrom_ < kMaxHeldBody) text_.append(line).append("\r\n");
            return;
        }
        if (line.empty()) {
            inHeader_ = false;
            text_ += "\r\n";
            bodyFrom_ = text_.size();
            return;
        }
        if (!filter_ && text_.size() + line.size() > kMaxRowText) {
            // From here on the header is cut as it comes: what is held of it
            // first, then each line.
            filter_ = std::make_unique<THeaderFilter>();
            std::string held;
            held.swap(text_);
            for (size_t at = 0; at < held.size();) {
                const size_t end = held.find("\r\n", at);
                const std::string_view kept(held.data() + at, end - at);
                if (filter_->Take(kept)) text_.append(kept).append("\r\n");
                at = end + 2;
            }
        }
        if (!filter_ || filter_->Take(line)) text_.append(line).append("\r\n");
    }
    std::string& Text() { return text_; }
    uint64_t HeaderKey() const { return header_.Value(); }
    uint64_t ShownKey() const { return shown_.Value(); }

private:
    std::string text_;
    bool inHeader_ = true;
    std::unique_ptr<THeaderFilter> filter_;
    size_t bodyFrom_ = 0;
    TMessageDigest header_{0}, shown_{TMessageDigest::kShownLines};
};

bool TThrottle::Due() {
    const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    if (now - last_ < ms_) return false;
    last_ = now;
    return true;
}

std::string Counted(int64_t n, std::string_view one, std::string_view many) {
    return helpers::numsep(n) + " " + std::string(n == 1 ? one : many);
}

bool ReadCountAndSize(std::string_view t, int64_t& Count, int64_t& Size) {
    auto number = [&t](size_t& i, int64_t& v) {
        const size_t from = i;
        v = 0;
        for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) {
            const int d = t[i] - '0';
            if (v > (INT64_MAX - d) / 10) return false;
            v = v * 10 + d;
        }
        return i > from;
    };
    size_t i = 0;
    if (!number(i, Count) || i >= t.size() || t[i] != ' ') return false;
    ++i;
    if (!number(i, Size)) return false;
    return i == t.size() || t[i] == ' ' || t[i] == '\r';
}

int ConfigTimeout(const std::string& CfgText, std::string* Why) {
    if (CfgText.size() <= 10) return 15;
    const int t = rtl::StrToIntDef(rtl::Trim(helpers::getdelimel(CfgText, "|", 2)), 15);
    if (t >= kMinConfigTimeout && t <= kMaxConfigTimeout) return t;
    if (Why)
        *Why = "pelliwox.cfg: a time-out of " + rtl::IntToStr(t) + " seconds is outside " +
               rtl::IntToStr(kMinConfigTimeout) + " to " + rtl::IntToStr(kMaxConfigTimeout) + "; 15 is used";
    return 15;
}

// ---------------------------------------------------------------- life

TMailboxSession::TMailboxSession(const std::string& Folder)
    : folder_(Folder), owner_(std::make_unique<rtl::TComponent>(nullptr)),
      rows_(std::make_unique<TRowStore>(readDate)), topAnswer_(std::make_unique<TTopText>()) {
    context_ = new net::TSslContext(owner_.get());
    context_->SetSslVerifyDepth(9);
    context_->SetSslCipherList("-ALL:+TLSv1.2:+TLSv1.3:HIGH");
    context_->SetSslSessionCacheSize(20480);
    // Servers the user trusts beside the system's authorities.
    const std::string caFile = folder_ + "pelliwoxca.pem";
    if (helpers::pathexists(caFile)) context_->SetSslCAFile(caFile);
    // A client certificate with its key, for servers that ask for one. None
    // ships with the program: a key shared by every installation proves nothing.
    const std::string clientCert = folder_ + "mozcrt.pem";
    if (helpers::pathexists(clientCert)) {
        context_->SetSslCertFile(clientCert);
        context_->SetSslPrivKeyFile(clientCert);
    }
    client_ = new mail::TSslPop3Cli(owner_.get());
    client_->Port = "pop3";
    client_->AuthType = mail::popAuthLogin;
    client_->SslType = mail::pop3TlsImplicit;
    client_->Timeout = 15;
    client_->PipelineDepth = kTopsInFlight;
    client_->SetSslContext(context_);
    // One read of the socket per turn of the event loop: a server that
    // answers as fast as it is read would otherwise keep the window from
    // its clicks, timers and painting until the whole batch has come.
    client_->CtrlSocket()->ComponentOptions |= net::wsoNoReceiveLoop;
    wireClient();
}

std::string TMailboxSession::ConnectionText() const {
    if (client_->Connected()) return "Connected";
    const std::string& farewell = client_->ServerFarewell();
    if (farewell.empty()) return "Disconnected";
    return "Disconnected: the server ended the idle session (" + shortReason(farewell, 120) + ")";
}

TMailboxSession::~TMailboxSession() {
    // The client's events reach into this object: none may fire while it goes.
    client_->OnDisplay = nullptr;
    client_->OnStateChange = nullptr;
    client_->OnSessionConnected = nullptr;
    client_->OnSessionClosed = nullptr;
    owner_.reset();
}

void TMailboxSession::wireClient() {
    mail::TSslPop3Cli& c = *client_;
    c.OnDisplay = [this](rtl::TObject*, const std::string& Msg) {
        if (!OnDisplay) return;
        OnDisplay(rtl::UpperCase(rtl::Copy(Msg, 1, 7)) == "> PASS " ? "> PASS ***" : Msg);
    };
    c.OnMessageLine = [this](rtl::TObject*) { LineList.Add(client_->LastResponse()); };
    c.OnListLine = [this](rtl::TObject*) {
        int64_t no, size;
        if (!ReadCountAndSize(client_->LastResponse(), no, size) || no < 1 || no > INT32_MAX) {
            ++badListLines_;
            return;
        }
        if (static_cast<int64_t>(listing_.size()) >= MaxMsgRows) {
            ++listedBeyond_;
            return;
        }
        listing_.push_back({static_cast<int32_t>(no), size});
    };
    auto connState = [this] {
        if (OnConnState) OnConnState();
    };
    c.OnStateChange = [connState](rtl::TObject*) { connState(); };
    c.OnSessionConnected = [connState](rtl::TObject*, uint16_t) { connState(); };
    c.OnSessionClosed = [connState](rtl::TObject*, uint16_t) { connState(); };
}

void TMailboxSession::log(const std::string& Text) {
    if (OnLog && !Text.empty()) OnLog(Text);
}

void TMailboxSession::status(const std::string& Text) {
    if (OnStatus) OnStatus(Text);
}

int TMailboxSession::CountMarked() const {
    int n = 0;
    for (int i = 0; i < RowCount(); ++i) n += rows_->Row(i).DeleteMark ? 1 : 0;
    return n;
}

// ---------------------------------------------------------------- login and commands

bool TMailboxSession::Connect() {
    loginRefused_ = false;
    lastFailure_.clear();
    mail::TSslPop3Cli& c = *client_;
    try {
        const THostAddress a = ParseHostEntry(Account.Entry);
        c.Host = a.host;
        c.Port = rtl::IntToStr(a.port);
        c.SslType = sslTypeOf(a.tls);
        status("Logging in...");
        log("Connecting to " + a.host + " on port " + rtl::IntToStr(a.port));
        c.UserName = Account.User;
        c.PassWord = Account.Password;
        // What the session now ending saw is kept with it.
        noteOutOfStep();
        if (!c.ConnectSync()) {
            lastFailure_ = failureOf(c);
            log(lastFailure_);
            status(lastFailure_);
            return false;
        }
        ++sessionId_;
        // A sign of answers out of step belongs to the session it came in.
        c.ResetOutOfStep();
        // Explicit TLS: nothing of the login goes out before STLS has secured
        // the connection; a refused STLS ends the login.
        bool in;
        if (c.SslType == mail::pop3TlsExplicit && !c.StlsSync()) {
            in = false;
            lastFailure_ = "STLS: " + failureOf(c);
        } else {
            in = (c.IsServerAPOP() && c.APopSync()) || (c.UserSync() && c.PassSync());
            if (!in) lastFailure_ = failureOf(c);
        }
        if (in) return true;
        // Refused by a server that answered, as against a connection lost.
        loginRefused_ = c.Connected() && c.StatusCode() != mail::POP3_TIMEOUT;
    } catch (const std::exception& e) {
        lastFailure_ = e.what();
    }
    log(lastFailure_);
    status(lastFailure_);
    if (c.Connected()) c.Abort();
    return false;
}

bool TMailboxSession::Command(const std::string& Text) {
    // One command at a time: a request made while another waits for its
    // answer (from a click or a timer inside that wait) is refused, so no
    // answer lands in the wrong place.
    if (inCommand_) return false;
    TFlagScope busy(inCommand_);
    const std::string word = rtl::UpperCase(helpers::getdelimel(Text, " ", 1));
    const int n = rtl::StrToIntDef(helpers::getdelimel(Text, " ", 2), 1);
    const int m = rtl::StrToIntDef(helpers::getdelimel(Text, " ", 3), 20);
    LineList.Clear();
    mail::TSslPop3Cli& c = *client_;
    // A message's answer may take as long as its size allows, and be no
    // longer than it.
    const int listed = word == "RETR" || word == "TOP" ? listedIndex(n) : -1;
    c.ExpectedSize = listed >= 0 ? listing_[static_cast<size_t>(listed)].size : 0;
    if (!c.Connected()) {
        lastFailure_ = "the connection was lost";
        return false;
    }
    // A message fetched whole is held in memory whole.
    if (word == "RETR" && c.ExpectedSize > kMaxRetrBytes) {
        lastFailure_ = "the message is " + helpers::numsep(c.ExpectedSize) + " bytes; a message over " +
                       helpers::numsep(kMaxRetrBytes) + " bytes is not fetched whole";
        return false;
    }
    TScopeExit noted([this] { noteOutOfStep(); });
    for (int i = 0; i < kBusyWaits && c.State() != mail::pop3Ready; ++i) helpers::waitpump(10);
    if (c.State() != mail::pop3Ready) {
        lastFailure_ = "the connection stayed busy";
        return false;
    }
    try {
        bool ok;
        if (word == "QUIT") ok = c.QuitSync();
        else if (word == "STAT") ok = c.StatSync();
        else if (word == "LIST") ok = (c.MsgNum = n, c.ListSync());
        else if (word == "CAPA") ok = c.CapaSync();
        // "TOP 0 m": every message the client's TopNums holds, as one request.
        else if (word == "TOP") ok = (c.MsgNum = n, c.MsgLines = m, n > 0 ? c.TopSync() : c.TopBatchSync());
        else if (word == "DELE") ok = (c.MsgNum = n, c.DeleSync());
        else if (word == "RETR") ok = (c.MsgNum = n, c.RetrSync());
        else if (word == "UIDL") ok = (c.MsgNum = n, c.UidlSync());
        else return false;
        if (!ok) lastFailure_ = failureOf(c);
        if (ok && word == "RETR") {
            TMessageDigest shown(TMessageDigest::kShownLines), whole(TMessageDigest::kWholeMessage);
            for (int k = 0; k < LineList.Count(); ++k) {
                shown.Line(LineList[k]);
                whole.Line(LineList[k]);
            }
            retrs_[n] = {sessionId_, shown.Value(), whole.Value()};
            log(rtl::Trim(LineList.Text()));
        }
        return ok;
    } catch (const std::exception& e) {
        lastFailure_ = e.what();
        return false;
    }
}

// ---------------------------------------------------------------- listing and session checks

bool TMailboxSession::readListing() {
    listing_.clear();
    listedBeyond_ = 0;
    badListLines_ = 0;
    if (!Command("LIST 0")) return false;
    std::sort(listing_.begin(), listing_.end(), [](const TListed& a, const TListed& b) { return a.no < b.no; });
    const bool twice = std::adjacent_find(listing_.begin(), listing_.end(), [](const TListed& a, const TListed& b) {
                           return a.no == b.no;
                       }) != listing_.end();
    if (badListLines_ > 0 || twice) {
        lastFailure_ = twice ? std::string("the LIST answer names a message twice")
                             : helpers::numsep(badListLines_) + " lines of the LIST answer are not \"number size\"";
        listing_.clear();
        return false;
    }
    return true;
}

int TMailboxSession::listedIndex(int No) const {
    const auto it =
        std::lower_bound(listing_.begin(), listing_.end(), No, [](const TListed& a, int no) { return a.no < no; });
    return it != listing_.end() && it->no == No ? static_cast<int>(it - listing_.begin()) : -1;
}

bool TMailboxSession::readUidls(std::vector<std::string>& uids, std::string& why) {
    uids.assign(listing_.size(), std::string());
    // Each line must name a listed message once, with an id no other has.
    int unlisted = 0, noId = 0, twice = 0;
    mail::TSslPop3Cli& c = *client_;
    const auto saved = c.OnUidlLine;
    c.OnUidlLine = [&](rtl::TObject*) {
        const int i = listedIndex(c.MsgNum);
        if (i < 0) ++unlisted;
        else if (c.MsgUidl().empty()) ++noId;
        else if (!uids[static_cast<size_t>(i)].empty()) ++twice;
        else uids[static_cast<size_t>(i)] = c.MsgUidl();
    };
    TScopeExit restore([&] { c.OnUidlLine = saved; });
    if (!Command("UIDL 0")) {
        why = "UIDL: " + lastFailure_;
        uids.clear();
        return false;
    }
    // An id given to two messages: sorted, equal ids stand side by side.
    std::vector<std::string_view> ids;
    ids.reserve(uids.size());
    for (const std::string& id : uids)
        if (!id.empty()) ids.push_back(id);
    std::sort(ids.begin(), ids.end());
    for (size_t k = 1; k < ids.size(); ++k) twice += ids[k] == ids[k - 1] ? 1 : 0;
    // Ids that are the message numbers name no message: after a deletion
    // elsewhere the same id names the next one.
    bool numbers = !uids.empty();
    for (size_t k = 0; k < uids.size() && numbers; ++k) numbers = uids[k] == rtl::IntToStr(listing_[k].no);
    if (unlisted + noId + twice == 0 && !numbers) {
        idsSession_ = sessionId_;
        return true;
    }
    uids.clear();
    if (numbers) {
        why = "the server's unique ids are its message numbers, which tell nothing of which message a number names";
        return false;
    }
    why = "the server's UIDL answer cannot be used:";
    if (unlisted) why += " " + helpers::numsep(unlisted) + " lines name no listed message;";
    if (noId) why += " " + helpers::numsep(noId) + " lines have no id;";
    if (twice) why += " " + helpers::numsep(twice) + " lines repeat a message or an id;";
    why.pop_back();
    return false;
}

TRowsCheck TMailboxSession::RowsStillValid() {
    if (sessionId_ == rowsSession_ || sessionId_ == checkedSession_) return rcSame;
    // A later session numbers the messages anew: the rows' numbers hold only
    // while the mailbox still has the same messages in the same places.
    if (!readListing()) return rcUnknown;
    std::vector<std::string> uids;
    std::string why;
    const bool haveUids = readUidls(uids, why);
    // The sizes must agree; so must the unique ids where both sessions have them.
    for (int i = 0; i < RowCount(); ++i) {
        const TMsgRow& row = rows_->Row(i);
        const int k = listedIndex(row.MessageNo);
        const std::string_view had = rows_->Text(i, rtUidl);
        if (!had.empty() && !haveUids) {
            // The rows were listed by their ids; without them now (refused,
            // or cut off by a close or a silence), nothing tells a message
            // from another of the same size.
            lastFailure_ = why;
            return rcUnknown;
        }
        // Only ids this session's answer gave: none when it was cut off.
        const std::string_view now =
            k >= 0 && static_cast<size_t>(k) < uids.size() ? std::string_view(uids[static_cast<size_t>(k)]) : std::string_view();
        const bool same = k >= 0 && (row.NotFetched || listing_[static_cast<size_t>(k)].size == row.Size) &&
                          (had.empty() || had == now);
        if (!same) return rcChanged;
    }
    if (!client_->Connected()) return rcUnknown;
    // Neither sizes nor ids tell a message from another of the same size in
    // another mailbox, or with an id given anew: marks are still proved one
    // by one before deletion, and a message fetched by its row must be the
    // row's.
    checkedSession_ = sessionId_;
    return rcSame;
}

void TMailboxSession::askCapa() {
    if (capaSession_ == sessionId_) return;
    capaSession_ = sessionId_;
    Command("CAPA");
}

TMailboxSession::TKeptProof TMailboxSession::proveKeptRows(TRunReport& report, std::string& untrue) {
    // A row whose id this session compared is proved by it unless it is
    // marked, or is the witness: the id of the highest number held, whose
    // message any renumbering below it, ids given anew or another mailbox
    // would change. A row not fetched holds nothing.
    std::vector<int> byHeader, byShown;
    int witness = -1;
    for (int i = 0; i < RowCount(); ++i) {
        const TMsgRow& row = rows_->Row(i);
        if (row.NotFetched) continue;
        if (row.DeleteMark) byShown.push_back(i);
        else if (!idTold(i)) byHeader.push_back(i);
        else if (witness < 0 || row.MessageNo > rows_->Row(witness).MessageNo) witness = i;
    }
    if (witness >= 0) byShown.push_back(witness);
    // Judged all before any row changes: a row marked not fetched no longer
    // counts as alike to another.
    std::vector<std::string> whyHeader, whyShown;
    std::vector<bool> another;
    if (!proveRows(byHeader, pdHeader, whyHeader) || !proveRows(byShown, pdShown, whyShown, &another))
        return kpLost;
    for (size_t j = 0; j < byShown.size(); ++j) {
        const int i = byShown[j];
        if (!another[j] || !idTold(i)) continue;
        untrue = "message " + helpers::numsep(rows_->Row(i).MessageNo) + " (\"" +
                 shortReason(std::string(rows_->Text(i, rtSubject)), 60) + "\") has the unique id it had, but " +
                 whyShown[j];
        return kpIdsUntrue;
    }
    std::string named;
    int marks = 0, refused = 0;
    auto refuse = [&](int i, const std::string& why) {
        if (why.empty()) return;
        ++refused;
        if (rows_->Row(i).DeleteMark && ++marks <= 20)
            named += "\r\nMessage " + helpers::numsep(rows_->Row(i).MessageNo) + " (\"" +
                     shortReason(std::string(rows_->Text(i, rtSubject)), 60) + "\"): " + why + ".";
        markNotFetched(i, "not proved to be the message of its number since the last check: " + why, report);
    };
    for (size_t j = 0; j < byHeader.size(); ++j) refuse(byHeader[j], whyHeader[j]);
    for (size_t j = 0; j < byShown.size(); ++j)
        if (!rows_->Row(byShown[j]).NotFetched) refuse(byShown[j], whyShown[j]);
    report.notFetched -= refused;  // fetched again by this check
    tellDroppedMarks(marks, named, "so their rows are fetched again and nothing was deleted.",
                     "Please look at them again and mark anew what is to go.");
    return kpProved;
}

namespace {
const char* const kOutOfStep =
    "the server's answers were out of step with the commands in the session that listed it, so nothing that "
    "session said can be trusted";
// The reason of the rows of a batch whose answers went out of step: what
// showed it first, as a row's reason is cut.
std::string outOfStepReason(const std::string& Detail) {
    std::string d = Detail;
    for (const char* lead : {"-ERR ", "The answers are out of step with the commands: "})
        if (d.rfind(lead, 0) == 0) d.erase(0, std::strlen(lead));
    return "the server's answers were out of step with the commands (" + shortReason(d, 110) +
           "), so nothing that session said can be trusted";
}
}  // namespace

void TMailboxSession::clearRows() {
    rows_->Clear();
    fills_.clear();
    refilled_.clear();
    retrs_.clear();
    pages_.clear();
    ranges_.clear();
    outOfStep_.clear();
    distrusted_.clear();
}

void TMailboxSession::noteOutOfStep() {
    if (sessionId_ > 0 && client_->AnswersOutOfStep()) outOfStep_.insert(sessionId_);
}

int TMailboxSession::fillSessionOf(int32_t No) const {
    const auto again = refilled_.find(No);
    if (again != refilled_.end()) return again->second;
    // Each batch fills numbers above those before it: the last batch whose
    // floor lies below the number filled it.
    const auto after = std::partition_point(fills_.begin(), fills_.end(), [No](const TFill& f) { return f.above < No; });
    return after == fills_.begin() ? 0 : std::prev(after)->session;
}

int TMailboxSession::distrustFilled(const std::set<int>& sessions, const std::string& why, TRunReport& report,
                                    int& marks) {
    int changed = 0;
    marks = 0;
    if (sessions.empty()) return 0;
    for (int r = 0; r < RowCount(); ++r) {
        TMsgRow& row = rows_->Row(r);
        // A final row may have been written out with its texts let go: it
        // is marked anew even when it was not fetched.
        const bool final = r < finalRows_;
        if ((row.NotFetched && !final) || !sessions.count(fillSessionOf(row.MessageNo))) continue;
        report.finalRowsChanged = report.finalRowsChanged || final;
        marks += row.DeleteMark ? 1 : 0;
        markNotFetched(r, why, report);
        ++changed;
    }
    distrusted_.insert(sessions.begin(), sessions.end());
    return changed;
}

int TMailboxSession::dropMarksFromRetr(std::string& named) {
    if (outOfStep_.empty()) return 0;
    const int first = *outOfStep_.begin();
    int dropped = 0;
    for (int r = 0; r < RowCount(); ++r) {
        TMsgRow& row = rows_->Row(r);
        if (!row.DeleteMark) continue;
        const auto it = retrs_.find(row.MessageNo);
        if (it == retrs_.end() || it->second.session < first) continue;
        row.DeleteMark = false;
        if (++dropped <= 20)
            named += "\r\nMessage " + helpers::numsep(row.MessageNo) + " (\"" +
                     shortReason(std::string(rows_->Text(r, rtSubject)), 60) + "\")";
    }
    if (dropped > 20) named += "\r\n... and " + helpers::numsep(dropped - 20) + " more";
    return dropped;
}

bool TMailboxSession::OutOfStepSinceListed() {
    noteOutOfStep();
    return !outOfStep_.empty();
}

bool TMailboxSession::RetrIsRowsMessage(int R) const {
    if (R < 0 || R >= RowCount()) return false;
    const TMsgRow& row = rows_->Row(R);
    const auto it = retrs_.find(row.MessageNo);
    return it != retrs_.end() && row.ShownKey != 0 && it->second.shown == row.ShownKey;
}

bool TMailboxSession::DistrustAfterOutOfStep() {
    noteOutOfStep();
    if (outOfStep_.empty()) return false;
    std::set<int> fresh;
    for (int s : outOfStep_)
        if (!distrusted_.count(s)) fresh.insert(s);
    TRunReport report;
    int marks = 0;
    finalRows_ = RowCount();  // the filling has ended
    const int changed = distrustFilled(fresh, kOutOfStep, report, marks);
    std::string named;
    const int fromRetr = dropMarksFromRetr(named);
    if (changed == 0 && fromRetr == 0) return false;
    if (OnRefresh) OnRefresh(-1);
    std::string text = "The server's answers went out of step with the commands after the messages were listed.";
    if (changed > 0)
        text += "\r\n" + Counted(changed, "row", "rows") + " of that session cannot be trusted and " +
                (changed == 1 ? "is" : "are") + " marked as not fetched" +
                (marks > 0 ? "; " + Counted(marks, "deletion mark", "deletion marks") + " on them " +
                                 (marks == 1 ? "was" : "were") + " dropped"
                           : std::string()) +
                ".";
    if (fromRetr > 0)
        text += "\r\n" + Counted(fromRetr, "deletion mark was", "deletion marks were") +
                " dropped: made from a message fetched whole in that session or a later one, which nothing has "
                "proved since, so the message may not be the one that was read:" +
                named;
    helpers::errreport(text + "\r\n" + lastFailure_ + "\r\nPlease get the emails again.");
    return true;
}

bool TMailboxSession::inStepAfterBatch(bool& ended) {
    // An answer forged inside a message can forge the checks after it too;
    // what follows the batch cannot be: the server's own answer to a STAT
    // must come next, and match the count it gave before. A server may end
    // an idle session right behind the batch's last answer, or as the STAT
    // goes out: its farewell and the close are no answer out of step.
    mail::TSslPop3Cli& c = *client_;
    ended = c.EndedByServer();
    if (ended) return false;
    int64_t count = 0, bytes = 0;
    if (!Command("STAT")) {
        const std::string said = c.ReplyLine();
        ended = c.StatusCode() == 500 && c.EndedByServer();
        // The farewell came as the answer, or before the STAT could go out.
        if (ended)
            lastFailure_ = "the server ended the session (\"" +
                           shortReason(c.ServerFarewell().empty() ? said : c.ServerFarewell(), 80) + "\")";
        return false;
    }
    const std::string& said = client_->ReplyLine();
    if (rtl::Copy(said, 1, 4) == "+OK " && ReadCountAndSize(rtl::CopyFrom(said, 5), count, bytes) &&
        count == statCount_ && bytes == statBytes_)
        return true;
    lastFailure_ = "\"" + said.substr(0, 80) + "\" where the mailbox's count was due";
    return false;
}

// ---------------------------------------------------------------- retrieval

void TMailboxSession::runNote(TRunReport& Report, const std::string& Note) {
    Report.notes.push_back(Note);
    log("! " + Note);
}

void TMailboxSession::markNotFetched(int R, const std::string& Reason, TRunReport& Report) {
    // A row whose TOP failed says so in its Subject: visible in the list and
    // the CSV file, one line, printable; its other texts are empty.
    const std::string why = shortReason(Reason, kMaxReason);
    TMsgRow& row = rows_->Row(R);
    if (!row.NotFetched) ++Report.notFetched;
    for (int f = 0; f < rtTextCount; ++f)
        if (f != rtUidl) rows_->SetText(R, static_cast<TRowText>(f), {});
    row.WhiteHit = row.Enciphered = row.DeleteMark = false;
    row.NotFetched = true;
    row.HeaderKey = row.ShownKey = 0;
    rows_->SetText(R, rtSubject, "[not fetched: " + why + "]");
}

void TMailboxSession::Retrieve(const TRetrieveOptions& Options, TRunReport& report) {
    const std::string host = Account.Entry;
    bool incremental = Options.Incremental && host == LastHost && Account.Key() == RowsAccount && RowCount() > 0;
    auto fullRun = [&] {
        if (Options.FullRun) Options.FullRun();
    };
    DistrustAfterOutOfStep();
    if (incremental) {
        Command("QUIT");
    } else {
        fullRun();
        if (!EraseMarkedAndQuit()) {
            report.failure = "messages marked for deletion could not be deleted: " + lastFailure_;
            return;
        }
    }
    if (!Connect()) {
        report.failure = lastFailure_;
        return;
    }
    report.loggedIn = true;
    // The kept rows of an incremental check must still be the same messages:
    // by their ids and sizes, and by their headers (sizes alone do not tell
    // a message from another of the same size, nor ids another mailbox's).
    const TRowsCheck check = incremental ? RowsStillValid() : rcSame;
    // A connection lost while the list is checked found nothing wrong: the
    // rows and their marks stay for the next try.
    const bool lost = check == rcUnknown && !client_->Connected();
    TKeptProof kept = kpProved;
    std::string untrue;
    if (incremental && !lost && check == rcSame && sessionId_ != rowsSession_) kept = proveKeptRows(report, untrue);
    if (incremental && (lost || kept == kpLost)) {
        report.failure = "the list could not be checked against the mailbox: " + lastFailure_;
        if (client_->Connected()) client_->Abort();
        return;
    }
    if (incremental && (check != rcSame || kept == kpIdsUntrue)) {
        DropMarks(kept == kpIdsUntrue ? "The server's unique ids no longer tell its messages apart (another "
                                        "mailbox, or ids given anew): " + untrue + "."
                  : check == rcChanged ? "The mailbox has changed since the last check."
                                       : "The list could not be checked against the mailbox: " + lastFailure_);
        incremental = false;
        fullRun();
        clearRows();
    }
    list(report, incremental, Options);
}

void TMailboxSession::list(TRunReport& report, bool& incremental, const TRetrieveOptions& Options) {
    status("Getting Drop...");
    // A check that cannot count or list the mailbox changes nothing: its
    // rows and their marks stay for the next check or the person's
    // Disconnect; nothing is deleted over a session that has just failed.
    // A retrieval that starts anew disconnects as ever.
    auto notListed = [&](const std::string& why) {
        report.failure = why;
        if (!incremental) EraseMarkedAndQuit();
        else if (client_->Connected()) client_->Abort();
    };
    int64_t count = 0, bytes = 0;
    const bool counted = Command("STAT");
    const std::string& said = client_->ReplyLine();
    if (!counted || !ReadCountAndSize(rtl::CopyFrom(said, 5), count, bytes) || rtl::Copy(said, 1, 4) != "+OK ")
        return notListed(counted ? "the STAT answer is not a message count: " + said : "STAT: " + lastFailure_);
    MailboxBytes = bytes;
    statCount_ = count;
    statBytes_ = bytes;
    // The rows are the messages LIST names, whatever STAT counted.
    if (!readListing()) return notListed("LIST: " + lastFailure_);
    report.listed = true;
    const int64_t listed = static_cast<int64_t>(listing_.size()) + listedBeyond_;
    if (listed != count)
        runNote(report, "The server counts " + helpers::numsep(count) + " messages but lists " +
                            helpers::numsep(listed) + "; the list follows the listing");
    MailboxCount = static_cast<int>(listing_.size());

    // The messages to fetch, as places in the listing: every number listed
    // that no fetched row holds (a number a LIST left out once, one whose
    // row was not fetched), the numbers below the highest held within the
    // ranges the rows were listed for.
    std::vector<int32_t> held;
    if (incremental) {
        // A row not fetched is fetched again: it goes, and the message of
        // its number (proved to be the same above) comes with the new ones.
        rows_->RemoveRows([](const TMsgRow& r) { return r.NotFetched; });
        held.reserve(static_cast<size_t>(RowCount()));
        for (int i = 0; i < RowCount(); ++i) held.push_back(rows_->Row(i).MessageNo);
        std::sort(held.begin(), held.end());
    } else {
        clearRows();
        LastHost = Account.Entry;
        RowsAccount = Account.Key();
    }
    const int32_t highest = held.empty() ? 0 : held.back();
    std::vector<int> wanted;
    for (size_t k = 0; k < listing_.size(); ++k) {
        const int32_t no = listing_[k].no;
        if (!std::binary_search(held.begin(), held.end(), no) &&
            (no > highest || ranges_.empty() || helpers::inranges(ranges_, no) != 0))
            wanted.push_back(static_cast<int>(k));
    }
    std::string ranges;
    if (Options.AskRanges && static_cast<int>(wanted.size()) > kRangePromptAbove &&
        !Options.AskRanges(MailboxCount, ranges)) {
        report.failure = "no ranges were given";
        report.cancelled = true;
        EraseMarkedAndQuit();
        return;
    }
    if (!rtl::Trim(ranges).empty()) {
        std::erase_if(wanted, [&](int k) { return helpers::inranges(ranges, listing_[static_cast<size_t>(k)].no) == 0; });
        ranges_ = rtl::Trim(ranges);
    }
    const int kept = RowCount();
    const int64_t beyond = listedBeyond_ + std::max<int64_t>(0, kept + static_cast<int64_t>(wanted.size()) - MaxMsgRows);
    if (beyond > 0) {
        wanted.resize(static_cast<size_t>(std::max(0, MaxMsgRows - kept)));
        report.notListed = beyond;
        runNote(report, helpers::numsep(beyond) + " messages are not listed: the list holds at most " +
                            helpers::numsep(MaxMsgRows));
    }
    // UIDL is optional for the listing: without a usable answer the rows are
    // fetched all the same, and the checks that need it say why it is missing.
    std::vector<std::string> uids;
    std::string uidlWhy;
    if (Options.ListIds && !readUidls(uids, uidlWhy)) runNote(report, uidlWhy);
    // A server that offers pipelining gets several TOPs at a time; one that
    // does not answer CAPA gets one at a time.
    if (wanted.size() > 1) askCapa();
    fetch(wanted, uids, report, highest);
}

// What one TOP answer gives its row, taken from the client as the answer
// ends; or, with FinalRows set, the point up to which rows are final.
struct TMailboxSession::TAnswer {
    size_t index = 0;  // the message's place among those wanted
    bool ok = false;
    std::string failure;  // why not, when not
    TTopHeaders headers;
    std::string text;  // the answer's lines, as TTopText holds them
    uint64_t headerKey = 0, shownKey = 0;
    int finalRows = -1;
};

// Hands answers to their rows in order: at once, or on a thread of its own
// while the next answers are read.
class TMailboxSession::TRowFiller {
public:
    TRowFiller(std::function<void(TAnswer&)> fill, bool background) : fill_(std::move(fill)) {
        if (background) thread_ = std::thread([this] { run(); });
    }
    ~TRowFiller() { stop(); }
    TRowFiller(const TRowFiller&) = delete;
    TRowFiller& operator=(const TRowFiller&) = delete;

    void Submit(TAnswer&& a) {
        if (!thread_.joinable()) {
            fill_(a);
            keepRoom(a.text);
            return;
        }
        std::unique_lock<std::mutex> hold(lock_);
        // A reader far ahead waits rather than hold every answer in memory.
        changed_.wait(hold, [this] {
            return queue_.empty() || (queue_.size() < kMaxQueued && queuedBytes_ < kMaxQueuedBytes);
        });
        const bool wake = a.finalRows >= 0 || queue_.size() + 1 >= kBatch;
        queuedBytes_ += a.text.size();
        queue_.push_back(std::move(a));
        // The thread is woken for a batch, not for every answer: a wake-up
        // costs more than filling a row.
        if (wake) changed_.notify_all();
    }
    // Every answer submitted is in its row; a failure of the thread's is
    // raised here.
    void Finish() {
        stop();
        if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
    }
    // An emptied answer text, with the room it had.
    std::string TakeRoom() {
        std::lock_guard<std::mutex> hold(lock_);
        if (rooms_.empty()) return {};
        std::string room = std::move(rooms_.back());
        rooms_.pop_back();
        return room;
    }

private:
    static constexpr size_t kMaxQueued = 4096;
    static constexpr size_t kMaxQueuedBytes = size_t(64) << 20;
    static constexpr size_t kBatch = 16;
    void keepRoom(std::string& text) {
        text.clear();
        if (rooms_.size() < 64) rooms_.push_back(std::move(text));
    }
    void run() {
        std::unique_lock<std::mutex> hold(lock_);
        for (;;) {
            changed_.wait(hold, [this] { return !queue_.empty() || stopping_; });
            if (queue_.empty()) return;
            TAnswer a = std::move(queue_.front());
            queue_.pop_front();
            queuedBytes_ -= a.text.size();
            changed_.notify_all();
            hold.unlock();
            if (!failure_) {
                try {
                    fill_(a);
                } catch (...) {
                    failure_ = std::current_exception();
                }
            }
            hold.lock();
            keepRoom(a.text);
        }
    }
    void stop() {
        if (!thread_.joinable()) return;
        {
            std::lock_guard<std::mutex> hold(lock_);
            stopping_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    std::function<void(TAnswer&)> fill_;
    std::thread thread_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<TAnswer> queue_;
    size_t queuedBytes_ = 0;  // of the answers' texts in the queue
    std::vector<std::string> rooms_;
    bool stopping_ = false;
    std::exception_ptr failure_;
};

// One TOP batch as it goes: what was asked for, and how far the answers got.
struct TMailboxSession::TBatch {
    TBatch(const std::vector<int>& Wanted, const std::vector<std::string>& Uids, TRunReport& Report, int Kept)
        : wanted(Wanted), uids(Uids), report(Report), kept(Kept), unchecked(Kept) {}
    const std::vector<int>& wanted;          // places in the listing, in the order asked
    const std::vector<std::string>& uids;    // by place in the listing
    TRunReport& report;
    int kept = 0;         // rows held before the batch
    int fetched = 0;      // answers that gave their rows
    size_t answered = 0;  // answers come, good or not
    int lastNo = 0;       // the message of the last answer
    // Rows from here on were filled from answers not yet checked to be in
    // step with their commands.
    int unchecked = 0;
    bool whole = false;   // the batch's command ended without failure
    bool ended = false;   // the server ended the session (its farewell) first
    std::string failure;  // why it did not, when not
};

int TMailboxSession::batchRow(TBatch& b, size_t i) {
    // The rows follow the answers, which come in the order the TOPs went out.
    const int k = b.wanted[i];
    const TListed& m = listing_[static_cast<size_t>(k)];
    const int r = rows_->RowCount();
    rows_->SetRowCount(r + 1);
    TMsgRow& row = rows_->Row(r);
    row.MessageNo = m.no;
    row.Size = m.size;
    if (static_cast<size_t>(k) < b.uids.size()) rows_->SetText(r, rtUidl, b.uids[static_cast<size_t>(k)]);
    return r;
}

void TMailboxSession::aimBatch(const TBatch& b) {
    mail::TSslPop3Cli& c = *client_;
    c.TopNums.clear();
    c.TopSizes.clear();
    for (int k : b.wanted) {
        c.TopNums.push_back(listing_[static_cast<size_t>(k)].no);
        c.TopSizes.push_back(listing_[static_cast<size_t>(k)].size);
    }
    c.CheckEvery = CheckEvery;
    c.TopGoOn = [this] { return !(StopAsked && StopAsked()); };
    c.MaxAnswerBytes = kMaxTopAnswer;
    // The answer's lines go straight into one text: no list of lines to
    // join again for every message.
    c.OnMessageBegin = [this](rtl::TObject*) { topAnswer_->Clear(); };
    c.OnMessageLine = [this](rtl::TObject*) { topAnswer_->Line(client_->LastResponse()); };
}

void TMailboxSession::hookAnswers(TBatch& b, TRowFiller& filler) {
    client_->OnTopAnswer = [this, &b, &filler](rtl::TObject*, int No, bool) {
        mail::TSslPop3Cli& c = *client_;
        if (b.answered >= b.wanted.size()) throw mail::Pop3Exception("Program error: more answers than TOPs");
        if (listing_[static_cast<size_t>(b.wanted[b.answered])].no != No)
            throw mail::Pop3Exception("Program error: the answer for message " + rtl::IntToStr(No) + " came out of turn");
        TAnswer a;
        a.index = b.answered++;
        a.ok = c.StatusCode() == 0;
        b.lastNo = No;
        if (a.ok) {
            a.headers = {c.HdrFrom(), c.HdrTo(), c.HdrSubject(), c.HdrReplyTo(), c.HdrCc(), c.HdrDate(), c.HdrMessageId()};
            a.headerKey = topAnswer_->HeaderKey();
            a.shownKey = topAnswer_->ShownKey();
            a.text.swap(topAnswer_->Text());
            topAnswer_->Text() = filler.TakeRoom();
        } else {
            a.failure = failureOf(c);
        }
        topAnswer_->Clear();
        b.fetched += a.ok ? 1 : 0;
        filler.Submit(std::move(a));
        if (progressGate_.Due() && OnProgress)
            OnProgress(helpers::numsep(No) + " of " + helpers::numsep(MailboxCount) + "\rGot " +
                       helpers::numsep(b.fetched) + " of " + helpers::numsep(static_cast<int>(b.wanted.size())) +
                       "\r" + helpers::numsep(MailboxBytes) + " bytes");
    };
    client_->OnTopChecked = [this, &b, &filler](rtl::TObject*, int No) {
        if (b.answered == 0 || b.lastNo != No)
            throw mail::Pop3Exception("Program error: a check for message " + rtl::IntToStr(No) + " out of turn");
        b.unchecked = b.kept + static_cast<int>(b.answered);
        TAnswer final;
        final.finalRows = b.unchecked;
        filler.Submit(std::move(final));
    };
}

bool TMailboxSession::judgeBatch(TBatch& b) {
    mail::TSslPop3Cli& c = *client_;
    // Once answers and commands are seen out of step, no row this session
    // filled is kept on trust: a check that passed after a forged answer
    // may be forged too. Whenever the session ends before the check that
    // covers the rows answered since the last one (closed, silent, a line
    // too long, any failure), those rows are proved by nothing: they could
    // hold another message's text, forged by one before them. That holds
    // for the count after the batch too, also when the connection was
    // found gone before the count could be asked for.
    std::string failureAfter;
    bool ended = false;
    if (b.whole && b.answered > 0 && !inStepAfterBatch(ended)) {
        if (ended) {
            // The count could not be had: the checks alone prove the rows.
            b.whole = false;
            b.ended = true;
            b.failure = batchFailure();
        } else {
            failureAfter = lastFailure_;
        }
        if (c.Connected()) c.Abort();
    }
    noteOutOfStep();
    const bool outOfStep = c.AnswersOutOfStep() || !failureAfter.empty();
    int marks = 0;
    if (outOfStep) {
        outOfStep_.insert(sessionId_);
        b.report.outOfStep = true;
        distrustFilled({sessionId_}, outOfStepReason(b.whole ? failureAfter : b.failure), b.report, marks);
    } else if (b.unchecked < RowCount() && !b.whole) {
        // Without checks (CheckEvery 0) no row of a batch cut short is proved.
        const std::string why = b.ended ? b.failure + " before its answer was checked"
                                        : "its answer could not be checked to be its own (" + b.failure + ")";
        for (int r = b.unchecked; r < RowCount(); ++r) {
            if (rows_->Row(r).NotFetched) continue;
            marks += rows_->Row(r).DeleteMark ? 1 : 0;
            markNotFetched(r, why, b.report);
        }
    }
    b.report.marksDropped += marks;
    return outOfStep;
}

std::string TMailboxSession::batchFailure() const {
    const std::string& farewell = client_->ServerFarewell();
    if (farewell.empty()) return lastFailure_;
    return "the server ended the session (\"" + shortReason(farewell, 80) + "\")";
}

void TMailboxSession::rowsForUnanswered(TBatch& b) {
    // Once the connection has gone, the messages not answered still get
    // their rows, marked as not fetched; after a stop only those asked for.
    const bool stopped = StopAsked && StopAsked();
    const size_t rowsDue = stopped ? std::min(b.wanted.size(), client_->TopsSent()) : b.wanted.size();
    for (size_t i = b.answered; i < rowsDue; ++i) {
        const std::string why = b.ended                     ? b.failure + " before it answered"
                                : i == b.answered && !b.whole ? b.failure
                                                              : std::string("the connection was lost");
        markNotFetched(batchRow(b, i), why, b.report);
    }
}

void TMailboxSession::fetch(const std::vector<int>& wanted, const std::vector<std::string>& uids, TRunReport& report,
                            int32_t above) {
    mail::TSslPop3Cli& c = *client_;
    TBatch b(wanted, uids, report, RowCount());
    fills_.push_back({above, sessionId_});
    for (int k : wanted)
        if (listing_[static_cast<size_t>(k)].no <= above) refilled_[listing_[static_cast<size_t>(k)].no] = sessionId_;
    const auto lineToList = c.OnMessageLine;
    const auto beginToNone = c.OnMessageBegin;
    aimBatch(b);
    // The rows are touched by the filler alone until it has finished.
    TRowFiller filler(
        [this, &b](TAnswer& a) {
            if (a.finalRows < 0) {
                fillRow(batchRow(b, a.index), a, b.report);
            } else {
                finalRows_ = a.finalRows;
                if (OnRowsFinal) OnRowsFinal(a.finalRows);
            }
        },
        FillInBackground);
    hookAnswers(b, filler);
    TScopeExit unhook([&c, &lineToList, &beginToNone] {
        c.OnMessageLine = lineToList;
        c.OnMessageBegin = beginToNone;
        c.MaxAnswerBytes = mail::kPop3MaxAnswerBytes;
        c.TopGoOn = nullptr;
        c.OnTopAnswer = nullptr;
        c.OnTopChecked = nullptr;
        c.TopNums.clear();
        c.TopSizes.clear();
    });
    status("Getting Messages...");
    finalRows_ = 0;
    c.ResetOutOfStep();
    topAnswer_->Clear();
    b.whole = Command("TOP 0 " + rtl::IntToStr(kTopLines));
    filler.Finish();
    if (!b.whole) {
        b.failure = batchFailure();
        b.ended = !c.ServerFarewell().empty();
    }
    judgeBatch(b);
    rowsForUnanswered(b);
    // Rows kept from an earlier session whose numbers only their sizes
    // vouched for are proved before deletion, with the new ones.
    if (b.kept == 0) rowsSession_ = sessionId_;
    // Once rows reported final were changed, whatever wrote them writes
    // every row again: none is handed over as written meanwhile.
    if (OnRowsFinal && !report.finalRowsChanged) OnRowsFinal(RowCount());
    if (OnConnState) OnConnState();
}

void TMailboxSession::fillRow(int R, TAnswer& a, TRunReport& Report) {
    if (!a.ok) {
        markNotFetched(R, a.failure, Report);
        return;
    }
    TTopHeaders& h = a.headers;
    rows_->Row(R).HeaderKey = a.headerKey;
    rows_->Row(R).ShownKey = a.shownKey;
    for (std::string* s : {&h.From, &h.To, &h.Subject, &h.ReplyTo, &h.Cc, &h.Date}) rowText(*s);
    answerText(a.text);
    FillRowFromTop(*rows_, R, a.text, h, MessageKey, HdrCharset);
}

// ---------------------------------------------------------------- CSV

bool TMailboxSession::ExportCsv(const std::function<void(int)>& Progress) {
    const std::string path = CsvPath();
    TThrottle gate(50);
    const bool ok = mailbox::ExportCsv(*rows_, path, [&](int row) {
        if (gate.Due()) {
            if (Progress) Progress(row);
            status("CSV Exporting Row " + helpers::numsep(row));
        }
    });
    status(ok ? "Exported to CSV File " + path : "The CSV file " + path + " could not be written");
    return ok;
}

// ---------------------------------------------------------------- texts over the rows

std::string LostRowsReport(const TRowStore& Rows, const TRunReport& Report) {
    if (!Report.failure.empty()) return {};
    const int rows = Rows.RowCount();
    int notFetched = 0;
    std::vector<std::pair<std::string, int>> reasons;  // reason, rows
    const std::string_view head = "[not fetched: ";
    for (int i = 0; i < rows; ++i) {
        if (!Rows.Row(i).NotFetched) continue;
        ++notFetched;
        std::string_view why = Rows.Text(i, rtSubject);
        if (why.substr(0, head.size()) == head && why.size() > head.size() && why.back() == ']')
            why = why.substr(head.size(), why.size() - head.size() - 1);
        auto it = std::find_if(reasons.begin(), reasons.end(), [&](const auto& r) { return r.first == why; });
        if (it == reasons.end()) reasons.emplace_back(std::string(why), 1);
        else ++it->second;
    }
    // Marks made on rows while they came, dropped when the rows were found
    // untrustworthy, are named too: nothing of them will be deleted.
    const std::string marks =
        Report.marksDropped > 0
            ? " " + Counted(Report.marksDropped, "deletion mark", "deletion marks") + " on them " +
                  (Report.marksDropped == 1 ? "was" : "were") + " dropped."
            : std::string();
    if (Report.outOfStep)
        return "The server's answers were out of step with the commands: what it sent for one message may stand "
               "for another's. No row it filled can be trusted: " + Counted(Report.notFetched, "row is", "rows are") +
               " marked as not fetched, and " + (Report.notFetched == 1 ? "it" : "these") +
               " cannot be marked for deletion." + marks + "\r\nPlease get the emails "
               "again; if this happens again, the server may be sending messages it has not dot-stuffed.";
    if (notFetched == 0) return {};
    std::stable_sort(reasons.begin(), reasons.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::string why;
    const size_t shown = std::min<size_t>(reasons.size(), 3);
    for (size_t k = 0; k < shown; ++k) {
        why += (k ? "; " : "") + reasons[k].first;
        if (reasons.size() > 1) why += " (" + helpers::numsep(reasons[k].second) + ")";
    }
    if (reasons.size() > shown) why += "; and " + helpers::numsep(static_cast<int>(reasons.size() - shown)) + " more reasons";
    return helpers::numsep(notFetched) + " of " + Counted(rows, "message", "messages") + " could not be fetched: " +
           why + ".\r\nOnly " + helpers::numsep(rows - notFetched) + (rows - notFetched == 1 ? " was" : " were") +
           " fetched. The others' rows say \"[not fetched: ...]\" and cannot be marked for deletion" +
           (marks.empty() ? "; please get the emails again." : "." + marks + " Please get the emails again.");
}

std::string SummaryTitle(const TRowStore& Rows, int R) {
    if (R < 0 || R >= Rows.RowCount()) return {};
    return std::string(Rows.Row(R).DeleteMark ? kDeletedMark : "") + "Subject: " + std::string(Rows.Text(R, rtSubject));
}

std::string SummaryText(const TRowStore& Rows, int R) {
    if (R < 0 || R >= Rows.RowCount()) return {};
    auto text = [&](TRowText f) { return std::string(Rows.Text(R, f)); };
    std::string s = "To: " + text(rtTo);
    if (!text(rtCc).empty()) s += "\r\nCc: " + text(rtCc);
    s += "\r\nFrom: " + text(rtFrom);
    if (!text(rtReplyTo).empty()) s += "\r\nReply To: " + text(rtReplyTo);
    return s + "\r\n" + std::string(70, '~') + "\r\n" + text(rtFirstlines);
}

}  // namespace mailbox
