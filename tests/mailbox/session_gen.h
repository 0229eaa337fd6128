#pragma once
// Generated scenarios of the mailbox session against a scripted POP3 server
// that misbehaves as drawn: the parts a test or a fuzz target puts together.
//
//   TDraw            where the choices come from: a seeded generator, or the
//                    bytes of a fuzzer's input.
//   TGenMailbox      a mailbox drawn: sizes equal or not, Message-ID or not,
//                    header twins (the same header and size, another body,
//                    within the lines a row shows or past them), bodies that
//                    forge answers behind a lone "." line, a line too long.
//   TSessionFaults   what one session of the server does wrong: no
//                    dot-stuffing, PIPELINING offered or not, a close, a
//                    silence or a trickle at a drawn byte, an answer that
//                    never ends, its farewell right behind an answer or
//                    where the count is due, a pause inside one, LIST sizes that lie, a number LIST
//                    leaves out, UIDL refused or broken or the numbers for
//                    ids, no blank line after a TOP header.
//   TScriptedPop3    the server: a thread on 127.0.0.1 serving one session
//                    after another from a mailbox they share (deletions
//                    take effect at QUIT), with the faults set for the
//                    sessions to come, an idle logout on demand, a dead
//                    connection, a connection cut, logins that land on
//                    another mailbox, changes between sessions as another
//                    client makes them, and a log of what each session
//                    listed, deleted and sent.
//   TScenario        all of one scenario drawn: mailbox, faults of the
//                    listing session and of the later ones, what happens
//                    between them, the rows fetched whole, the user's marks.
//   RunScenario      drives a TMailboxSession through it and checks the
//                    invariants after it; the failures say which.
//
// The remove road's generated test (remove_gen.h) reuses the server, the
// mailbox and the fault drawing (DrawWithParts, DrawForRemove); it drives
// the real remove run where RunScenario fetches rows whole and marks them
// itself.
#include <atomic>
#include <map>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace mailbox {
class TMailboxSession;
}

