// A reply, a forward and a new message written in a fresh install (a
// program folder holding only what the build puts there: the seed template
// among it) and in one whose template is gone, sent through the program's
// own send routine to aiosmtpd (PWX_PEER_STATE): Python's email package
// reads each as HTML with the text written, never markup as text, and a
// quote holding the received page's body only (arrived_oracle.py).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "composer/mlsend.h"
#include "mail/addrlist.h"
#include "mail/mimeutils.h"
#include <QByteArray>
#include <QCryptographicHash>
#include "helpers/kwutil.h"
#include "mailbox/msgrender.h"
#include "mailbox/window/kwem1.h"
#include "platform/rtl/scope.h"
#include "platform/ui/dialogs.h"
#include "platform/win/pump.h"
#include "tests/composer/arrived.h"
#include "tests/composer/draft_roundtrip.h"
#include "tests/composer/peer_inbox.h"
#include "tests/composer/reply_fixture.h"
#include "tests/support/program_windows.h"

namespace fs = std::filesystem;
using mailbox::TForm1;

namespace {

// A received page whose head sets a base, a title and a META element of
// its own, with a picture of the message.
const std::string kReceived =
    "From: Ann Sender <ann@x.test>\r\nTo: me@x.test\r\nSubject: Figures\r\nMIME-Version: 1.0\r\n"
    "Content-Type: multipart/related; boundary=\"b1\"\r\n\r\n"
    "--b1\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
    "<html><head><base href=\"http://example.org/dir/\"><meta name=\"generator\" content=\"x\">"
    "<title>Old title</title></head>\r\n<body><p>Quarterly figures <img src=\"cid:chart1\"></p></body></html>\r\n"
    "--b1\r\nContent-Type: image/png; name=\"chart.png\"\r\nContent-ID: <chart1>\r\n"
    "Content-Transfer-Encoding: base64\r\n\r\niVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAAAAAA6fptVAAAACklEQVR4nGNgAAAAAgABSK+kcQAAAABJRU5ErkJggg==\r\n"
    "--b1--\r\n";

// The build's program folder holds the program, its build files and what
// the program reads from its folder; a fresh install is the last alone.
void copyShippedFiles(const std::string& from, const std::string& to) {
    for (const auto& e : fs::directory_iterator(from)) {
        if (!e.is_regular_file()) continue;
        const std::string name = e.path().filename().string();
        const auto perms = e.status().permissions();
        if ((perms & fs::perms::owner_exec) != fs::perms::none) continue;
        if (name.ends_with(".a") || name.ends_with(".cmake")) continue;
        fs::copy_file(e.path(), to + name);
    }
}

class FreshInstall : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder = testsupport::NewProgramFolder("fresh-install");
        copyShippedFiles(PWX_PROGRAM_DIR, folder);
        testsupport::StartProgramWindows(folder);
    }
    // The folder goes once the windows have: with the shipped dictionary the
    // body spells live, and its user dictionary is saved as they close.
    static void TearDownTestSuite() {
        std::atexit([] { fs::remove_all(folder); });
    }
    void SetUp() override {
        ASSERT_NE(composer::mlsend, nullptr);
        ASSERT_TRUE(fs::exists(folder + "kwemailtemplate.htm")) << "the build ships the seed template";
        peer = peerinbox::Peer();
        ASSERT_FALSE(peer.port.empty()) << "the aiosmtpd fixture did not start";
        dialogs = std::make_unique<ui::TScriptedDialogs>();
        f = mailbox::Form1;
        m = composer::mlsend;
        m->FormShow(m);
        replytest::LetGo(*m, *dialogs);
        f->Edit1->Text = "fresh@x.test";
        f->ComposerAccount = f->Account();
        m->SetAccount("127.0.0.1/" + peer.port, "me@x.test", "", "");
    }
    void TearDown() override { EXPECT_EQ(dialogs->unexpected, 0) << "a dialog nobody expected was shown"; }

    // The received message as the list's row 0, rendered into the mailbox's folder.
    void receive() {
        mailbox::TRenderInput in;
        in.lines.SetText(kReceived);
        in.From = in.HdrFrom = "Ann Sender <ann@x.test>";
        in.Subject = in.HdrSubject = "Figures";
        in.HdrTo = "me@x.test";
        in.HdrDate = "Mon, 3 Jun 2024 10:00:00 +0000";
        in.Charset = "utf-8";
        ASSERT_TRUE(replytest::ShowAsOnlyRow(*f, std::move(in)).ok);
    }
    // Keys typed into the body where the composer put its caret, Return
    // between the lines.
    void typeLines(const std::vector<std::string>& lines) {
        QWidget* body = m->bdy->Widget();
        body->setFocus();
        for (size_t i = 0; i < lines.size(); ++i) {
            if (i) QTest::keyClick(body, Qt::Key_Return);
            QTest::keyClicks(body, QString::fromStdString(lines[i]));
        }
    }
    // Sent to Recipient; Python's reading of what arrived.
    QJsonObject send(const std::string& recipient) {
        m->emto->Text = recipient;
        return arrived::SendAndRead(*m, peer, recipient);
    }

    static std::string folder;
    std::unique_ptr<ui::TScriptedDialogs> dialogs;
    TForm1* f = nullptr;
    composer::Tmlsend* m = nullptr;
    peerinbox::TPeer peer;
};
std::string FreshInstall::folder;

