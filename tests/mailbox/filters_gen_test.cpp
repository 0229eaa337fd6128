// The spam check's index of its lists, held to the lists matched line by
// line (tests/mailbox/linear_filters.h) over generated lists and mailboxes,
// from a fixed seed (PWX_SPAMGEN_SEED and PWX_SPAMGEN_SCENARIOS choose
// others and more): every row gets the same marks and the same Matched, the
// same lines are set aside with the same words, and the same lines give up
// on the same number of rows. The lists hold every form the lists' rules
// name: wildcards with "*" and "?", expressions of every kind the pattern
// matcher reads (those the index cannot read included), lines matching
// everything, lines that do not compile, "#" lines for To, leading "*"s
// before the marker; the rows hold every letter case, characters whose
// other case is ASCII, other scripts, text that is not UTF-8, fields ending
// and starting where a pattern's "$" and "^" look, and long lines a search
// may give up on.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "helpers/internal.h"
#include "helpers/kwutil.h"
#include "mailbox/filters.h"
#include "mailbox/patternindex.h"
#include "platform/rtl/sysutils.h"
#include "platform/ui/prompter.h"
#include "tests/mailbox/linear_filters.h"

using namespace mailbox;

namespace {

double readDate(std::string_view s) { return helpers::parsedate(s); }

int envNumber(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::atoi(v) : fallback;
}

const char* const kKelvin = "\xE2\x84\xAA";  // takes "k" in any case
const char* const kLongS = "\xC5\xBF";       // takes "s" in any case

const std::vector<std::string> kWords = {
    "viagra", "casino", "lottery", "free", "money", "win", "deal", "offer", "pills", "loan", "kiss", "bank", "ana",
    "lisa", "photos", "me", "home", "pizza", "zzz", "ok", "a", "ab", "sale", "sex", "gl\xC3\xBC" "ckwunsch",
    "\xD0\xBA\xD0\xB0\xD0\xB7\xD0\xB8\xD0\xBD\xD0\xBE", "stra\xC3\x9F" "e", "\xC3\x89MILE", "\xC3\xA9mile",
    "\xE2\x84\xAAiss", "\xC5\xBF" "ale", "x.example", "lotto.example", "mail.ru", "qq.com", "me@home.example"};
const std::vector<std::string> kSeparators = {" ", " ", " ", ".", "!", "-", ",", "?", ":", "@", " <", "> ", "\t",
                                              "$", "*", "(", ")", "[", "]", "\\", "|", "+", "{", "}", "#"};
const std::vector<std::string> kBreaks = {"\r\n", "\n", "\r"};

struct Gen {
    std::mt19937_64 rng;
    int longRate = 5;  // percent of rows with a long field, set per scenario
    explicit Gen(uint64_t seed) : rng(seed) {}
    int below(int n) { return static_cast<int>(rng() % static_cast<uint64_t>(n)); }
    bool chance(int percent) { return below(100) < percent; }
    template <class T>
    const T& pick(const std::vector<T>& v) {
        return v[static_cast<size_t>(below(static_cast<int>(v.size())))];
    }

    // A word in some letter case, now and then with "k" or "s" written as
    // the characters whose other case they are.
    std::string word() {
        std::string w = pick(kWords);
        const int how = below(10);
        for (char& c : w) {
            if (c < 'a' || c > 'z') continue;
            if (how == 0 || (how == 1 && chance(50))) c = static_cast<char>(c - 32);
        }
        if (chance(8)) {
            std::string out;
            for (char c : w) {
                if ((c == 'k' || c == 'K') && chance(60)) out += kKelvin;
                else if ((c == 's' || c == 'S') && chance(60)) out += kLongS;
                else out += c;
            }
            w = out;
        }
        return w;
    }

    // Pieces of the scenario's own lines, the marker and the expressions'
    // syntax taken out, a character dropped or doubled now and then: texts
    // that come near what the lines ask, on either side.
    std::vector<std::string> fragments;
    void takeFragments(const rtl::TStringList& lines) {
        for (const std::string& l : lines) {
            std::string f;
            const std::string body = rtl::LowerCase(l).find("kwre:") != std::string::npos ? l.substr(l.find(':') + 1) : l;
            for (size_t i = 0; i < body.size(); ++i) {
                const char c = body[i];
                if (c == '\\' && i + 1 < body.size() && std::isalpha(static_cast<unsigned char>(body[i + 1]))) ++i;
                else if (std::string_view("\\^$.|?*+()[]{}#").find(c) == std::string_view::npos) f += c;
            }
            if (f.size() < 2) continue;
            const size_t at = static_cast<size_t>(below(static_cast<int>(f.size())));
            const int how = below(100);
            if (how < 25) f.erase(at, 1);
            else if (how < 50) f.insert(at, 1, f[at]);
            else if (how < 65) f += f.back();
            fragments.push_back(f);
        }
    }

