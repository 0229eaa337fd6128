// Messages sent in a chosen set to aiosmtpd (PWX_PEER_STATE) through the
// composer's Send, read back by Python's email package: the HTML part goes
// out in the chosen set, and its page declares that set, although the page
// typed after the choice declared utf-8. A standard label carries only its
// standard table: what only a vendor's superset holds is asked about and,
// agreed, the message goes in UTF-8, every character arriving as typed.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <filesystem>
#include <set>

#include "composer/charsets.h"
#include "composer/mlsend.h"
#include "helpers/kwutil.h"
#include "platform/ui/dialogs.h"
#include "tests/composer/peer_inbox.h"
#include "tests/support/program_windows.h"

using namespace composer;

namespace {

std::string folder;

struct TFolderGone {
    ~TFolderGone() {
        if (!folder.empty()) std::filesystem::remove_all(folder);
    }
} folderGone;

// The program's folder, as installed: with the names of the sets it reads.
void StartProgram() {
    if (!folder.empty()) return;
    folder = testsupport::NewProgramFolder("composer-charset");
    std::filesystem::copy_file(COMPOSER_TEST_DIR "/../../data/codepageids.txt",
                               std::filesystem::path(folder) / "codepageids.txt");
    testsupport::StartProgramWindows(folder);
}

TEST(CharsetSend, ShiftJisPageDeclaresShiftJis) {
    StartProgram();
    ASSERT_NE(mlsend, nullptr);
    const std::string port = peerinbox::StateFile("PWX_PEER_STATE", "plain.port");
    ASSERT_FALSE(port.empty()) << "the aiosmtpd fixture did not start";
    const std::string inbox = std::string(std::getenv("PWX_PEER_STATE")) + "/inbox/";
    const std::set<std::string> before = peerinbox::Files(inbox);

    ui::TScriptedDialogs dialogs;
    Tmlsend* m = mlsend;
    m->FormShow(m);
    m->SetAccount("127.0.0.1/" + port, "me@x.test", "", "");
    const std::string subject = "SJIS \xE6\x97\xA5\xE6\x9C\xAC test";
    const std::string text = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE6\x9C\xAC\xE6\x96\x87";  // 日本語の本文
    m->NewMessage("sjis-reader@x.test", subject, "<HTML><HEAD></HEAD><BODY></BODY></HTML>");
    m->SelectCharset("shift_jis");
    m->chasetChange(m->chaset);
    // The page comes afterwards, pasted from elsewhere, declaring utf-8.
    m->bdy->Text = "<HTML><HEAD><meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\">"
                   "<TITLE>x</TITLE></HEAD><BODY><P>" + text + "</P></BODY></HTML>";
    m->BitBtn5Click(m->BitBtn5);
    EXPECT_EQ(dialogs.unexpected, 0);
    ASSERT_NE(m->sntlog->Text().find("- 250"), std::string::npos) << m->sntlog->Text();

    const std::string eml = peerinbox::NewMessageTo(inbox, before, "sjis-reader@x.test");
    ASSERT_FALSE(eml.empty()) << "aiosmtpd received nothing";
    const std::string report = peerinbox::Run("/usr/bin/python3 " COMPOSER_TEST_DIR "/charset_oracle.py " +
                                              peerinbox::ShellQuoted(eml) + " " + peerinbox::ShellQuoted(text));
    const QJsonObject r = QJsonDocument::fromJson(QByteArray::fromStdString(report)).object();
    ASSERT_FALSE(r.isEmpty()) << report;
    auto str = [&](const char* key) { return r[key].toString().toStdString(); };
    EXPECT_EQ(r["html_parts"].toInt(), 1) << report;
    EXPECT_EQ(str("charset"), "shift_jis") << report;
    EXPECT_EQ(str("declared"), "shift_jis") << "the page declares the set it is sent in: " << report;
    EXPECT_TRUE(r["holds_text"].toBool()) << report;
    EXPECT_EQ(r["replaced"].toInt(), 0) << report;
    EXPECT_EQ(str("subject"), subject) << report;
    EXPECT_TRUE(r["defects"].toArray().isEmpty()) << report;
}

struct TSent {
    std::string eml;
    QJsonObject report;
};

TEST(CharsetSend, WhatTheLabelCannotHoldGoesInUtf8WhenAgreed) {
    StartProgram();
    ASSERT_NE(mlsend, nullptr);
    const std::string port = peerinbox::StateFile("PWX_PEER_STATE", "plain.port");
    ASSERT_FALSE(port.empty()) << "the aiosmtpd fixture did not start";
    const std::string inbox = std::string(std::getenv("PWX_PEER_STATE")) + "/inbox/";
    Tmlsend* m = mlsend;
    m->FormShow(m);
    m->SetAccount("127.0.0.1/" + port, "me@x.test", "", "");

    const struct {
        const char *name, *set, *text;
        const char* asked;  // the characters the question names; empty: no question
        const char* arrives;
    } cases[] = {
        {"shift_jis holds it", "shift_jis", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", "", "shift_jis"},
        // NEC row 13: CP932 writes 87 40, which shift_jis does not define.
        {"circled digit", "shift_jis", "\xE6\x97\xA5\xE6\x9C\xAC \xE2\x91\xA0", "\xE2\x91\xA0", "utf-8"},
        // The yen sign's byte is the backslash's to a mail reader.
        {"yen sign", "shift_jis", "\xC2\xA5" "100 \xE6\x97\xA5", "\xC2\xA5", "utf-8"},
        {"big5 holds it", "big5", "\xE4\xB8\xAD\xE6\x96\x87", "", "big5"},
        // The euro is A3 E1 only in the vendors' Big5.
        {"euro", "big5", "\xE4\xB8\xAD\xE6\x96\x87 5 \xE2\x82\xAC", "\xE2\x82\xAC", "utf-8"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string to = "cs" + std::to_string(++n) + "@x.test";
        const std::set<std::string> before = peerinbox::Files(inbox);
        ui::TScriptedDialogs dialogs;
        if (*c.asked) dialogs.QueueResult(ui::mrYes);
        const std::string subject = std::string("Set ") + c.text;
        m->NewMessage(to, subject, "<HTML><HEAD></HEAD><BODY></BODY></HTML>");
        m->SelectCharset(c.set);
        m->bdy->Text = "<HTML><HEAD><meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\">"
                       "<TITLE>x</TITLE></HEAD><BODY><P>" + std::string(c.text) + "</P></BODY></HTML>";
        m->BitBtn5Click(m->BitBtn5);
        EXPECT_EQ(dialogs.unexpected, 0);
        if (*c.asked) {
            ASSERT_EQ(dialogs.prompts.size(), 1u);
            EXPECT_NE(dialogs.prompts[0].text.find(std::string("cannot hold ") + c.asked), std::string::npos)
                << dialogs.prompts[0].text;
        } else {
            EXPECT_TRUE(dialogs.prompts.empty());
        }
        ASSERT_NE(m->sntlog->Text().find(to), std::string::npos) << m->sntlog->Text();

        const std::string eml = peerinbox::NewMessageTo(inbox, before, to);
        ASSERT_FALSE(eml.empty()) << "aiosmtpd received nothing";
        const std::string report = peerinbox::Run("/usr/bin/python3 " COMPOSER_TEST_DIR "/charset_oracle.py " +
                                                  peerinbox::ShellQuoted(eml) + " " + peerinbox::ShellQuoted(c.text));
        const QJsonObject r = QJsonDocument::fromJson(QByteArray::fromStdString(report)).object();
        ASSERT_FALSE(r.isEmpty()) << report;
        auto str = [&](const char* key) { return r[key].toString().toStdString(); };
        EXPECT_EQ(str("charset"), c.arrives) << report;
        EXPECT_EQ(str("declared"), c.arrives) << report;
        EXPECT_TRUE(r["holds_text"].toBool()) << report;
        EXPECT_EQ(r["replaced"].toInt(), 0) << report;
        EXPECT_TRUE(r["plain_holds_text"].toBool()) << report;
        EXPECT_EQ(r["plain_replaced"].toInt(), 0) << report;
        EXPECT_EQ(str("subject"), subject) << report;
        EXPECT_TRUE(r["defects"].toArray().isEmpty()) << report;
    }

    // Refused: nothing goes, and the set stays as chosen.
    {
        ui::TScriptedDialogs dialogs;
        dialogs.QueueResult(ui::mrNo);
        m->NewMessage("cs-refused@x.test", "Refused", "<HTML><HEAD></HEAD><BODY>5 \xE2\x82\xAC</BODY></HTML>");
        m->SelectCharset("big5");
        const std::string log = m->sntlog->Text();
        m->BitBtn5Click(m->BitBtn5);
        EXPECT_EQ(dialogs.unexpected, 0);
        EXPECT_EQ(dialogs.prompts.size(), 1u);
        EXPECT_EQ(m->sntlog->Text(), log);
        EXPECT_EQ(m->CharsetChosen(), "big5");
    }
    // A new message starts in its page's own set, else in UTF-8, whatever
    // the last one was sent in. (The offers to keep the changed message as
    // a draft are dismissed.)
    ui::TScriptedDialogs dialogs;
    m->NewMessage("cs-next@x.test", "Next", "<HTML><HEAD></HEAD><BODY></BODY></HTML>");
    EXPECT_EQ(m->CharsetChosen(), "utf-8");
    m->SelectCharset("big5");
    m->NewMessage("cs-next@x.test", "Next",
                  "<HTML><HEAD><meta http-equiv=\"content-type\" content=\"text/html; charset=shift_jis\">"
                  "</HEAD><BODY></BODY></HTML>");
    EXPECT_EQ(m->CharsetChosen(), "shift_jis");
}

}  // namespace
