// Files opened through the run-time library: streams and string lists.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <set>
#include <stdexcept>
#include <vector>

#include "platform/rtl/classes.h"
#include "platform/rtl/fileio.h"
#include "platform/rtl/scope.h"
#include "platform/rtl/streams.h"
#include "tests/support/fat_disk.h"
#include "tests/support/plants.h"
#include "tests/support/temp_dir.h"

using namespace rtl;
using testsupport::ReadBytes;
using testsupport::WriteBytes;

namespace {

// Messages of the form Lead + the quoted name + ". " + the reason.
std::function<std::string(const std::string&, const std::string&)> told(const std::string& lead) {
    return [lead](const std::string& name, const std::string& reason) {
        return lead + " \"" + name + "\". " + reason;
    };
}

// The folder of Name, open while it lives.
struct TFolderFd {
    int fd;
    explicit TFolderFd(const std::string& name)
        : fd(::open(std::filesystem::path(name).parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
    ~TFolderFd() { ::close(fd); }
    TFolderFd(const TFolderFd&) = delete;
    TFolderFd& operator=(const TFolderFd&) = delete;
};

// Data written to Name by a new file made at the name, or, where the name
// is taken, by a replacement beside it; raises the reason it was refused.
void WriteNew(const std::string& name, const std::string& data) {
    const TFolderFd dir(name);
    TFileReplacement r;
    TFileFailure why;
    bool ok = r.BeginNew(name, 0600, why, dir.fd);
    if (!ok && why.Code == EEXIST) ok = r.Begin(name, 0600, why, dir.fd);
    if (!ok || !WriteAll(r.Handle(), data, why) || !r.Commit(false, why)) throw std::runtime_error(why.Text());
}

}  // namespace

// Whatever is planted where a file is written, the writer refuses and says
// why: no file made at a link's target, no victim overwritten, no call held
// up by a pipe nobody reads.
TEST(RtlFiles, NothingIsWrittenThroughALinkOrIntoAPipe) {
    const std::vector<testsupport::TFileUse> writers = {
        {"TFileStream fmCreate", [](const std::string& n) { TFileStream(n, fmCreate).WriteString("data"); },
         told("Cannot create file")},
        {"TFileStream fmOpenWrite", [](const std::string& n) { TFileStream(n, fmOpenWrite).WriteString("data"); },
         told("Cannot open file")},
        {"TFileStream fmOpenReadWrite",
         [](const std::string& n) { TFileStream(n, fmOpenReadWrite).WriteString("data"); }, told("Cannot open file")},
        {"TStringList::SaveToFile",
         [](const std::string& n) {
             TStringList l;
             l.Add("data");
             l.SaveToFile(n);
         },
         told("Cannot write file")},
        // As extraction uses it: made at the name, else the long way.
        {"TFileReplacement::BeginNew", [](const std::string& n) { WriteNew(n, "data"); },
         [](const std::string&, const std::string& reason) { return reason; }},
    };
    testsupport::TPlantBed bed;
    testsupport::ExpectNoWritesThroughPlants(bed, writers);
}

// A file made at its name: there while written, gone unless committed, and
// never made over anything already there.
TEST(RtlFiles, ANewFileMadeAtItsNameIsRemovedUnlessCommitted) {
    testsupport::TPlantBed bed;
    const std::string name = bed.In("new");
    const TFolderFd dir(name);
    {
        TFileReplacement r;
        TFileFailure why;
        ASSERT_TRUE(r.BeginNew(name, 0600, why, dir.fd)) << why.Text();
        ASSERT_TRUE(WriteAll(r.Handle(), "half", why));
        EXPECT_EQ(ReadBytes(name), "half");
    }
    EXPECT_FALSE(std::filesystem::exists(name));
    WriteNew(name, "whole");
    EXPECT_EQ(ReadBytes(name), "whole");
    EXPECT_EQ(testsupport::ModeOf(name), 0600u);
    TFileReplacement again;
    TFileFailure why;
    EXPECT_FALSE(again.BeginNew(name, 0600, why, dir.fd));
    EXPECT_EQ(why.Code, EEXIST);
    again.Abandon();
    EXPECT_EQ(ReadBytes(name), "whole");
}

// A new file of a series never takes a name where anything stands (a link,
// a pipe, a file): it goes to the next name, and when the names run out,
// or the next one lies in another folder, nothing is made and nothing is
// left beside them.
TEST(RtlFiles, ANewFileOfASeriesTakesOnlyAFreeName) {
    testsupport::TPlantBed bed;
    for (const testsupport::TPlant kind : testsupport::kPlants) {
        SCOPED_TRACE(testsupport::PlantName(kind));
        const std::string taken = bed.Plant(kind, "n1");
        TFileFailure why;
        const auto series = [&](std::vector<std::string> names) {
            return [names](int attempt) { return attempt < static_cast<int>(names.size()) ? names[attempt] : ""; };
        };
        EXPECT_EQ(WriteNewFirstFree(series({taken}), "bytes", 0600, true, why), "");
        EXPECT_EQ(why.Code, EEXIST);
        EXPECT_TRUE(bed.Untouched(kind));
        EXPECT_EQ(WriteNewFirstFree(series({taken, bed.Out("n2")}), "bytes", 0600, true, why), "");
        EXPECT_EQ(why.Code, EXDEV);
        EXPECT_TRUE(bed.Untouched(kind));
        EXPECT_FALSE(std::filesystem::exists(bed.Out("n2")));
        EXPECT_EQ(WriteNewFirstFree(series({taken, bed.In("n2")}), "bytes", 0600, true, why), bed.In("n2"));
        EXPECT_EQ(ReadBytes(bed.In("n2")), "bytes");
        EXPECT_EQ(testsupport::ModeOf(bed.In("n2")), 0600u);
        WriteBytes(bed.In("n3"), "");
        EXPECT_EQ(WriteNewFirstFree(series({bed.In("n2"), bed.In("n3"), bed.In("n4")}), "other", 0600, false, why),
                  bed.In("n4"));
        EXPECT_EQ(ReadBytes(bed.In("n2")), "bytes");
        EXPECT_EQ(ReadBytes(bed.In("n3")), "");
        EXPECT_EQ(ReadBytes(bed.In("n4")), "other");
    }
}

TEST(RtlFiles, ReadsFollowLinksToFilesAndNeverWaitOnAPipe) {
    const std::vector<testsupport::TFileUse> readers = {
        {"TFileStream fmOpenRead",
         [](const std::string& n) {
             TFileStream s(n, fmOpenRead);
             std::string got(6, '\0');
             s.ReadBuffer(got.data(), 6);
             if (got != "victim") throw std::runtime_error(got);
         },
         told("Cannot open file")},
        {"TStringList::LoadFromFile",
         [](const std::string& n) {
             TStringList l;
             l.LoadFromFile(n);
             if (l.Text() != "victim\r\n") throw std::runtime_error(l.Text());
         },
         told("Cannot open file")},
    };
    testsupport::TPlantBed bed;
    testsupport::ExpectReadsOfRegularFilesOnly(bed, readers);
    // A file whose status tells no size is read to its end.
    TStringList status;
    status.LoadFromFile("/proc/self/status");
    ASSERT_GT(status.Count(), 1);
    EXPECT_EQ(status[0].rfind("Name:", 0), 0u);
    EXPECT_NE(status.Text().find("\r\nPid:\t" + std::to_string(::getpid()) + "\r\n"), std::string::npos);
}

// Under the usual umask a new file is its owner's alone unless the caller
// asks for more; a file replaced keeps a tighter mode and loses a looser one.
TEST(RtlFiles, ModesOfNewAndReplacedFiles) {
    const auto stream = [](mode_t rights) {
        return [rights](const std::string& n) { TFileStream(n, fmCreate, rights).WriteString("new"); };
    };
    testsupport::TPlantBed bed;
    testsupport::ExpectModes(bed, {
                                      {"stream, new", -1, stream(0600), 0600, "new"},
                                      {"stream asking for 0666, new", -1, stream(0666), 0644, "new"},
                                      {"stream over a readable file", 0644, stream(0600), 0600, "new"},
                                      {"stream asking for 0666 over a 0640 file", 0640, stream(0666), 0640, "new"},
                                      {"string list, new", -1,
                                       [](const std::string& n) {
                                           TStringList l;
                                           l.Add("new");
                                           l.SaveToFile(n);
                                       },
                                       0600, "new"},
                                  });
}

// A file shared with a group or kept for another user stays theirs after a
// save: the new file written beside it takes the old one's owner and group,
// not the writer's, whichever writer replaces it.
TEST(RtlFiles, AReplacedFileKeepsItsOwnerAndGroup) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user takes root";
    const uid_t owner = 65534;
    const gid_t group = 65534;
    const std::vector<std::pair<std::string, std::function<bool(const std::string&)>>> writers = {
        {"ReplaceFile asking for 0666",
         [](const std::string& n) {
             TFileFailure why;
             return ReplaceFile(n, "new", 0666, why);
         }},
        {"ReplaceFile asking for 0600",
         [](const std::string& n) {
             TFileFailure why;
             return ReplaceFile(n, "new", 0600, why);
         }},
        {"TFileReplaceStream",
         [](const std::string& n) {
             TFileReplaceStream s(n, 0666);
             s << "new";
             return s.Commit();
         }},
        {"TFileStream fmCreate",
         [](const std::string& n) {
             TFileStream(n, fmCreate, 0666).WriteString("new");
             return true;
         }},
    };
    testsupport::TPlantBed bed;
    const testsupport::TUmaskScope umask(022);
    for (const auto& [what, write] : writers) {
        for (const bool otherOwner : {false, true}) {
            SCOPED_TRACE(what + (otherOwner ? ", another user's file" : ", the writer's file"));
            bed.Clear();
            const std::string name = bed.In("page.htm");
            WriteBytes(name, "old");
            ASSERT_EQ(::chown(name.c_str(), otherOwner ? owner : ::geteuid(), group), 0);
            ASSERT_EQ(::chmod(name.c_str(), 0640), 0);
            ASSERT_TRUE(write(name));
            struct stat st {};
            ASSERT_EQ(::stat(name.c_str(), &st), 0);
            EXPECT_EQ(ReadBytes(name), "new");
            EXPECT_EQ(st.st_gid, group);
            EXPECT_EQ(st.st_uid, otherOwner ? owner : ::geteuid());
            EXPECT_EQ(testsupport::ModeOf(name), what.find("0600") != std::string::npos ? 0600u : 0640u);
        }
    }
    // A user who may not give the file its group keeps it from their own
    // group instead: its people had no right to read it before.
    testsupport::TTempDir folder;
    ASSERT_EQ(::chmod(folder.Path().c_str(), 0777), 0);
    const std::string name = folder / "page.htm";
    WriteBytes(name, "old");
    ASSERT_EQ(::chown(name.c_str(), owner, 0), 0);
    ASSERT_EQ(::chmod(name.c_str(), 0640), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(group) != 0 || ::setuid(owner) != 0) ::_exit(3);
        TFileFailure why;
        ::_exit(ReplaceFile(name, "new", 0666, why) ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    struct stat st {};
    ASSERT_EQ(::stat(name.c_str(), &st), 0);
    EXPECT_EQ(ReadBytes(name), "new");
    EXPECT_EQ(st.st_uid, owner);
    EXPECT_EQ(st.st_mode & 0777, st.st_gid == 0 ? 0640u : 0600u) << "group " << st.st_gid;
}

// A stream made with fmCreate writes beside the file: until it is freed the
// old file stands whole, another name for it keeps the old bytes, and a
// stream abandoned by an exception or a failed write leaves the old file.
TEST(RtlFiles, ACreatedStreamReplacesTheFileOnlyWhenItIsFreedWhole) {
    testsupport::TPlantBed bed;
    const std::string name = bed.In("file"), other = bed.Out("hard link");
    WriteBytes(name, "old");
    ASSERT_EQ(::link(name.c_str(), other.c_str()), 0);
    {
        TFileStream s(name, fmCreate);
        s.WriteString("new bytes");
        EXPECT_EQ(ReadBytes(name), "old");
        EXPECT_EQ(s.Size(), 9);
    }
    EXPECT_EQ(ReadBytes(name), "new bytes");
    EXPECT_EQ(ReadBytes(other), "old");

    EXPECT_THROW(
        {
            TFileStream s(name, fmCreate);
            s.WriteString("half");
            throw std::runtime_error("the source failed");
        },
        std::runtime_error);
    EXPECT_EQ(ReadBytes(name), "new bytes");

    // A write refused by the file size limit, without the signal that would end the test.
    struct rlimit old {};
    ::getrlimit(RLIMIT_FSIZE, &old);
    const auto oldsig = ::signal(SIGXFSZ, SIG_IGN);
    {
        struct rlimit small = old;
        small.rlim_cur = 4;
        ::setrlimit(RLIMIT_FSIZE, &small);
        TFileStream s(name, fmCreate);
        EXPECT_EQ(s.Write("too long", 8), 4);
        ::setrlimit(RLIMIT_FSIZE, &old);
    }
    ::signal(SIGXFSZ, oldsig);
    EXPECT_EQ(ReadBytes(name), "new bytes");
    size_t files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(bed.In(""))) ++files;
    EXPECT_EQ(files, 1u);
}

// A folder that takes no new files but lets its file be written: every form
// of replacement rewrites the file in place, and one that fails or is given
// up puts the old bytes back (the room a whole write needs is asked for
// before the old bytes go), and the old bytes stand until the new ones are
// all there. Run as another user when root, so that the
// folder's mode holds; a file size limit stands in for a full disk.
TEST(RtlFiles, AFolderThatTakesNoNewFilesHasItsFileRewrittenInPlace) {
    constexpr uid_t kNobody = 65534;
    const bool root = ::geteuid() == 0;
    const testsupport::TTempDir dir("inplace");
    const std::string& folder = dir.Path();
    const std::string name = folder + "/file";
    const std::string old = "the old content, kept whole";
    struct Case {
        const char* what;
        rlim_t limit;  // RLIM_INFINITY: none
        std::function<bool(const std::string&)> write;
        std::string after;
    };
    const std::vector<Case> cases = {
        {"ReplaceFile, shorter", RLIM_INFINITY,
         [](const std::string& n) {
             TFileFailure why;
             return ReplaceFile(n, "new", 0600, why);
         },
         "new"},
        {"ReplaceFile past the limit", 40,
         [](const std::string& n) {
             TFileFailure why;
             return !ReplaceFile(n, std::string(100, 'n'), 0600, why) && why.Code == EFBIG;
         },
         old},
        {"stream freed whole", RLIM_INFINITY,
         [](const std::string& n) {
             TFileStream(n, fmCreate).WriteString("stream bytes");
             return true;
         },
         "stream bytes"},
        {"stream given up by an exception", RLIM_INFINITY,
         [](const std::string& n) {
             try {
                 TFileStream s(n, fmCreate);
                 s.WriteString("half");
                 throw std::runtime_error("the source failed");
             } catch (const std::runtime_error&) {
                 return true;
             }
         },
         old},
        {"replace stream committed", RLIM_INFINITY,
         [](const std::string& n) {
             TFileReplaceStream s(n, 0600);
             s << "replaced";
             return s.Commit();
         },
         "replaced"},
        {"replace stream not committed", RLIM_INFINITY,
         [](const std::string& n) {
             TFileReplaceStream s(n, 0600);
             s << "dropped";
             return s.IsOpen();
         },
         old},
        // The process killed before its commit: nothing runs after it.
        {"replacement killed before its commit", RLIM_INFINITY,
         [](const std::string& n) {
             TFileFailure why;
             auto* r = new TFileReplacement;  // never freed, as in a killed process
             return r->Begin(n, 0600, why) && WriteAll(r->Handle(), "half of the new", why);
         },
         old},
        {"a log made anew", RLIM_INFINITY,
         [](const std::string& n) {
             TFileFailure why;
             const int fd = CreateReplacing(n, 0600, why);
             const bool ok = fd >= 0 && WriteAll(fd, "log", why);
             if (fd >= 0) ::close(fd);
             return ok;
         },
         "log"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ::chmod(folder.c_str(), 0700);
        WriteBytes(name, old);
        ::chmod(name.c_str(), 0600);
        if (root) {
            ASSERT_EQ(::chown(folder.c_str(), kNobody, kNobody), 0);
            ASSERT_EQ(::chown(name.c_str(), kNobody, kNobody), 0);
        }
        ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (root && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) ::_exit(3);
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit rl{c.limit, c.limit};
            if (c.limit != RLIM_INFINITY && ::setrlimit(RLIMIT_FSIZE, &rl) != 0) ::_exit(4);
            ::_exit(c.write(name) ? 0 : 1);
        }
        int status = -1;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(ReadBytes(name), c.after);
        EXPECT_EQ(testsupport::ModeOf(name), 0600u);
        size_t files = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder)) ++files;
        EXPECT_EQ(files, 1u);
    }
}

