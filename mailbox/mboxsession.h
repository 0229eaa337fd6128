#pragma once
// The mailbox session without a window: the POP3 connection of one host
// entry (its TLS mode, the login), the listing (STAT, LIST, UIDL), the TOP
// batch that fills the rows, the checks that the rows still name the
// server's messages before marks are applied, deletion on disconnect and
// the CSV file. The mailbox window wires its buttons, progress and
// questions to it; the unattended pull drives it alone, with no display.
#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "mail/pop3prot.h"
#include "mailbox/msgrows.h"
#include "net/sslcontext.h"
#include "platform/rtl/classes.h"
#include "platform/rtl/scope.h"

namespace mailbox {

using rtl::TFlagScope;
using rtl::TScopeExit;

// Lets a frequent update through at most every Ms milliseconds: progress
// and log lines arrive per message, far faster than anyone reads them.
class TThrottle {
public:
    explicit TThrottle(int ms) : ms_(ms) {}
    // True when the last update that was let through is at least Ms old.
    bool Due();

private:
    int ms_;
    int64_t last_ = INT64_MIN / 2;
};

// "1 row", "2 rows", "1,200 rows": a count with the word it counts.
std::string Counted(int64_t n, std::string_view one, std::string_view many);

// Reads "N SIZE" (a STAT answer after "+OK ", or a LIST line): two decimal
// numbers separated by one blank, optionally followed by a blank and more.
// False for anything else, and for numbers beyond 64 bits.
bool ReadCountAndSize(std::string_view Text, int64_t& Count, int64_t& Size);

// The POP3 time-out in seconds from "pelliwox.cfg" (list font "|"
// time-out): 15 when the file is too short or the field no number, and
// when the number lies outside 1..3600 (0 would wait for ever, a negative
// one is no time): then Why (if given) says so.
constexpr int kMinConfigTimeout = 1, kMaxConfigTimeout = 3600;
int ConfigTimeout(const std::string& CfgText, std::string* Why = nullptr);

// Exit statuses of an unattended pull ("pull:ENTRY").
enum TPullStatus {
    psComplete = 0,     // every listed message is in the CSV file
    psUsage = 1,        // no host entry of that name
    psNotListed = 2,    // could not connect, log in or list the mailbox
    psIncomplete = 3,   // listed, but some messages could not be fetched
    psCsvFailed = 4,    // the CSV file could not be written
    psStopped = 5,      // ended by SIGTERM, SIGINT or SIGHUP before it was done
};

// What the last retrieval achieved, for the pull's exit status and report.
struct TRunReport {
    bool loggedIn = false;     // the run logged in: a failure came from the server's session
    bool cancelled = false;    // the person cancelled the range prompt: no failure to tell
    bool listed = false;       // the mailbox was counted and listed
    int notFetched = 0;        // rows whose TOP failed or could not be checked
    int64_t notListed = 0;     // listed messages beyond the rows' capacity
    bool outOfStep = false;    // answers and commands were found out of step
    // Rows already reported final (OnRowsFinal) were marked as not fetched
    // afterwards: whatever wrote them must write them all again (no row is
    // reported final after that in the run).
    bool finalRowsChanged = false;
    int marksDropped = 0;      // deletion marks on rows the run marked as not fetched
    std::string failure;       // why the run ended before listing
    std::vector<std::string> notes;  // what the server said that did not add up
};

// Whether the rows' message numbers still name the same messages in the
// present session.
enum TRowsCheck { rcSame, rcChanged, rcUnknown };

// The host entry in use: the host text "host[/[+|-]port] (description)",
// the user name and the password.
struct TAccount {
    std::string Entry, User, Password;
    // Which mailbox rows belong to.
    std::string Key() const { return Entry + "\n" + User; }
};

// How a retrieval runs.
struct TRetrieveOptions {
    // Fetch only messages above those held when the same mailbox is
    // checked again (the auto-check); otherwise the rows start anew.
    bool Incremental = false;
    // Asked for ranges of message numbers when more than 200 are to be
    // fetched; null fetches all. False: cancelled.
    std::function<bool(int Count, std::string& Ranges)> AskRanges;
    // The run turned out to start anew (the window shows "&Stop").
    std::function<void()> FullRun;
    // Ask for the messages' unique ids (UIDL): the checks before marks are
    // applied compare them. A run that deletes nothing has no use for them.
    bool ListIds = true;
};

// What a retrieval lost, for the person who asked for it: how many of
// Rows were not fetched and why (the three commonest reasons, each with its
// rows when there are several), or that the answers were out of step.
// Empty when every row was fetched, and when the run failed before listing
// (its failure is told on its own).
std::string LostRowsReport(const TRowStore& Rows, const TRunReport& Report);

// What goes before a marked row's subject in its summary and viewer titles.
inline constexpr std::string_view kDeletedMark = "*Deleted* ";

// The summary of row R: its title line (kDeletedMark before a marked row's
// subject) and its text (the addresses, a rule, the first lines). Empty for
// a row that is not there.
std::string SummaryTitle(const TRowStore& Rows, int R);
std::string SummaryText(const TRowStore& Rows, int R);

class TMailboxSession {
public:
    // Folder: the program folder, with its trailing "/" (CA file, client
    // certificate, CSV file).
    explicit TMailboxSession(const std::string& Folder);
    ~TMailboxSession();
    TMailboxSession(const TMailboxSession&) = delete;
    TMailboxSession& operator=(const TMailboxSession&) = delete;

