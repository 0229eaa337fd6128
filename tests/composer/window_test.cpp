// The composer window among the program's windows, with a stand-in send
// routine that records what it was given: the send command, copies and
// drafts, the address book, the lists, the character set, and the mailbox
// window's Compose button and "mailto:" start.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QApplication>
#include <QLayout>
#include <QTimer>
#include <QWidget>
#include <filesystem>
#include <fstream>
#include <map>

#include "app/mainroutine.h"
#include "tests/support/program_windows.h"
#include "tests/support/small_disk.h"
#include "platform/rtl/scope.h"
#include "composer/addrbook.h"
#include "composer/attachments.h"
#include "composer/charsets.h"
#include "composer/cssdsgnr.h"
#include "composer/mlsend.h"
#include "composer/msgcopy.h"
#include "helpers/edithelpers.h"
#include "helpers/kwutil.h"
#include "mailbox/window/kwdsply.h"
#include "mailbox/window/kwem1.h"
#include "mailbox/window/kwfnddlg.h"
#include "platform/rtl/sysutils.h"
#include "platform/ui/dialogs.h"
#include "platform/win/process.h"
#include "platform/win/pump.h"

using namespace composer;
using mailbox::Form1;

namespace {

const std::string kPage =
    "<HTML><HEAD><TITLE>x</TITLE><META http-equiv=\"Content-Type\" content=\"text/html;charset=utf-8\"></HEAD>"
    "<BODY CLASS=\"k\">Hello there</BODY></HTML>";
const std::string kOk = "Email Sent OK 31/01/2024 09:05:00 - 250 2.0.0 Ok: queued";

class Composer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder = testsupport::NewProgramFolder("composer");
        testsupport::StartProgramWindows(folder);
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(folder); }
    void SetUp() override {
        ASSERT_NE(mlsend, nullptr);
        helpers::homedir = folder;
        for (const char* f : {"draft", "sent", "pelliwoxsent.log", "pelliwoxaddbook.txt"})
            std::filesystem::remove_all(folder + f);
        dialogs = std::make_unique<ui::TScriptedDialogs>();
        m = mlsend;
        m->FormShow(m);
        m->SetAccount("smtp.x.test", "me@x.test", "me@x.test", "pw");
        // Whatever the test before left is let go.
        if (m->Changed()) dialogs->QueueResult(ui::mrNo);
        m->NewMessage("bob@x.test", "Plan", kPage);
        m->emreplyto->Text = "";
        m->rdrcptfrom->Checked = false;
        m->rdrcptreplyto->Checked = false;
        m->encrypt->Checked = false;
        m->ClearLists();
        m->sntlog->Clear();
        m->SelectCharset("utf-8");
        m->BlockStyle = mailbox::TForm1::kDefaultQuoteStyle;
        m->PickOne = nullptr;
        sent.clear();
        m->SendRoutine = [this](const TSendArgs& a) {
            sent.push_back(a);
            if (during) during();
            return reply;
        };
        reply = kOk;
        during = nullptr;
    }
    void TearDown() override {
        EXPECT_EQ(dialogs->unexpected, 0) << "a dialog nobody expected was shown";
        m->SendRoutine = nullptr;
        dialogs.reset();
    }
    static int mode(const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
    }
    static std::vector<std::string> filesIn(const std::string& dir) {
        std::vector<std::string> names;
        if (!std::filesystem::exists(dir)) return names;
        for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    bool asked(const std::string& part) const {
        for (const ui::TPrompt& p : dialogs->prompts)
            if (p.text.find(part) != std::string::npos) return true;
        return false;
    }
    std::string sentFolder() const { return folder + "sent/me_x_test/"; }

    static std::string folder;
    std::unique_ptr<ui::TScriptedDialogs> dialogs;
    Tmlsend* m = nullptr;
    std::vector<TSendArgs> sent;
    std::string reply;
    std::function<void()> during;
};
std::string Composer::folder;


// A control shown on its window: neither it nor a box it sits in is hidden.
bool shownOn(const QWidget* w, const QWidget* window) {
    for (; w && w != window; w = w->parentWidget())
        if (w->isHidden()) return false;
    return w == window;
}

std::string describe(const ui::TControl* c) {
    const QRect r = c->Widget()->geometry();
    return std::string(c->ClassName()) + " at " + std::to_string(r.x()) + "," + std::to_string(r.y()) + " " +
           std::to_string(r.width()) + "x" + std::to_string(r.height());
}

// Lays the window out at Width x Height, hidden or not.
void layOut(ui::TForm* form, int width, int height) {
    form->SetBounds(form->Left, form->Top, width, height);
    form->Widget()->layout()->activate();
    form->AlignControls();
}

// At the size the window opens at, every shown control lies whole inside
// its parent and apart from its shown siblings, and Tab goes through each
// parent's controls as they read: row by row (tops within 10 pixels make a
// row), left to right.
void checkLayout(ui::TForm* form, int width, int height) {
    SCOPED_TRACE(form->ClassName());
    const QRect was = form->Widget()->geometry();
    layOut(form, width, height);
    QWidget* window = form->Widget();
    std::function<void(ui::TWinControl*)> walk = [&](ui::TWinControl* parent) {
        std::vector<ui::TControl*> shown;
        for (int i = 0; i < parent->ControlCount(); ++i)
            if (ui::TControl* c = parent->Controls(i); shownOn(c->Widget(), window)) shown.push_back(c);
        for (size_t i = 0; i < shown.size(); ++i) {
            const QRect r = shown[i]->Widget()->geometry();
            EXPECT_TRUE(shown[i]->Widget()->parentWidget()->rect().contains(r))
                << describe(shown[i]) << " is not inside its parent " << describe(parent);
            for (size_t j = i + 1; j < shown.size(); ++j)
                EXPECT_FALSE(r.intersects(shown[j]->Widget()->geometry()))
                    << describe(shown[i]) << " overlaps " << describe(shown[j]);
            if (auto* box = dynamic_cast<ui::TWinControl*>(shown[i])) walk(box);
        }
    };
    walk(form);

    std::map<ui::TControl*, std::vector<ui::TControl*>> tabOrder;  // by parent
    QWidget* w = window;
    do {
        ui::TControl* c = ui::TControl::FromWidget(w);
        if (c && c->Widget() == w && (w->focusPolicy() & Qt::TabFocus) && shownOn(w, window))
            tabOrder[c->Parent()].push_back(c);
        w = w->nextInFocusChain();
    } while (w && w != window);
    ASSERT_FALSE(tabOrder.empty());
    for (const auto& [parent, order] : tabOrder)
        for (size_t i = 1; i < order.size(); ++i) {
            const QRect a = order[i - 1]->Widget()->geometry(), b = order[i]->Widget()->geometry();
            const bool sameRow = std::abs(a.y() - b.y()) <= 10;
            EXPECT_TRUE(sameRow ? b.x() > a.x() : b.y() > a.y())
                << "Tab goes from " << describe(order[i - 1]) << " to " << describe(order[i]);
        }
    layOut(form, was.width(), was.height());
}

}  // namespace

TEST_F(Composer, ControlsLieApartInsideTheirParentsAndTabAsTheyRead) {
    checkLayout(m, 1000, 720);
    ASSERT_NE(cssdsgnr, nullptr);
    checkLayout(cssdsgnr, 1000, 668);
}

