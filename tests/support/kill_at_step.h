#pragma once
// A program killed outright (SIGKILL) as it is about to take its N-th step
// that changes a file or a folder: a file opened for writing, bytes written,
// a file cut, given room, synced, renamed, linked, removed, its mode or
// owner changed, a folder made. The program is traced (ptrace) and stopped
// on each such call before the kernel carries it out, so the kill lands
// exactly there: N = 1, 2, ... walks a writer through every point at which
// a power cut or kill -9 could end it. Every thread of the program is
// followed. Where tracing is not permitted, Run says so.
#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace testsupport {

// How a run under the step killer ended.
struct StepRun {
    bool killed = false;   // killed at the step asked for
    int status = -1;       // otherwise its wait status (ended on its own)
    int steps = 0;         // the steps it took (all of them when not killed)
    std::string why;       // set when it could not be run at all
};

namespace killstep {

inline bool changes(const struct __ptrace_syscall_info& s) {
    switch (s.entry.nr) {
    case SYS_open:
    case SYS_creat:
        return true;
    case SYS_openat: {
        const auto flags = static_cast<int>(s.entry.args[2]);
        return (flags & O_ACCMODE) != O_RDONLY || (flags & (O_CREAT | O_TRUNC | O_TMPFILE)) != 0;
    }
    case SYS_write:
    case SYS_pwrite64:
    case SYS_writev:
    case SYS_pwritev:
    case SYS_ftruncate:
    case SYS_truncate:
    case SYS_fallocate:
    case SYS_fsync:
    case SYS_fdatasync:
    case SYS_rename:
    case SYS_renameat:
    case SYS_renameat2:
    case SYS_link:
    case SYS_linkat:
    case SYS_unlink:
    case SYS_unlinkat:
    case SYS_mkdir:
    case SYS_mkdirat:
    case SYS_chmod:
    case SYS_fchmod:
    case SYS_fchmodat:
    case SYS_chown:
    case SYS_fchown:
    case SYS_fchownat:
    case SYS_copy_file_range:
    case SYS_sendfile:
        return true;
    default:
        return false;
    }
}

}  // namespace killstep

// Traces Child, stopped before its first step (it raised SIGSTOP after
// asking to be traced), and kills it at its Step-th step.
inline StepRun TraceKillingAtStep(pid_t child, int step) {
    StepRun run;
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) {
        run.why = "the program did not stop to be traced (status " + std::to_string(status) + ")";
        return run;
    }
    if (::ptrace(PTRACE_SETOPTIONS, child, nullptr,
                 PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL | PTRACE_O_TRACECLONE | PTRACE_O_TRACEFORK |
                     PTRACE_O_TRACEVFORK | PTRACE_O_TRACEEXEC) != 0) {
        run.why = std::string("tracing is not permitted here: ") + std::strerror(errno);
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        return run;
    }
    std::set<pid_t> threads{child};
    ::ptrace(PTRACE_SYSCALL, child, nullptr, nullptr);
    while (!threads.empty()) {
        const pid_t t = ::waitpid(-1, &status, __WALL);
        if (t < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (WIFEXITED(status) || WIFSIGNALED(status)) {
            threads.erase(t);
            if (t == child) run.status = run.killed ? -1 : status;
            continue;
        }
        if (!WIFSTOPPED(status)) continue;
        threads.insert(t);
        const int sig = WSTOPSIG(status);
        int deliver = 0;
        if (sig == (SIGTRAP | 0x80)) {
            struct __ptrace_syscall_info info {};
            if (::ptrace(PTRACE_GET_SYSCALL_INFO, t, reinterpret_cast<void*>(sizeof info), &info) > 0 &&
                info.op == PTRACE_SYSCALL_INFO_ENTRY && killstep::changes(info) && ++run.steps == step) {
                // Stopped before the call is carried out: it never is.
                run.killed = true;
                ::kill(child, SIGKILL);
            }
        } else if (sig == SIGTRAP && (status >> 16) != 0) {
            // A thread or child made, or an exec: followed as they are.
        } else if (sig != SIGSTOP || t == child) {
            deliver = sig;
        }
        ::ptrace(PTRACE_SYSCALL, t, nullptr, reinterpret_cast<void*>(static_cast<long>(deliver)));
    }
    return run;
}

// Runs Argv (Argv[0] a path) with Stdin as its standard input (a file, or
// empty for /dev/null) and standard output to Stdout (empty: /dev/null),
// killing it at its Step-th step that changes a file; Step 0 lets it run to
// its end, counting its steps. Become, when given, runs in the child before
// the program (to take another user's identity): false ends the child.
inline StepRun RunKilledAtStep(const std::vector<std::string>& argv, int step, const std::string& stdinFile = {},
                               const std::string& stdoutFile = {}, const std::function<bool()>& become = {}) {
    const pid_t child = ::fork();
    if (child < 0) return StepRun{false, -1, 0, std::string("fork: ") + std::strerror(errno)};
    if (child == 0) {
        const int in = ::open(stdinFile.empty() ? "/dev/null" : stdinFile.c_str(), O_RDONLY);
        const int out = ::open(stdoutFile.empty() ? "/dev/null" : stdoutFile.c_str(),
                               O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
        if (in < 0 || out < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0) ::_exit(120);
        if (become && !become()) ::_exit(123);
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(121);
        ::raise(SIGSTOP);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(122);
    }
    return TraceKillingAtStep(child, step);
}

// The same for Body run in a child of this process (forked, so only this
// thread goes on in it); its exit status is what Body returns.
inline StepRun RunKilledAtStep(const std::function<int()>& body, int step) {
    const pid_t child = ::fork();
    if (child < 0) return StepRun{false, -1, 0, std::string("fork: ") + std::strerror(errno)};
    if (child == 0) {
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(121);
        ::raise(SIGSTOP);
        ::_exit(body());
    }
    return TraceKillingAtStep(child, step);
}

}  // namespace testsupport