namespace {

// Another process holding Name's folder lock until it is killed; it says
// so through the pipe Ready.
pid_t holdFolderLock(const std::string& name, const int ready[2]) {
    const pid_t child = ::fork();
    if (child == 0) {
        const TFolderLock lock(name);
        if (::write(ready[1], lock.Held() ? "y" : "n", 1) != 1) ::_exit(3);
        for (;;) ::pause();
    }
    char held = 0;
    EXPECT_EQ(::read(ready[0], &held, 1), 1);
    EXPECT_EQ(held, 'y');
    return child;
}

}  // namespace

// The lock of a folder is had only while nobody else holds it: a live
// holder keeps it however long the other waits, and the waiter gives up
// after its bound with a reason rather than hanging; a holder killed lets
// it go at once, so a later process never waits on a dead one.
TEST(RtlFiles, AFolderLockIsNeverStolenNorWaitedForWithoutEnd) {
    testsupport::TTempDir folder;
    const std::string book = folder / "book.txt";
    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    const auto holder = [&] { return holdFolderLock(book, ready); };
    const auto end = [](pid_t child, int sig) {
        ::kill(child, sig);
        int status = 0;
        ::waitpid(child, &status, 0);
    };
    const pid_t live = holder();
    {
        const TFolderLock waiting(book, 300);
        EXPECT_FALSE(waiting.Held());
        EXPECT_EQ(waiting.Failure().Code, EWOULDBLOCK);
        EXPECT_NE(waiting.Failure().Text().find("another process"), std::string::npos) << waiting.Failure().Text();
    }
    end(live, SIGKILL);
    {
        const TFolderLock after(book, 0);
        EXPECT_TRUE(after.Held()) << after.Failure().Text();
    }
    const pid_t stopped = holder();
    ::kill(stopped, SIGSTOP);
    EXPECT_FALSE(TFolderLock(book, 300).Held());
    end(stopped, SIGKILL);
    EXPECT_TRUE(TFolderLock(book, 0).Held());
    ::close(ready[0]);
    ::close(ready[1]);
}