TEST_F(Composer, SendRecordsCopyBookAndLog) {
    m->emcc->Text = "carol@x.test";
    m->embcc->Text = "dave@x.test";
    m->emreplyto->Text = "reply@x.test";
    m->rdrcptfrom->Checked = true;
    m->ListBox1->Items->Add(folder + "a.pdf");
    m->ListBox1->Items->Add(folder + "b.zip");
    m->BitBtn5Click(m->BitBtn5);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].recipients, "bob@x.test/carol@x.test/dave@x.test");
    EXPECT_EQ(sent[0].senders, "=me@x.test/reply@x.test");
    EXPECT_EQ(sent[0].credentials, "me@x.test/pw");
    EXPECT_EQ(sent[0].files, folder + "a.pdf;" + folder + "b.zip;/");
    EXPECT_NE(sent[0].body.find("<TITLE>Plan</TITLE>"), std::string::npos) << "the title follows the subject";
    EXPECT_EQ(helpers::sendcharset, "utf-8");

    const std::string line = "To:bob@x.test\tFrom:me@x.test\tSubject:Plan\tResult:" + kOk;
    EXPECT_EQ(helpers::loadtext(folder + "pelliwoxsent.log"), line + "\r\n");
    EXPECT_EQ(m->sntlog->Text(), line + "\r\n");
    const std::vector<std::string> copies = filesIn(sentFolder());
    ASSERT_EQ(copies.size(), 1u);
    const std::string copy = helpers::loadtext(sentFolder() + copies[0]);
    EXPECT_EQ(copy.substr(0, copy.find("</PRE>")), "<PRE>\r\nTo: bob@x.test\r\nCc: carol@x.test\r\nBcc: dave@x.test\r\n"
                                                   "Attachments? " + folder + "a.pdf;" + folder + "b.zip;\r\nInsertions? \r\n"
                                                   "Subject: Plan\r\n");
    EXPECT_EQ(AddressBookLines(LoadAddressBook(m->AddressBookKey)), std::vector<std::string>{"bob@x.test"});
    // Whoever was written to is the owner's business alone.
    EXPECT_EQ(mode(folder + "pelliwoxsent.log"), 0600);
    EXPECT_EQ(mode(folder + "pelliwoxaddbook.txt"), 0600);
    EXPECT_EQ(mode(sentFolder() + copies[0]), 0600);
    EXPECT_EQ(m->BitBtn5->Caption(), "Send Email");
    EXPECT_TRUE(m->BitBtn5->Enabled());

    // Sent again: the book keeps one entry, the log two lines.
    m->BitBtn5Click(m->BitBtn5);
    EXPECT_EQ(AddressBookLines(LoadAddressBook(m->AddressBookKey)), std::vector<std::string>{"bob@x.test"});
    EXPECT_EQ(helpers::loadtext(folder + "pelliwoxsent.log"), line + "\r\n" + line + "\r\n");
    EXPECT_EQ(filesIn(sentFolder()).size(), 2u);
    // The log shown in the text window is the file written.
    m->Label14Click(m->Label14);
    ASSERT_NE(mailbox::kwdsply, nullptr);
    EXPECT_TRUE(mailbox::kwdsply->Visible());
    EXPECT_EQ(mailbox::kwdsply->Caption(), "Pelliwox Sent Log");
    EXPECT_EQ(mailbox::kwdsply->Memo1->Text(), line + "\r\n" + line + "\r\n");
    mailbox::kwdsply->Hide();
}

// The book opens sorted, its double quotes kept (they hold a name with a
// comma together); Save writes what was edited, enciphered, and refills the
// drop-downs; Cancel changes nothing.
// The book learns one line a person, as the line reads back into To.
TEST_F(Composer, AddressBookLearnsEachAddress) {
    m->emto->Text = "bob@x.test, \"Smith, John\" <j@x.test>; Ann <a@x.test>, undisclosed:;";
    m->BitBtn5Click(m->BitBtn5);
    ASSERT_EQ(sent.size(), 1u);
    const std::vector<std::string> want = {"bob@x.test", "\"Smith, John\" <j@x.test>", "Ann <a@x.test>"};
    EXPECT_EQ(AddressBookLines(LoadAddressBook(m->AddressBookKey)), want);
    m->emto->Text = "BOB@x.test";
    m->BitBtn5Click(m->BitBtn5);
    EXPECT_EQ(AddressBookLines(LoadAddressBook(m->AddressBookKey)), want);
}

TEST_F(Composer, AddressBookEditor) {
    ASSERT_TRUE(SaveAddressBook("zed@x.test\r\n\"Ann Lee\" <ann@x.test>\r\nbob@x.test", m->AddressBookKey));
    auto edit = [&](const std::string& expectShown, const std::string& typed, bool save) {
        dialogs->QueueModal([&, expectShown, typed, save](ui::TForm& f) {
            auto& w = static_cast<mailbox::Tkwdsply&>(f);
            EXPECT_EQ(w.Caption(), "Pelliwox - Address Book Editor");
            EXPECT_EQ(w.Memo1->Text(), expectShown);
            EXPECT_FALSE(w.Memo1->ReadOnly());
            w.Memo1->Text = typed;
            (save ? w.Button1 : w.Button2)->Click();
            return ui::mrNone;
        });
        m->adbkClick(m->adbk);
    };
    edit("\"Ann Lee\" <ann@x.test>\r\nbob@x.test\r\nzed@x.test\r\n",
         "\"Ann Lee\" <ann@x.test>\r\n\"New, Person\" <np@x.test>\r\n", true);
    EXPECT_EQ(LoadAddressBook(m->AddressBookKey), "\"Ann Lee\" <ann@x.test>\r\n\"New, Person\" <np@x.test>");
    // Opened and saved again unchanged: the quotes are still there.
    edit("\"Ann Lee\" <ann@x.test>\r\n\"New, Person\" <np@x.test>\r\n",
         "\"Ann Lee\" <ann@x.test>\r\n\"New, Person\" <np@x.test>\r\n", true);
    EXPECT_GE(m->emto->Items->IndexOf("\"New, Person\" <np@x.test>"), 0) << "one entry, as written";
    edit("\"Ann Lee\" <ann@x.test>\r\n\"New, Person\" <np@x.test>\r\n", "carol@x.test\r\nann@x.test\r\n", true);
    EXPECT_EQ(LoadAddressBook(m->AddressBookKey), "carol@x.test\r\nann@x.test");
    EXPECT_EQ(helpers::loadtext(folder + "pelliwoxaddbook.txt")[0], '@');
    EXPECT_EQ(mode(folder + "pelliwoxaddbook.txt"), 0600);
    EXPECT_EQ(m->emto->Items->Count(), 2);
    EXPECT_GE(m->emto->Items->IndexOf("ann@x.test"), 0);
    EXPECT_GE(m->emcc->Items->IndexOf("carol@x.test"), 0);

    edit("ann@x.test\r\ncarol@x.test\r\n", "gone@x.test", false);
    EXPECT_EQ(LoadAddressBook(m->AddressBookKey), "carol@x.test\r\nann@x.test");
    // The window is left as others expect it.
    EXPECT_TRUE(mailbox::kwdsply->Memo1->ReadOnly());
    EXPECT_FALSE(mailbox::kwdsply->buttonpanel->Visible());

    // Only blank lines: an empty book, still enciphered.
    edit("ann@x.test\r\ncarol@x.test\r\n", "\r\n  \r\n", true);
    EXPECT_EQ(helpers::loadtext(folder + "pelliwoxaddbook.txt"), "@" + helpers::numcipher("", m->AddressBookKey));

    // Addresses another window adds while the editor is open stay: the
    // edit covers only what it showed (one typed in as well is not doubled).
    ASSERT_TRUE(SaveAddressBook("ann@x.test\r\nbob@x.test", m->AddressBookKey));
    dialogs->QueueModal([&](ui::TForm& f) {
        auto& w = static_cast<mailbox::Tkwdsply&>(f);
        EXPECT_TRUE(AddToAddressBook("meanwhile@x.test", m->AddressBookKey));
        EXPECT_TRUE(AddToAddressBook("Dan@x.test", m->AddressBookKey));
        w.Memo1->Text = "ann@x.test\r\ndan@x.test\r\n";  // Bob taken out, Dan typed in
        w.Button1->Click();
        return ui::mrNone;
    });
    m->adbkClick(m->adbk);
    EXPECT_EQ(AddressBookLines(LoadAddressBook(m->AddressBookKey)),
              (std::vector<std::string>{"ann@x.test", "dan@x.test", "meanwhile@x.test"}));
}

