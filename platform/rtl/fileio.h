#pragma once
// Opening files by the program's rules, for every layer: only regular files
// are read or written, opened without waiting, so a pipe or device never
// blocks the program; a link where a file is to be written is refused and
// named, never followed (reads follow links: the user may keep a file
// elsewhere); a file is replaced by a new one written beside it and renamed
// over it, so the name never shows half a file and nothing planted at the
// name is written through. A save never loosens a file's mode: an existing
// file looser than the mode asked for is tightened to it, and a file put in
// another's place keeps its owner and group where the writer may give them.
#include <sys/stat.h>
#include <sys/types.h>

#include <ext/stdio_filebuf.h>
#include <functional>
#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace rtl {

// Why a file could not be had: the system's error number and, when one of
// the rules above refused it, the reason in words.
struct TFileFailure {
    int Code = 0;
    std::string Reason;

    bool Refused() const { return !Reason.empty(); }
    // The reason, or the system's text for the error number.
    std::string Text() const;
};

// "Name is a link (to Target); the program does not write through links".
TFileFailure RefuseLink(const std::string& name);
// "Name has N names (hard links); the program does not write through links".
TFileFailure RefuseHardLink(const std::string& name, const struct stat& st);
// "Name is a pipe, not a regular file" (a folder, a socket, a device).
TFileFailure RefuseSpecial(const std::string& name, const struct stat& st);

// Opens Name for reading: a regular file only. St receives its status. The
// descriptor, or -1 with Why set.
int OpenRegularRead(const std::string& name, struct stat& st, TFileFailure& why);

// Reads the rest of Fd, to its end rather than by its size (files of /proc
// tell none). Hint is the size expected. May throw std::bad_alloc.
bool ReadToEnd(int fd, std::string& data, size_t hint, TFileFailure& why);

// Writes all of Data to Fd, however many calls it takes.
bool WriteAll(int fd, std::string_view data, TFileFailure& why);

// A whole regular file at once (OpenRegularRead, ReadToEnd).
bool ReadRegularFile(const std::string& name, std::string& data, TFileFailure& why);

// The folder that holds Name, opened as named; Leaf receives the name's last
// part. A name ending in "/" is refused (EISDIR).
int OpenParentFolder(const std::string& name, std::string& leaf, TFileFailure& why);

// Opens the folder Relative below the open folder Dir, part by part, never
// through a link (refused and named: Shown is what reports call Dir, "/"
// between it and each part) unless Follow; with Create, a missing part is
// made with Mode (less the umask). Dir stays the caller's. The descriptor,
// or -1 with Why set; "." and empty parts are passed over.
int OpenFolderAt(int dir, const std::string& relative, const std::string& shown, bool create, mode_t mode, bool follow,
                 TFileFailure& why);
// One step of OpenFolderAt: the folder Part (a single name) of the open
// folder Dir, At being what reports call it. Made, when given, tells
// whether this call made it (the folder then holds only what its maker
// puts there, unless someone else writes in its parent's tree meanwhile).
int OpenSubfolderAt(int dir, const std::string& part, const std::string& at, bool create, mode_t mode, bool follow,
                    bool* made, TFileFailure& why);

// Opens Leaf of the folder Dir (Name is what reports call it) for writing:
// Access O_WRONLY or O_RDWR, Flags any of O_CREAT, O_TRUNC, O_APPEND. Never
// through a link, symbolic or hard (a file of more than one name is
// refused: its other names may be anywhere), a regular file only. A new file gets Mode less the umask;
// an existing one looser than Mode is tightened (0777: left as it is).
int OpenRegularWriteAt(int dir, const std::string& leaf, const std::string& name, int access, int flags, mode_t mode,
                       TFileFailure& why);
// The same in the folder of Name as named.
int OpenRegularWrite(const std::string& name, int access, int flags, mode_t mode, TFileFailure& why);

