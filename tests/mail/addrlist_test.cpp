// The one reader of address lists: what it finds in lists as people and
// other mail programs write them, beside Python's email package (its
// header parser, policy=default) where both read the same syntax; what it
// refuses, and why; what its writers give back.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <utility>

#include "mail/addrlist.h"
#include "tests/support/process.h"

using namespace mail;

namespace {

using Found = std::vector<std::pair<std::string, std::string>>;

Found found(std::string_view text, bool received = false) {
    Found all;
    for (const TMailAddress& m : ListMailboxes(ReadAddressList(text, received)))
        all.emplace_back(m.Fault.empty() ? m.Name : "FAULT " + m.Fault, m.Fault.empty() ? m.Address : m.Written);
    return all;
}

// Python's reading of a To header holding Text: [name, address] pairs.
Found python(const std::string& text) {
    QProcess p;
    p.start("/usr/bin/python3",
            {"-c",
             "import sys, json, email, email.policy\n"
             "m = email.message_from_bytes(b'To: ' + sys.argv[1].encode() + b'\\n\\n', policy=email.policy.default)\n"
             "print(json.dumps([[a.display_name, a.addr_spec] for a in m['To'].addresses]))",
             QString::fromStdString(text)});
    EXPECT_TRUE(testsupport::EndsCleanly(p, 60000));
    Found all;
    for (const auto& v : QJsonDocument::fromJson(p.readAllStandardOutput()).array())
        all.emplace_back(v.toArray()[0].toString().toStdString(), v.toArray()[1].toString().toStdString());
    return all;
}

}  // namespace

TEST(AddressList, ReadsWhatPythonReads) {
    const char* lists[] = {
        "a@x.test, b@x.test",
        "a@x.test,b@x.test",
        "Ann <a@x.test>, Bob <b@x.test>",
        "\"Smith, John\" <j@x.test>, ann@x.test",
        "\"Dr. \\\"Q\\\" Quinn\" <q@x.test>",
        "Ann <a@x.test> (a comment), <b@x.test>(another)",
        "Team: a@x.test, \"B\" <b@x.test>;, c@x.test",
        "undisclosed-recipients:;",
        "\"john doe\"@x.test, x@[192.0.2.1]",
        "Ann (the boss) <a@x.test>",
        // Names pasted as they travel in a header: encoded words.
        "=?utf-8?q?J=C3=B6rg?= <j@x.test>",
        "=?ISO-8859-1?B?SvZyZw==?= <j@x.test>, Dr =?utf-8?Q?J=C3=B6rg_Lee?= <l@x.test>",
        "\"=?utf-8?q?J=C3=B6rg?=\" <j@x.test>",
    };
    for (const char* l : lists) EXPECT_EQ(found(l), python(l)) << l;
}

TEST(AddressList, SemicolonsLineBreaksFaultsAndReceivedNames) {
    const struct {
        const char* text;
        bool received;
        Found want;
    } cases[] = {
        {"a@x.test; \"Lee; Ann\" <l@x.test>;; ", false, {{"", "a@x.test"}, {"Lee; Ann", "l@x.test"}}},
        // The old way of naming (Python's parser leaves the name out).
        {"a@x.test (Ann Lee)", false, {{"Ann Lee", "a@x.test"}}},
        {"Lee, Ann <l@x.test>", false, {{"FAULT it has no \"@\"", "Lee"}, {"Ann", "l@x.test"}}},
        {"Lee, Ann <l@x.test>, Bo, Cy <c@x.test>", true, {{"Lee, Ann", "l@x.test"}, {"Bo, Cy", "c@x.test"}}},
        {"MAILER-DAEMON", true, {{"FAULT it has no \"@\"", "MAILER-DAEMON"}}},
        {"\"Lee\" <>", false, {{"FAULT the address is empty", "\"Lee\" <>"}}},
        {"a@x.test, \"Ann <a@x.test>, b@x.test", false,
         {{"", "a@x.test"}, {"FAULT a quote is not closed", "\"Ann <a@x.test>, b@x.test"}}},
        {"<a@x.test", false, {{"FAULT a \"<\" is not closed", "<a@x.test"}}},
        {"a@x.test>", false, {{"FAULT a \">\" stands without its \"<\"", "a@x.test>"}}},
        {"Ann <a@x.test> extra", false, {{"FAULT text follows the address", "Ann <a@x.test> extra"}}},
        {"a@b@x.test, a b@x.test", false,
         {{"FAULT it has more than one \"@\"", "a@b@x.test"}, {"FAULT it holds a blank", "a b@x.test"}}},
        {"(a@x.test", false, {{"FAULT a \"(\" is not closed", "(a@x.test"}}},
        // Encoded words: the blanks between two are no text, a character
        // split between two of one set is one, a line break is no name.
        {"=?utf-8?q?J=C3=B6rg?= =?utf-8?q?_Lee?= <j@x.test>", false, {{"J\xC3\xB6rg Lee", "j@x.test"}}},
        {"=?utf-8?b?SsM=?= =?UTF-8?b?tnJn?= <j@x.test>", false, {{"J\xC3\xB6rg", "j@x.test"}}},
        {"j@x.test (=?utf-8?q?J=C3=B6rg?=)", false, {{"J\xC3\xB6rg", "j@x.test"}}},
        {"=?utf-8?q?Ann=0D=0ABcc=3A_x@y.test?= <a@x.test>", false, {{"Ann  Bcc: x@y.test", "a@x.test"}}},
        // A word that cannot be read stays as written.
        {"=?utf-8?q?not=ZZ?= <n@x.test>, =?x-unknown?q?abc?= <u@x.test>", false,
         {{"=?utf-8?q?not=ZZ?=", "n@x.test"}, {"=?x-unknown?q?abc?=", "u@x.test"}}},
    };
    for (const auto& k : cases) EXPECT_EQ(found(k.text, k.received), k.want) << k.text;
    EXPECT_EQ(AddressLinesJoined("a@x.test\r\n b@x.test \n\r\nc@x.test\r"), "a@x.test, b@x.test, c@x.test");
}

// Shown lists read back into the same mailboxes and groups.
TEST(AddressList, ShownListsReadBack) {
    const char* lists[] = {
        "\"Dr. \\\"Q\\\" Quinn\" <q@x.test>, \"Smith, John\" <j@x.test>",
        "\"\\\"Q\\\" Quinn\" <q@x.test>, Ann Lee <a@x.test>, Team: b@x.test, \"C, D\" <c@x.test>;",
        "undisclosed-recipients:;, \"Back\\\\slash\" <b@x.test>",
    };
    for (const char* l : lists) {
        const std::string shown = ShownAddressList(ReadAddressList(l));
        EXPECT_EQ(found(shown), found(l)) << l << " shown as " << shown;
        EXPECT_EQ(ReadAddressList(shown).size(), ReadAddressList(l).size()) << shown;
    }
    EXPECT_EQ(ShownAddressList(ReadAddressList(lists[0])), "Dr. \"Q\" Quinn <q@x.test>, \"Smith, John\" <j@x.test>");
}