    // Texts the scenario's sampled lines match, made with them, and the
    // numbers that choose where they go (apart from the scenario's own).
    std::vector<std::string> samples;
    std::mt19937_64 side{7};

    std::string text(int maxWords, bool lines) {
        std::string t;
        const int n = below(maxWords + 1);
        for (int i = 0; i < n; ++i) {
            if (i) t += lines && chance(20) ? pick(kBreaks) : pick(kSeparators);
            if (!samples.empty() && side() % 100 < 15) t += samples[side() % samples.size()];
            else t += !fragments.empty() && chance(20) ? pick(fragments) : word();
        }
        if (chance(10)) t = " " + t + "  ";
        // Bytes that are not UTF-8: such a field is matched byte by byte.
        if (chance(4)) t.insert(static_cast<size_t>(below(static_cast<int>(t.size()) + 1)), chance(50) ? "\xFF" : "\xC3");
        // A character split by punctuation: cleaned, the field is UTF-8 again.
        if (chance(6)) {
            const size_t lead = t.find_first_of("\xC3\xC5\xD0\xE2");
            if (lead != std::string::npos && lead + 1 < t.size()) t.insert(lead + 1, pick(std::vector<std::string>{".", "-", "!"}));
        }
        return t;
    }

    // A long field a search may run out of steps on: one character over and
    // over (a line, or lines), now and then with the end of a word.
    std::string longField() {
        const std::string ch = chance(70) ? "a" : pick(std::vector<std::string>{"b", " ", "ab", "a ", "x"});
        std::string t;
        // Past a thousand characters the matcher no longer looks ahead for
        // a character the pattern needs; searches that backtrack get long.
        const int n = 150 + below(chance(50) ? 900 : 1300);
        while (static_cast<int>(t.size()) < n) {
            t += ch;
            if (chance(1)) t += pick(kBreaks);
        }
        if (chance(70)) t += pick(std::vector<std::string>{"!", "!", "b", "!b", "y", " viagra", "$"});
        return t;
    }