std::string text(const QJsonObject& o, const char* key) { return o[key].toString().toStdString(); }

std::vector<std::string> strings(const QJsonValue& v) {
    std::vector<std::string> out;
    for (const QJsonValue& e : v.toArray()) out.push_back(e.toString().toStdString());
    return out;
}

// Each road, with the seed template the build shipped and with no template
// at all: HTML arrives, its text part the text written without markup, its
// quote the received page's body; only a new message without a template is
// text, and arrives as the text written.
TEST_F(FreshInstall, ReplyForwardAndNewMessageArriveAsHtml) {
    const std::string seed = helpers::loadtext(folder + "kwemailtemplate.htm");
    ASSERT_NE(seed.find("<Enter Message Here>"), std::string::npos);
    // The tests after this one start from the fresh install again.
    rtl::TScopeExit restore([] {
        fs::copy_file(PWX_PROGRAM_DIR "/kwemailtemplate.htm", folder + "kwemailtemplate.htm",
                      fs::copy_options::overwrite_existing);
    });
    const struct {
        const char* road;
        int mode;  // a reply mode, or 0 for a new message
        const char* head;
    } roads[] = {{"reply", TForm1::rmReply, "In reply to :-"},
                 {"forward", TForm1::rmForward, "Forwarding :-"},
                 {"new", 0, nullptr}};
    for (bool shipped : {true, false}) {
        fs::remove(f->TemplatePath());
        if (shipped) fs::copy_file(PWX_PROGRAM_DIR "/kwemailtemplate.htm", folder + "kwemailtemplate.htm",
                                   fs::copy_options::overwrite_existing);
        else fs::remove(folder + "kwemailtemplate.htm");
        for (const auto& road : roads) {
            SCOPED_TRACE(std::string(road.road) + (shipped ? " with the seed template" : " without a template"));
            if (road.mode) {
                receive();
                f->ReplyToRow(road.mode);
            } else {
                f->BitBtn9Click(f->BitBtn9);
            }
            ASSERT_TRUE(m->Visible());
            if (!road.mode) m->subj->Text = "Plans";
            // A new message without a template is text; all else starts from a page.
            const bool page = shipped || road.mode;
            ASSERT_EQ(m->bdy->SelText(), page ? "<Enter Message Here>" : "") << m->bdy->Text();
            typeLines({"Thanks for the figures,", "Bob"});
            const QJsonObject got = send(std::string("fresh-") + road.road + (shipped ? "-seed" : "-none") + "@x.test");
            ASSERT_FALSE(got.isEmpty());
            // A quote carries the received picture along.
            std::vector<std::string> want{"multipart/related", "multipart/alternative", "text/plain", "text/html"};
            if (road.mode) want.push_back("image/png");
            if (!page) want = {"text/plain"};
            EXPECT_EQ(strings(got["types"]), want);
            const std::string plain = text(got, "text"), html = text(got, "html_text");
            EXPECT_EQ(plain.rfind("Thanks for the figures,\nBob", 0), 0u) << plain;
            if (page) {
                EXPECT_EQ(html.rfind("Thanks for the figures,\nBob", 0), 0u) << html;
            }
            EXPECT_FALSE(got["text_has_markup"].toBool()) << plain;
            if (road.head) {
                EXPECT_NE(plain.find(road.head), std::string::npos) << plain;
                EXPECT_NE(html.find("Quarterly figures"), std::string::npos) << html;
                EXPECT_EQ(strings(got["quote_page_tags"]), std::vector<std::string>{}) << text(got, "html");
                EXPECT_EQ(strings(got["page_tags"]), (std::vector<std::string>{"html", "head", "meta", "title", "body"}))
                    << text(got, "html");
            }
        }
    }
}

}  // namespace