// A book that cannot be read: the sent message's address is not added
// over it, the editor does not open on an empty text, and both say why.
TEST_F(Composer, UnreadableAddressBookIsLeftAlone) {
    const std::string damaged = "@" + helpers::numcipher("ann@x.test\r\nzed@x.test", m->AddressBookKey).substr(2);
    {
        std::ofstream(folder + "pelliwoxaddbook.txt", std::ios::binary) << damaged;
    }
    dialogs->QueueResult(ui::mrOk);
    dialogs->QueueResult(ui::mrOk);
    m->BitBtn5Click(m->BitBtn5);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(asked("is damaged"));
    EXPECT_TRUE(asked("The address was not added"));
    EXPECT_TRUE(asked("The email was sent"));
    EXPECT_EQ(helpers::loadtext(folder + "pelliwoxaddbook.txt"), damaged);
    dialogs->QueueResult(ui::mrOk);
    m->adbkClick(m->adbk);  // a shown editor would be a dialog nobody expected
    EXPECT_TRUE(asked("It was left as it is"));
    EXPECT_EQ(helpers::loadtext(folder + "pelliwoxaddbook.txt"), damaged);
}

// A send that did not go, whatever words the server's refusal holds, or
// that may not have gone: logged and shown, no sent copy, no address-book
// entry, and the message still unsaved, so that the draft offered keeps
// exactly what was written.
TEST_F(Composer, RefusedSendIsLoggedAndShown) {
    const struct {
        std::string result, box;
    } cases[] = {
        {"ERROR KwSendMail: Email Failed 31/01/2024 09:05:00 - 554 5.7.1 Rejected", "The email was not sent."},
        {"ERROR KwSendMail: Email Failed 31/01/2024 09:05:00 - 554 5.7.1 Rejected - 250 messages per day is your "
         "limit",
         "The email was not sent."},
        {"ERROR KwSendMail:  31/01/2024 09:05:00 - Email Sent OK - 250 queued", "The email was not sent."},
        {"ERROR KwSendMail: Outcome Unknown 31/01/2024 09:05:00 - No answer from the server for 15 seconds (426 "
         "Timeout); the whole message had been sent, and the server did not answer it: it may have arrived",
         "It is not known whether the email was sent"},
    };
    std::string log;
    int attempt = 0;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.result);
        dialogs->prompts.clear();
        reply = k.result;
        helpers::edinsert(m->bdy, "attempt " + std::to_string(++attempt));
        m->emto->Text = "bob@x.test; Ann <ann@x.test>";
        m->emcc->Text = "carol@x.test";
        m->embcc->Text = "dave@x.test";
        m->ListBox1->Items->Add(folder + "a.pdf");
        const TMessageFields written = m->Fields();
        // A text let go once (No to the draft question) is asked about
        // again after a send that did not go.
        dialogs->QueueResult(ui::mrNo);
        ASSERT_TRUE(m->OfferDraft());
        ASSERT_FALSE(m->Changed());
        dialogs->prompts.clear();
        dialogs->QueueResult(ui::mrOk);
        m->BitBtn5Click(m->BitBtn5);
        ASSERT_EQ(dialogs->prompts.size(), 1u);
        EXPECT_EQ(dialogs->prompts[0].text.rfind(k.box, 0), 0u) << dialogs->prompts[0].text;
        EXPECT_NE(dialogs->prompts[0].text.find(k.result), std::string::npos) << dialogs->prompts[0].text;
        EXPECT_TRUE(filesIn(sentFolder()).empty());
        EXPECT_FALSE(std::filesystem::exists(folder + "pelliwoxaddbook.txt"));
        log += "To:bob@x.test; Ann <ann@x.test>\tFrom:me@x.test\tSubject:Plan\tResult:" + k.result + "\r\n";
        EXPECT_EQ(helpers::loadtext(folder + "pelliwoxsent.log"), log);

        // Quitting asks about the text; Yes keeps all of it as a draft.
        dialogs->QueueResult(ui::mrYes);
        EXPECT_TRUE(m->OfferDraft());
        EXPECT_TRUE(asked("Save it as a Draft"));
        const std::vector<std::string> drafts = filesIn(folder + "draft/me_x_test/");
        ASSERT_EQ(drafts.size(), 1u);
        const TStoredCopy copy =
            ReadCopy(drafts[0], helpers::loadtext(folder + "draft/me_x_test/" + drafts[0]));
        EXPECT_EQ(copy.To, written.To);
        EXPECT_EQ(copy.Cc, written.Cc);
        EXPECT_EQ(copy.Bcc, written.Bcc);
        EXPECT_EQ(copy.Subject, written.Subject);
        EXPECT_EQ(copy.Body, m->bdy->Text());
        EXPECT_EQ(copy.Attachments, written.Attachments);
        std::filesystem::remove_all(folder + "draft");
        m->ClearLists();
    }
}

