// A test binary for temp_folders_test.sh, over the tests' own entry point:
// its one test says which temporary folder it got, checks that a child
// under another user can make a file there (when root), and then does what
// the environment asks: PWX_PROBE_LEAVE names a file to leave there,
// PWX_PROBE_HOLD a pipe to wait on (to be killed while it waits).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

TEST(TempRootProbe, TheTemporaryFolderIsOwnAndOpenToAll) {
    const std::string tmp = std::filesystem::temp_directory_path().string();
    std::printf("temporary folder: %s\n", tmp.c_str());
    std::fflush(stdout);
    if (::geteuid() == 0) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
            const std::string name = tmp + "/nobody";
            std::FILE* f = std::fopen(name.c_str(), "w");
            ::_exit(f && std::fclose(f) == 0 && std::remove(name.c_str()) == 0 ? 0 : 1);
        }
        int status = -1;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "another user cannot write in " << tmp;
    }
    if (const char* leave = std::getenv("PWX_PROBE_LEAVE")) std::ofstream(tmp + "/" + leave) << "left";
    if (const char* hold = std::getenv("PWX_PROBE_HOLD")) std::ifstream(hold).get();
}

}  // namespace
