// The one search of the find dialog and the composer's Find and Replace:
// without regard to case it folds as Unicode does and composes first, and
// what it gives back is the original characters matched.
#include <gtest/gtest.h>

#include "helpers/textsearch.h"

namespace {

struct Case {
    std::string text, pattern;
    size_t from;
    bool matchcase;
    std::optional<std::pair<size_t, size_t>> found;  // start, length in bytes
};

}  // namespace

TEST(TextSearch, FoldsCaseAndComposesAsUnicodeDoes) {
    const std::string decomposed = "cafe\xCC\x81";  // "e" and a combining acute
    const Case cases[] = {
        {"Die STRASSE und Strasse", "straße", 0, false, std::pair<size_t, size_t>{4, 7}},
        {"Die STRASSE und Strasse", "straße", 5, false, std::pair<size_t, size_t>{16, 7}},
        {"Ärger in der straße", "STRASSE", 0, false, std::pair<size_t, size_t>{14, 7}},
        {"straße", "Strasse", 0, false, std::pair<size_t, size_t>{0, 7}},
        {"straße", "ss", 0, false, std::pair<size_t, size_t>{4, 2}},  // the whole "ß"
        {"aß", "s", 0, false, std::nullopt},                           // never half a character
        {"Straße", "STRASSE", 0, true, std::nullopt},                  // case asked for
        {decomposed + " noir", "café", 0, false, std::pair<size_t, size_t>{0, 6}},
        {"Un CAFÉ", decomposed, 0, false, std::pair<size_t, size_t>{3, 5}},
        {decomposed, "cafe", 0, false, std::nullopt},                  // the mark belongs to the letter
        {"ΣΊΣΥΦΟΣ", "σίσυφος", 0, false, std::pair<size_t, size_t>{0, 14}},
        {"GROSSE Straße", "KWRE:\\bgroße\\b", 0, false, std::pair<size_t, size_t>{0, 6}},
        {"STRASSE x", "KWRE:stra\\S+\\W", 0, false, std::pair<size_t, size_t>{0, 8}},  // "\S" stays "\S"
        {"plain ASCII Text", "text", 0, false, std::pair<size_t, size_t>{12, 4}},
    };
    for (const auto& c : cases) {
        const auto m = helpers::textfind(c.text, c.pattern, c.from, c.matchcase);
        ASSERT_EQ(m.has_value(), c.found.has_value()) << c.text << " / " << c.pattern;
        if (m) {
            EXPECT_EQ(m->start, c.found->first) << c.text << " / " << c.pattern;
            EXPECT_EQ(m->length, c.found->second) << c.text << " / " << c.pattern;
        }
    }
}

TEST(TextSearch, ReplaceTakesTheOriginalCharactersMatched) {
    const auto r = helpers::textreplace("Große STRASSE, kleine Strasse, cafe\xCC\x81", "straße", "Weg", false);
    EXPECT_EQ(r.text, "Große Weg, kleine Weg, cafe\xCC\x81");
    EXPECT_EQ(r.count, 2);
    const auto c = helpers::textreplace("un cafe\xCC\x81 noir", "CAFÉ", "thé", false);
    EXPECT_EQ(c.text, "un thé noir");
    EXPECT_EQ(c.count, 1);
    const auto exact = helpers::textreplace("STRASSE straße", "straße", "x", true);
    EXPECT_EQ(exact.text, "STRASSE x");
}