    // A piece of a pattern and a text it matches, made together: what a
    // line asks of a text is then met by a row, in every way the matcher
    // reads it (letter case, other scripts, counts however written).
    struct TSampled {
        std::string pattern, text;
    };
    TSampled sampledCharacter() {
        static const std::vector<TSampled> chars = {
            {"a", "A"}, {"b", "b"}, {"k", kKelvin}, {"K", "k"}, {"s", kLongS}, {"S", "s"}, {"x", "X"}, {"q", "Q"},
            {"0", "0"}, {"\\.", "."}, {"\\$", "$"}, {"\\(", "("}, {"\\[", "["}, {"\\*", "*"}, {"\\+", "+"},
            {"\\?", "?"}, {"\\|", "|"}, {"\\{", "{"}, {"\\\\", "\\"}, {"@", "@"}, {"-", "-"}, {" ", " "},
            {"#", "#"}, {"}", "}"}, {"]", "]"}, {"\xC3\xA9", "\xC3\x89"}, {"\xC3\x9F", "\xE1\xBA\x9E"},
            {"\xD0\xB6", "\xD0\x96"}, {kKelvin, "K"}, {kLongS, "S"}, {"\\x41", "a"}, {"\\x{e9}", "\xC3\x89"},
            {"\\x{212a}", "k"}, {"\\101", "a"}, {"\\o{101}", "A"}, {"\\t", "\t"}, {"\\e", "\x1B"},
            {"\\cA", "\x01"}, {"\\Q.\\E", "."}, {"\\Qa+b\\E", "A+B"}, {"\\N{U+41}", "a"}};
        return pick(chars);
    }
    TSampled sampledClass() {
        static const std::vector<std::pair<std::string, std::vector<std::string>>> classes = {
            {"[a-z]", {"a", "Q", kKelvin, kLongS}}, {"[^x]", {"y", "\xC3\xA9", "1"}}, {"\\d", {"4", "\xD9\xA3"}},
            {"\\w", {"_", "w", "\xC3\xA9"}}, {"\\s", {" ", "\t", "\xC2\xA0"}}, {".", {"a", "\xD0\xB6", "!"}},
            {"\\p{L}", {"q", "\xD0\xB6"}}, {"[[:alpha:]]", {"r"}}, {"\\C", {"c"}}, {"\\N", {"n", "\xC3\xA9"}},
            {"\\h", {" ", "\t"}}, {"\\R", {"\r\n", "\n"}}, {"\\X", {"x", "e\xCC\x81"}}, {"[]a]", {"]", "A"}},
            {"[\\]b-]", {"-", "B"}}, {"[a-c\\d]", {"c", "2"}}, {"[\\x41-\\x43]", {"b"}}, {"\\W", {"!"}},
            {"[k]", {kKelvin}}, {"[^\\W\\d]", {"w"}}, {"[[:^digit:]]", {"x"}}, {"\\pL", {"L"}}, {"[\\s\\S]", {"\n", "z"}}};
        const auto& c = pick(classes);
        return {c.first, pick(c.second)};
    }
    // A count as a person may write it: "{02}" is "{2}".
    std::string countText(int n) {
        return (chance(15) ? std::string(static_cast<size_t>(pick(std::vector<int>{1, 2, 6})), '0') : std::string()) +
               std::to_string(n);
    }
    TSampled sampledRepeat(const TSampled& item) {
        if (!chance(35)) return item;
        int lo = 0, hi = 0;
        std::string q;
        switch (below(6)) {
        case 0: q = "*"; hi = 3; break;
        case 1: q = "+"; lo = 1; hi = 3; break;
        case 2: q = "?"; hi = 1; break;
        case 3: lo = hi = below(4); q = "{" + countText(lo) + "}"; break;
        case 4: lo = below(3); hi = lo + below(3); q = "{" + countText(lo) + "," + countText(hi) + "}"; break;
        default: lo = below(3); hi = lo + 2; q = "{" + countText(lo) + ",}"; break;
        }
        if (chance(30)) q += chance(50) ? "?" : "+";
        std::string t;
        for (int n = lo + below(hi - lo + 1); n > 0; --n) t += item.text;
        return {item.pattern + q, t};
    }
    TSampled sampledWord() {
        const std::string w = rtl::LowerCase(pick(kWords));
        return {w, chance(40) ? rtl::UpperCase(w) : w};
    }
    TSampled sampledAtom(int depth) {
        switch (below(depth > 2 ? 18 : 24)) {
        case 0: case 1: case 2: case 3: case 4: case 5: case 6: return sampledRepeat(sampledCharacter());
        case 7: case 8: case 9: return sampledRepeat(sampledClass());
        case 10: return {pick(std::vector<std::string>{"\\b", "\\B", "^", "$", "\\A", "\\z", "\\Z", "\\G", "\\K"}), ""};
        case 11: return {pick(std::vector<std::string>{"(?i)", "(?-i)", "(?s)", "(?m)", "(?#c)", "(?U)"}), ""};
        case 12: {
            const TSampled w = sampledWord();
            return {(chance(50) ? "(?=" + w.pattern + ")" : "(?!zq)") + w.pattern, w.text};
        }
        case 13: return {"a{b", "A{b"};
        case 14: return {"x{,3}", "x{,3}"};
        case 15: {
            const TSampled w = sampledWord();
            return {"\\Q" + w.pattern + "\\E", w.text};
        }
        case 16: return {"(q)\\1", "qq"};
        case 17: return sampledWord();
        case 18: case 19: case 20: {
            const TSampled in = sampledSequence(depth + 1);
            return sampledRepeat({pick(std::vector<std::string>{"(", "(?:", "(?>", "(?<n>", "(?i:", "(?|"}) + in.pattern + ")", in.text});
        }
        default: {
            std::vector<TSampled> branches;
            for (int n = 2 + below(3); n > 0; --n) branches.push_back(sampledSequence(depth + 1));
            std::string e = "(?:";
            for (size_t k = 0; k < branches.size(); ++k) e += (k ? "|" : "") + branches[k].pattern;
            return sampledRepeat({e + ")", pick(branches).text});
        }
        }
    }
    TSampled sampledSequence(int depth) {
        TSampled s;
        for (int n = 1 + below(4); n > 0; --n) {
            const TSampled a = sampledAtom(depth);
            s.pattern += a.pattern;
            s.text += a.text;
        }
        return s;
    }
    // An expression, its text kept among the samples.
    std::string sampledExpression() {
        TSampled s = sampledSequence(0);
        if (chance(20)) {
            const TSampled other = sampledSequence(0);
            s.pattern += "|" + other.pattern;
            if (chance(50)) s.text = other.text;
        }
        samples.push_back(s.text);
        return s.pattern;
    }
    // A wildcard, its text kept among the samples: a "*" some run of a
    // line, a "?" one character of any script.
    std::string sampledWildcard() {
        std::string pattern, text;
        for (int n = 1 + below(4); n > 0; --n) {
            const TSampled w = sampledWord();
            pattern += w.pattern;
            text += w.text;
            switch (below(4)) {
            case 0: pattern += "*"; text += pick(std::vector<std::string>{"", " ", "x y", "\xC3\xA9"}); break;
            case 1: pattern += "?"; text += pick(std::vector<std::string>{"?", "\xC3\xA9", kKelvin, "\xD0\xB6", "7"}); break;
            case 2: pattern += pick(std::vector<std::string>{".", "@", "-", " "}); text += pattern.back(); break;
            default: break;
            }
        }
        samples.push_back(text);
        return pattern;
    }