// Replaces a file whole: Begin makes a new file beside it, the caller writes
// to it, Commit renames it over the old one. Until then the old file stands;
// a replacement never committed removes its new file. A folder that takes no
// new files but lets its file be written has the file rewritten in place:
// the new bytes are gathered in an unnamed file of the temporary folder and
// copied over the old ones only at Commit, so the old file stands whole
// until the new one is; a copy that fails puts the old bytes back.
class TFileReplacement {
public:
    TFileReplacement() = default;
    ~TFileReplacement();
    TFileReplacement(const TFileReplacement&) = delete;
    TFileReplacement& operator=(const TFileReplacement&) = delete;

    // Dir is the folder that holds Name, kept open by the caller until the
    // end; -1 opens it as named. The new file's mode is Mode, or the old
    // file's mode where that is tighter. A link or a special file at the
    // name is refused. Room is what the caller means to write, when known:
    // a file rewritten in place takes it before a byte is written, so that
    // a full disk fails at once and the old bytes go back.
    bool Begin(const std::string& name, mode_t mode, TFileFailure& why, int dir = -1, off_t room = 0);
    // For a folder the caller made itself in this run (a fresh one, nobody
    // else's files in it): the new file is made at Name at once, only where
    // nothing stands there (no link, no file: EEXIST, and the caller goes
    // on with Begin), which saves the rename. Until Commit the name shows a
    // file being written; Abandon removes it. Dir as in Begin (-1 not taken).
    bool BeginNew(const std::string& name, mode_t mode, TFileFailure& why, int dir);
    // The new file's descriptor while this object holds it.
    int Handle() const { return fd_; }
    // Hands the descriptor over to a caller that closes it itself (in place,
    // a descriptor of its own for the same file).
    int Release();
    // Closes the new file (syncing it first when Sync), renames it over the
    // old one and syncs the folder. False leaves the old file as it was.
    bool Commit(bool sync, TFileFailure& why);
    // Removes the new file; the old one stays.
    void Abandon();
    // True when the folder takes no new files and the old file is to be
    // rewritten in place.
    bool InPlace() const { return inplace_ >= 0; }

private:
    int dir_ = -1;
    bool ownsdir_ = false;
    int fd_ = -1;
    std::string leaf_;
    std::string temp_;  // empty once committed or abandoned, or when rewriting in place
    int lock_ = -1;     // holds the new file's lock until it has its name or is gone
    bool atname_ = false;  // BeginNew's file, at the name itself until committed
    int inplace_ = -1;  // the old file rewritten in place (a descriptor of its own)
    off_t room_ = 0;
    std::string old_;  // its bytes, put back unless committed

    bool staged_ = false;  // in place, the new bytes gathered in fd_ until Commit

    bool beginInPlace(const std::string& name, mode_t mode, off_t room, bool stage, TFileFailure& why);
    bool copyInPlace(bool sync, TFileFailure& why);
    void putBack();
    void unlock();
    void enlist();
    void delist();
    friend void AbandonReplacementsForExit();
    friend int CreateReplacing(const std::string& name, mode_t mode, TFileFailure& why);
};

// For a process about to end on a signal: waits for a rename or an in-place
// copy under way to finish, removes the new file of every replacement not
// committed, and from then on holds every replacement at its commit, so that
// no old file is lost or left half-written when the process then ends. Not
// to be undone: the caller ends the process.
void AbandonReplacementsForExit();

// Removes from the folder of Name the new files that replacements and new
// files of a series left beside their names when their process was killed
// before it could remove them: only those so named, of this user, whose
// process is no longer running and that nobody holds (a writer holds its
// new file locked until it has its name). Every process does this in a
// folder before its first new file there. The names of the files removed.
std::vector<std::string> SweepLeftovers(const std::string& name);

// Gives the file From of the folder FromDir the name To of the folder ToDir
// (on the same file system) only where nothing stands there: EEXIST when
// the name is taken, whatever by. A rename that cannot refuse to replace
// is made safe by a second name, and where there are no links either
// (FAT, exFAT, many network shares) by taking the name with an empty new
// file made exclusively, which the file then replaces in one rename.
bool MoveNoReplace(int fromdir, const std::string& from, int todir, const std::string& to, TFileFailure& why);