namespace sessiongen {

// The choices of a scenario.
class TDraw {
public:
    virtual ~TDraw() = default;
    // A number from 0 to N - 1 (0 when N is below 2).
    virtual uint32_t Below(uint32_t n) = 0;
    bool Chance(uint32_t percent) { return Below(100) < percent; }
};

class TSeedDraw : public TDraw {
public:
    explicit TSeedDraw(uint64_t seed) : rng_(seed) {}
    uint32_t Below(uint32_t n) override;

private:
    std::mt19937_64 rng_;
};

// Reads the choices from bytes; when they run out, every choice is 0.
class TBytesDraw : public TDraw {
public:
    TBytesDraw(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint32_t Below(uint32_t n) override;

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

struct TGenMessage {
    int id = 0;          // who it is, for the whole scenario
    std::string text;    // as the server holds it: CR LF lines, a header, a blank line, the body
    std::string subject; // what its row must show
    std::string uid;     // the id UIDL gives it; empty: "uid-" and its id
};

// A message's header lines, up to the blank line (without it).
std::vector<std::string_view> HeaderLines(std::string_view text);
// The digest of a message's whole header, as a row made from it holds it,
// and of its header with the first lines a row shows.
uint64_t HeaderKey(const std::string& text);
uint64_t ShownKey(const std::string& text);
// Where a lone "." line of the message starts (its body's first such
// line); npos when there is none.
size_t LoneDot(std::string_view text);

struct TGenMailbox {
    std::vector<TGenMessage> messages;
    bool forged = false;    // a body forges answers behind a lone "." line
    int forgedAt = -1;      // the place of that message
    bool longLine = false;  // a body holds a line longer than any client keeps
    int nextId = 1;
    // A message that arrives later, drawn as the others.
    TGenMessage Arrival(TDraw& d);
    static TGenMailbox Draw(TDraw& d);
    // The same with bodies of the remove road: a text part, attachments of
    // drawn bytes, a lone "." line inside the text with a forged "+OK"
    // after it or not, and the remove road's share of messages alike.
    static TGenMailbox DrawWithParts(TDraw& d);
    // Messages as a mailbox checked again and again holds them: sizes equal
    // or not, Message-ID or not, now and then two alike in header and
    // size; no forged bodies, no lines too long.
    static TGenMailbox DrawPlain(TDraw& d);
    // A message that arrives in Old's place, of Old's size where it can be;
    // now and then its header twin (a message sent again).
    TGenMessage Replacing(TDraw& d, const TGenMessage& old);
    // Old's header twin: its header and size, another body, which differs
    // from the first line on or (Deep) only past the lines a row shows.
    TGenMessage Twin(const TGenMessage& old, bool deep);
    // Old sent again: its header twin, with Old's id in UIDL (a server that
    // makes its ids from the header). Deep where Old's body is long enough.
    TGenMessage SentAgain(const TGenMessage& old, bool deep);
    // The mailbox a login lands on instead (another account behind the same
    // login, an alias, a proxy): as many messages, of the same sizes, with
    // the same ids in UIDL place by place.
    std::vector<TGenMessage> Elsewhere(const std::vector<TGenMessage>& here);

private:
    bool sameSize_ = false, ids_ = true, parts_ = false;
    size_t width_ = 0;
    static TGenMailbox draw(TDraw& d, bool parts);
    TGenMessage make(TDraw& d, int id);
    // Now and then (Percent of mailboxes) a header twin of a message drawn,
    // within the lines a row shows or past them, right after it or at the end.
    void twin(TDraw& d, uint32_t percent);
    std::string partsBody(TDraw& d, int id);
};

struct TSessionFaults {
    bool pipelining = false;
    bool dotStuffing = true;
    bool topWhole = false;         // TOP answers the whole message, whatever the line count
    int64_t closeAt = -1;          // the server hangs up after this many bytes of the session
    int64_t silentAt = -1;         // ... says nothing more after this many
    int64_t trickleAt = -1;        // ... sends a byte now and then after this many
    int endlessAnswer = -1;        // the message answer of this order (0: the first) never ends
    int closeAfterAnswer = -1;     // the server hangs up once the message answer of this order has gone
    int refusedAnswer = -1;        // the message answer of this order is "-ERR" instead
    // The server logs the session out ("-ERR Disconnected for inactivity."
    // and the close) right behind the message answer of this order, or
    // (AtCheck) behind the answer to the first "LIST n" after it.
    int farewellAfter = -1;
    bool farewellAtCheck = false;
    bool farewellLate = false;     // a moment after that answer: the client has gone on
    int pauseBeforeEnd = -1;       // the message answer of this order ends after a pause
    int listOmits = -1;            // LIST and UIDL leave out the message of this place
    bool topNoBlank = false;       // a TOP answer with no body lines has no blank line after its header
    bool loginRefused = false;     // PASS is answered "-ERR" (the mailbox in use by another client)
    bool farewellAtStat = false;   // the server logs the session out as the STAT that counts the mailbox goes out
    bool farewellAtDele = false;   // ... as the first DELE goes out
    bool farewellBehindDele = false;  // ... right behind its answer to the first DELE, as the next command is due
    bool deleRefused = false;      // DELE is answered "-ERR" and the session goes on
    // LIST's sizes: true, halved, a thousand times, or cut where a lone "."
    // line cuts the message (what a server that stops there would count).
    enum TSizes { sizesTrue, sizesShort, sizesLong, sizesCut } sizes = sizesTrue;
    // UIDL: good, refused, an id given twice, or the message numbers as ids.
    enum TUidl { uidlGood, uidlRefused, uidlTwice, uidlNumbers } uidl = uidlGood;
    // Without dot-stuffing, a RETR answer ends at a lone "." line; the rest
    // comes at once, with the client's next command, or after a pause (a
    // slow link).
    enum TRest { restAtOnce, restWithNext, restAfterPause } rest = restAtOnce;
    int restPauseMs = 0;
    // A fault that can leave rows not fetched or refuse a deletion (quirks
    // a sound client takes in its stride are none: PIPELINING, no
    // dot-stuffing alone, a TOP that sends it all, no blank line after a
    // TOP header, the numbers for ids, a pause).
    bool Any() const;
    // What can make a sound client find the answers out of step: a body
    // that forges answers reaching it, sizes LIST gave too small, an
    // answer that goes on past its size.
    bool MayGoOutOfStep(const TGenMailbox& box) const;
    bool NeedsShortTimeout() const { return silentAt >= 0 || trickleAt >= 0; }
    static TSessionFaults Draw(TDraw& d, int64_t expectBytes);
    // Draw's faults and the remove road's: late rests and cut sizes.
    static TSessionFaults DrawForRemove(TDraw& d, int64_t expectBytes);
    // How the rest of a cut answer comes.
    void DrawRest(TDraw& d);
    std::string Describe() const;
};

// What the server saw and did.
struct TServerLog {
    std::vector<std::vector<int>> views;  // each session's messages at its login, by id in order
    struct TDele {
        int session;
        int id;  // the message its number named in that session; 0: none
    };
    std::vector<TDele> deles;
    std::vector<int> committed;  // ids deleted at QUIT
    int64_t bytesSent = 0;
    int sessions = 0;
};

class TScriptedPop3 {
public:
    explicit TScriptedPop3(const TGenMailbox& box);
    ~TScriptedPop3();
    TScriptedPop3(const TScriptedPop3&) = delete;
    TScriptedPop3& operator=(const TScriptedPop3&) = delete;

    uint16_t Port() const { return port_; }
    // The faults of the sessions that log in from now on.
    void SetFaults(const TSessionFaults& f);
    // Logs the session going on out, as an idle time-out does: "-ERR" and
    // the close. False when no session is going on.
    bool Kick();
    // The logins from now on land on another mailbox (the ids of its
    // messages must be new to the scenario).
    void LandElsewhere(const std::vector<TGenMessage>& other);
    // The session going on says nothing more from now on (a link gone
    // dead); the next session answers as its faults say.
    void Hush() { hush_ = true; }
    // The session going on is cut at once, without a word (a link reset);
    // false when no session is going on.
    bool Cut();
    // Between sessions, as another client or a delivery would.
    void Remove(int id);
    void Arrive(const TGenMessage& m);
    // Another message takes message Id's place (a store that keeps its
    // order by something else than arrival).
    void Replace(int id, const TGenMessage& m);
    std::vector<TGenMessage> Messages() const;
    TServerLog Log() const;

private:
    struct TConn;
    void run();
    void serve(int fd);

    mutable std::mutex lock_;
    std::vector<TGenMessage> box_;
    TSessionFaults faults_;
    TServerLog log_;
    int listen_ = -1, wake_[2] = {-1, -1};
    int live_ = -1;  // the session's socket, while one goes on
    std::atomic<bool> kick_{false}, stop_{false}, hush_{false};
    uint16_t port_ = 0;
    std::thread thread_;
};

struct TScenario {
    TGenMailbox box;
    TSessionFaults listing, later;  // the session that lists, the later ones
    bool background = false;        // rows filled on a thread of their own
    bool listIds = true;
    int checkEvery = 16;
    enum TBetween { stayConnected, idleLogout, dropped } between = stayConnected;
    std::vector<int> removed;       // ids another client removes meanwhile
    std::vector<TGenMessage> arriving;  // messages delivered meanwhile
    // The later logins land on this mailbox instead (empty: the same one).
    std::vector<TGenMessage> elsewhere;
    std::vector<int> fetchWhole;    // rows fetched whole (RETR) and marked, as the remove run does
    std::vector<int> marks;         // rows the user marks
    // After the marks, before Disconnect: the session ends again, and
    // another client removes messages (by id) meanwhile; a message may be
    // sent again, the one at place SentAgain deleted with those after it.
    TBetween beforeEnd = stayConnected;
    std::vector<int> removedBeforeEnd;
    std::vector<TGenMessage> arrivingBeforeEnd;
    int sentAgain = -1;
    static TScenario Draw(TDraw& d);
    std::string Describe() const;
    // No fault, no change, nothing forged or too long: everything should
    // work, an idle logout included.
    bool Clean() const;

private:
    void forgeTail(TDraw& d);
};

struct TOutcome {
    std::vector<std::string> failures;  // the invariants broken, each with what showed it
    int rows = 0, notFetched = 0, marked = 0, deleted = 0;
    int checks = 0;  // the checks run, by the auto-check's road
    bool outOfStep = false;
    double seconds = 0;
};

// The auto-check's road: a mailbox listed, then checks of the same
// mailbox, between them another client's changes (arrivals, deletions,
// replacements of equal size, the mailbox emptied and filled again) and
// the person's marks; the server with ids (UIDL) or without, now and then
// a fault in a check's session.
struct TCheckRoad {
    TGenMailbox box;
    bool uidl = true;
    bool numbersForIds = false;  // the server's ids are its message numbers
    struct TStep {
        std::vector<int> removed;  // ids another client removes before the check
        std::vector<std::pair<int, TGenMessage>> replaced;  // id, the message that takes its place
        std::vector<TGenMessage> arriving;
        // The check's login lands on this mailbox from now on (empty: as before).
        std::vector<TGenMessage> elsewhere;
        TSessionFaults faults;     // of the check's session
        std::vector<int> marks;    // rows (the list's places) the person marks after it
        // Before the check, a marked message is replaced in its place by its
        // header twin whose first lines differ, under its id.
        bool twinOverMark = false;
        // Before the check, the message of this place (taken below the last
        // one) is replaced by another of its size under a new id: the last
        // number, its size and id, and every count stay as they were.
        int renamedBelow = -1;
        bool Steady() const;       // nothing changed before it, no fault in it
    };
    std::vector<TStep> steps;  // the first lists the mailbox, with no changes before it
    // Before Disconnect the server may log the last check's session out
    // (Kicked); then another client may change the mailbox (End's changes)
    // and the sessions Disconnect logs in with have End's faults. Or the
    // last check's session may have gone dead (Dead: it says nothing more),
    // which Disconnect finds when it next asks, the next login sound.
    bool kicked = false;
    bool dead = false;
    // Or the server may have cut the last check's session without a word
    // (Cut), which Disconnect finds at once when it next asks.
    bool cut = false;
    // Once the session has ended (Kicked, Dead or Cut), a marked message is
    // delivered again whole in its place under another id: all a row shows
    // agrees, only the id tells that the number names another message.
    bool copyMarked = false;
    // Once the session has ended, a marked row's message is deleted by
    // another client with those up to an unmarked row alike to it in size
    // and in all it showed, which then takes the marked row's number.
    bool twinTakesMark = false;
    // Once the session has ended, a marked message is replaced in its place
    // by its header twin whose first lines differ, under its id (a server
    // that makes ids from the header): only what the row showed tells.
    bool twinOverMark = false;
    TStep end;
    static TCheckRoad Draw(TDraw& d);
    std::string Describe() const;
};

// Runs the road against a fresh server with a session of its own in Folder
// and checks after every check that the list is true (ListUntrue: a number
// LIST left out once excepted for that check); that no check finds the
// answers out of step (no road forges any) and every row not fetched says
// why; that a check whose session had no fault leaves no row not fetched,
// that one with nothing changed and no fault fetches no kept row again,
// and that no check sends DELE, also one that fails;
// and at the end, Disconnect (again against a sound server when the first
// could not delete, which a connection found dead or cut must not need), that
// every DELE names a message the person marked (or, where no id tells
// them apart, one alike to a marked one in all its row showed).
TOutcome RunChecks(const TCheckRoad& road, const std::string& folder);

// Runs the scenario against a fresh server with a session of its own in
// Folder (a program folder, with its trailing "/") and checks the
// invariants. Needs a Qt application; nothing may wait for a person.
TOutcome RunScenario(const TScenario& s, const std::string& folder);

// What is wrong with the session's list after a check, against View (the
// messages, by id, in the order the check's session numbered them) and
// every message by id: a row not marked as not fetched that shows another
// message than its number names, a number listed twice, a message the
// list lacks. Empty when the list is true.
std::vector<std::string> ListUntrue(const mailbox::TMailboxSession& s, const std::vector<int>& view,
                                    const std::map<int, TGenMessage>& byId, int omitted = 0);

// Why a row not fetched says nothing of why (its Subject is not
// "[not fetched: " a reason "]"); empty when every such row says why.
std::string RowWithoutReason(const mailbox::TMailboxSession& s);

// The most the process may hold while scenarios run, in bytes of its
// resident size: more shows an answer held without bound.
int64_t MemoryLimit();
// The process's peak resident size so far, in bytes.
int64_t PeakBytes();

// Aims a session at the scripted server as every scenario does: silences
// and trickles waited out on a short time-out and the connection's floor
// scaled with it, other scenarios on time-outs no busy machine reaches.
void AimSession(mailbox::TMailboxSession& s, uint16_t port, bool shortWait);
// The longest a run may take: each session its time-out, the bytes the
// server sent at the connection's floor, and room for the machine's own
// work (Work seconds beside the 20 every run gets).
double RunBound(mailbox::TMailboxSession& s, const TServerLog& log, double work = 0);

}  // namespace sessiongen
