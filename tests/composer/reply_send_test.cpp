// A forward of a received message with an inline picture and an attachment,
// sent through the program's own send routine to aiosmtpd (PWX_PEER_STATE);
// Python's email package reads what the server received (sent_oracle.py).
#include <cstdlib>
#include <set>

#include "tests/composer/peer_inbox.h"
#include "platform/rtl/sysutils.h"
#include "tests/composer/reply_fixture.h"

using replytest::ReplyWindow;

namespace {

const std::string kOracle = "/usr/bin/python3 " PWX_SOURCE_DIR "/tests/composer/sent_oracle.py ";

// An attachment for the oracle: sent under Name, holding the file's bytes.
std::string named(const std::string& name, const std::string& path) {
    return peerinbox::ShellQuoted(name + "\t" + path);
}

class ForwardSend : public ReplyWindow {
protected:
    void SetUp() override {
        ReplyWindow::SetUp();
        port = peerinbox::StateFile("PWX_PEER_STATE", "plain.port");
        ASSERT_FALSE(port.empty()) << "the aiosmtpd fixture did not start";
        inbox = std::string(std::getenv("PWX_PEER_STATE")) + "/inbox/";
    }
    // The selected row forwarded to Recipient through the composer's Send;
    // the message the server received, or empty.
    std::string forwardTo(const std::string& recipient) {
        const std::set<std::string> before = peerinbox::Files(inbox);
        f->ReplyToRow(mailbox::TForm1::rmForward);
        m->SetAccount("127.0.0.1/" + port, "me@x.test", "", "");
        m->emto->Text = recipient;
        // The oracle also reads the priority and receipt headers.
        m->subj->Text = "!" + m->subj->Text();
        m->rdrcptfrom->Checked = true;
        m->rdrcptreplyto->Checked = false;
        m->encrypt->Checked = false;
        m->BitBtn5Click(m->BitBtn5);
        return peerinbox::NewMessageTo(inbox, before, recipient);
    }
    // The oracle's last line: "OK" when all it checks holds.
    static std::string verdict(const std::string& report) {
        return report.substr(report.rfind('\n', report.size() - 2) + 1);
    }
    std::string port, inbox;
};

TEST_F(ForwardSend, ForwardReachesTheServerWithPictureAndAttachment) {
    const std::string chart = savedPart(".png"), report = savedPart(".pdf");
    // The renderer kept the message's bytes.
    ASSERT_EQ(replytest::readFile(chart), replytest::readFile(replytest::kData + "chart.png"));
    ASSERT_EQ(replytest::readFile(report), replytest::readFile(replytest::kData + "report.pdf"));

    const std::string eml = forwardTo("forward-reader@x.test");
    ASSERT_FALSE(eml.empty()) << "aiosmtpd received nothing: " << m->sntlog->Text();
    const std::string report_ = peerinbox::Run(kOracle + peerinbox::ShellQuoted(eml) + " utf-8 " +
                                               peerinbox::ShellQuoted("Caf\xC3\xA9 plans for Where:") + " me@x.test " +
                                               named("report.pdf", report) + " -- " + named("chart.png", chart) + " 2>&1");
    EXPECT_EQ(verdict(report_), "OK\n") << report_;
}

// Attachments saved under local names (two "report.pdf" become two files,
// "_N" apart; a name beyond ASCII sent in RFC 2231 pieces; an encoded word;
// markup characters; a picture after the HTML) go out under the names their
// sender gave them, each with its own bytes.
TEST_F(ForwardSend, ForwardedAttachmentsKeepTheirSendersNames) {
    renderRow("samenames.eml");
    ASSERT_EQ(saved.size(), 5u) << page;
    EXPECT_NE(saved[0], saved[1]);
    EXPECT_NE(replytest::readFile(saved[0]), replytest::readFile(saved[1]));

    const std::string eml = forwardTo("names-reader@x.test");
    ASSERT_FALSE(eml.empty()) << "aiosmtpd received nothing: " << m->sntlog->Text();
    const std::string report = peerinbox::Run(
        kOracle + peerinbox::ShellQuoted(eml) + " utf-8 " + peerinbox::ShellQuoted("Both reports") + " me@x.test " +
        named("report.pdf", saved[0]) + " " + named("report.pdf", saved[1]) + " " +
        named("Pr\xC3\xBC" "fbericht \xE2\x82\xAC 3.pdf", saved[2]) + " " +
        named("Notizen \"& \xC3\x84nderungen\".txt", saved[3]) + " " + named("Grafik <1>.png", saved[4]) + " -- 2>&1");
    EXPECT_EQ(verdict(report), "OK\n") << report;
}

// Inline pictures a sender named alike ("red.png" twice: saved here as
// red.png and red_1.png) go out under the names their sender gave them,
// each with its own bytes and its picture's type, referred to by its cid.
TEST_F(ForwardSend, ForwardedPicturesKeepTheirSendersNames) {
    renderRow("inlinenames.eml");
    ASSERT_EQ(saved.size(), 2u) << page;
    EXPECT_NE(rtl::ExtractFileName(saved[0]), rtl::ExtractFileName(saved[1])) << "saved apart";

    const std::string eml = forwardTo("pictures-reader@x.test");
    ASSERT_FALSE(eml.empty()) << "aiosmtpd received nothing: " << m->sntlog->Text();
    const std::string report = peerinbox::Run(kOracle + peerinbox::ShellQuoted(eml) + " utf-8 " +
                                              peerinbox::ShellQuoted("Both squares") + " me@x.test -- " +
                                              named("red.png", saved[0]) + " " + named("red.png", saved[1]) + " 2>&1");
    EXPECT_EQ(verdict(report), "OK\n") << report;
}

}  // namespace
