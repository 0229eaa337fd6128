/*
 * Shared test helpers: byte-exact file reading and writing, an existence check, file time stamping
 * from a local date, and a shell-command runner that passes input and output through temporary
 * files. KwTest gives each test a fresh home folder, a scripted prompter and fixed formats, then
 * checks for unexpected prompts and tears down in reverse.
 */
#include "tests/helpers/support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "helpers/kwutil.h"
#include "platform/rtl/dateutils.h"

namespace kwtest {

using rtl::TDateTime;

void writefile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::string readfile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as an empty string, not an error.
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool exists(const std::string& path) {
    struct stat st {};
    // lstat, so a dangling symbolic link still counts as existing.
    return ::lstat(path.c_str(), &st) == 0;
}

void setmtime(const std::string& path, int y, int m, int d, int h, int n, int s) {
    const TDateTime local = rtl::EncodeDate(y, m, d) + rtl::EncodeTime(h, n, s, 0);
    // The date is read as local time and turned into UTC before taking Unix seconds.
    const time_t t = static_cast<time_t>(rtl::DateTimeToUnix(rtl::LocalToUTC(local)));
    const timespec times[2] = {{t, 0}, {t, 0}};
    if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        throw std::runtime_error("cannot set the time of " + path);
}

std::string run(const std::string& command, const std::string& input) {
    TTempDir tmp;
    writefile(tmp / "in", input);
    // path() ends in "/", so "in" and "out" are names inside the folder.
    const std::string full = command + " < '" + tmp.path() + "in' > '" + tmp.path() + "out'";
    // A nonzero exit only records a failure; the output is still returned.
    EXPECT_EQ(std::system(full.c_str()), 0) << full;
    return readfile(tmp / "out");
}

void KwTest::SetUp() {
    home = std::make_unique<TTempDir>();
    prompter = std::make_unique<ui::TScriptedPrompter>();
    helpers::utilexit();
    helpers::homedir = home->path();
    helpers::formatsettings = helpers::TFormatSettings{};
    helpers::formatsettings.ShortDateFormat = "dd/mm/yyyy";
    helpers::formatsettings.LongTimeFormat = "hh:nn:ss";
}

void KwTest::TearDown() {
    EXPECT_EQ(prompter->unexpected, 0) << "a prompt nobody expected; the first: "
                                       << (prompter->prompts.empty() ? "" : prompter->prompts.front().text);
    prompter.reset();
    helpers::utilexit();
    // The folder goes last, after utilexit has run with homedir still pointing into it.
    home.reset();
}

}  // namespace kwtest
