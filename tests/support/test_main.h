#pragma once
// What both test entry points do around a Qt application of their kind:
// every test of the binary runs in its temporary folder (temp_root.h), and
// each test suite that left something there is named.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <map>
#include <set>
#include <string>

#include "tests/support/temp_root.h"

namespace testsupport {

// Notes what each test suite added to the folder.
class TLeftoverListener : public ::testing::EmptyTestEventListener {
public:
    explicit TLeftoverListener(const TTempRoot& root) : root_(root) {}
    void OnTestSuiteStart(const ::testing::TestSuite&) override { before_ = root_.Entries(); }
    void OnTestSuiteEnd(const ::testing::TestSuite& suite) override {
        for (const std::string& n : root_.Entries())
            if (!before_.count(n)) madeBy_.emplace(n, suite.name());
    }
    // Names what is still there, by the suite that made it; false when
    // something is.
    bool Report(const std::string& program) const {
        std::map<std::string, std::string> left;
        for (const std::string& n : root_.Entries()) {
            const auto by = madeBy_.find(n);
            std::string& names = left[by == madeBy_.end() ? "(outside the test suites)" : by->second];
            names += (names.empty() ? "" : ", ") + n;
        }
        for (const auto& [suite, names] : left)
            std::fprintf(stderr, "%s: %s left in the temporary folder: %s\n", program.c_str(), suite.c_str(),
                         names.c_str());
        return left.empty();
    }

private:
    const TTempRoot& root_;
    std::set<std::string> before_;
    std::map<std::string, std::string> madeBy_;
};

inline std::string ProgramName(const char* argv0) {
    const std::string s = argv0;
    return s.substr(s.rfind('/') + 1);
}

template <class TApplication>
int RunAllTestsIn(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    const std::string program = ProgramName(argv[0]);
    TTempRoot root(program);
    TApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    auto* leftovers = new TLeftoverListener(root);
    ::testing::UnitTest::GetInstance()->listeners().Append(leftovers);  // owned by gtest
    const int status = RUN_ALL_TESTS();
    return leftovers->Report(program) ? status : 1;
}

}  // namespace testsupport
