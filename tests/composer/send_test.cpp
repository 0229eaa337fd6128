// Sends from the composer window through the program's own send routine and
// SMTP client: to aiosmtpd (PWX_PEER_STATE), whose received message Python's
// email package reads (sent_oracle.py); to OpenSMTPD (PWX_MTA_STATE)
// delivering into Dovecot (PWX_DOVECOT_STATE, user pwx1), read back with our
// POP3 client and, when enciphered, deciphered by the mailbox's renderer; and
// to a scripted server that refuses the message.
#include <gtest/gtest.h>

#include "tests/composer/peer_inbox.h"
#include <sys/socket.h>

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <set>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/mainroutine.h"
#include "tests/support/program_windows.h"
#include "composer/addrbook.h"
#include "composer/attachments.h"
#include "composer/mlsend.h"
#include "helpers/kwsendmail.h"
#include "helpers/kwutil.h"
#include "mail/pop3prot.h"
#include "mailbox/window/kwem1.h"
#include "mailbox/msgrender.h"
#include "platform/rtl/sysutils.h"
#include "platform/ui/dialogs.h"
#include "platform/win/pump.h"
#include "tests/support/loopback.h"
#include "tests/support/pop3_fetchback.h"

using namespace composer;
using mailbox::Form1;

namespace {

class ComposerSend : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder = testsupport::NewProgramFolder("composer-send");
        testsupport::StartProgramWindows(folder);
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(folder); }
    void SetUp() override {
        ASSERT_NE(mlsend, nullptr);
        ASSERT_NE(helpers::sendclient, nullptr) << "the start-up step gives the send routine its client";
        dialogs = std::make_unique<ui::TScriptedDialogs>();
        m = mlsend;
        m->FormShow(m);
        m->ClearLists();
        m->encrypt->Checked = false;
    }
    void TearDown() override { EXPECT_EQ(dialogs->unexpected, 0) << "a dialog nobody expected was shown"; }

    void write(const std::string& name, const std::string& bytes) {
        std::ofstream(folder + name, std::ios::binary) << bytes;
    }
    // A message with two attachments and two inserted images.
    void fillRich(const std::string& host, const std::string& to, const std::string& user, const std::string& password) {
        m->SetAccount(host, "me@x.test", user, password);
        m->emreplyto->Text = "";
        m->rdrcptfrom->Checked = true;
        m->rdrcptreplyto->Checked = false;
        std::string pdf = "%PDF-1.4 fake\r\n";
        for (int i = 0; i < 256; ++i) pdf += static_cast<char>(i);
        write("Report Q3.pdf", pdf);
        write("notes.txt", "line one\r\nline two\r\n");
        write("earlier note.eml", "From: ann@x.test\r\nTo: me@x.test\r\nSubject: The earlier note\r\n\r\n.begins with a dot\r\nand ends\r\n");
        write("one.png", std::string("\x89PNG\r\n\x1A\n", 8) + std::string(40, '\x01'));
        write("two.png", std::string("\x89PNG\r\n\x1A\n", 8) + std::string(60, '\x02'));
        m->NewMessage(to, "!Quarterly plan", "");
        m->emcc->Text = "carol@x.test";
        m->ListBox1->Items->Add(folder + "Report Q3.pdf");
        m->ListBox1->Items->Add(folder + "notes.txt");
        m->ListBox1->Items->Add(folder + "earlier note.eml");
        m->ListBox2->Items->Add(folder + "one.png");
        m->ListBox2->Items->Add(folder + "two.png");
        m->bdy->Text = "<HTML><HEAD><META http-equiv=\"Content-Type\" content=\"text/html;charset=utf-8\">"
                       "<TITLE>x</TITLE></HEAD><BODY><P>Caf\xC3\xA9 plan</P>" +
                       ImageTag(1) + ImageTag(2) + "</BODY></HTML>";
        m->SelectCharset("iso-8859-1");
        m->chasetChange(m->chaset);
    }
    std::string oracle(const std::string& message) {
        const std::string path = folder + "received.eml";
        write("received.eml", message);
        return peerinbox::Run("/usr/bin/python3 " COMPOSER_TEST_DIR "/sent_oracle.py " + peerinbox::ShellQuoted(path) + " iso-8859-1 " +
                   peerinbox::ShellQuoted("Caf\xC3\xA9 plan") + " me@x.test " + peerinbox::ShellQuoted(folder + "Report Q3.pdf") + " " +
                   peerinbox::ShellQuoted(folder + "notes.txt") + " " + peerinbox::ShellQuoted(folder + "earlier note.eml") +
                   " -- " + peerinbox::ShellQuoted(folder + "one.png") + " " +
                   peerinbox::ShellQuoted(folder + "two.png") + " 2>&1");
    }
    std::string lastLogLine() const {
        const std::string log = helpers::loadtext(folder + "pelliwoxsent.log");
        const size_t end = log.rfind("\r\n");
        if (end == std::string::npos) return "";
        const size_t start = log.rfind("\r\n", end - 1);
        return log.substr(start == std::string::npos ? 0 : start + 2, end - (start == std::string::npos ? 0 : start + 2));
    }
    // What the send left in the folders: the sent copy's head, the book.
    void expectRecorded(const std::string& to, const std::string& mailbox) {
        const std::string line = lastLogLine();
        EXPECT_NE(line.find("\tResult:Email Sent OK "), std::string::npos) << line;
        EXPECT_NE(line.find("- 250"), std::string::npos) << line;
        const std::string sent = folder + "sent/" + mailbox + "/";
        ASSERT_TRUE(std::filesystem::is_directory(sent)) << line;
        // The newest copy is this send's.
        std::string newest;
        std::filesystem::file_time_type when{};
        for (const auto& e : std::filesystem::directory_iterator(sent))
            if (e.is_regular_file() && (newest.empty() || e.last_write_time() >= when)) {
                newest = e.path().filename().string();
                when = e.last_write_time();
            }
        const std::string copy = helpers::loadtext(sent + newest);
        EXPECT_EQ(copy.substr(0, copy.find("\r\nAttachments?")), "<PRE>\r\nTo: " + to + "\r\nCc: carol@x.test\r\nBcc: ");
        EXPECT_NE(copy.find("\r\n</PRE>\r\n<HTML>"), std::string::npos);
        int times = 0;
        for (const std::string& l : AddressBookLines(LoadAddressBook(m->AddressBookKey))) times += l == to;
        EXPECT_EQ(times, 1);
    }

    static std::string folder;
    std::unique_ptr<ui::TScriptedDialogs> dialogs;
    Tmlsend* m = nullptr;
};
std::string ComposerSend::folder;

