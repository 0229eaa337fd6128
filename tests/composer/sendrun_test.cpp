// The composer's send without any window: a message held in plain fields,
// every question answered by a script, sent through the program's own send
// routine and SMTP client to scripted servers. Judged by identity: which
// recipients the server was given, the bytes of the sent copy, the
// address book's entries, the sent log's line, and what was asked or told.
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <optional>

#include "composer/addrbook.h"
#include "composer/sendrun.h"
#include "helpers/kwsendmail.h"
#include "helpers/kwutil.h"
#include "mail/smtpprot.h"
#include "net/sslcontext.h"
#include "tests/helpers/send_client.h"
#include "tests/helpers/support.h"
#include "tests/mail/smtp_test_util.h"

using namespace composer;
using smtptest::ScriptedServer;
using smtptest::Step;

namespace {

const std::string kKey = "a key of the address book, fixed for the test";

// The message as the composer's fields would hold it.
struct Holder : TSendHolder {
    TMessageFields f;
    std::vector<std::string> log;
    std::vector<bool> busy;  // each change of the Send button's state
    std::optional<TMessageFields> kept;
    int learnt = 0;

    TMessageFields Fields() const override { return f; }
    void ReplaceBody(size_t Start, size_t Length, const std::string& Text) override {
        f.Body.replace(Start, Length, Text);
    }
    void ChooseCharset(const std::string& Name) override { f.Charset = Name; }
    void Busy(bool Running) override { busy.push_back(Running); }
    void Logged(const std::string& Line) override { log.push_back(Line); }
    void Status(const std::string&) override {}
    void AddressesLearnt() override { ++learnt; }
    void Keep(const TMessageFields& F) override { kept = F; }
    void Ended() override { ++ended; }
    int ended = 0;
};

// Records what was asked and told ("kind: text"), answers questions in turn.
struct Prompter : TSendPrompter {
    std::vector<std::string> said;
    std::deque<bool> answers;
    int unanswered = 0;

    void FieldProblem(const TFieldProblem& Problem) override { said.push_back("field: " + Problem.message); }
    void Refused(const std::string& Text) override { said.push_back("refused: " + Text); }
    bool Ask(const std::string& Question) override {
        said.push_back("ask: " + Question);
        if (answers.empty()) return ++unanswered, false;
        const bool a = answers.front();
        answers.pop_front();
        return a;
    }
    void FileProblem(const std::string& Text) override { said.push_back("file: " + Text); }
    void Outcome(const std::string& Text, bool Sent) override {
        said.push_back(std::string(Sent ? "sent: " : "not sent: ") + Text);
    }
};

// The server's replies to a whole transaction, with one RCPT answer per
// recipient; Data is the answer to the message ("" falls silent).
std::vector<Step> transaction(const std::vector<std::string>& rcpt, const std::string& data) {
    std::vector<Step> s{{"250 scripted.test\r\n"}, {"250 sender ok\r\n"}};
    for (const std::string& r : rcpt) s.push_back({r});
    s.push_back({"354 go ahead\r\n"});
    s.push_back({data, true});
    if (!data.empty()) s.push_back({"221 bye\r\n", false, true});
    return s;
}

class SendRun : public kwtest::KwTest {
protected:
    void SetUp() override {
        KwTest::SetUp();
        client.SetSslContext(&context);
        client.Timeout = 30;
        kwtest::UseAsSendClient(client);
    }
    void TearDown() override {
        helpers::setsendclient(nullptr);
        KwTest::TearDown();
    }

    // A message from me to Ann, copied to Bob, in a page titled otherwise.
    static TMessageFields message(const std::string& host) {
        TMessageFields f;
        f.From = "me@x.test";
        f.Host = host;
        f.UserId = "me@x.test";
        f.To = "Ann <ann@x.test>";
        f.Cc = "bob@x.test";
        f.Charset = "utf-8";
        f.Subject = "Plan";
        f.Body = "<HTML><HEAD><META http-equiv=\"Content-Type\" content=\"text/html;charset=utf-8\">"
                 "<TITLE>draft</TITLE></HEAD><BODY><P>The plan.</P></BODY></HTML>";
        return f;
    }