// A wait for a folder's lock that another process holds goes through the
// wait hook when one is set (a window shows it and keeps answering): it is
// told how long it has waited of how long, and giving up ends the wait at
// once with the lock not had and why; carrying on has the lock once the
// holder lets go. However the wait ends (given up, run out, had), the hook
// hears it once, at once (step 0): a box showing the wait goes before the
// outcome is told.
TEST(RtlFiles, AWaitForAFolderLockIsToldAndCanBeGivenUp) {
    testsupport::TTempDir folder;
    const std::string book = folder / "book.txt";
    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    const auto holder = [&] { return holdFolderLock(book, ready); };
    const auto end = [](pid_t child) {
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
    };
    struct TCall {
        std::string folder;
        int waited, total, step;
    };
    std::vector<TCall> calls;
    rtl::TScopeExit unhook([] { TFolderLock::WaitHook = nullptr; });
    // The steps in order, then the one end.
    const auto toldInOrder = [&](int total, const char* road) {
        ASSERT_GE(calls.size(), 2u) << road;
        for (size_t i = 0; i < calls.size(); ++i) {
            EXPECT_EQ(calls[i].folder, folder.Folder()) << road;
            EXPECT_EQ(calls[i].total, total) << road;
            EXPECT_EQ(calls[i].step > 0, i + 1 < calls.size()) << road << ": call " << i;
            if (i) {
                EXPECT_EQ(calls[i].waited, calls[i - 1].waited + calls[i - 1].step) << road;
            }
        }
    };

    const pid_t first = holder();
    TFolderLock::WaitHook = [&](const std::string& f, int waited, int total, int step) {
        calls.push_back({f, waited, total, step});
        return calls.size() < 3;  // the person cancels at the third
    };
    {
        const TFolderLock cancelled(book, 20000);
        EXPECT_FALSE(cancelled.Held());
        EXPECT_EQ(cancelled.Failure().Code, ECANCELED);
        EXPECT_NE(cancelled.Failure().Text().find("the wait for it was cancelled"), std::string::npos)
            << cancelled.Failure().Text();
    }
    EXPECT_EQ(calls.size(), 4u);
    toldInOrder(20000, "cancelled");

    calls.clear();
    TFolderLock::WaitHook = [&](const std::string& f, int waited, int total, int step) {
        calls.push_back({f, waited, total, step});
        return true;
    };
    {
        const TFolderLock ranOut(book, 100);
        EXPECT_FALSE(ranOut.Held());
        EXPECT_EQ(ranOut.Failure().Code, EWOULDBLOCK);
    }
    toldInOrder(100, "ran out");
    EXPECT_EQ(calls.back().waited, 100);

    calls.clear();
    TFolderLock::WaitHook = [&](const std::string& f, int waited, int total, int step) {
        calls.push_back({f, waited, total, step});
        if (calls.size() == 2) end(first);  // the holder lets go meanwhile
        return true;
    };
    {
        const TFolderLock had(book, 20000);
        EXPECT_TRUE(had.Held()) << had.Failure().Text();
    }
    toldInOrder(20000, "had");

    // A lock had at once was never waited for: nothing is told.
    calls.clear();
    { const TFolderLock free(book, 20000); }
    EXPECT_TRUE(calls.empty());
    ::close(ready[0]);
    ::close(ready[1]);
}