// The message with Subject in the Dovecot mailbox, read with our POP3 client.
std::string fetchBySubject(const std::string& subject, std::string& hdrSubject) {
    return testsupport::FetchBack(peerinbox::StateFile("PWX_DOVECOT_STATE", "pop3.port"), "pwx1", "secret 1",
                                  [&](mail::TSyncPop3Cli& pop) {
                                      if (pop.HdrSubject() != subject) return false;
                                      hdrSubject = pop.HdrSubject();
                                      return true;
                                  });
}

}  // namespace

TEST_F(ComposerSend, ToAiosmtpdWithFilesAndImages) {
    const std::string port = peerinbox::StateFile("PWX_PEER_STATE", "plain.port");
    ASSERT_FALSE(port.empty()) << "the aiosmtpd fixture did not start";
    const std::string inbox = std::string(std::getenv("PWX_PEER_STATE")) + "/inbox/";
    // A recipient no other test writes to: the peer's inbox is shared by
    // the send tests running beside this one.
    const std::set<std::string> before = peerinbox::Files(inbox);
    fillRich("127.0.0.1/" + port, "rich-files@x.test", "", "");
    m->BitBtn5Click(m->BitBtn5);
    expectRecorded("rich-files@x.test", "");
    const std::string eml = peerinbox::NewMessageTo(inbox, before, "rich-files@x.test");
    ASSERT_FALSE(eml.empty()) << "aiosmtpd received nothing";
    const std::string report = oracle(helpers::loadtext(eml));
    EXPECT_EQ(report.substr(report.rfind('\n', report.size() - 2) + 1), "OK\n") << report;
    // Sent again: the book still holds the address once.
    m->BitBtn5Click(m->BitBtn5);
    expectRecorded("rich-files@x.test", "");
}