// Root's right to write anywhere, set aside for as long as it lives (this
// thread's alone), so that a folder's own rights decide.
class TWithoutRootRights {
public:
    TWithoutRootRights() {
        capped_ = ::syscall(SYS_capget, &head_, caps_) == 0;
        effective_ = caps_[0].effective;
        caps_[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        if (capped_) set_ = ::syscall(SYS_capset, &head_, caps_) == 0;
    }
    ~TWithoutRootRights() { Restore(); }
    bool Set() const { return !capped_ || set_; }
    void Restore() {
        if (!set_) return;
        caps_[0].effective = effective_;
        set_ = false;
        EXPECT_EQ(::syscall(SYS_capset, &head_, caps_), 0);
    }

private:
    __user_cap_header_struct head_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct caps_[2]{};
    __u32 effective_ = 0;
    bool capped_ = false, set_ = false;
};

// A sent/ folder that takes no new folder: the sent copy's failure names
// the folder it could not make and why, not a missing file. Root's right to
// write anywhere is set aside for the save (this thread's alone).
TEST_F(Composer, SentCopyFolderRefusedSaysWhy) {
    std::filesystem::create_directory(folder + "sent");
    ::chmod((folder + "sent").c_str(), 0555);
    TWithoutRootRights plain;
    ASSERT_TRUE(plain.Set());
    helpers::edinsert(m->bdy, "kept");
    dialogs->QueueResult(ui::mrOk);
    dialogs->QueueResult(ui::mrOk);
    m->BitBtn5Click(m->BitBtn5);
    plain.Restore();
    ::chmod((folder + "sent").c_str(), 0700);
    ASSERT_EQ(dialogs->prompts.size(), 2u);
    EXPECT_EQ(dialogs->prompts[0].text, "Could not create " + sentFolder() + "\r\nPermission denied");
    EXPECT_EQ(dialogs->prompts[1].text.rfind("The email was sent", 0), 0u) << dialogs->prompts[1].text;
    EXPECT_FALSE(std::filesystem::exists(sentFolder()));
}

// A 250 and then no room for the sent copy (its folder full, or one that
// takes no file): the mail went and the person is told so beside the
// copy's failure and its cause; the book learns the addressee; nothing half
// written is left; and the text stays unsaved, so it can still be kept as a
// draft with everything it held.
TEST_F(Composer, SentButNoRoomForTheCopyKeepsTheText) {
    for (const bool full : {true, false}) {
        SCOPED_TRACE(full ? "sent/ full" : "sent/ read-only");
        std::filesystem::remove_all(folder + "sent");
        std::filesystem::remove_all(folder + "pelliwoxaddbook.txt");
        std::filesystem::create_directories(sentFolder());
        std::unique_ptr<testsupport::TSmallDisk> disk;
        if (full) {
            disk = std::make_unique<testsupport::TSmallDisk>(sentFolder(), "64k");
            ASSERT_TRUE(disk->Mounted()) << disk->Why();
            disk->Fill();
        } else {
            ::chmod(sentFolder().c_str(), 0500);
        }
        rtl::TScopeExit back([&] { ::chmod(sentFolder().c_str(), 0700); });
        TWithoutRootRights plain;
        ASSERT_TRUE(plain.Set());

        if (m->Changed()) dialogs->QueueResult(ui::mrNo);
        m->NewMessage("bob@x.test", "Plan", kPage);
        m->emcc->Text = "carol@x.test";
        m->ListBox1->Items->Add(folder + "a.pdf");
        helpers::edinsert(m->bdy, "typed before Send");
        m->subjChange(m->subj);  // the title as the send will make it
        const TMessageFields written = m->Fields();
        // A text let go once (No to the draft question) is offered again.
        dialogs->QueueResult(ui::mrNo);
        ASSERT_TRUE(m->OfferDraft());
        ASSERT_FALSE(m->Changed());
        dialogs->prompts.clear();
        dialogs->QueueResult(ui::mrOk);
        dialogs->QueueResult(ui::mrOk);
        m->BitBtn5Click(m->BitBtn5);
        plain.Restore();
        // As it went: its title follows the subject.
        const std::string body = m->bdy->Text();

        ASSERT_FALSE(dialogs->prompts.empty());
        std::string told;
        for (const ui::TPrompt& p : dialogs->prompts) told += p.text + "\n";
        EXPECT_NE(told.find(full ? "No space left on device" : "Permission denied"), std::string::npos) << told;
        EXPECT_EQ(told.find("No such file"), std::string::npos) << told;
        EXPECT_NE(told.find("The email was sent"), std::string::npos) << told;
        EXPECT_EQ(told.find("not sent"), std::string::npos) << told;
        std::vector<std::string> left = filesIn(sentFolder());
        left.erase(std::remove(left.begin(), left.end(), ".filler"), left.end());
        EXPECT_TRUE(left.empty()) << left[0];
        EXPECT_EQ(AddressBookLines(LoadAddressBook(m->AddressBookKey)), std::vector<std::string>{"bob@x.test"});
        disk.reset();

        // Quitting asks about the text, and Yes keeps all of it.
        ASSERT_TRUE(m->Changed());
        dialogs->QueueResult(ui::mrYes);
        EXPECT_TRUE(m->OfferDraft());
        const std::vector<std::string> drafts = filesIn(folder + "draft/me_x_test/");
        ASSERT_EQ(drafts.size(), 1u);
        const TStoredCopy copy = ReadCopy(drafts[0], helpers::loadtext(folder + "draft/me_x_test/" + drafts[0]));
        EXPECT_EQ(copy.To, written.To);
        EXPECT_EQ(copy.Cc, written.Cc);
        EXPECT_EQ(copy.Subject, written.Subject);
        EXPECT_EQ(copy.Body, body);
        EXPECT_EQ(copy.Attachments, written.Attachments);
        std::filesystem::remove_all(folder + "draft");
    }
    m->Hide();
}

// A 250 and then an address book that takes no entry (it and its folder
// read-only), or a sent log that takes no line (it read-only): the book or
// the log stays as it was, the sent copy is kept, and the person is told
// the mail went beside the failure, lest they send it again.
TEST_F(Composer, SentButTheBookOrLogUnwritableSaysItWent) {
    for (const bool book : {true, false}) {
        SCOPED_TRACE(book ? "the address book" : "the sent log");
        std::filesystem::remove_all(folder + "sent");
        std::filesystem::remove_all(AddressBookPath());
        std::filesystem::remove_all(SentLogPath());
        std::string error;
        ASSERT_TRUE(SaveAddressBook("ann@x.test", m->AddressBookKey, &error)) << error;
        const std::string before = helpers::loadtext(AddressBookPath());
        helpers::savetext("+" + SentLogPath(), "earlier\r\n", 0600);
        std::filesystem::create_directories(sentFolder());
        const std::string unwritable = book ? AddressBookPath() : SentLogPath();
        ::chmod(unwritable.c_str(), 0400);
        if (book) ::chmod(folder.c_str(), 0500);
        rtl::TScopeExit back([&] {
            ::chmod(folder.c_str(), 0700);
            ::chmod(unwritable.c_str(), 0600);
        });
        TWithoutRootRights plain;
        ASSERT_TRUE(plain.Set());
        dialogs->prompts.clear();
        dialogs->QueueResult(ui::mrOk);
        dialogs->QueueResult(ui::mrOk);
        m->BitBtn5Click(m->BitBtn5);
        plain.Restore();

        std::string told;
        for (const ui::TPrompt& p : dialogs->prompts) told += p.text + "\n";
        EXPECT_NE(told.find("Permission denied"), std::string::npos) << told;
        EXPECT_NE(told.find("The email was sent"), std::string::npos) << told;
        EXPECT_EQ(told.find("not sent"), std::string::npos) << told;
        if (book) EXPECT_EQ(helpers::loadtext(AddressBookPath()), before);
        else EXPECT_EQ(AddressBookLines(LoadAddressBook(m->AddressBookKey)),
                       (std::vector<std::string>{"ann@x.test", "bob@x.test"}));
        EXPECT_EQ(helpers::loadtext(SentLogPath()), book ? "earlier\r\nTo:bob@x.test\tFrom:me@x.test\tSubject:Plan\tResult:" + kOk + "\r\n"
                                                         : std::string("earlier\r\n"));
        EXPECT_EQ(filesIn(sentFolder()).size(), 1u);
        EXPECT_FALSE(m->Changed());
        // Sent again, as the next message would be.
        if (m->Changed()) dialogs->QueueResult(ui::mrNo);
        m->NewMessage("bob@x.test", "Plan", kPage);
    }
    m->Hide();
}

// Closing the composer while it sends asks nothing: the message is on its
// way. Sent, the window stays closed; not sent, it comes back with the
// failure and the text, still unsaved.
TEST_F(Composer, ClosedDuringASendComesBackOnFailure) {
    const struct {
        std::string result;
        bool back;
    } cases[] = {
        {kOk, false},
        {"ERROR KwSendMail:  31/01/2024 09:05:00 - No answer from the server for 15 seconds (426 Timeout)", true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.result);
        dialogs->prompts.clear();
        if (m->Changed()) dialogs->QueueResult(ui::mrNo);
        m->NewMessage("bob@x.test", "Plan", kPage);
        dialogs->prompts.clear();
        m->emcc->Text = "carol@x.test";
        helpers::edinsert(m->bdy, "typed before Send");
        m->Show();
        reply = k.result;
        during = [&] {
            m->Close();
            EXPECT_FALSE(m->Visible());
        };
        if (k.back) dialogs->QueueResult(ui::mrOk);
        m->BitBtn5Click(m->BitBtn5);
        EXPECT_FALSE(asked("Save it as a Draft"));
        EXPECT_EQ(m->Visible(), k.back);
        EXPECT_EQ(asked("The email was not sent"), k.back);
        EXPECT_EQ(m->Changed(), k.back);
        EXPECT_EQ(m->emcc->Text(), "carol@x.test");
        EXPECT_EQ(m->bdy->Text().rfind("typed before Send<HTML>", 0), 0u) << m->bdy->Text();
    }
    m->Hide();
}

// While a send runs, nothing takes the message's place: a new message, a
// reply or a loaded copy waits for its outcome, and nothing is asked.
TEST_F(Composer, TheMessageStaysWhileItIsSent) {
    helpers::savetext(Form1->TemplatePath(), "<HTML><BODY><Enter Message Here></BODY></HTML>");
    m->ListBox1->Items->Add(folder + "a.pdf");
    m->subj->Text = "Being sent";
    const TMessageFields written = m->Fields();
    m->PickOne = [](const std::string&, const std::string&, const std::vector<std::string>&) { return 0; };
    m->SaveMessageCopy("draft");
    dialogs->prompts.clear();
    reply = "ERROR KwSendMail: Email Failed 31/01/2024 09:05:00 - 554 5.7.1 Rejected";
    during = [&] {
        Form1->BitBtn9->Click();
        m->lddraftClick(m->lddraft);
        m->ReplyMessage({"other@x.test", "", "RE: other", "other body", {}, {}, {}});
        EXPECT_EQ(m->StatusBar1->SimpleText(), kKeptWhileSending);
    };
    dialogs->QueueResult(ui::mrOk);
    m->BitBtn5Click(m->BitBtn5);
    EXPECT_EQ(dialogs->prompts.size(), 1u) << "only the outcome";
    EXPECT_TRUE(SameCopy(m->Fields(), written));
    EXPECT_TRUE(m->Changed());
    m->Hide();
}

// Closing the mailbox window while a send runs waits for its outcome: the
// send is not cut off, nothing is asked meanwhile, and the window closes
// once the outcome has been told, or once the send has broken off with an
// exception (else the close would stay asked for and hold back every check).
TEST_F(Composer, MainWindowClosedDuringASendWaitsForIt) {
    for (const bool throws : {false, true}) {
        SCOPED_TRACE(throws ? "the send throws" : "the send is refused");
        bool canClose = true;
        dialogs->prompts.clear();
        during = [&] {
            Form1->FormCloseQuery(Form1, canClose);
            EXPECT_TRUE(dialogs->prompts.empty());
            EXPECT_FALSE(Form1->Timer4->Enabled()) << "not before the outcome";
            if (throws) throw std::runtime_error("client gone");
        };
        helpers::edinsert(m->bdy, "typed before Send");
        reply = "ERROR KwSendMail: Email Failed 31/01/2024 09:05:00 - 554 5.7.1 Rejected";
        if (throws) {
            EXPECT_THROW(m->BitBtn5Click(m->BitBtn5), std::runtime_error);
        } else {
            dialogs->QueueResult(ui::mrOk);
            m->BitBtn5Click(m->BitBtn5);
            EXPECT_TRUE(asked("The email was not sent"));
            EXPECT_TRUE(m->Changed()) << "and asks about the text then";
        }
        EXPECT_FALSE(canClose);
        const bool closing = Form1->Timer4->Enabled();
        Form1->Timer4->Enabled = false;
        Form1->Run.Take(mailbox::TRunRequest::Close);
        EXPECT_TRUE(closing) << "closes once the send is over";
    }
    m->Hide();
}

// The composer closed and then the mailbox window closed during one send
// whose outcome is unknown: nothing is asked while it runs, the composer
// comes back with the text and the outcome, and only then does the mailbox
// window close, asking about the text.
TEST_F(Composer, BothWindowsClosedDuringOneSend) {
    bool canClose = true;
    m->Show();
    m->emcc->Text = "carol@x.test";
    helpers::edinsert(m->bdy, "typed before Send");
    const TMessageFields written = m->Fields();
    dialogs->prompts.clear();
    during = [&] {
        m->Close();
        Form1->FormCloseQuery(Form1, canClose);
        EXPECT_TRUE(dialogs->prompts.empty());
        EXPECT_FALSE(m->Visible());
    };
    reply = "ERROR KwSendMail: Outcome Unknown 31/01/2024 09:05:00 - No answer from the server for 15 seconds (426 "
            "Timeout); the whole message had been sent, and the server did not answer it: it may have arrived";
    dialogs->QueueResult(ui::mrOk);
    m->BitBtn5Click(m->BitBtn5);
    EXPECT_FALSE(canClose);
    ASSERT_EQ(dialogs->prompts.size(), 1u);
    EXPECT_EQ(dialogs->prompts[0].text.rfind("It is not known whether the email was sent", 0), 0u);
    EXPECT_TRUE(m->Visible());
    EXPECT_EQ(m->Fields().To, written.To);
    EXPECT_EQ(m->Fields().Cc, written.Cc);
    EXPECT_EQ(m->bdy->Text().rfind("typed before Send<HTML>", 0), 0u) << m->bdy->Text();
    EXPECT_TRUE(m->Changed());
    const bool closing = Form1->Timer4->Enabled();
    Form1->Timer4->Enabled = false;
    Form1->Run.Take(mailbox::TRunRequest::Close);
    EXPECT_TRUE(closing);
    m->Hide();
}

// The send routine lets the window run while it waits: a second Send is
// refused, and what the user changes meanwhile is not what was sent.
TEST_F(Composer, OneSendAtATimeFieldsReadOnce) {
    bool pressedAgain = false;
    during = [&] {
        if (pressedAgain) return;
        pressedAgain = true;
        EXPECT_FALSE(m->BitBtn5->Enabled());
        EXPECT_EQ(m->BitBtn5->Caption(), "Please Wait");
        m->emto->Text = "someone.else@x.test";
        m->subj->Text = "Changed";
        m->emcc->Text = "late@x.test";
        m->BitBtn5Click(m->BitBtn5);
    };
    m->BitBtn5Click(m->BitBtn5);
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_EQ(helpers::loadtext(folder + "pelliwoxsent.log"),
              "To:bob@x.test\tFrom:me@x.test\tSubject:Plan\tResult:" + kOk + "\r\n");
    EXPECT_EQ(AddressBookLines(LoadAddressBook(m->AddressBookKey)), std::vector<std::string>{"bob@x.test"});
    const std::vector<std::string> copies = filesIn(sentFolder());
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_NE(copies[0].find("_Plan.htm"), std::string::npos);
    EXPECT_EQ(helpers::loadtext(sentFolder() + copies[0]).find("late@x.test"), std::string::npos);

    // A send that throws leaves the command usable.
    during = [] { throw std::runtime_error("client gone"); };
    EXPECT_THROW(m->BitBtn5Click(m->BitBtn5), std::runtime_error);
    EXPECT_TRUE(m->BitBtn5->Enabled());
    EXPECT_EQ(m->BitBtn5->Caption(), "Send Email");
    during = nullptr;
    m->BitBtn5Click(m->BitBtn5);
    EXPECT_EQ(sent.size(), 3u);
}

TEST_F(Composer, ChecksStopTheSend) {
    m->emhost->Text = "";
    dialogs->QueueResult(ui::mrOk);
    m->BitBtn5Click(m->BitBtn5);
    EXPECT_TRUE(asked("Please Fill in SMTP Host"));
    m->emhost->Text = "smtp.x.test";
    m->encrypt->Checked = true;
    m->ListBox2->Items->Add(folder + "i.png");
    dialogs->QueueResult(ui::mrOk);
    m->BitBtn5Click(m->BitBtn5);
    EXPECT_TRUE(asked(kNoEncryptWithFiles));
    EXPECT_TRUE(sent.empty());
}

// An empty quote style still lets the body be checked for a forgotten attachment.
TEST_F(Composer, ForgottenAttachmentWithEmptyQuoteStyle) {
    m->SetQuoteStyle("");
    m->NewMessage("bob@x.test", "Plan", "I attach the plan");
    dialogs->QueueResult(ui::mrYes);
    dialogs->QueueDialogResult(false);
    m->BitBtn5Click(m->BitBtn5);
    EXPECT_TRUE(asked("Have you Forgotten to Attach a File"));
    EXPECT_EQ(dialogs->dialogs, std::vector<std::string>{"TOpenDialog"});
    EXPECT_TRUE(sent.empty());
    dialogs->QueueResult(ui::mrNo);
    m->BitBtn5Click(m->BitBtn5);
    EXPECT_EQ(sent.size(), 1u);
}

// Enciphered mail is read by the mailbox window with the composer's key.
TEST_F(Composer, EncipheredWithTheMailboxWindowsKey) {
    ASSERT_FALSE(m->MailKey.empty());
    EXPECT_EQ(Form1->Session->MessageKey, m->MailKey);
    m->encrypt->Checked = true;
    m->BitBtn5Click(m->BitBtn5);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(helpers::numdecipher(sent[0].subject, Form1->Session->MessageKey), "Plan");
    const std::string body = helpers::replaceall(sent[0].body, "\r\n", "", true);
    EXPECT_EQ(helpers::numdecipher(body, Form1->Session->MessageKey), m->bdy->Text());
}

TEST_F(Composer, CharacterSetListAndDeclaration) {
    EXPECT_EQ(m->chaset->Items->Count, static_cast<int>(CharsetEntries().size()));
    EXPECT_EQ(m->CharsetChosen(), "utf-8");
    m->SelectCharset("EUC-JP");
    EXPECT_EQ(m->chaset->ItemIndex(), FindCharset("euc-jp"));
    EXPECT_EQ(m->CharsetChosen(), "euc-jp");
    m->SelectCharset("iso-8859-1");
    m->chasetChange(m->chaset);
    const std::string want = helpers::replaceall(kPage, "charset=utf-8\"", "charset=iso-8859-1\"", true);
    EXPECT_EQ(m->bdy->Text(), helpers::replaceall(want, "<TITLE>x</TITLE>", "<TITLE>x</TITLE>", true));

    // The label searches the list, wrapping.
    dialogs->QueueModal([](ui::TForm& f) {
        auto& d = static_cast<mailbox::Tkwfind&>(f);
        d.fndtxt->Text = "x-mac-ukrainian";
        d.BitBtn1->Click();
        return ui::mrNone;
    });
    m->Label9Click(m->Label9);
    EXPECT_EQ(m->chaset->ItemIndex(), m->chaset->Items->Count - 1);
    EXPECT_NE(m->bdy->Text().find(";charset=x-mac-ukrainian\""), std::string::npos);
    m->CharsetSearch = "no such set";
    dialogs->QueueResult(ui::mrOk);
    m->Label9ContextPopup(m->Label9);
    EXPECT_TRUE(asked("Text no such set not found in character set list"));
}

TEST_F(Composer, BodyGoesOutInItsCharacterSet) {
    m->NewMessage("bob@x.test", "Caf\xC3\xA9", "caf\xC3\xA9");
    m->SelectCharset("iso-8859-1");
    m->BitBtn5Click(m->BitBtn5);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, "caf\xE9");
    // The subject is the program's text: the client writes it in the set.
    EXPECT_EQ(sent[0].subject, "Caf\xC3\xA9");
    EXPECT_EQ(helpers::sendcharset, "iso-8859-1");