// Readers share the folder's lock; a writer has it alone.
TEST(RtlFiles, AFolderLockIsSharedByReadersOnly) {
    testsupport::TTempDir folder;
    const std::string words = folder / "words.lxu";
    {
        const TFolderLock reader(words, 0, true), another(words, 0, true);
        EXPECT_TRUE(reader.Held() && another.Held());
        EXPECT_FALSE(TFolderLock(words, 0).Held()) << "a writer beside readers";
    }
    const TFolderLock writer(words, 0);
    ASSERT_TRUE(writer.Held());
    EXPECT_FALSE(TFolderLock(words, 0, true).Held()) << "a reader beside a writer";
}

// A program started while a file is being written (an opener, a player)
// is given no descriptor of it: it could write the file, and would hold
// the new file's lock, which tells a killed writer's leftovers from a live
// one's, for as long as it runs.
TEST(RtlFiles, AProgramStartedMeanwhileHoldsNothingOfAFileBeingWritten) {
    testsupport::TTempDir folder;
    TFileReplacement r;
    TFileFailure why;
    ASSERT_TRUE(r.Begin(folder / "page.htm", 0600, why)) << why.Text();
    FILE* p = ::popen("ls -l /proc/self/fd/", "r");
    ASSERT_TRUE(p);
    std::string held;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) held.append(buf, n);
    EXPECT_EQ(::pclose(p), 0);
    EXPECT_EQ(held.find(folder.Path()), std::string::npos) << held;
}