    // The files in the sent copies' folder, with their bytes.
    std::map<std::string, std::string> sentCopies() const {
        std::map<std::string, std::string> copies;
        const std::string folder = home->path() + "sent/me_x_test/";
        if (!std::filesystem::is_directory(folder)) return copies;
        for (const auto& e : std::filesystem::directory_iterator(folder))
            copies[e.path().filename().string()] = helpers::loadtext(e.path().string());
        return copies;
    }

    net::TSslContext context;
    mail::THtmlSmtpCli client;
};

// Each scenario runs the whole send against a scripted server: what it was
// asked and told, whether the routine ran, which recipients the server was
// given, and what was kept.
TEST_F(SendRun, Scenarios) {
    const std::string page = "<HTML><HEAD><META http-equiv=\"Content-Type\" content=\"text/html;charset=utf-8\">"
                             "<TITLE>Plan</TITLE></HEAD><BODY><P>The plan.</P></BODY></HTML>";
    const std::string copyHead =
        "<PRE>\r\nTo: Ann <ann@x.test>\r\nCc: bob@x.test\r\nBcc: \r\nAttachments? \r\nInsertions? \r\n"
        "Subject: Plan\r\n</PRE>\r\n";
    const std::string twoAccepted = "250 2.0.0 queued as Q1\r\n";
    const struct Case {
        const char* name;
        std::function<void(TMessageFields&)> change;
        std::vector<std::string> rcptReplies;  // empty: the server is never reached
        std::string dataReply;
        std::vector<bool> answers;
        TSendEnd end;
        helpers::TSendOutcome outcome;
        std::vector<std::string> said;  // "kind: " and the start of the text
        std::string copy;               // the sent copy's bytes; empty: none
        std::vector<std::string> book;  // the address book's lines afterwards
        bool hangsUp = false;           // with no answer to the message: the server closes instead
        bool logRefused = false;        // the sent log cannot be written (a folder stands at its name)
    } cases[] = {
        {"accepted", {}, {"250 ok\r\n", "250 ok\r\n"}, twoAccepted, {}, TSendEnd::Sent,
         helpers::TSendOutcome::Sent, {}, copyHead + page, {"Ann <ann@x.test>"}},
        // Told through the send, as the copy's and the book's failures are.
        {"the sent log refused", {}, {"250 ok\r\n", "250 ok\r\n"}, twoAccepted, {}, TSendEnd::Sent,
         helpers::TSendOutcome::Sent, {"file: Could not Open " + SentLogPath(), "sent: The email was sent"},
         copyHead + page, {"Ann <ann@x.test>"}, false, true},
        {"recipient refused", {}, {"550 5.1.1 <ann@x.test>: no such user\r\n"}, "", {}, TSendEnd::Sent,
         helpers::TSendOutcome::Failed, {"not sent: The email was not sent."}, "", {}},
        // A server that takes one recipient and refuses the next: nobody gets it.
        {"second recipient refused", {}, {"250 ok\r\n", "550 5.1.1 <bob@x.test>: no such user\r\n"}, "", {},
         TSendEnd::Sent, helpers::TSendOutcome::Failed, {"not sent: The email was not sent."}, "", {}},
        {"silent after the message", {}, {"250 ok\r\n", "250 ok\r\n"}, "", {}, TSendEnd::Sent,
         helpers::TSendOutcome::Unknown, {"not sent: It is not known whether the email was sent"}, "", {}},
        {"hangs up after the message", {}, {"250 ok\r\n", "250 ok\r\n"}, "", {}, TSendEnd::Sent,
         helpers::TSendOutcome::Unknown, {"not sent: It is not known whether the email was sent"}, "", {}, true},
        {"forgotten attachment, yes", [](TMessageFields& f) { f.Body += "See the attached plan."; }, {}, "",
         {true}, TSendEnd::AddAttachment, helpers::TSendOutcome::Failed,
         {"ask: Have you Forgotten to Attach a File"}, "", {}},
        {"forgotten attachment, no",
         [](TMessageFields& f) { f.Body = "<TITLE>x</TITLE>See the attached plan."; },
         {"250 ok\r\n", "250 ok\r\n"}, twoAccepted, {false}, TSendEnd::Sent, helpers::TSendOutcome::Sent,
         {"ask: Have you Forgotten to Attach a File"}, copyHead + "<TITLE>Plan</TITLE>See the attached plan.",
         {"Ann <ann@x.test>"}},
        {"a set that cannot hold it, no", [](TMessageFields& f) { f.Charset = "us-ascii", f.Body += "Caf\xC3\xA9"; },
         {}, "", {false}, TSendEnd::NotInUtf8, helpers::TSendOutcome::Failed,
         {"ask: The character set us-ascii cannot hold"}, "", {}},
        {"a set that cannot hold it, yes",
         [](TMessageFields& f) {
             f.Charset = "us-ascii";
             f.Body = "<META http-equiv=\"Content-Type\" content=\"text/html;charset=us-ascii\"><P>Caf\xC3\xA9";
         },
         {"250 ok\r\n", "250 ok\r\n"}, twoAccepted, {true}, TSendEnd::Sent, helpers::TSendOutcome::Sent,
         {"ask: The character set us-ascii cannot hold"},
         copyHead + "<META http-equiv=\"Content-Type\" content=\"text/html;charset=utf-8\"><P>Caf\xC3\xA9",
         {"Ann <ann@x.test>"}},
        {"no To", [](TMessageFields& f) { f.To = ""; }, {}, "", {}, TSendEnd::FieldProblem,
         helpers::TSendOutcome::Failed, {"field: Please Fill in To Address"}, "", {}},
        {"enciphered with a picture",
         [](TMessageFields& f) {
             f.Encrypt = true;
             f.Images = {"/nowhere/one.png"};
             f.ImageNames = {""};
         },
         {}, "", {}, TSendEnd::CannotEncrypt, helpers::TSendOutcome::Failed,
         {std::string("refused: ") + kNoEncryptWithFiles}, "", {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::filesystem::remove_all(home->path() + "sent");
        std::filesystem::remove(AddressBookPath());
        std::filesystem::remove_all(SentLogPath());
        if (k.logRefused) std::filesystem::create_directory(SentLogPath());
        // A recipient refused ends the transaction there.
        const bool refused = !k.rcptReplies.empty() && k.rcptReplies.back()[0] != '2';
        // Silent after the message: the send ends on the client's silence limit.
        client.Timeout = k.dataReply.empty() && !k.rcptReplies.empty() && !refused && !k.hangsUp ? 1 : 30;
        std::vector<Step> script = transaction(k.rcptReplies, k.dataReply);
        if (k.hangsUp) script.back().close = true;
        if (refused) {
            script.resize(2 + k.rcptReplies.size());
            script.push_back({"221 bye\r\n", false, true});
        }
        ScriptedServer server("220 scripted.test\r\n", script, true);

        Holder holder;
        holder.f = message("127.0.0.1/" + server.portText());
        if (k.change) k.change(holder.f);
        Prompter prompter;
        prompter.answers.assign(k.answers.begin(), k.answers.end());
        TSendRun run(holder, prompter);
        run.MailKey = "mail key";
        run.AddressBookKey = kKey;
        int calls = 0;
        run.SendRoutine = [&calls](const TSendArgs& a) {
            ++calls;
            return helpers::KwSendMail(a.recipients, a.senders, a.host, a.credentials, a.subject, a.body, a.files,
                                       a.delay);
        };
        const TSendReport report = run.Run();

        EXPECT_EQ(report.End, k.end);
        EXPECT_FALSE(run.Running());
        EXPECT_EQ(prompter.unanswered, 0);
        ASSERT_EQ(prompter.said.size(), k.said.size());
        for (size_t i = 0; i < k.said.size(); ++i)
            EXPECT_EQ(prompter.said[i].substr(0, k.said[i].size()), k.said[i]) << prompter.said[i];
        const bool sent = k.end == TSendEnd::Sent;
        EXPECT_EQ(calls, sent ? 1 : 0);
        // The button waits exactly while the routine runs.
        EXPECT_EQ(holder.busy, (sent ? std::vector<bool>{true, false} : std::vector<bool>{}));
        EXPECT_EQ(holder.ended, sent ? 1 : 0);
        if (sent) {
            EXPECT_EQ(report.Outcome, k.outcome) << report.Result;
            if (client.Connected()) client.Abort();  // lets a held script end
            std::vector<std::string> rcpts;
            for (const std::string& c : server.commands())
                if (c.rfind("RCPT TO:", 0) == 0) rcpts.push_back(c);
            std::vector<std::string> wanted{"RCPT TO:<ann@x.test>", "RCPT TO:<bob@x.test>"};
            wanted.resize(k.rcptReplies.size());
            EXPECT_EQ(rcpts, wanted);
            // The one refused is named.
            if (refused) EXPECT_NE(report.Result.find("refused the recipient " + wanted.back().substr(9, 10)),
                                   std::string::npos) << report.Result;
            // One log line, in the window and in the file, naming the result.
            ASSERT_EQ(holder.log.size(), 1u);
            EXPECT_EQ(holder.log[0], "To:Ann <ann@x.test>\tFrom:me@x.test\tSubject:Plan\tResult:" + report.Result);
            if (k.logRefused) {
                EXPECT_TRUE(std::filesystem::is_directory(SentLogPath()));
            } else {
                EXPECT_EQ(helpers::loadtext(SentLogPath()), holder.log[0] + "\r\n");
            }
        } else {
            EXPECT_TRUE(holder.log.empty());
            EXPECT_FALSE(std::filesystem::exists(SentLogPath()));
        }
        const std::map<std::string, std::string> copies = sentCopies();
        if (k.copy.empty()) {
            EXPECT_TRUE(copies.empty());
        } else {
            ASSERT_EQ(copies.size(), 1u);
            EXPECT_EQ(copies.begin()->second, k.copy);
            EXPECT_EQ(home->path() + "sent/me_x_test/" + copies.begin()->first, report.CopyPath);
        }
        EXPECT_EQ(AddressBookLines(LoadAddressBook(kKey)), k.book);
        EXPECT_EQ(holder.learnt, k.book.empty() ? 0 : 1);
        // Sent and kept counts as saved; a send that did not go counts as unsaved.
        if (k.outcome == helpers::TSendOutcome::Sent) {
            ASSERT_TRUE(holder.kept.has_value());
            EXPECT_EQ(holder.kept->Body, report.Message.Body);
        } else if (sent) {
            ASSERT_TRUE(holder.kept.has_value());
            EXPECT_TRUE(holder.kept->Body.empty());
        } else {
            EXPECT_FALSE(holder.kept.has_value());
        }
    }
}

// The routine lets events run while it waits: a Send pressed again meanwhile
// (the button, or the viewer's Send) starts nothing, and asks nothing.
TEST_F(SendRun, NoSecondSendWhileOneRuns) {
    ScriptedServer server("220 scripted.test\r\n", transaction({"250 ok\r\n", "250 ok\r\n"}, "250 queued\r\n"), true);
    Holder holder;
    holder.f = message("127.0.0.1/" + server.portText());
    Prompter prompter;
    TSendRun run(holder, prompter);
    run.AddressBookKey = kKey;
    int calls = 0;
    std::optional<TSendReport> inner;
    run.SendRoutine = [&](const TSendArgs& a) {
        ++calls;
        EXPECT_TRUE(run.Running());
        inner = run.Run();
        return helpers::KwSendMail(a.recipients, a.senders, a.host, a.credentials, a.subject, a.body, a.files, a.delay);
    };
    const TSendReport outer = run.Run();
    EXPECT_EQ(outer.Outcome, helpers::TSendOutcome::Sent) << outer.Result;
    ASSERT_TRUE(inner.has_value());
    EXPECT_EQ(inner->End, TSendEnd::Running);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(prompter.said.empty());
    EXPECT_EQ(holder.log.size(), 1u);
    EXPECT_FALSE(run.Running());
    if (client.Connected()) client.Abort();
    EXPECT_EQ(server.commands().back(), "QUIT");
}

}  // namespace