    // Sampled lines put among a list's own, at places of their own.
    void addSampled(rtl::TStringList& lines, bool white) {
        for (int n = below(white ? 4 : 7); n > 0; --n) {
            std::string p = chance(60) ? "kwre:" + sampledExpression() : sampledWildcard();
            if (white && chance(50)) p = "# " + p;
            lines.Insert(below(lines.Count() + 1), p);
        }
    }

    std::string wildcard() {
        const std::string a = rtl::LowerCase(word()), b = word(), c = word();
        auto withQ = [&](std::string w) {
            if (!w.empty()) w[static_cast<size_t>(below(static_cast<int>(w.size())))] = '?';
            return w;
        };
        switch (below(18)) {
        case 0: return "*" + a + "*";
        case 1: return "*@" + pick(std::vector<std::string>{"x.example", "lotto.example", "mail.ru", "qq.com"});
        case 2: return a + "*";
        case 3: return withQ(a);
        case 4: return a + "*" + b;
        case 5: return "*" + a + "*" + b + "*" + c + "*";
        case 6: return a + "**" + b;
        case 7: return "?" + a;
        case 8: return a + "?" + b;
        case 9: return chance(40) ? "a*a*b" : a + "*" + b + "*";
        case 10: return chance(40) ? "a**b" : "*" + b + "?";
        case 11: return chance(35) ? "a*a*a*" + b : "*" + a + "?" + b + "*";
        case 12: return "*" + a + " " + b;
        case 13: return std::string(1, "*?"[below(2)]) + a + "$";
        case 14: return a + "." + b;
        case 15: return "*kwre:" + a;  // stars before the marker: an expression
        default: return a;
        }
    }

    std::string atom(int depth) {
        switch (below(depth > 1 ? 30 : 36)) {
        case 0: return "\\.";
        case 1: return "[a-z]";
        case 2: return "[^\\s]";
        case 3: return "[]a]";
        case 4: return "[[:alpha:]]";
        case 5: return "\\d";
        case 6: return "\\w";
        case 7: return "\\s";
        case 8: return ".";
        case 9: return "\\b";
        case 10: return "^";
        case 11: return "$";
        case 12: return "\\x41";
        case 13: return "\\x{e9}";
        case 14: return "\\p{L}";
        case 15: return "\\cA";
        case 16: return "\\Q" + word() + ".*\\E";
        case 17: return "\\E";
        case 18: return pick(std::vector<std::string>{"(?i)", "(?-i)", "(?s)", "(?m)", "(?#note)", "(?U)"});
        case 19: return "a{b";
        case 20: return "x{,3}";
        case 21: return "\\@";
        case 22: return kKelvin;
        case 23: return "\\" + std::string(kLongS);
        case 24: return "\\x{212a}";
        case 25: return "(?x) v i a";
        case 26: case 27: case 28: case 29: return rtl::LowerCase(word());
        case 30: return "(" + sequence(depth + 1) + ")";
        case 31: return "(?:" + sequence(depth + 1) + "|" + sequence(depth + 1) + ")";
        case 32: return pick(std::vector<std::string>{"(?=", "(?!", "(?<=", "(?<!"}) + word() + ")";
        case 33: return "(?<n" + std::to_string(below(9)) + ">" + sequence(depth + 1) + ")";
        case 34: return "(a)\\1";
        default: return "(?>" + sequence(depth + 1) + ")";
        }
    }
    std::string quantifier() {
        if (!chance(30)) return "";
        std::string q = pick(std::vector<std::string>{"?", "*", "+", "{2}", "{1,3}", "{2,}", "{0,2}"});
        if (chance(25)) q += chance(50) ? "?" : "+";
        return q;
    }
    std::string sequence(int depth) {
        std::string s;
        for (int n = 1 + below(3); n > 0; --n) s += atom(depth) + quantifier();
        return s;
    }
    // Expressions that backtrack long over a long field of their characters.
    std::string hard() {
        // Some give up with the literal they need nowhere in the text.
        return pick(std::vector<std::string>{"(a+)+$", "(a|aa)+$", "(\\w+\\s?)+$", "a.*.*.*b", "(x+x+)+y", "a.*.*b",
                                             "\\w+\\s*\\w+\\s*x", "(ab|a)*c", "a.*a.*a.*" + rtl::LowerCase(word()),
                                             "\\w*\\w*\\w*" + rtl::LowerCase(word()), "(a+)+" + rtl::LowerCase(word()),
                                             "(\\w+\\s?)+" + rtl::LowerCase(word())});
    }
    std::string expression() {
        switch (below(16)) {
        case 0: return hard();
        case 1: return "\\b" + rtl::LowerCase(word()) + "\\b";
        case 2: return rtl::LowerCase(word()) + "\\s+" + word();
        case 3: return "^" + word();
        case 4: return word() + "$";
        case 5: return "(" + word() + "|" + word() + ")\\d*";
        case 6: {
            // Extended: blanks between the letters mean nothing.
            std::string spaced = "(?x)";
            for (const char c : rtl::LowerCase(word())) spaced += std::string(" ") + c;
            return spaced;
        }
        case 7: return "\\Q" + word() + "\\E" + pick(std::vector<std::string>{"{2}", "?", "+", "*"});
        case 8: return rtl::LowerCase(word()) + pick(std::vector<std::string>{"?", "{2}", "*", "+", "{0,1}"});
        default: {
            std::string e = sequence(0);
            if (chance(20)) e += "|" + sequence(0);
            return e;
        }
        }
    }

