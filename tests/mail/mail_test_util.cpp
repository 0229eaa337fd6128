/*
 * Gives the mail tests a scratch folder, a whole-character UTF-8 check and a generator of
 * mail-like text. tempPath goes through one TTestFolder, which gtest owns as an event listener.
 * Its Get makes the folder on the first call and notes whether a test was running then. That note
 * decides whether the folder goes at the end of that test or at the end of its suite. After a
 * removal, the next Get makes a fresh folder.
 */
#include "tests/mail/mail_test_util.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "mail/mimeutils.h"

namespace mailtest {

namespace {

// Makes the folder on first use and removes it at the end of its test (or suite).
class TTestFolder : public testing::EmptyTestEventListener {
public:
    const std::string& Get() {
        // mkdtemp fills in the XXXXXX in place, hence data(). If it fails, path_ stays empty and a
        // later call tries again. The trailing slash lets tempPath append a bare name.
        if (path_.empty()) {
            std::string tmpl = testing::TempDir() + "pelliwox_mail.XXXXXX";
            if (!::mkdtemp(tmpl.data())) throw std::runtime_error("cannot make a folder in " + testing::TempDir());
            path_ = tmpl + "/";
            // A folder asked for outside any test, as in a suite set-up, is kept past each test's
            // end and removed only when its suite ends.
            inTest_ = testing::UnitTest::GetInstance()->current_test_info() != nullptr;
        }
        return path_;
    }
    void OnTestEnd(const testing::TestInfo&) override {
        if (inTest_) Remove();
    }
    void OnTestSuiteEnd(const testing::TestSuite&) override { Remove(); }

private:
    void Remove() {
        if (path_.empty()) return;
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of a gtest listener.
        std::filesystem::remove_all(path_, ec);
        path_.clear();
    }
    std::string path_;
    bool inTest_ = false;
};

TTestFolder& testFolder() {
    // Built and registered once, on the first use of tempPath.
    static TTestFolder* folder = [] {
        auto* f = new TTestFolder;
        testing::UnitTest::GetInstance()->listeners().Append(f);  // owned by gtest from here
        return f;
    }();
    return *folder;
}

}  // namespace

std::string tempPath(const std::string& name) { return testFolder().Get() + name; }

bool isCompleteUtf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        const int n = mail::Utf8CharLength(s, i);
        // A length of 1 for a byte at or above 0x80 marks a lead byte without its continuation
        // bytes, or a stray continuation byte.
        if (n == 1 && static_cast<uint8_t>(s[i]) >= 0x80) return false;
        i += static_cast<size_t>(n);
    }
    return true;
}

std::string randomText(std::mt19937& rng, TextKind kind, bool lines) {
    static const std::vector<std::string> kAscii = {"mail", "Re:", "a=b", "x?y", "under_score", ".", "..",
                                                    "\t", " ", "  ", "end.", "(note)", "=?x?=", "~"};
    static const std::vector<std::string> kLatin1 = {"\xE9t\xE9", "\xFC", "\xA0", "\xFF\xFE", "\x80", "caf\xE9"};
    static const std::vector<std::string> kUtf8 = {"\xC3\xA9t\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9D\x84\x9E",
                                                   "\xE6\x97\xA5\xE6\x9C\xAC", "\xD0\x96", "K\xC3\xB6ln"};
    // The Ascii kind takes its "extra" words from kAscii too, so it never gets an 8-bit byte.
    const auto& extra = kind == TextKind::Latin1 ? kLatin1 : kind == TextKind::Utf8 ? kUtf8 : kAscii;
    std::uniform_int_distribution<int> wordCount(0, 60);
    std::uniform_int_distribution<int> pick(0, 9);
    std::string out;
    const int words = wordCount(rng);
    for (int w = 0; w < words; ++w) {
        // A roll of 0 to 9 picks the piece: 0–3 an ASCII word, 4–6 a word of the kind. 7 gives a
        // line break when Lines is set. 8, and 7 without Lines, give a run of 'L' one time in ten.
        // Anything else gives a blank.
        const int p = pick(rng);
        if (p < 4) {
            out += kAscii[std::uniform_int_distribution<size_t>(0, kAscii.size() - 1)(rng)];
        } else if (p < 7) {
            out += extra[std::uniform_int_distribution<size_t>(0, extra.size() - 1)(rng)];
        } else if (p < 8 && lines) {
            out += "\r\n";
            // Three line breaks in ten get a dot at the start of the new line.
            if (pick(rng) < 3) out += ".";
        } else if (p < 9 && pick(rng) == 0) {
            // 60 to 200 bytes with no break point, often longer than a 76-column line.
            out += std::string(std::uniform_int_distribution<int>(60, 200)(rng), 'L');
        } else {
            out += ' ';
        }
    }
    if (pick(rng) < 3) out += "  ";  // trailing blanks
    return out;
}

}  // namespace mailtest