// Whatever stands at the folder's lock file's name (a link, live or
// dangling, a pipe, another name of a file elsewhere), the lock is not had
// through it, the refusal names it, and what it leads to keeps its bytes
// and mode.
TEST(RtlFiles, AFolderLockIsNeverHadThroughALink) {
    testsupport::TPlantBed bed;
    const std::string book = bed.In("book.txt");
    for (const testsupport::TPlant kind : testsupport::kPlants) {
        SCOPED_TRACE(testsupport::PlantName(kind));
        const std::string at = bed.Plant(kind, TFolderLock::kFileName);
        testsupport::TPipeWatch watch(at);
        const TFolderLock lock(book, 0);
        EXPECT_FALSE(lock.Held());
        EXPECT_FALSE(watch.Blocked());
        EXPECT_EQ(lock.Failure().Text(), bed.WriteRefusal(kind, at));
        EXPECT_TRUE(bed.Untouched(kind));
    }
    bed.Clear();
    WriteBytes(bed.Out("victim"), "victim");
    ASSERT_EQ(::chmod(bed.Out("victim").c_str(), 0644), 0);
    const std::string at = bed.In(TFolderLock::kFileName);
    ASSERT_EQ(::link(bed.Out("victim").c_str(), at.c_str()), 0);
    const TFolderLock lock(book, 0);
    EXPECT_FALSE(lock.Held());
    EXPECT_EQ(lock.Failure().Text(), at + " has 2 names (hard links); the program does not write through links");
    EXPECT_EQ(testsupport::ModeOf(bed.Out("victim")), 0644u);
    EXPECT_EQ(ReadBytes(bed.Out("victim")), "victim");
}