    // An expression over a few characters, whose repeats meet each other:
    // what decides whether giving a repeat back lets the search try again.
    std::string tight(int depth = 0) {
        std::string e;
        for (int n = 1 + below(4); n > 0; --n) {
            switch (below(depth < 2 ? 11 : 8)) {
            case 0: case 1: case 2: e += std::string(1, "abc"[below(3)]); break;
            case 3: e += pick(std::vector<std::string>{"[ab]", "[^a]", "[a-c]", "[b ]"}); break;
            case 4: e += "\\w"; break;
            case 5: e += chance(50) ? "\\s" : " "; break;
            case 6: e += pick(std::vector<std::string>{".", "^", "$", "\\b", "ab", "\\d"}); break;
            case 7: e += "\\Qa.\\E"; continue;  // takes no quantifier here
            default: {
                e += "(" + tight(depth + 1);
                for (int k = below(3); k > 0; --k) e += "|" + tight(depth + 1);
                e += ")";
            }
            }
            e += pick(std::vector<std::string>{"", "", "", "*", "+", "?", "{1,3}", "{2}", "*?", "+?"});
        }
        return e;
    }

    // A line of a list as written in the file.
    std::string line(bool white) {
        std::string p;
        const int kind = below(100);
        if (kind < (white ? 8 : 2)) p = "kwre:" + hard();
        else if (kind < 40) p = wildcard();
        else if (kind < 80) p = std::string(chance(80) ? "kwre:" : "KWRE:") + expression();
        else if (kind < 86) p = pick(std::vector<std::string>{"*", "**", "*?*", "?", "??", "???", "kwre:.*", "kwre:a*",
                                                              "kwre:^", "kwre:\\S", "kwre:.{5}", "kwre:", "*kwre:.*"});
        else if (kind < 90) p = pick(std::vector<std::string>{"kwre:(", "kwre:[z-a]", "kwre:a{2,1}", "kwre:\\"});
        else if (kind < 92) p = std::string("nul\0here", 8);
        else if (kind < 94) p = std::string(1200 + below(200), 'x') + "*" + word();  // too long to wait for
        else p = word();
        if (white && chance(50)) p = std::string("#") + (chance(30) ? " " : "") + p;
        if (chance(10)) p = " " + p;
        if (chance(10)) p += "\t";
        return p;
    }

    rtl::TStringList list(bool white) {
        rtl::TStringList l;
        for (int n = below(white ? 8 : 30); n > 0; --n) l.Add(chance(5) ? std::string() : line(white));
        return l;
    }

    struct TRowText {
        std::string from, to, subject, firstlines;
        bool marked = false, notFetched = false;
    };
    TRowText row() {
        TRowText r;
        r.from = chance(10) ? "" : word() + "@" + pick(std::vector<std::string>{"x.example", "lotto.example", "mail.ru"});
        if (chance(30)) r.from = word() + " <" + r.from + ">";
        r.to = chance(15) ? "" : chance(30) ? "Me Myself <me@home.example>" : text(3, false);
        r.subject = text(6, false);
        r.firstlines = text(12, true);
        // Now and then a long field, in any of the places.
        if (chance(longRate)) {
            std::string* f[] = {&r.from, &r.from, &r.to, &r.to, &r.subject, &r.firstlines};
            *f[below(6)] = longField();
        }
        r.marked = chance(10);
        r.notFetched = chance(4);
        return r;
    }
};

void fill(TRowStore& store, const std::vector<Gen::TRowText>& rows) {
    store.SetRowCount(static_cast<int>(rows.size()));
    for (int i = 0; i < store.RowCount(); ++i) {
        const Gen::TRowText& r = rows[static_cast<size_t>(i)];
        store.Row(i) = TMsgRow{};
        store.Row(i).MessageNo = i + 1;
        store.Row(i).DeleteMark = r.marked;
        store.Row(i).NotFetched = r.notFetched;
        store.SetText(i, rtFrom, r.from);
        store.SetText(i, rtTo, r.to);
        store.SetText(i, rtSubject, r.subject);
        store.SetText(i, rtFirstlines, r.firstlines);
    }
}

std::string shown(std::string_view s) {
    std::string out;
    for (const char c : s) {
        if (c == '\r') out += "\\r";
        else if (c == '\n') out += "\\n";
        else if (c == '\0') out += "\\0";
        else out += c;
    }
    return out.size() > 300 ? out.substr(0, 140) + "...[" + std::to_string(out.size()) + "]..." + out.substr(out.size() - 140)
                            : out;
}

std::string describe(const rtl::TStringList& l) {
    std::string d;
    for (const std::string& s : l) d += "  [" + shown(s) + "]\n";
    return d;
}

bool sameBad(const std::vector<TBadPattern>& a, const std::vector<TBadPattern>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].line != b[i].line || a[i].pattern != b[i].pattern || a[i].error != b[i].error) return false;
    return true;
}