    // A subject the set cannot hold sends all the same (it goes in UTF-8),
    // and a decomposed letter in the body is the one the set holds.
    m->NewMessage("bob@x.test", "\xE2\x82\xAC 5", "cafe\xCC\x81");
    m->SelectCharset("iso-8859-1");
    m->BitBtn5Click(m->BitBtn5);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].body, "caf\xE9");
    sent.pop_back();

    // What the set cannot hold is said before sending, and utf-8 offered.
    m->NewMessage("bob@x.test", "Price", "<META content=\"text/html;charset=iso-8859-1\">5 \xE2\x82\xAC");
    dialogs->QueueResult(ui::mrNo);
    m->BitBtn5Click(m->BitBtn5);
    EXPECT_TRUE(asked("cannot hold \xE2\x82\xAC"));
    const std::string question = dialogs->prompts.back().text;
    EXPECT_EQ(question.substr(question.size() - 24), "\r\nSend in utf-8 instead?") << "one question mark";
    EXPECT_EQ(sent.size(), 1u);
    dialogs->QueueResult(ui::mrYes);
    m->BitBtn5Click(m->BitBtn5);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].body, "<META content=\"text/html;charset=utf-8\">5 \xE2\x82\xAC");
    EXPECT_EQ(helpers::sendcharset, "utf-8");
}