// Replaces Name with Data (TFileReplacement, synced).
bool ReplaceFile(const std::string& name, std::string_view data, mode_t mode, TFileFailure& why);

// A new, empty file that has already taken Name's place (TFileReplacement,
// renamed at once), open for writing: for files written as they go, such as
// logs. The descriptor, or -1 with Why set.
int CreateReplacing(const std::string& name, mode_t mode, TFileFailure& why);

// Makes Name a new file holding Bytes: written whole beside it (synced
// first when Sync), then given the name only where nothing stands there
// (MoveNoReplace), so it never replaces a file, not even one made a moment
// ago by another process, and nobody sees half of it. EEXIST when the name
// is taken.
bool WriteNewFile(const std::string& name, std::string_view bytes, mode_t mode, bool sync, TFileFailure& why);

// WriteNewFile at the first name Candidate gives that no file takes: it is
// asked for try 0, 1, 2... in turn, each time the name before it was found
// taken (by this process or another, also between looking and writing);
// an empty name ends the search. The bytes are written once; every name
// lies in the first one's folder. The name written, or empty with Why set
// (EEXIST when Candidate ran out of names).
std::string WriteNewFirstFree(const std::function<std::string(int attempt)>& candidate, std::string_view bytes,
                              mode_t mode, bool sync, TFileFailure& why);

// Held while a file of a folder is read, changed and written back as one
// step, so that two processes never both read the old file and each write
// it without the other's change. The folder carries the lock, not the file:
// every save puts a new file in its place. It is held on the folder's lock
// file (kFileName), which only those who may write the folder may open,
// so nobody who may only read the folder can hold it. Waits for a holder
// to let go, at most WaitMs (DefaultWaitMs when negative): a holder that
// hangs (stopped, its disk gone) must not hang every other process with
// it. A holder that ends, killed too, lets go. Shared: held beside other
// readers, never beside a writer.
class TFolderLock {
public:
    static constexpr int kWaitMs = 20000;
    static constexpr const char* kFileName = ".pelliwox.lock";
    // The wait when none is given (tests shorten it).
    static int DefaultWaitMs;
    // When set, waits StepMs between tries in place of a sleep, on the
    // thread that waits (a window shows the wait and keeps answering), and
    // returns false when the wait is to be given up (cancelled). Called once
    // more with StepMs 0 as the wait ends, whichever way (had, run out,
    // given up, failed).
    static std::function<bool(const std::string& Folder, int WaitedMs, int WaitMs, int StepMs)> WaitHook;
    // The folder that holds Name. Held() tells whether it was had.
    explicit TFolderLock(const std::string& name, int waitMs = -1, bool shared = false);
    ~TFolderLock();
    TFolderLock(const TFolderLock&) = delete;
    TFolderLock& operator=(const TFolderLock&) = delete;
    bool Held() const { return fd_ >= 0; }
    const TFileFailure& Failure() const { return why_; }

private:
    int fd_ = -1;
    TFileFailure why_;
};

// A regular file read as a stream (OpenRegularRead).
class TFileReadStream : public std::istream {
public:
    explicit TFileReadStream(const std::string& name);
    bool IsOpen() const { return buf_ != nullptr; }
    const TFileFailure& Failure() const { return why_; }

private:
    TFileFailure why_;
    std::unique_ptr<__gnu_cxx::stdio_filebuf<char>> buf_;
};

// A stream whose bytes replace Name once Commit succeeds (TFileReplacement);
// a stream freed without Commit leaves the old file. Mode as there.
class TFileReplaceStream : public std::ostream {
public:
    TFileReplaceStream(const std::string& name, mode_t mode);
    bool IsOpen() const { return buf_ != nullptr; }
    // False, with Failure set, when a write, the close or the rename failed.
    bool Commit();
    const TFileFailure& Failure() const { return why_; }

private:
    TFileFailure why_;
    TFileReplacement replacement_;
    std::unique_ptr<__gnu_cxx::stdio_filebuf<char>> buf_;
};

}  // namespace rtl