    mail::TSslPop3Cli& Client() { return *client_; }
    net::TSslContext& Context() { return *context_; }
    TRowStore& Rows() { return *rows_; }
    const TRowStore& Rows() const { return *rows_; }
    int RowCount() const { return rows_->RowCount(); }
    int CountMarked() const;

    // Connects to Account's host and logs in; on a refused login the
    // connection is closed again and LoginRefused tells it from an
    // unreachable server.
    bool Connect();
    bool LoginRefused() const { return loginRefused_; }
    // One command ("QUIT", "STAT", "LIST n", "CAPA", "TOP n m" ("TOP 0 m":
    // the batch of the client's TopNums), "DELE n", "RETR n", "UIDL n"),
    // refused while another waits for its answer.
    bool Command(const std::string& Text);
    bool CommandRunning() const { return inCommand_; }
    // Why the last failed connection or command failed.
    const std::string& Failure() const { return lastFailure_; }
    // Whether the rows' numbers still name the messages they were listed
    // for (by UIDL where both sessions have it, and by LIST sizes): enough
    // to fetch a message by its row, whose answer is then compared with
    // the row (RetrIsRowsMessage); a deletion mark is proved on its own.
    TRowsCheck RowsStillValid();
    // "Connected", "Disconnected", or how the server ended an idle session
    // ("Disconnected: the server ended the idle session (-ERR ...)").
    std::string ConnectionText() const;
    // Clears every mark; reports Why when marks were dropped.
    void DropMarks(const std::string& Why);
    // When answers were found out of step in a session since the rows were
    // listed (an answer that came for no command, a RETR answer cut short,
    // in this session or one before a new login): the rows that session
    // filled are marked not fetched, and every mark made from a RETR answer
    // of that session or a later one is dropped, the user told which. True
    // when it did so.
    bool DistrustAfterOutOfStep();
    // Whether answers went out of step in a session since the rows were
    // listed: from then on, no mark made from a message fetched whole
    // outlives DistrustAfterOutOfStep until the rows are listed anew.
    bool OutOfStepSinceListed();
    // Whether the last whole answer to RETR of row R's number came with the
    // header and first lines its row was made from: a later login that
    // proved the rows by their ids and sizes may number another message
    // (another mailbox, ids reused, a message alike in header and size).
    bool RetrIsRowsMessage(int R) const;
    // Row R's page is about to be written (PageWriting) from the last whole
    // answer to RETR of its number, or was written whole (PageWritten): a
    // page kept at Disconnect is proved by the message it was made from,
    // never by a later answer its row was loaded with. Until written, the
    // page may be of either message, and its mark cannot be proved.
    void PageWriting(int R);
    void PageWritten(int R);
    // Whether a mark on row R could not be proved before deletion in a
    // later session: no unique id tells it apart, and another row has the
    // same size, header and first lines, so nothing tells which of them the
    // number names. PageKept: the mark will rest on the page made from the
    // message fetched whole (Remove To Folder), proved by the whole message
    // instead, which needs only that fetch.
    bool MarkUnprovable(int R, bool PageKept = false) const;
    // Deletes the marked messages and quits; Apply false only clears the
    // rows. In a session other than the one that listed the rows, each mark
    // is proved first: by its unique id where both sessions have ids, by
    // its size, and by its header and first lines as the row showed them
    // (a page kept by Remove To Folder by the whole message it was made
    // from, read again with a TOP over its whole length). False when marked
    // messages could not be
    // deleted: their rows and marks are then kept for the next try.
    bool EraseMarkedAndQuit(bool Apply = true);
    // Logs in (unless connected), lists the mailbox and fetches the wanted
    // messages' headers into the rows. Report says how far it got.
    void Retrieve(const TRetrieveOptions& Options, TRunReport& Report);
    // Writes the rows to Folder + "Pelliwox.csv"; false when it could not.
    bool ExportCsv(const std::function<void(int Row)>& Progress = nullptr);
    std::string CsvPath() const { return folder_ + "Pelliwox.csv"; }