// A search of the stored copies shows its progress in the subject field and
// lets events run: a Send pressed meanwhile (the button or the viewer's), or
// a close that saves the message as a draft, takes the subject written, not
// the progress (which would also name the copy).
TEST_F(Composer, SendOrDraftWhileSearchingCopiesTakesTheSubjectWritten) {
    for (const bool send : {true, false}) {
        SCOPED_TRACE(send ? "Send pressed" : "closed, saved as a draft");
        std::filesystem::remove_all(folder + "sent");
        std::filesystem::remove_all(folder + "draft");
        if (m->Changed()) dialogs->QueueResult(ui::mrNo);
        m->NewMessage("bob@x.test", "Plan", kPage);
        sent.clear();
        m->SaveMessageCopy("sent");
        const std::vector<std::string> before = filesIn(sentFolder());
        ASSERT_EQ(before.size(), 1u);
        m->PickOne = [](const std::string&, const std::string&, const std::vector<std::string>&) { return -1; };
        m->Show();
        bool pressed = false;
        QTimer::singleShot(0, [&] {
            pressed = true;
            if (send) {
                m->BitBtn5Click(m->BitBtn5);
            } else {
                helpers::edinsert(m->bdy, "typed while searching");
                dialogs->QueueResult(ui::mrYes);
                m->Close();
            }
        });
        dialogs->prompts.clear();
        m->LoadStoredMessage("sent", "*hello there*");
        ASSERT_TRUE(pressed) << "the search let no events run";
        EXPECT_EQ(m->subj->Text(), "Plan");
        const std::string stored = send ? sentFolder() : folder + "draft/me_x_test/";
        std::vector<std::string> copies = filesIn(stored);
        if (send) {
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].subject, "Plan");
            EXPECT_NE(sent[0].body.find("<TITLE>Plan</TITLE>"), std::string::npos) << sent[0].body;
            EXPECT_EQ(helpers::loadtext(folder + "pelliwoxsent.log"),
                      "To:bob@x.test\tFrom:me@x.test\tSubject:Plan\tResult:" + kOk + "\r\n");
            copies.erase(std::remove(copies.begin(), copies.end(), before[0]), copies.end());
        } else {
            EXPECT_TRUE(sent.empty());
            EXPECT_TRUE(asked("Save it as a Draft"));
        }
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_NE(copies[0].find("_Plan"), std::string::npos) << copies[0];
        EXPECT_EQ(ReadCopy(copies[0], helpers::loadtext(stored + copies[0])).Subject, "Plan");
        EXPECT_FALSE(m->Changed());
    }
    std::filesystem::remove_all(folder + "draft");
    m->Hide();
}

TEST_F(Composer, DraftSaveLoadAndSearch) {
    m->emcc->Text = "";
    m->ListBox1->Items->Add(folder + "a.pdf");
    m->ListBox2->Items->Add(folder + "i.png");
    dialogs->QueueResult(ui::mrOk);
    m->svdraftClick(m->svdraft);
    ASSERT_TRUE(asked("Saved as " + folder + "draft/me_x_test/"));
    const std::vector<std::string> drafts = filesIn(folder + "draft/me_x_test/");
    ASSERT_EQ(drafts.size(), 1u);

    // Another message in the window, with a leftover Cc.
    m->NewMessage("other@x.test", "Other", "other body");
    m->emcc->Text = "leftover@x.test";
    m->embcc->Text = "hidden@x.test";
    m->ClearLists();
    std::vector<std::vector<std::string>> offered;
    std::vector<int> picks = {0};
    m->PickOne = [&](const std::string&, const std::string&, const std::vector<std::string>& names) {
        offered.push_back(names);
        if (picks.empty()) return -1;
        const int p = picks.front();
        picks.erase(picks.begin());
        return p;
    };
    dialogs->QueueResult(ui::mrNo);  // the changed message is let go
    m->lddraftClick(m->lddraft);
    EXPECT_TRUE(asked("Save it as a Draft"));
    ASSERT_EQ(offered.size(), 1u) << "the list closes over the draft it loaded";
    EXPECT_EQ(offered[0], drafts);
    EXPECT_EQ(m->emto->Text(), "bob@x.test");
    EXPECT_EQ(m->subj->Text(), "Plan");
    EXPECT_EQ(m->emcc->Text(), "") << "an empty Cc in the copy must not leave the old one";
    EXPECT_EQ(m->embcc->Text(), "");
    EXPECT_EQ(m->bdy->Text(), kPage);
    EXPECT_EQ(m->ListBox1->Items->Text(), folder + "a.pdf\r\n");
    EXPECT_EQ(m->ListBox2->Items->Text(), folder + "i.png\r\n");

    // Searches: none found is said; a hit is offered alone.
    auto search = [&](const std::string& text) {
        dialogs->QueueModal([text](ui::TForm& f) {
            auto& d = static_cast<mailbox::Tkwfind&>(f);
            d.fndtxt->Text = text;
            d.BitBtn1->Click();
            return ui::mrNone;
        });
    };
    m->SaveMessageCopy("sent");
    search("needle");
    dialogs->QueueResult(ui::mrOk);
    offered.clear();
    m->srchsentClick(m->srchsent);
    EXPECT_TRUE(asked("None Found Containing \"needle\""));
    EXPECT_TRUE(offered.empty());
    EXPECT_EQ(m->subj->Text(), "Plan") << "the progress shown in the subject is taken back";
    search("*hello there*");
    picks = {-1};
    m->srchsentClick(m->srchsent);
    ASSERT_EQ(offered.size(), 1u);
    EXPECT_EQ(offered[0].size(), 1u);
}