TEST_F(ComposerSend, ThroughTheMtaIntoDovecot) {
    const std::string port = peerinbox::StateFile("PWX_MTA_STATE", "smtp.port");
    ASSERT_FALSE(port.empty()) << "the OpenSMTPD fixture did not start";
    fillRich("127.0.0.1/" + port, "pwx1@mailbox.test", "", "");
    const std::string subject = "Quarterly plan " + helpers::newguid();
    m->subj->Text = "!" + subject;
    m->BitBtn5Click(m->BitBtn5);
    expectRecorded("pwx1@mailbox.test", "");
    std::string hdr;
    const std::string message = fetchBySubject(subject, hdr);
    ASSERT_FALSE(message.empty()) << "the message did not arrive in the mailbox";
    const std::string report = oracle(message);
    EXPECT_EQ(report.substr(report.rfind('\n', report.size() - 2) + 1), "OK\n") << report;
}

// What arrives in the mailbox, read by Python's email package: display
// names, a long subject and file names (quotes, letters Latin-1 holds and
// one it does not) in a set that is not UTF-8, an inline PNG with its
// type, and every header line folded to fit.
TEST_F(ComposerSend, NamesTypesAndFoldedHeadersThroughTheMta) {
    const std::string port = peerinbox::StateFile("PWX_MTA_STATE", "smtp.port");
    ASSERT_FALSE(port.empty()) << "the OpenSMTPD fixture did not start";
    const std::string files = folder + "names/";
    std::filesystem::create_directories(files);
    const std::string attachments[] = {"my \"quoted\" file.txt", "Zo\xC3\xAB \xC3\x84ndersson.txt",
                                       "\xC5\x81\xC3\xB3" "d\xC5\xBA.txt"};
    for (const auto& a : attachments) std::ofstream(files + a, std::ios::binary) << "about " << a << "\r\n";
    std::ofstream(files + "Shot.PNG", std::ios::binary) << std::string("\x89PNG\r\n\x1A\n", 8) << std::string(90, '\x07');
    m->SetAccount("127.0.0.1/" + port, "Zoe\xCC\x88 \xC3\x84ndersson <me@x.test>", "", "");
    m->rdrcptfrom->Checked = true;
    std::string to = "J\xC3\xBCrgen M\xC3\xBCller <pwx1@mailbox.test>";
    for (int i = 0; i < 4; ++i) to += "; Colleague With A Rather Long Name " + std::to_string(i) + " <c" + std::to_string(i) + "@mailbox.test>";
    std::string subject = "Gr\xC3\xBC\xC3\x9F" "e " + helpers::newguid();
    for (int i = 0; i < 30; ++i) subject += " word" + std::to_string(i);
    m->NewMessage(to, subject,
                  "<HTML><HEAD><META http-equiv=\"Content-Type\" content=\"text/html;charset=utf-8\"></HEAD><BODY>"
                  "<P>Caf\xC3\xA9</P>" + ImageTag(1) + "</BODY></HTML>");
    m->emcc->Text = "";
    for (const auto& a : attachments) m->ListBox1->Items->Add(files + a);
    m->ListBox2->Items->Add(files + "Shot.PNG");
    m->SelectCharset("iso-8859-1");
    m->chasetChange(m->chaset);
    m->BitBtn5Click(m->BitBtn5);
    ASSERT_NE(lastLogLine().find("- 250"), std::string::npos) << lastLogLine();

    const std::string id = "<" + helpers::sendclient->MessageID() + ">";
    const std::string message = testsupport::FetchBack(peerinbox::StateFile("PWX_DOVECOT_STATE", "pop3.port"), "pwx1",
                                                       "secret 1", [&](mail::TSyncPop3Cli& pop) {
                                                           return rtl::Trim(pop.HdrMessageId()) == id;
                                                       });
    ASSERT_FALSE(message.empty()) << "the message did not arrive in the mailbox";
    write("names.eml", message);
    const QJsonObject msg =
        QJsonDocument::fromJson(QByteArray::fromStdString(peerinbox::Run(
                                    "/usr/bin/python3 " COMPOSER_TEST_DIR "/../mail/smtp_oracle.py " +
                                    peerinbox::ShellQuoted(folder + "names.eml"))))
            .object();
    ASSERT_FALSE(msg.isEmpty());
    auto text = [](const QJsonValue& v) { return v.toString().toStdString(); };
    EXPECT_EQ(text(msg["from"]), "Zo\xC3\xAB \xC3\x84ndersson <me@x.test>");
    EXPECT_EQ(text(msg["subject"]), subject);
    EXPECT_EQ(text(msg["to"]), helpers::replaceall(to, "; ", ", ", true));
    EXPECT_LE(msg["longest_header_line"].toInt(), 78);
    // The header is ASCII: the names Latin-1 holds are written in it, the
    // others in UTF-8, the read receipt's too.
    const std::string head = message.substr(0, message.find("\r\n\r\n"));
    EXPECT_TRUE(std::all_of(head.begin(), head.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
    EXPECT_NE(head.find("Disposition-Notification-To: =?iso-8859-1?Q?Zo=EB_=C4ndersson?= <me@x.test>"),
              std::string::npos)
        << head;
    EXPECT_NE(head.find("=?iso-8859-1?Q?Zo=EB_=C4ndersson?="), std::string::npos) << head;
    EXPECT_NE(head.find("=?iso-8859-1?Q?J=FCrgen_M=FCller?="), std::string::npos) << head;
    EXPECT_NE(message.find("filename*=utf-8''%C5%81%C3%B3d%C5%BA.txt"), std::string::npos);
    EXPECT_NE(message.find("filename*=iso-8859-1''Zo%EB%20%C4ndersson.txt"), std::string::npos);
    std::vector<std::string> names, types;
    for (const auto& p : msg["parts"].toArray()) {
        const QJsonObject part = p.toObject();
        EXPECT_TRUE(part["defects"].toArray().isEmpty()) << text(part["type"]);
        if (text(part["filename"]).empty()) continue;
        names.push_back(text(part["filename"]));
        types.push_back(text(part["type"]) + " " + text(part["disposition"]));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Shot.PNG", attachments[0], attachments[1], attachments[2]}));
    EXPECT_EQ(types, (std::vector<std::string>{"image/png inline", "text/plain attachment", "text/plain attachment",
                                               "text/plain attachment"}));
}

// Enciphered subject and body travel as number groups in 50-character
// lines and are read back by the mailbox window's deciphering.
TEST_F(ComposerSend, EncipheredMailDeciphersOnRetrieval) {
    const std::string port = peerinbox::StateFile("PWX_MTA_STATE", "smtp.port");
    ASSERT_FALSE(port.empty()) << "the OpenSMTPD fixture did not start";
    m->SetAccount("127.0.0.1/" + port, "me@x.test", "", "");
    m->rdrcptfrom->Checked = false;
    const std::string subject = "Top secret " + helpers::newguid();
    const std::string body = "Meet at the harbour at nine; bring the caf\xC3\xA9 receipts. " + std::string(80, 'z');
    m->NewMessage("pwx1@mailbox.test", subject, body);
    m->SelectCharset("utf-8");
    m->encrypt->Checked = true;
    m->BitBtn5Click(m->BitBtn5);
    EXPECT_NE(lastLogLine().find("- 250"), std::string::npos) << lastLogLine();

    const std::string cipherSubject = helpers::numcipher(subject, Form1->Session->MessageKey);
    std::string hdr;
    const std::string message = fetchBySubject(cipherSubject, hdr);
    ASSERT_FALSE(message.empty()) << "the enciphered message did not arrive";
    // The body: lines of at most 50 characters of digits and separators.
    const size_t bodyAt = message.find("\r\n\r\n");
    ASSERT_NE(bodyAt, std::string::npos);
    rtl::TStringList lines;
    lines.SetText(message.substr(bodyAt + 4));
    int cipherLines = 0;
    for (const std::string& l : lines) {
        if (l.empty() || l == ".") continue;
        EXPECT_LE(l.size(), 50u) << l;
        EXPECT_EQ(l.find_first_not_of("0123456789 "), std::string::npos) << l;
        ++cipherLines;
    }
    EXPECT_GE(cipherLines, 2);

    // The mailbox's renderer deciphers it with the window's key.
    mailbox::TRenderInput in;
    in.lines.SetText(message);
    in.Enciphered = true;
    in.mailKey = Form1->Session->MessageKey;
    in.HdrSubject = hdr;
    in.HdrFrom = "me@x.test";
    in.From = "me@x.test";
    in.folder = folder + "rcvd/";
    in.programFolder = folder;
    std::vector<std::string> problems;
    mailbox::TFolderStore store(in.folder, folder, problems);
    mailbox::TRenderResult result;
    const std::string page = mailbox::BuildPage(in, store, result);
    EXPECT_NE(page.find(subject), std::string::npos) << page;
    EXPECT_NE(page.find("Meet at the harbour at nine"), std::string::npos) << page;
}

// A server that refuses RCPT for addresses starting with "refuse", and
// every message after DATA.
void refuser(int fd) {
        auto line = [fd] {
            std::string l;
            char c;
            while (::recv(fd, &c, 1, 0) == 1) {
                l += c;
                if (c == '\n') break;
            }
            return l;
        };
        testsupport::sendAll(fd, "220 refuser.test ESMTP\r\n");
        while (true) {
            const std::string l = rtl::UpperCase(line());
            if (l.empty()) return;
            if (l.rfind("EHLO", 0) == 0) testsupport::sendAll(fd, "250-refuser.test\r\n250 8BITMIME\r\n");
            else if (l.rfind("DATA", 0) == 0) {
                testsupport::sendAll(fd, "354 go on\r\n");
                while (true) {
                    const std::string d = line();
                    if (d.empty() || d == ".\r\n") break;
                }
                // Its words speak of 250: a refusal all the same.
                testsupport::sendAll(fd, "554 5.7.1 Message refused - 250 messages per day is your limit\r\n");
            } else if (l.rfind("QUIT", 0) == 0) {
                testsupport::sendAll(fd, "221 bye\r\n");
                return;
            } else if (l.rfind("RCPT TO:<REFUSE", 0) == 0) {
                testsupport::sendAll(fd, "550 5.1.1 No such user\r\n");
            } else if (l.rfind("RSET", 0) == 0 || l.rfind("MAIL", 0) == 0 || l.rfind("RCPT", 0) == 0 ||
                       l.rfind("HELO", 0) == 0) {
                testsupport::sendAll(fd, "250 ok\r\n");
            } else {
                testsupport::sendAll(fd, "502 not here\r\n");
            }
        }
    }

// A server that takes the envelope but refuses the message, in words that
// speak of 250: the log keeps the failure with the server's reply, the
// message box shows it, nothing is kept as sent, nobody is added to the
// address book, and the message is still unsaved.
TEST_F(ComposerSend, RefusedMessageLogged) {
    testsupport::LoopbackPeer peer(refuser);
    m->SetAccount("127.0.0.1/" + peer.portText(), "me@x.test", "", "");
    m->rdrcptfrom->Checked = false;
    if (m->Changed()) dialogs->QueueResult(ui::mrNo);
    m->NewMessage("limit-reader@x.test", "Refused one", "plain text body");
    dialogs->QueueResult(ui::mrOk);
    m->BitBtn5Click(m->BitBtn5);
    peer.join();
    const std::string refusal = "554 5.7.1 Message refused - 250 messages per day is your limit";
    const std::string line = lastLogLine();
    EXPECT_EQ(line.rfind("To:limit-reader@x.test\tFrom:me@x.test\tSubject:Refused one\tResult:ERROR KwSendMail: ", 0),
              0u)
        << line;
    EXPECT_NE(line.find(refusal), std::string::npos) << line;
    if (std::filesystem::exists(folder + "sent/")) {
        for (const auto& e : std::filesystem::recursive_directory_iterator(folder + "sent/"))
            EXPECT_EQ(e.path().filename().string().find("Refused one"), std::string::npos) << e.path();
    }
    for (const std::string& l : AddressBookLines(LoadAddressBook(m->AddressBookKey)))
        EXPECT_EQ(l.find("limit-reader"), std::string::npos) << l;
    ASSERT_FALSE(dialogs->prompts.empty());
    EXPECT_EQ(dialogs->prompts.back().text.find("The email was not sent."), 0u) << dialogs->prompts.back().text;
    EXPECT_NE(dialogs->prompts.back().text.find(refusal), std::string::npos);
    EXPECT_TRUE(m->Changed()) << "quitting asks about the text";
}

// A recipient the server refuses is named in the message box and the sent
// log, with the word that nobody got the message; an entry that is not an
// address stops the send before any connection, naming it.
TEST_F(ComposerSend, RefusedRecipientNamed) {
    testsupport::LoopbackPeer peer(refuser);
    m->SetAccount("127.0.0.1/" + peer.portText(), "me@x.test", "", "");
    m->rdrcptfrom->Checked = false;
    if (m->Changed()) dialogs->QueueResult(ui::mrNo);
    m->NewMessage("bob@x.test, refuse-carol@x.test", "Refused recipient", "plain text body");
    dialogs->prompts.clear();
    dialogs->QueueResult(ui::mrOk);
    m->BitBtn5Click(m->BitBtn5);
    peer.join();
    const std::string named = "550 5.1.1 No such user - the server refused the recipient refuse-carol@x.test, so "
                              "the message was sent to no one";
    EXPECT_NE(lastLogLine().find(named), std::string::npos) << lastLogLine();
    ASSERT_EQ(dialogs->prompts.size(), 1u);
    EXPECT_NE(dialogs->prompts[0].text.find(named), std::string::npos) << dialogs->prompts[0].text;

    const std::string before = lastLogLine();
    // The message that did not go is offered as a draft before the next.
    dialogs->QueueResult(ui::mrNo);
    m->NewMessage("bob@x.test, Lee, Ann <l@x.test>", "Not an address", "plain text body");
    dialogs->QueueResult(ui::mrOk);
    m->BitBtn5Click(m->BitBtn5);
    ASSERT_EQ(dialogs->prompts.size(), 3u);
    EXPECT_NE(dialogs->prompts[1].text.find("Save it as a Draft"), std::string::npos) << dialogs->prompts[1].text;
    EXPECT_EQ(dialogs->prompts[2].text.rfind("To holds \"Lee\", which is not an address (it has no \"@\")", 0), 0u)
        << dialogs->prompts[2].text;
    EXPECT_EQ(lastLogLine(), before) << "nothing was sent, so nothing is logged";
}

// A "mailto:" link with several addresses (commas between them, a quoted
// name holding a comma among them) fills To with all of them, and the send
// reaches each: the sink's envelope and the To header name every one.
TEST_F(ComposerSend, MailtoLinkWithSeveralAddressesReachesEach) {
    const std::string port = peerinbox::StateFile("PWX_PEER_STATE", "plain.port");
    ASSERT_FALSE(port.empty()) << "the aiosmtpd fixture did not start";
    const std::string inbox = std::string(std::getenv("PWX_PEER_STATE")) + "/inbox/";
    const std::set<std::string> before = peerinbox::Files(inbox);
    helpers::savetext(Form1->TemplatePath(), "<HTML><BODY><Enter Message Here></BODY></HTML>");

    const std::string param = "mailto:mt-ann@x.test,Bob%20Ray%20%3Cmt-bob@x.test%3E,"
                              "%22Smith%2C%20John%22%20%3Cmt-john@x.test%3E,mt-carol@x.test?subject=Several&body=hello";
    if (m->Changed()) dialogs->QueueResult(ui::mrNo);
    Form1->ActOnCommandLine(param);
    Form1->StartComposer(param);
    ASSERT_TRUE(m->Visible());
    EXPECT_EQ(m->emto->Text(), "mt-ann@x.test,Bob Ray <mt-bob@x.test>,\"Smith, John\" <mt-john@x.test>,mt-carol@x.test");
    m->SetAccount("127.0.0.1/" + port, "me@x.test", "", "");
    m->rdrcptfrom->Checked = false;
    m->BitBtn5Click(m->BitBtn5);
    EXPECT_NE(lastLogLine().find("\tResult:Email Sent OK "), std::string::npos) << lastLogLine();

    const std::string eml = peerinbox::NewMessageTo(inbox, before, "mt-ann@x.test");
    ASSERT_FALSE(eml.empty()) << "aiosmtpd received nothing";
    std::ifstream envelopeFile(std::filesystem::path(eml).replace_extension(".json"));
    const std::string envelope((std::istreambuf_iterator<char>(envelopeFile)), std::istreambuf_iterator<char>());
    std::set<std::string> reached;
    for (const auto& r : QJsonDocument::fromJson(QByteArray::fromStdString(envelope))["rcpt_tos"].toArray())
        reached.insert(r.toString().toStdString());
    EXPECT_EQ(reached, (std::set<std::string>{"mt-ann@x.test", "mt-bob@x.test", "mt-john@x.test", "mt-carol@x.test"}))
        << envelope;
    // The To header as Python's email reads it: each name with its address.
    const std::string to = peerinbox::Run(
        "/usr/bin/python3 -c 'import email, email.policy, sys\n"
        "m = email.message_from_binary_file(open(sys.argv[1], \"rb\"), policy=email.policy.default)\n"
        "print(\";\".join(a.display_name + \"|\" + a.addr_spec for a in m[\"To\"].addresses))' " +
        peerinbox::ShellQuoted(eml));
    EXPECT_EQ(to, "|mt-ann@x.test;Bob Ray|mt-bob@x.test;Smith, John|mt-john@x.test;|mt-carol@x.test\n");
}

namespace {

// Python's reading of a received message's header Name: "display|address" each, ";" between.
std::string addressesRead(const std::string& eml, const std::string& name) {
    return peerinbox::Run("/usr/bin/python3 -c 'import email, email.policy, sys\n"
                          "m = email.message_from_binary_file(open(sys.argv[1], \"rb\"), policy=email.policy.default)\n"
                          "h = m[sys.argv[2]]\n"
                          "print(\";\".join(a.display_name + \"|\" + a.addr_spec for a in h.addresses) if h else \"\")' " +
                          peerinbox::ShellQuoted(eml) + " " + name);
}

// What Python's email package reads as a received message's text part.
std::string textPartRead(const std::string& eml) {
    return peerinbox::Run("/usr/bin/python3 -c 'import email, email.policy, sys\n"
                          "m = email.message_from_binary_file(open(sys.argv[1], \"rb\"), policy=email.policy.default)\n"
                          "sys.stdout.write(m.get_body((\"plain\",)).get_content())' " +
                          peerinbox::ShellQuoted(eml));
}

}  // namespace

// A display name pasted as the encoded word it travelled as goes out as the
// name it is: readers show the name, not "=?utf-8?q?...".
TEST_F(ComposerSend, PastedEncodedNameArrivesAsTheName) {
    const std::string port = peerinbox::StateFile("PWX_PEER_STATE", "plain.port");
    ASSERT_FALSE(port.empty()) << "the aiosmtpd fixture did not start";
    const std::string inbox = std::string(std::getenv("PWX_PEER_STATE")) + "/inbox/";
    const std::set<std::string> before = peerinbox::Files(inbox);
    m->SetAccount("127.0.0.1/" + port, "me@x.test", "", "");
    m->rdrcptfrom->Checked = false;
    if (m->Changed()) dialogs->QueueResult(ui::mrNo);
    m->NewMessage("=?utf-8?q?J=C3=B6rg?= <ew-joerg@x.test>, =?ISO-8859-1?B?QW5u?= Lee <ew-ann@x.test>", "Names",
                  "<HTML><BODY>Hi</BODY></HTML>");
    m->emcc->Text = "ew-carol@x.test (=?utf-8?q?Carol_=C3=85?=)";
    m->BitBtn5Click(m->BitBtn5);
    const std::string eml = peerinbox::NewMessageTo(inbox, before, "ew-joerg@x.test");
    ASSERT_FALSE(eml.empty()) << "aiosmtpd received nothing: " << lastLogLine();
    EXPECT_EQ(addressesRead(eml, "To"), "J\xC3\xB6rg|ew-joerg@x.test;Ann Lee|ew-ann@x.test\n");
    EXPECT_EQ(addressesRead(eml, "Cc"), "Carol \xC3\x85|ew-carol@x.test\n");
}

// A "mailto:" link without a body, sent at once: the template's placeholder
// is not the message. Nothing goes where it stood: the page's text is
// empty, and no element of the placeholder's words reaches the reader.
TEST_F(ComposerSend, MailtoWithoutBodySendsNoPlaceholder) {
    const std::string port = peerinbox::StateFile("PWX_PEER_STATE", "plain.port");
    ASSERT_FALSE(port.empty()) << "the aiosmtpd fixture did not start";
    const std::string inbox = std::string(std::getenv("PWX_PEER_STATE")) + "/inbox/";
    const std::set<std::string> before = peerinbox::Files(inbox);
    helpers::savetext(Form1->TemplatePath(), "<HTML><BODY><P>Regards</P>\r\n<Enter Message Here>\r\n</BODY></HTML>");
    const std::string param = "mailto:mt7-a@x.test?subject=Subscribe";
    if (m->Changed()) dialogs->QueueResult(ui::mrNo);
    Form1->ActOnCommandLine(param);
    Form1->StartComposer(param);
    ASSERT_TRUE(m->Visible());
    m->SetAccount("127.0.0.1/" + port, "me@x.test", "", "");
    m->rdrcptfrom->Checked = false;
    m->BitBtn5Click(m->BitBtn5);
    const std::string eml = peerinbox::NewMessageTo(inbox, before, "mt7-a@x.test");
    ASSERT_FALSE(eml.empty()) << "aiosmtpd received nothing: " << lastLogLine();
    EXPECT_EQ(textPartRead(eml), "Regards\n");
    const std::string html = peerinbox::Run(
        "/usr/bin/python3 -c 'import email, email.policy, sys\n"
        "m = email.message_from_binary_file(open(sys.argv[1], \"rb\"), policy=email.policy.default)\n"
        "sys.stdout.write(m.get_body((\"html\",)).get_content())' " +
        peerinbox::ShellQuoted(eml));
    EXPECT_EQ(rtl::LowerCase(html).find("enter"), std::string::npos) << html;
    EXPECT_NE(html.find("<P>Regards</P>"), std::string::npos) << html;
}

// A "mailto:" link as RFC 6068 writes it: every field decoded (its name in
// any case, its %-escapes UTF-8), the body's line breaks kept, "to" fields
// joining the addresses, "cc" and "bcc" filling Cc and Bcc (the envelope
// reaches them, the header names the copies but not the blind ones), and
// fields that name other headers never set.
TEST_F(ComposerSend, MailtoFieldsAsTheLinkWritesThem) {
    const std::string port = peerinbox::StateFile("PWX_PEER_STATE", "plain.port");
    ASSERT_FALSE(port.empty()) << "the aiosmtpd fixture did not start";
    const std::string inbox = std::string(std::getenv("PWX_PEER_STATE")) + "/inbox/";
    const std::set<std::string> before = peerinbox::Files(inbox);
    helpers::savetext(Form1->TemplatePath(), "<HTML><BODY><Enter Message Here></BODY></HTML>");
    const std::string param =
        "mailto:mt6-a@x.test,mt6-b@x.test?SUBJECT=Caf%C3%A9%20au%20lait&Body=Hello%20World%2C%0D%0Asecond%20line%20"
        "100%25%20%3Cb%3E&to=mt6-c@x.test&X-Mailer=evil%0D%0ABcc:%20mt6-evil@x.test&In-Reply-To=%3Cx@y.test%3E"
        "&unknown=whatever&cc=mt6-cc1@x.test,mt6-cc2@x.test&bcc=mt6-bcc@x.test";
    if (m->Changed()) dialogs->QueueResult(ui::mrNo);
    Form1->ActOnCommandLine(param);
    Form1->StartComposer(param);
    ASSERT_TRUE(m->Visible());
    EXPECT_EQ(m->emto->Text(), "mt6-a@x.test,mt6-b@x.test,mt6-c@x.test");
    EXPECT_EQ(m->emcc->Text(), "mt6-cc1@x.test,mt6-cc2@x.test");
    EXPECT_EQ(m->embcc->Text(), "mt6-bcc@x.test");
    EXPECT_EQ(m->subj->Text(), "Caf\xC3\xA9 au lait");
    m->SetAccount("127.0.0.1/" + port, "me@x.test", "", "");
    m->rdrcptfrom->Checked = false;
    m->BitBtn5Click(m->BitBtn5);
    const std::string eml = peerinbox::NewMessageTo(inbox, before, "mt6-a@x.test");
    ASSERT_FALSE(eml.empty()) << "aiosmtpd received nothing: " << lastLogLine();
    EXPECT_EQ(textPartRead(eml), "Hello World,\nsecond line 100% <b>\n");
    std::ifstream envelopeFile(std::filesystem::path(eml).replace_extension(".json"));
    const std::string envelope((std::istreambuf_iterator<char>(envelopeFile)), std::istreambuf_iterator<char>());
    std::set<std::string> reached;
    for (const auto& r : QJsonDocument::fromJson(QByteArray::fromStdString(envelope))["rcpt_tos"].toArray())
        reached.insert(r.toString().toStdString());
    EXPECT_EQ(reached, (std::set<std::string>{"mt6-a@x.test", "mt6-b@x.test", "mt6-c@x.test", "mt6-cc1@x.test",
                                              "mt6-cc2@x.test", "mt6-bcc@x.test"}))
        << envelope;
    EXPECT_EQ(addressesRead(eml, "Cc"), "|mt6-cc1@x.test;|mt6-cc2@x.test\n");
    EXPECT_EQ(addressesRead(eml, "Bcc"), "\n");
    const std::string message = helpers::loadtext(eml);
    EXPECT_EQ(message.find("mt6-evil"), std::string::npos) << message;
    EXPECT_EQ(message.find("In-Reply-To"), std::string::npos) << message;
    EXPECT_EQ(message.find("evil"), std::string::npos) << message;
}