namespace {

std::vector<std::vector<std::string>> pairs(const QJsonValue& v) {
    std::vector<std::vector<std::string>> out;
    for (const QJsonValue& e : v.toArray()) out.push_back(strings(e));
    return out;
}

// Names holding commas, quotes and encoded words, files named beyond ASCII
// and with list separators: a reply to all, saved as a draft and loaded
// again, goes to every address under its name (the account's own left
// out); a forward carries every file under its sender's name with its bytes.
TEST_F(FreshInstall, ReplyAllAndForwardKeepEveryNameAndFile) {
    const std::string pdf = std::string("%PDF-1.4\r\n") + std::string(300, '\x07');
    const struct {
        std::string name, header, bytes;
    } files[] = {
        {"R\xC3\xA9sum\xC3\xA9 2024.pdf", "filename*=utf-8''R%C3%A9sum%C3%A9%202024.pdf", pdf},
        {"caf\xC3\xA9 men\xC3\xBC.txt", "filename=\"=?utf-8?q?caf=C3=A9_men=C3=BC.txt?=\"", "menu"},
        {"a;b, c.txt", "filename=\"a;b, c.txt\"", "abc"},
        {"\xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80.txt", "filename=\"\xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80.txt\"", "nihon"},
    };
    const std::string from = "\"Smith, John\" <john@x.test>", to = "me@x.test, =?utf-8?q?Lee=2C_Ann?= <ann@x.test>",
                      cc = "\"O'Brien \\\"Bob\\\"\" <bob@x.test>, =?utf-8?q?J=C3=B6rg?= <j@x.test>";
    std::string msg = "From: " + from + "\r\nTo: " + to + "\r\nCc: " + cc +
                      "\r\nSubject: Files\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"m1\"\r\n\r\n"
                      "--m1\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<html><body><p>See files</p></body></html>\r\n";
    std::vector<std::vector<std::string>> wantFiles;
    for (const auto& file : files) {
        msg += "--m1\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; " + file.header +
               "\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
               QByteArray::fromStdString(file.bytes).toBase64().toStdString() + "\r\n";
        wantFiles.push_back({file.name, QCryptographicHash::hash(QByteArray::fromStdString(file.bytes),
                                                                 QCryptographicHash::Sha256)
                                            .toHex()
                                            .toStdString()});
    }
    msg += "--m1--\r\n";
    // The list's address columns as the mailbox fills them.
    const auto shown = [](const std::string& v) {
        std::vector<mail::TAddressItem> items = mail::ReadAddressList(v, true);
        for (mail::TAddressItem& item : items)
            for (mail::TMailAddress& a : item.Members) {
                a.Name = mail::DecodeHeaderWords(a.Name);
                a.Written = mail::DecodeHeaderWords(a.Written);
            }
        return mail::ShownAddressList(items);
    };
    for (int mode : {TForm1::rmReplyAll, TForm1::rmForward}) {
        SCOPED_TRACE(mode == TForm1::rmForward ? "forward" : "reply to all");
        mailbox::TRenderInput in;
        in.lines.SetText(msg);
        in.From = in.HdrFrom = shown(from);
        in.Subject = in.HdrSubject = "Files";
        in.HdrTo = shown(to);
        in.HdrCc = shown(cc);
        in.HdrDate = "Mon, 3 Jun 2024 10:00:00 +0000";
        in.Charset = "utf-8";
        ASSERT_TRUE(replytest::ShowAsOnlyRow(*f, std::move(in)).ok);
        f->ReplyToRow(mode);
        typeLines({"Thanks"});
        if (mode == TForm1::rmReplyAll) {
            drafttest::DraftAndBack(*m, *dialogs);
            ASSERT_FALSE(HasFatalFailure());
        }
        const std::string recipient = mode == TForm1::rmForward ? "fresh-files@x.test" : "ann@x.test";
        if (mode == TForm1::rmForward) m->emto->Text = recipient;
        const QJsonObject got = arrived::SendAndRead(*m, peer, recipient);
        ASSERT_FALSE(got.isEmpty());
        if (mode == TForm1::rmReplyAll) {
            using P = std::vector<std::vector<std::string>>;
            EXPECT_EQ(pairs(got["to"]), (P{{"Smith, John", "john@x.test"}, {"Lee, Ann", "ann@x.test"}}));
            EXPECT_EQ(pairs(got["cc"]), (P{{"O'Brien \"Bob\"", "bob@x.test"}, {"J\xC3\xB6rg", "j@x.test"}}));
            EXPECT_EQ(strings(got["rcpt"]),
                      (std::vector<std::string>{"john@x.test", "ann@x.test", "bob@x.test", "j@x.test"}));
        } else {
            EXPECT_EQ(strings(got["rcpt"]), std::vector<std::string>{recipient});
            EXPECT_EQ(pairs(got["files"]), wantFiles);
        }
    }
}

}  // namespace