TEST_F(Composer, LoadingWithoutThePickSaysSo) {
    m->SaveMessageCopy("draft");
    dialogs->QueueResult(ui::mrOk);
    m->lddraftClick(m->lddraft);
    EXPECT_TRUE(asked("not available yet"));
}

TEST_F(Composer, PreviewInTheDesktopsBrowserIsTheCopyWithoutScripts) {
    m->NewMessage("bob@x.test", "Look", "");
    m->bdy->Text = "<HTML><BODY>Preview me<SCRIPT>alert(1)</SCRIPT><IMG SRC=\"cid:IMAGE1\"></BODY></HTML>";
    m->ListBox2->Items->Clear();
    m->ListBox2->Items->Add(folder + "pic one.png");
    std::vector<std::vector<std::string>> started;
    const win::TSpawner before = win::SetSpawner([&](const std::vector<std::string>& argv, int& error) -> int64_t {
        started.push_back(argv);
        error = 0;
        return 999999;
    });
    bool handled = false;
    m->prvwbtn->OnContextPopup(m->prvwbtn, ui::TPoint{1, 1}, handled);
    win::SetSpawner(before);
    EXPECT_TRUE(handled);
    ASSERT_EQ(started.size(), 1u);
    const std::string opened = started[0].back();
    EXPECT_NE(opened, folder + "kwemailprvw.htm") << "never the page itself";
    const std::string copy = helpers::loadtext(opened);
    EXPECT_NE(copy.find("Preview me"), std::string::npos) << copy;
    EXPECT_EQ(rtl::LowerCase(copy).find("<script"), std::string::npos) << copy;
    EXPECT_NE(helpers::loadtext(folder + "kwemailprvw.htm").find("pic%20one.png"), std::string::npos)
        << "the preview page shows the inserted image from its file";
}

TEST_F(Composer, InsertedImagesKeepTheirNumbers) {
    m->NewMessage("bob@x.test", "Pics", "");
    dialogs->QueueDialog([&](ui::TCommonDialog& d) {
        auto& o = static_cast<ui::TOpenDialog&>(d);
        o.Files->Clear();
        for (const char* f : {"one.png", "two.png", "three.png"}) o.Files->Add(folder + f);
        return true;
    });
    m->BitBtn4Click(m->BitBtn4);
    EXPECT_EQ(m->bdy->Text(), ImageTag(1) + ImageTag(2) + ImageTag(3));
    EXPECT_EQ(m->Label12->Caption(), "Inserted Images (3 Items / Size=0) :-");
    m->ListBox2->ItemIndex = 1;
    m->BitBtn6Click(m->BitBtn6);
    EXPECT_EQ(m->bdy->Text(), ImageTag(1) + ImageTag(2));
    EXPECT_EQ(m->ListBox2->Items->Text(), folder + "one.png\r\n" + folder + "three.png\r\n");
    m->BitBtn7Click(m->BitBtn7);
    EXPECT_EQ(m->bdy->Text(), "");
    EXPECT_EQ(m->ListBox2->Items->Count, 0);
}

TEST_F(Composer, TemplateSaved) {
    m->NewMessage("", "T", "<HTML><BODY>Hi</BODY></HTML>");
    dialogs->QueueResult(ui::mrOk);
    m->svtplbtnClick(m->svtplbtn);
    const std::string path = folder + "me_x_test/kwemailtemplate.htm";
    EXPECT_TRUE(asked("Template Saved (Filename " + path + ")"));
    EXPECT_EQ(helpers::loadtext(path), "<HTML><BODY>Hi<Enter Message Here>\r\n</BODY></HTML>");
}

// The Compose button opens a new message from the template; its right
// click shows the composer as it was.
TEST_F(Composer, ComposeButtonAndMailto) {
    helpers::savetext(Form1->TemplatePath(), "<HTML><BODY><Enter Message Here></BODY></HTML>");
    m->ListBox1->Items->Add(folder + "a.pdf");
    m->Hide();
    dialogs->QueueResult(ui::mrNo);  // the changed message is let go
    Form1->BitBtn9->Click();
    EXPECT_TRUE(m->Visible());
    EXPECT_EQ(m->emto->Text(), "");
    EXPECT_EQ(m->ListBox1->Items->Count, 0);
    EXPECT_EQ(m->bdy->SelText(), "<Enter Message Here>");

    m->ListBox1->Items->Add(folder + "a.pdf");
    m->Hide();
    bool handled = false;
    Form1->BitBtn9->OnContextPopup(Form1->BitBtn9, ui::TPoint{1, 1}, handled);
    EXPECT_TRUE(handled);
    EXPECT_TRUE(m->Visible());
    EXPECT_EQ(m->ListBox1->Items->Count, 1);

    m->Hide();
    dialogs->QueueResult(ui::mrNo);
    const std::string param = "mailto:Ann@x.test?cc=c@x.test,d@x.test&subject=Hi+there&bcc=e@x.test&body=a<b";
    Form1->ActOnCommandLine(param);
    Form1->StartComposer(param);
    EXPECT_TRUE(m->Visible());
    EXPECT_EQ(m->emto->Text(), "Ann@x.test");
    EXPECT_EQ(m->emcc->Text(), "c@x.test,d@x.test");
    EXPECT_EQ(m->embcc->Text(), "e@x.test");
    EXPECT_EQ(m->subj->Text(), "Hi there");
    EXPECT_NE(m->bdy->Text().find("a&lt;b"), std::string::npos);
    m->Hide();
}

