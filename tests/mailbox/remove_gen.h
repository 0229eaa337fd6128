#pragma once
// Generated scenarios of Remove To Folder over the session generator's
// scripted server, mailbox drawing (bodies with parts) and fault drawing
// (session_gen.h): what a test or a fuzz target puts together.
//
//   TRemoveScenario  all of one scenario drawn: the mailbox, the faults of
//                    the listing session and of the later ones (a cut
//                    answer's rest late or forged, closes and silences at
//                    a drawn byte, sizes that lie), the list's order, the
//                    rows kept, the user's marks, re-logins and other
//                    clients' changes before any fetch of the run and
//                    before Disconnect, and a small disk filled at a drawn
//                    byte (a tmpfs of that size under the program folder
//                    or the received folder).
//   TMailOracle      what Python's email package reads in a message: its
//                    text lines and its attachments' bytes; one process
//                    for the whole run, each distinct message read once.
//   RunRemoveScenario  the listing, the real remove run driven as the
//                    window drives it, Disconnect; then the invariants:
//                    every message deleted was marked by the run or the
//                    user, and one the run marked is in the received
//                    folder whole (every text line on a page, every
//                    attachment's bytes in a file); a row the run counts
//                    as moved holds its own message's page whole; no row
//                    shows another message's page; what the run did not
//                    move is named with why; a mark the report counts
//                    that Disconnect does not carry out is told in a box,
//                    and where Disconnect meets no fault, no change and
//                    proves by ids, every mark the report counts is
//                    carried out; the run ends within its bound.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "tests/mailbox/session_gen.h"

namespace sessiongen {

struct TRemoveScenario {
    TGenMailbox box;
    TSessionFaults listing, later;
    bool background = false;
    bool listIds = true;
    int checkEvery = 16;
    int sortKey = 0;  // the list's order when the run starts (a column; 0: as listed)
    int keep = 0;     // the rows at the top the run leaves
    std::vector<int> userMarks;  // rows the user marks before the run
    // The session ended (an idle logout or a dropped connection) and the
    // mailbox changed by another client, before the fetch of this order
    // (0: before the run), or before Disconnect (-1).
    struct TBreak {
        int before = 0;
        bool idle = true;
        std::vector<int> removed;
        std::vector<TGenMessage> arriving;
    };
    std::vector<TBreak> breaks;
    // After the run, in a session of its own, the person loads a moved row
    // (Pick chooses which) again while its number names During: the
    // message itself, one of its size whose first lines differ, or its
    // twin past the lines a row shows, each with its id in UIDL (a server
    // that makes ids from the header); then, in another session, by
    // Disconnect the number names AtEnd: the message the row's page was
    // last made from, or that one's twin past the lines a row shows.
    struct TReload {
        enum TWhat { itself, otherLines, twinPast };
        bool drawn = false;
        uint32_t pick = 0;
        TWhat during = itself, atEnd = itself;
        bool Changes() const { return drawn && (during != itself || atEnd != itself); }
    } reload;
    enum TDisk { diskFree, diskRcvd, diskFolder } disk = diskFree;
    int64_t diskBytes = 0;  // the small disk's size
    static TRemoveScenario Draw(TDraw& d);
    std::string Describe() const;
    // No fault, no change, room enough, nothing cut: every row below those
    // kept is moved and deleted.
    bool Clean() const;
};

struct TRemoveOutcome {
    std::vector<std::string> failures;  // the invariants broken, each with what showed it
    int rows = 0, moved = 0, stayed = 0, deleted = 0, provedWhole = 0;
    std::string skipped;  // a fault drawn that could not be laid here, when any
    double seconds = 0;
};

class TMailOracle {
public:
    TMailOracle();
    ~TMailOracle();
    TMailOracle(const TMailOracle&) = delete;
    TMailOracle& operator=(const TMailOracle&) = delete;

    struct TMail {
        std::vector<std::string> lines;  // each text part's lines that are not blank
        std::vector<std::string> files;  // each attachment's bytes
    };
    // Message Text as Python's email reads it; null when the reader failed
    // (Why() says how).
    const TMail* Read(const std::string& text);
    const std::string& Why() const { return why_; }
    // The messages read so far.
    int Reads() const { return reads_; }

private:
    bool start();
    pid_t pid_ = -1;
    int fd_ = -1;
    std::string why_;
    int reads_ = 0;
    std::unordered_map<std::string, TMail> read_;  // by the message's text
    size_t heldBytes_ = 0;
};

// Runs the scenario against a fresh server with a session of its own, in
// a program folder made under Base (a folder with its trailing "/", holding
// the character-set table) and removed at the end, and checks the
// invariants. Needs a Qt application; a small disk needs root (without
// it the scenario runs on the disk there is, Skipped saying so).
TRemoveOutcome RunRemoveScenario(const TRemoveScenario& s, const std::string& base, TMailOracle& oracle);

}  // namespace sessiongen