namespace {

// The names in Folder, hidden ones too.
std::set<std::string> NamesIn(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

}  // namespace

// On a file system whose rename cannot refuse to replace and that has no
// hard links (FAT through FUSE here; exFAT and many network shares alike),
// a new file of a series still takes only a free name, keeps its bytes and
// leaves nothing beside it; a move never replaces a file; a replacement
// replaces. Fails, saying why, where FUSE or fusefat is missing.
TEST(RtlFiles, NewFilesOnAFileSystemWithoutLinksTakeOnlyFreeNames) {
    testsupport::TTempDir dir("pwx-fat");
    const testsupport::TFatDisk fat(dir / "fat");
    ASSERT_TRUE(fat.Mounted()) << fat.Why();
    const std::string folder = fat.Folder();
    ASSERT_NE(::link((folder + "x").c_str(), (folder + "y").c_str()), 0) << "hard links on FAT?";
    WriteBytes(folder + "page_1.htm", "another's page");
    const auto series = [&](int attempt) {
        return attempt < 5 ? folder + "page_" + std::to_string(attempt + 1) + ".htm" : std::string();
    };
    TFileFailure why;
    EXPECT_EQ(WriteNewFirstFree(series, "first", 0600, true, why), folder + "page_2.htm") << why.Text();
    EXPECT_EQ(WriteNewFirstFree(series, "second", 0600, false, why), folder + "page_3.htm") << why.Text();
    EXPECT_TRUE(WriteNewFile(folder + "copy.htm", "sent copy", 0600, true, why)) << why.Text();
    EXPECT_FALSE(WriteNewFile(folder + "copy.htm", "another copy", 0600, true, why));
    EXPECT_EQ(why.Code, EEXIST);
    EXPECT_TRUE(ReplaceFile(folder + "book.txt", "book", 0600, why)) << why.Text();
    EXPECT_TRUE(ReplaceFile(folder + "book.txt", "book again", 0600, why)) << why.Text();
    {
        const TFolderFd at(folder + "x");
        WriteBytes(folder + "moving", "moved");
        EXPECT_FALSE(MoveNoReplace(at.fd, "moving", at.fd, "page_1.htm", why));
        EXPECT_EQ(why.Code, EEXIST);
        EXPECT_TRUE(MoveNoReplace(at.fd, "moving", at.fd, "moved", why)) << why.Text();
    }
    EXPECT_EQ(ReadBytes(folder + "page_1.htm"), "another's page");
    EXPECT_EQ(ReadBytes(folder + "page_2.htm"), "first");
    EXPECT_EQ(ReadBytes(folder + "page_3.htm"), "second");
    EXPECT_EQ(ReadBytes(folder + "copy.htm"), "sent copy");
    EXPECT_EQ(ReadBytes(folder + "book.txt"), "book again");
    EXPECT_EQ(ReadBytes(folder + "moved"), "moved");
    EXPECT_EQ(NamesIn(folder), (std::set<std::string>{"book.txt", "copy.htm", "moved", "page_1.htm", "page_2.htm",
                                                      "page_3.htm"}));
}

// A writer killed outright leaves its new file beside the name; the next
// process that writes a new file in that folder removes it, and only it:
// the new file of a writer still at work, another user's, and one that a
// live process holds stay.
TEST(RtlFiles, TheNextWriterInAFolderRemovesWhatAKilledWriterLeft) {
    testsupport::TTempDir dir("pwx-left");
    const std::string folder = dir.Folder();
    WriteBytes(folder + "page.htm", "the page");
    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    // A child that begins a replacement of Name, writes half of it, says so and waits.
    const auto writer = [&](const std::string& name) {
        const pid_t child = ::fork();
        if (child == 0) {
            TFileReplacement r;
            TFileFailure why;
            if (!r.Begin(name, 0600, why) || !WriteAll(r.Handle(), "half of it", why)) ::_exit(3);
            const char done = 'y';
            if (::write(ready[1], &done, 1) != 1) ::_exit(4);
            for (;;) ::pause();
        }
        char done = 0;
        EXPECT_EQ(::read(ready[0], &done, 1), 1);
        return child;
    };
    const auto end = [](pid_t child) {
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
    };
    const pid_t working = writer(folder + "book.txt");
    const std::set<std::string> withWorking = NamesIn(folder);
    const pid_t killed = writer(folder + "page.htm");
    ASSERT_EQ(NamesIn(folder).size(), withWorking.size() + 1);
    end(killed);
    // Named as a dead process's, but held by a live one; and one of another user.
    const std::string held = ".other.htm.7FFFFFF0-1.tmp", others = ".theirs.htm.7FFFFFF1-1.tmp";
    WriteBytes(folder + held, "held");
    const int holder = ::open((folder + held).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    std::set<std::string> kept = withWorking;
    kept.insert({held, "new.htm"});
    if (::geteuid() == 0) {
        WriteBytes(folder + others, "theirs");
        ASSERT_EQ(::chown((folder + others).c_str(), 65534, 65534), 0);
        kept.insert(others);
    }
    // A fresh process's first new file in the folder.
    const pid_t next = ::fork();
    if (next == 0) {
        TFileFailure why;
        ::_exit(WriteNewFile(folder + "new.htm", "new", 0600, false, why) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(next, &status, 0), next);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(NamesIn(folder), kept);
    EXPECT_EQ(ReadBytes(folder + "page.htm"), "the page");
    ::close(holder);
    end(working);
    ::close(ready[0]);
    ::close(ready[1]);
}

// The folder's lock is for those who may change the folder: a user who may
// only read it cannot hold it (and keep the owner waiting), one of a group
// that may write it can.
TEST(RtlFiles, OnlyThoseWhoMayWriteAFolderHoldItsLock) {
    if (::geteuid() != 0) GTEST_SKIP() << "other users take root";
    constexpr uid_t kNobody = 65534;
    constexpr gid_t kNogroup = 65534;
    testsupport::TTempDir dir("pwx-lock");
    const std::string book = dir / "book.txt";
    // Whether a child as nobody (in nogroup) holds the lock, told by its exit status.
    const auto nobodyHolds = [&] {
        const pid_t child = ::fork();
        if (child == 0) {
            if (::setgroups(0, nullptr) != 0 || ::setgid(kNogroup) != 0 || ::setuid(kNobody) != 0) ::_exit(3);
            const TFolderLock lock(book, 0);
            ::_exit(lock.Held() ? 0 : 1);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
    EXPECT_EQ(nobodyHolds(), 1) << "a reader of the folder";
    ASSERT_TRUE(TFolderLock(book, 0).Held());  // made by the owner now
    EXPECT_EQ(nobodyHolds(), 1) << "a reader of the folder, its lock file made";
    ASSERT_EQ(::chown(dir.Path().c_str(), 0, kNogroup), 0);
    ASSERT_EQ(::chmod(dir.Path().c_str(), 02775), 0);
    ASSERT_TRUE(TFolderLock(book, 0).Held());
    EXPECT_EQ(nobodyHolds(), 0) << "a writer of the folder by its group";
    const TFolderLock owner(book, 0);
    EXPECT_TRUE(owner.Held()) << owner.Failure().Text();
}