    TAccount Account;
    std::string RowsAccount;  // the account the rows were listed from
    std::string LastHost = "$\xC2\xA3$**\xC2\xA3$";
    int MailboxCount = 0;
    int64_t MailboxBytes = 0;  // STAT's total of the last listing
    std::string HdrCharset;
    std::string MessageKey;   // the key of enciphered subjects
    rtl::TStringList LineList;  // the lines of the last TOP or RETR answer
    // TOPs between two checks that the answers are in step.
    int CheckEvery = 16;
    // Rows are filled on a thread of their own while the next answers are
    // read, OnRowsFinal called from it: for a run that shows nothing (a
    // window reads the rows as they come).
    bool FillInBackground = false;
    // Whether the window asked the run to stop.
    std::function<bool()> StopAsked;

    // The client's trace, the password hidden ("> PASS ***").
    std::function<void(const std::string&)> OnDisplay;
    // A line for the communications log.
    std::function<void(const std::string&)> OnLog;
    // A status line.
    std::function<void(const std::string&)> OnStatus;
    // The counters of a running retrieval, at most 20 times a second.
    std::function<void(const std::string&)> OnProgress;
    // The connection came or went.
    std::function<void()> OnConnState;
    // Rows changed (-1: all of them) and are to be redrawn.
    std::function<void(int Row)> OnRefresh;
    // The rows were cleared by a disconnect.
    std::function<void()> OnCleared;
    // During a retrieval: rows 0 .. Rows - 1 are final (their answers were
    // checked, or they are marked as not fetched) and stay as they are.
    std::function<void(int Rows)> OnRowsFinal;

private:
    void wireClient();
    void log(const std::string& Text);
    void status(const std::string& Text);
    bool readListing();
    int listedIndex(int No) const;
    // UIDL into Uids (by place in the listing); false (with why) when the
    // server's answer cannot be used.
    bool readUidls(std::vector<std::string>& Uids, std::string& Why);
    // The saved pages and files of the deleted rows Deleted that nothing
    // that stays leads to.
    void deleteSavedFiles(const std::vector<int>& Deleted);
    // How much of a message a proof reads: its header (TOP n 0), what its
    // row shows (TOP n 40), or all of it (a page kept whole).
    enum TProofDepth { pdHeader, pdShown, pdWhole };
    // The digest row R must show at Depth; 0 when none is known.
    uint64_t keyOf(int R, TProofDepth Depth) const;
    // Whether another row has the same size and digest at Depth as row R.
    bool rowsAlike(int R, TProofDepth Depth) const;
    // Whether row R's unique id was compared in this session.
    bool idTold(int R) const;
    // CAPA once a session, before the first batch of several commands.
    void askCapa();
    struct TAnswer;
    class TRowFiller;
    void fillRow(int R, TAnswer& Answer, TRunReport& Report);
    void markNotFetched(int R, const std::string& Reason, TRunReport& Report);
    // The rows forgotten: no session filled them, none went out of step.
    void clearRows();
    // Notes the client's sign of answers out of step for the present session.
    void noteOutOfStep();
    // The session whose TOP batch filled the row of message No.
    int fillSessionOf(int32_t No) const;
    // Whether each of Rows is still the message it was made from, by its
    // size in this session's listing and the digest of as much of it as
    // Depth reads, against "TOP n 0", "TOP n 40" or a TOP over its whole
    // length (one batch, pipelined where the server offers it, its answers
    // checked in step). A row another row is alike to at Depth, and no id
    // tells apart, is refused. Why[j] says why Rows[j] is not proved
    // (empty: proved). False when the connection went or the answers went
    // out of step first: then only the refusals the listing gave are in Why.
    // Another (if given) tells which were answered with another message.
    bool proveRows(const std::vector<int>& Rows, TProofDepth Depth, std::vector<std::string>& Why,
                   std::vector<bool>* Another = nullptr);
    // The rows a check keeps from an earlier session: those no id proves
    // by their header, those marked by what they show too, and the one of
    // the highest number an id proves likewise, a witness that the ids
    // still name the messages they named. A row without an id that cannot
    // be proved is marked not fetched, to be fetched again, its mark
    // dropped and told.
    enum TKeptProof { kpProved, kpLost, kpIdsUntrue };
    // kpLost: the connection went before the proof ended (rows and marks as
    // they were); kpIdsUntrue: a row whose id agreed is another message, so
    // the ids prove nothing here (Why says which).
    TKeptProof proveKeptRows(TRunReport& Report, std::string& Why);
    // Tells the marks dropped (Named: a line for each of the first 20,
    // Count of them in all), What saying what became of their messages,
    // Advice what the person may do.
    void tellDroppedMarks(int Count, const std::string& Named, const std::string& What, const std::string& Advice);
    // Marks every row that one of Sessions filled as not fetched (those not
    // fetched already keep their reason unless they were final); the number
    // of rows changed. Marks counts the deletion marks that went.
    int distrustFilled(const std::set<int>& Sessions, const std::string& Why, TRunReport& Report, int& Marks);
    // Drops every mark made from a RETR answer of a session from the first
    // that went out of step on; names them in Named. The number dropped.
    int dropMarksFromRetr(std::string& Named);
    // Whether the answers are still in step once the batch has ended: the
    // mailbox counted again as it was counted before. SessionEnded: the
    // server ended the session (its farewell, then the close) before the
    // count could be had, which tells nothing of the answers before it.
    bool inStepAfterBatch(bool& SessionEnded);
    // Why a batch stopped, for its rows: the server's farewell when it
    // ended the session, else the client's failure.
    std::string batchFailure() const;
    // The message number each marked row is to be deleted by: its own,
    // proved to still name the message it was listed for. Marks that
    // cannot be proved are dropped and named. False (marks kept) when the
    // mailbox could not be checked.
    bool proveMarks(std::vector<std::pair<int, int>>& Targets);
    void runNote(TRunReport& Report, const std::string& Note);
    void list(TRunReport& Report, bool& Incremental, const TRetrieveOptions& Options);
    // The TOP batch for the wanted places of the listing, in steps: the
    // client aimed at the messages, the answers hooked to their rows, the
    // batch judged in step or not once it has ended, rows for the messages
    // never answered.
    void fetch(const std::vector<int>& Wanted, const std::vector<std::string>& Uids, TRunReport& Report,
               int32_t Above);
    struct TBatch;
    int batchRow(TBatch& Batch, size_t Index);
    void aimBatch(const TBatch& Batch);
    void hookAnswers(TBatch& Batch, TRowFiller& Filler);
    // The rows this batch filled distrusted when its answers went out of
    // step, or left unchecked by a time-out; true when out of step.
    bool judgeBatch(TBatch& Batch);
    void rowsForUnanswered(TBatch& Batch);