bool sameGivenUp(const std::vector<TGivenUp>& a, const std::vector<TGivenUp>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].line != b[i].line || a[i].pattern != b[i].pattern || a[i].rows != b[i].rows) return false;
    return true;
}

std::string givenUpText(const std::vector<TGivenUp>& g) {
    std::string t;
    for (const TGivenUp& x : g) t += " line " + std::to_string(x.line) + " x" + std::to_string(x.rows);
    return t;
}

// The error log of the searches that give up goes to a folder of the test's
// own, removed at its end.
struct LogFolder {
    std::string saved = helpers::homedir;
    std::string path = ::testing::TempDir() + "spamgen_" + std::to_string(::getpid()) + "/";
    LogFolder() {
        helpers::forcedirs(path);
        helpers::homedir = path;
    }
    ~LogFolder() {
        helpers::homedir = saved;
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

}  // namespace

TEST(SpamCheckIndex, MarksAsEveryLineTriedInTurn) {
    const int seed = envNumber("PWX_SPAMGEN_SEED", 76), scenarios = envNumber("PWX_SPAMGEN_SCENARIOS", 400);
    LogFolder log;
    ui::TScriptedPrompter prompter;  // nothing here raises a box
    Gen g(static_cast<uint64_t>(seed)), sampler(static_cast<uint64_t>(seed) + 2);
    int hits = 0, givenUp = 0, undecided = 0;
    for (int s = 0; s < scenarios; ++s) {
        rtl::TStringList spamLines = g.list(false), whiteLines = g.list(true);
        sampler.samples.clear();
        sampler.addSampled(spamLines, false);
        sampler.addSampled(whiteLines, true);
        g.samples = sampler.samples;
        std::vector<Gen::TRowText> rows;
        g.longRate = g.chance(15) ? 30 : 5;
        g.fragments.clear();
        g.takeFragments(spamLines);
        g.takeFragments(whiteLines);
        for (int n = 1 + g.below(24); n > 0; --n) rows.push_back(g.row());
        SCOPED_TRACE("scenario " + std::to_string(s) + " (seed " + std::to_string(seed) + ")\nspam:\n" +
                     describe(spamLines) + "white:\n" + describe(whiteLines));

        const TFilterSet spam(spamLines, TListKind::Spam), white(whiteLines, TListKind::White);
        const oracle::TLinearSet spamOracle(spamLines, TListKind::Spam), whiteOracle(whiteLines, TListKind::White);
        EXPECT_TRUE(sameBad(spam.BadLines(), spamOracle.BadLines())) << spam.BadLinesReport("spam");
        EXPECT_TRUE(sameBad(white.BadLines(), whiteOracle.BadLines())) << white.BadLinesReport("white");

        TRowStore fast(readDate, 32), slow(readDate, 32);
        fill(fast, rows);
        fill(slow, rows);
        TMarkCounts fastCounts, slowCounts;
        for (int i = 0; i < fast.RowCount(); ++i) {
            const Gen::TRowText& r = rows[static_cast<size_t>(i)];
            SCOPED_TRACE("row " + std::to_string(i + 1) + " from [" + shown(r.from) + "] to [" + shown(r.to) +
                         "] subject [" + shown(r.subject) + "] first lines [" + shown(r.firstlines) + "]");
            const bool changed = MarkRow(fast, i, white, spam, fastCounts);
            EXPECT_EQ(changed, oracle::MarkRow(slow, i, whiteOracle, spamOracle, slowCounts));
            EXPECT_EQ(fast.Row(i).DeleteMark, slow.Row(i).DeleteMark);
            EXPECT_EQ(fast.Row(i).WhiteHit, slow.Row(i).WhiteHit);
            EXPECT_EQ(fast.Text(i, rtMatched), slow.Text(i, rtMatched));
            hits += !fast.Text(i, rtMatched).empty();
        }
        EXPECT_EQ(fastCounts.spam, slowCounts.spam);
        EXPECT_EQ(fastCounts.white, slowCounts.white);
        EXPECT_EQ(fastCounts.undecided, slowCounts.undecided);
        undecided += slowCounts.undecided;
        EXPECT_TRUE(sameGivenUp(spam.GivenUp(), spamOracle.GivenUp()))
            << "index:" << givenUpText(spam.GivenUp()) << "\nline by line:" << givenUpText(spamOracle.GivenUp());
        EXPECT_TRUE(sameGivenUp(white.GivenUp(), whiteOracle.GivenUp()))
            << "index:" << givenUpText(white.GivenUp()) << "\nline by line:" << givenUpText(whiteOracle.GivenUp());
        givenUp += static_cast<int>(spamOracle.GivenUp().size() + whiteOracle.GivenUp().size());
        if (HasFailure()) break;
        if (std::getenv("PWX_SPAMGEN_TIME")) {
            static auto last = std::chrono::steady_clock::now();
            const auto now = std::chrono::steady_clock::now();
            const double secs = std::chrono::duration<double>(now - last).count();
            last = now;
            if (secs > 0.3) std::printf("scenario %d: %.1f s\nspam:\n%swhite:\n%s", s, secs, describe(spamLines).c_str(), describe(whiteLines).c_str());
        }
    }
    // The generator reaches what it is for: hits, and searches that give
    // up, in both lists.
    EXPECT_GT(hits, scenarios);
    EXPECT_GT(givenUp, 0);
    EXPECT_GT(undecided, 0);
    EXPECT_TRUE(prompter.prompts.empty());
}

// A repeated group keeps a frame of the matcher's stack per repetition: over
// a field of a megabyte its search gives up with no step bound passed. A
// white line giving up there leaves the row as it is, with the index too.
TEST(SpamCheckIndex, AWhiteLineThatRunsTheStackOutProtectsItsRow) {
    LogFolder log;
    ui::TScriptedPrompter prompter;
    rtl::TStringList whiteLines, spamLines;
    whiteLines.Add("kwre:(ab)*xyz");
    spamLines.Add("zzz");
    std::string from;
    while (from.size() < 1000000) from += "ab";
    const std::vector<Gen::TRowText> rows = {{from, "me@home.example", "zzz", ""}};
    const TFilterSet spam(spamLines, TListKind::Spam), white(whiteLines, TListKind::White);
    const oracle::TLinearSet spamOracle(spamLines, TListKind::Spam), whiteOracle(whiteLines, TListKind::White);
    TRowStore fast(readDate, 4), slow(readDate, 4);
    fill(fast, rows);
    fill(slow, rows);
    TMarkCounts fastCounts, slowCounts;
    MarkRow(fast, 0, white, spam, fastCounts);
    oracle::MarkRow(slow, 0, whiteOracle, spamOracle, slowCounts);
    EXPECT_EQ(slowCounts.undecided, 1);
    EXPECT_EQ(fastCounts.undecided, slowCounts.undecided);
    EXPECT_EQ(fast.Row(0).DeleteMark, slow.Row(0).DeleteMark);
    EXPECT_TRUE(sameGivenUp(white.GivenUp(), whiteOracle.GivenUp())) << givenUpText(white.GivenUp());
}

// What the index leaves out rests on a bound of the steps a search takes:
// generated expressions and wildcards over texts made to make them search
// long (their own characters over and over, the literal they need cut
// short) never take more steps than the bound says.
TEST(SpamCheckIndex, SearchesStayWithinTheirStepBound) {
    if (!helpers::detail::compiledmatching()) GTEST_SKIP() << "no compiled matching here";
    const int seed = envNumber("PWX_SPAMGEN_SEED", 76), count = envNumber("PWX_SPAMGEN_BOUNDS", 3000);
    LogFolder log;
    Gen g(static_cast<uint64_t>(seed) + 1);
    int tried = 0;
    for (int k = 0; k < count; ++k) {
        const bool wildcard = g.chance(30);
        std::string pattern = wildcard ? g.wildcard() : "kwre:" + (g.chance(50) ? g.expression() : g.tight());
        const size_t b = pattern.find_first_not_of('*');
        const std::string searched = b == std::string::npos ? "" : pattern.substr(b);
        if (searched.empty() || helpers::detail::haskwre(searched) == wildcard) continue;
        std::string error;
        const helpers::PRegex re = helpers::patternregex(pattern, false, error);
        if (!re) continue;
        const TPatternNeeds needs = wildcard ? WildcardNeeds(searched) : ExpressionNeeds(searched.substr(5));
        if (needs.unbounded) continue;
        // The pattern's own characters, over and over, in runs and lines,
        // mostly without its last: searches that never end in a match.
        std::string chars;
        const std::string_view syntax = wildcard ? "*?" : "\\^$.|?*+()[]{}";
        for (const char c : wildcard ? searched : searched.substr(5))
            if (syntax.find(c) == std::string_view::npos) chars += c;
        if (chars.size() > 1 && g.chance(70)) chars.pop_back();
        if (chars.empty()) chars = "a";
        std::string text;
        const size_t n = 100 + static_cast<size_t>(g.below(3000));
        while (text.size() < n) {
            const size_t at = static_cast<size_t>(g.below(static_cast<int>(chars.size())));
            text += g.chance(70) ? chars.substr(at, 1 + static_cast<size_t>(g.below(3))) : std::string(1, chars[at]);
            if (g.chance(2)) text += "\n";
        }
        TFoldedText folded;
        FoldText(text, folded);
        const double bound = StepBound(needs, folded);
        if (bound > 5e7) continue;
        ++tried;
        SCOPED_TRACE(pattern + " over " + std::to_string(text.size()) + " bytes, bound " + std::to_string(bound));
        EXPECT_NE(helpers::detail::rexeclimited(*re, text, static_cast<unsigned long>(bound)),
                  helpers::detail::TLimitedRun::gaveup);
        if (HasFailure()) break;
    }
    EXPECT_GT(tried, count / 4);
}

// What the index reads of a pattern: the literals a text must hold, and
// when it knows nothing (the pattern is then tried on every text).
TEST(SpamCheckIndex, ReadsWhatAPatternNeeds) {
    struct Case {
        const char* pattern;  // "kwre:" for an expression, else a wildcard without leading "*"
        std::vector<std::string> literals;  // when bounded: an unbounded pattern is tried on every text
        bool unbounded;
    };
    const std::vector<Case> cases = {
        {"Viagra", {"viagra"}, false},
        {"*@Lotto.example", {"@lotto.example"}, false},
        {"ab?cdef*g", {"ab\x81" "cdef"}, false},
        {"??v?agra?*x", {"v\x81" "agra"}, false},
        {"gl\xC3\xBC" "ckwunsch", {"gl\x80" "ckwunsch"}, false},
        {"\xE2\x84\xAA" "iss", {"kiss"}, false},
        {"???", {}, false},
        {"kwre:\\bcasino\\b", {"casino"}, false},
        {"kwre:(abc)?def", {"abcdef", "def"}, false},
        {"kwre:colou?r", {"color", "colour"}, false},
        {"kwre:ab+c", {"ab"}, false},
        {"kwre:(free|cheap) pills", {"cheap pills", "free pills"}, false},
        {"kwre:v[i1]agra", {"agra"}, false},
        {"kwre:a\\.b\\@c", {"a.b@c"}, false},
        {"kwre:\\Qa.b\\E", {"a.b"}, false},
        {"kwre:\\Qab\\E*", {}, true},
        {"kwre:x\\x41yz", {"yz"}, false},
        {"kwre:a{b", {"a{b"}, false},
        {"kwre:ab{0000002}cd", {"abbcd"}, false},
        {"kwre:(?i)Sale(?-i)s", {"sales"}, false},
        {"kwre:(?x) v i a", {}, true},
        {"kwre:(a)\\1", {}, true},
        {"kwre:(?=abc)abd", {}, true},
        {"kwre:(ab)+c", {"abc"}, false},
        {"kwre:(a+)+$", {}, true},
        {"kwre:(\\w+\\.)+(?:top|xyz)$", {"top", "xyz"}, false},
        {"kwre:(\\w+\\.?)+x", {}, true},
        {"kwre:\\d{10,}", {}, false},
        {"kwre:money|\\d+", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        const std::string_view p = c.pattern;
        const TPatternNeeds n = p.starts_with("kwre:") ? ExpressionNeeds(p.substr(5)) : WildcardNeeds(p);
        EXPECT_EQ(n.unbounded, c.unbounded);
        if (!c.unbounded) {
            EXPECT_EQ(n.literals, c.literals);
        }
    }
    TFoldedText f;
    FoldText("A\xE2\x84\xAA\xC5\xBF\xC3\x89\r\nxy", f);
    EXPECT_EQ(f.chars, std::string("aks\x80\r\nxy"));
    EXPECT_FALSE(f.perByte);
    EXPECT_EQ(f.longestLine, 8u);
    // Lines counted eight ASCII characters at a time too.
    FoldText("0123456789\r\n0123456789abcdefghijk\nXY\r\r0123456", f);
    EXPECT_EQ(f.chars, "0123456789\r\n0123456789abcdefghijk\nxy\r\r0123456");
    EXPECT_EQ(f.longestLine, 21u);
    FoldText("A\xC3\xFF" "b", f);
    EXPECT_EQ(f.chars, std::string("a\x80\x80" "b"));
    EXPECT_TRUE(f.perByte);
}