// A draft and a sent copy with what a copy's name cannot hold come back as
// they were written; the copies keep their names and folders.
TEST_F(Composer, DraftsAndSentCopiesComeBackWhole) {
    struct TWritten {
        std::string subject;
        std::vector<std::string> attachments;
    } cases[] = {
        {"Re: Q3 plan/draft? naïve café", {folder + "a;b.pdf", folder + "plain.pdf"}},
        {"SJIS 日本 test", {folder + "x.zip"}},
        {"日本語の件名", {}},
        {"Отчёт за квартал", {folder + "отчёт;2.xlsx"}},
        {"plan_B_final", {}},
    };
    // What each folder should give back: the send sets the page's title first.
    std::map<std::string, std::vector<TMessageFields>> written;
    for (const TWritten& c : cases) {
        if (m->Changed()) dialogs->QueueResult(ui::mrNo);
        m->NewMessage("\"Lee, Ann\" <ann@x.test>", c.subject, kPage);
        m->emcc->Text = "carol@x.test";
        m->embcc->Text = "";
        for (const std::string& a : c.attachments) m->ListBox1->Items->Add(a);
        m->ListBox2->Items->Add(folder + "logo.png");
        dialogs->QueueResult(ui::mrOk);
        m->svdraftClick(m->svdraft);
        written["draft"].push_back(m->Fields());
        m->BitBtn5Click(m->BitBtn5);
        written["sent"].push_back(m->Fields());
    }
    ASSERT_EQ(sent.size(), std::size(cases));
    // The names are as they always were: date and time, then what the subject keeps.
    std::vector<std::string> kept;
    for (const TWritten& c : cases) kept.push_back(SubjectForName(c.subject) + ".htm");
    std::sort(kept.begin(), kept.end());
    for (const char* box : {"draft", "sent"}) {
        const std::string dir = folder + box + "/me_x_test/";
        const std::vector<std::string> names = filesIn(dir);
        std::vector<std::string> tails;
        for (const std::string& n : names) tails.push_back(n.substr(std::string("20240131_09-05_").size()));
        std::sort(tails.begin(), tails.end());
        EXPECT_EQ(tails, kept) << box;
        // Each one loaded in turn, and what it brought into the window noted.
        std::vector<TMessageFields> loaded;
        for (size_t next = 0; next < names.size(); ++next) {
            bool picked = false;
            m->PickOne = [&](const std::string&, const std::string&, const std::vector<std::string>& offered) {
                EXPECT_EQ(offered, names);
                if (picked) return -1;
                picked = true;
                return static_cast<int>(next);
            };
            (std::string(box) == "draft" ? m->lddraft : m->ldsent)->Click();
            loaded.push_back(m->Fields());
        }
        ASSERT_EQ(loaded.size(), std::size(cases)) << box;
        for (const TMessageFields& f : loaded) {
            const std::vector<TMessageFields>& w = written[box];
            EXPECT_NE(std::find_if(w.begin(), w.end(), [&](const TMessageFields& x) { return SameCopy(x, f); }), w.end())
                << box << ": \"" << f.Subject << "\" did not come back as written";
        }
    }
}

// Drafts filed under the user's mailbox are still offered once the User
// field is empty, beside those saved without a user; with a user, only its own.
TEST_F(Composer, DraftsOfEveryMailboxOfferedWithoutAUser) {
    m->subj->Text = "Filed under me";
    const std::string mine = m->SaveMessageCopy("draft");
    m->emuserid->Text = "other@y.test";
    m->subj->Text = "Filed under other";
    const std::string other = m->SaveMessageCopy("draft");
    m->emuserid->Text = "";
    m->subj->Text = "Filed nowhere";
    const std::string nowhere = m->SaveMessageCopy("draft");
    ASSERT_FALSE(mine.empty() || other.empty() || nowhere.empty());
    auto base = [](const std::string& p) { return p.substr(p.find_last_of('/') + 1); };

    std::vector<std::string> offered;
    std::string label;
    int pick = -1;
    m->PickOne = [&](const std::string&, const std::string& l, const std::vector<std::string>& names) {
        if (offered.empty()) offered = names, label = l;
        const int p = pick;
        pick = -1;
        return p;
    };
    m->lddraftClick(m->lddraft);
    std::vector<std::string> want = {"me_x_test/" + base(mine), "other_y_test/" + base(other), base(nowhere)};
    std::vector<std::string> got = offered;
    std::sort(want.begin(), want.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want);
    EXPECT_NE(label.find(folder + "draft/"), std::string::npos) << label;

    // Picked, the one of the other mailbox loads.
    offered.clear();
    pick = static_cast<int>(std::find(want.begin(), want.end(), "other_y_test/" + base(other)) - want.begin());
    m->PickOne = [&](const std::string&, const std::string&, const std::vector<std::string>& names) {
        const int p = pick;
        pick = -1;
        if (p < 0) return -1;
        return static_cast<int>(std::find(names.begin(), names.end(), want[static_cast<size_t>(p)]) - names.begin());
    };
    if (m->Changed()) dialogs->QueueResult(ui::mrNo);
    m->lddraftClick(m->lddraft);
    EXPECT_EQ(m->subj->Text(), "Filed under other");

    // With a user, that mailbox's own.
    m->emuserid->Text = "me@x.test";
    offered.clear();
    m->PickOne = [&](const std::string&, const std::string&, const std::vector<std::string>& names) {
        offered = names;
        return -1;
    };
    m->lddraftClick(m->lddraft);
    EXPECT_EQ(offered, std::vector<std::string>{base(mine)});
}

// A message changed since it was loaded, saved or sent is offered as a
// draft before a new one takes its place and when the window closes; one
// left as it was is not asked about.
TEST_F(Composer, ChangedMessageOfferedAsDraft) {
    const std::string drafts = folder + "draft/me_x_test/";
    helpers::savetext(Form1->TemplatePath(), "<HTML><BODY><Enter Message Here></BODY></HTML>");
    m->Show();
    EXPECT_FALSE(m->Changed()) << "showing the window changes nothing";
    Form1->BitBtn9->Click();
    EXPECT_TRUE(dialogs->prompts.empty()) << "nothing typed, nothing asked";

    // Typed, then a new message: Yes keeps what was typed as a draft.
    helpers::edinsert(m->bdy, "typed after the last save");
    m->subj->Text = "Half written";
    dialogs->QueueResult(ui::mrYes);
    Form1->BitBtn9->Click();
    EXPECT_TRUE(asked("Save it as a Draft"));
    const std::vector<std::string> saved = filesIn(drafts);
    ASSERT_EQ(saved.size(), 1u);
    const TStoredCopy copy = ReadCopy(saved[0], helpers::loadtext(drafts + saved[0]));
    EXPECT_EQ(copy.Subject, "Half written");
    EXPECT_NE(copy.Body.find("typed after the last save"), std::string::npos);
    EXPECT_EQ(m->subj->Text(), "") << "then the new message";
    EXPECT_FALSE(m->Changed());

    // Changed again, closed: No lets it go, and nothing is written.
    m->subj->Text = "Let go";
    dialogs->QueueResult(ui::mrNo);
    m->Close();
    EXPECT_FALSE(m->Visible());
    EXPECT_EQ(dialogs->prompts.size(), 2u);
    EXPECT_EQ(filesIn(drafts), saved);
    m->Show();
    m->Close();
    EXPECT_EQ(dialogs->prompts.size(), 2u) << "let go once, not asked again";

    // Saved as a draft, then closed: nothing to ask.
    m->Show();
    m->subj->Text = "Saved first";
    dialogs->QueueResult(ui::mrOk);
    m->svdraftClick(m->svdraft);
    m->Close();
    EXPECT_EQ(dialogs->prompts.size(), 3u) << "only the draft's \"Saved as\"";
    EXPECT_EQ(filesIn(drafts).size(), 2u);
}

// The page declares the set it is sent in: a body pasted after the set was
// chosen, declaring utf-8 in any of a page's ways, goes out declaring it.
TEST_F(Composer, ThePageDeclaresTheSetItIsSentIn) {
    const std::string japanese = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E";
    for (const std::string& head : {std::string("<META http-equiv=\"Content-Type\" content=\"text/html;charset=utf-8\">"),
                                   std::string("<meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\">"),
                                   std::string("<meta charset=\"utf-8\">")}) {
        sent.clear();
        if (m->Changed()) dialogs->QueueResult(ui::mrNo);
        m->NewMessage("bob@x.test", "Plan", "<HTML><HEAD></HEAD><BODY></BODY></HTML>");
        m->SelectCharset("shift_jis");
        m->chasetChange(m->chaset);
        // Typed over with a page that declares utf-8.
        m->bdy->Text = "<HTML><HEAD>" + head + "<TITLE>x</TITLE></HEAD><BODY>" + japanese + "</BODY></HTML>";
        m->BitBtn5Click(m->BitBtn5);
        ASSERT_EQ(sent.size(), 1u) << head;
        EXPECT_EQ(helpers::sendcharset, "shift_jis");
        EXPECT_EQ(DeclaredCharset(sent[0].body), "shift_jis") << sent[0].body;
        EXPECT_NE(sent[0].body.find("\x93\xFA\x96\x7B\x8C\xEA"), std::string::npos) << "the text in Shift_JIS";
        EXPECT_EQ(DeclaredCharset(m->bdy->Text()), "shift_jis") << "the window shows what was sent";
    }
}