    std::string folder_;
    std::unique_ptr<rtl::TComponent> owner_;
    net::TSslContext* context_ = nullptr;
    mail::TSslPop3Cli* client_ = nullptr;
    std::unique_ptr<TRowStore> rows_;
    bool inCommand_ = false;
    bool loginRefused_ = false;
    std::string lastFailure_;
    int sessionId_ = 0;    // counts the POP3 connections made
    // The session that listed the rows: its numbers name their messages.
    int rowsSession_ = 0;
    // The session whose listing agreed with the rows' ids and sizes (which
    // does not tell a message from another of the same size, nor ids given
    // anew or by another mailbox).
    int checkedSession_ = 0;
    // The session whose UIDL answer gave usable ids.
    int idsSession_ = 0;
    int capaSession_ = 0;  // the session CAPA was asked in
    // The ranges the rows were listed for ("" for all): a check fetches the
    // numbers below the highest held that lack a row only within them.
    std::string ranges_;
    // Which session filled which rows: a batch fills the numbers above the
    // highest held before it (Above), in the order of the batches, and the
    // numbers of rows it fetched again (Refilled, the latest batch's).
    struct TFill {
        int32_t above;
        int session;
    };
    std::vector<TFill> fills_;
    std::unordered_map<int32_t, int> refilled_;
    // The last RETR answer of each message fetched whole: the session it
    // came in (what a mark made from its page rests on), and the digests of
    // what a row shows of it and of all of it.
    struct TRetrAnswer {
        int session;
        uint64_t shown, whole;
    };
    std::unordered_map<int32_t, TRetrAnswer> retrs_;
    // The digest of the whole message each row's page was made from, by
    // the row's number; Written false while a page is being made.
    struct TPageSource {
        uint64_t whole;
        bool written;
    };
    std::unordered_map<int32_t, TPageSource> pages_;
    // Whether row R's page stays when its message is deleted (a page
    // Remove To Folder kept), so that its mark is proved by pages_.
    bool pageKept(int R) const;
    // The sessions since the rows were listed whose answers went out of
    // step, and those whose rows were marked not fetched for it already.
    std::set<int> outOfStep_, distrusted_;
    int finalRows_ = 0;  // rows reported final so far
    int64_t statCount_ = 0;  // the last listing's STAT
    int64_t statBytes_ = 0;
    // The last LIST: message numbers in rising order with their sizes.
    struct TListed {
        int32_t no;
        int64_t size;
    };
    std::vector<TListed> listing_;
    int64_t listedBeyond_ = 0;  // listed messages the rows have no room for
    int badListLines_ = 0;
    TThrottle progressGate_{50};
    class TTopText;
    std::unique_ptr<TTopText> topAnswer_;  // the TOP answer being read
};

}  // namespace mailbox
