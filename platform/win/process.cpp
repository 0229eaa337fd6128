#include "platform/win/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

extern char** environ;

namespace win {

namespace {

std::vector<int64_t>& unreaped() {
    static std::vector<int64_t> pids;
    return pids;
}

void reapFinished() {
    auto& pids = unreaped();
    pids.erase(std::remove_if(pids.begin(), pids.end(),
                              [](int64_t pid) {
                                  int code;
                                  return !ProcessRunning(pid, code);
                              }),
               pids.end());
}

// Starts Argv (not empty) with Actions, which it ends; the errno that
// stopped it, else 0.
int spawnWith(const std::vector<std::string>& argv, posix_spawn_file_actions_t& actions, pid_t& pid,
              const posix_spawnattr_t* attr = nullptr) {
    std::vector<char*> cargv;
    for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);
    // Sockets and files of ours are no business of the started program.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    const int rc = ::posix_spawnp(&pid, cargv[0], &actions, attr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc;
}

int64_t realSpawn(const std::vector<std::string>& argv, int& error) {
    reapFinished();
    if (argv.empty() || argv[0].empty()) {
        error = ENOENT;
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    pid_t pid = -1;
    const int rc = spawnWith(argv, actions, pid);
    if (rc != 0) {
        error = rc;
        return -1;
    }
    error = 0;
    return pid;
}

TSpawner& current() {
    static TSpawner s = realSpawn;
    return s;
}

}  // namespace

int64_t SpawnProcess(const std::vector<std::string>& argv, int& error) { return current()(argv, error); }

TSpawner SetSpawner(TSpawner spawner) {
    TSpawner old = current();
    current() = spawner ? std::move(spawner) : TSpawner(realSpawn);
    return old;
}

bool ProcessRunning(int64_t pid, int& exitCode) {
    exitCode = 0;
    if (pid <= 0) return false;  // never "any child"
    int status = 0;
    pid_t r;
    do r = ::waitpid(static_cast<pid_t>(pid), &status, WNOHANG);
    while (r < 0 && errno == EINTR);
    if (r == 0) return true;
    exitCode = 0;
    if (r > 0) {
        if (WIFEXITED(status)) exitCode = WEXITSTATUS(status);
        else if (WIFSIGNALED(status)) exitCode = 128 + WTERMSIG(status);
    }
    return false;
}

void ReapLater(int64_t pid) { unreaped().push_back(pid); }

int RunForOutput(const std::vector<std::string>& argv, std::string& output, int& error, int64_t timeoutMs,
                 size_t maxBytes) {
    output.clear();
    reapFinished();
    if (argv.empty() || argv[0].empty()) {
        error = ENOENT;
        return -1;
    }
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        error = errno;
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // A group of its own: given up on, it is ended with what it started
    // (a script's commands would hold its output open and run on).
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t pid = -1;
    const int rc = spawnWith(argv, actions, pid, &attr);
    posix_spawnattr_destroy(&attr);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        error = rc;
        return -1;
    }
    // Its output to the end and its own end, both within the time (a child
    // it left behind may hold the output open: its end is not waited for).
    const int ended = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool late = false, reading = true, exited = false;
    while (!exited) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            late = true;
            break;
        }
        pollfd p[2] = {{ended, POLLIN, 0}, {reading ? out[0] : -1, POLLIN, 0}};
        const int ready = ::poll(p, 2, static_cast<int>(std::min<int64_t>(left.count(), 60000)));
        if (ready <= 0) continue;
        if (p[1].revents) {
            char buf[4096];
            const ssize_t n = ::read(out[0], buf, sizeof buf);
            if (n > 0 && output.size() < maxBytes)
                output.append(buf, std::min(static_cast<size_t>(n), maxBytes - output.size()));
            if (n == 0 || (n < 0 && errno != EINTR)) reading = false;
        }
        // Ended: what it wrote before is in the pipe already. (Without a
        // descriptor for its end, the end of its output stands for it.)
        if (ended < 0 && !reading) exited = true;
        else if (p[0].revents && !reading) exited = true;
        else if (p[0].revents) {
            pollfd rest{out[0], POLLIN, 0};
            if (::poll(&rest, 1, 0) <= 0) exited = true;
        }
    }
    if (ended >= 0) ::close(ended);
    ::close(out[0]);
    if (late) ::kill(-pid, SIGKILL);
    int status = 0;
    pid_t r;
    do r = ::waitpid(pid, &status, 0);
    while (r < 0 && errno == EINTR);
    if (late) {
        error = ETIMEDOUT;
        return -1;
    }
    error = 0;
    if (r > 0 && WIFEXITED(status)) return WEXITSTATUS(status);
    return r > 0 && WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 0;
}

}  // namespace win
