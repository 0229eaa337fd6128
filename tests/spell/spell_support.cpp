/*
 * Gives the spell tests binary whole-file reads and writes, compiles a word list into a dictionary
 * file, runs a Python script and splits its output into lines, and caps file size for the process.
 * FileSizeLimit saves the old limit on construction and restores it on destruction.
 */
#include "tests/spell/spell_support.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tools/lxmcompile/lxmwriter.h"
#include "tests/support/shell.h"

namespace spelltest {

std::string readFile(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& name, const std::string& bytes) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out << bytes;
}

void writeLxm(const std::string& name, const std::vector<std::string>& words, int language) {
    std::string bytes, error;
    lxmc::TLxmStats stats;
    // ASSERT_TRUE returns from this void function on failure, so nothing is written when BuildLxm
    // refuses the words.
    ASSERT_TRUE(lxmc::BuildLxm(words, "Test", language, bytes, stats, error)) << error;
    writeFile(name, bytes);
}

std::vector<std::string> pythonLines(const std::string& script, const std::vector<std::string>& args) {
    std::string cmd = "/usr/bin/python3 " SPELL_TEST_DIR "/" + script;
    for (const auto& a : args) cmd += " '" + a + "'";
    const auto [status, out] = testsupport::Shell(cmd, true);
    EXPECT_EQ(status, 0) << cmd;
    std::vector<std::string> lines;
    size_t at = 0;
    // Only lines ended by '\n' are kept: "a\nb" yields {"a"}.
    for (size_t nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1) lines.push_back(out.substr(at, nl - at));
    return lines;
}

FileSizeLimit::FileSizeLimit(rlim_t bytes) {
    ::signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead
    ::getrlimit(RLIMIT_FSIZE, &old_);
    rlimit l = old_;
    // Only the soft limit changes; the hard limit stays as saved.
    l.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &l);
}

FileSizeLimit::~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &old_); }

}  // namespace spelltest
