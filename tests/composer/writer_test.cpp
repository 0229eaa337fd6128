// A writer drawn at random (a fixed seed): text with markup characters,
// references written out, line breaks, blank lines, runs of blanks and
// tabs, lines led by a period, lines longer than mail lines may be (pasted),
// markup characters put in by HTML Paste,
// letters beyond ASCII, right-to-left words and emoji sequences, pictures
// inserted at random places (the same picture twice too), typed as keys
// into a new message (from the seed template, from a template the user
// edited into odd markup, from a template of markup without its page, from
// no template, or into a body emptied to plain text), sometimes through Preview and back (some made bold there), saved
// as a draft and loaded again, then sent to aiosmtpd (PWX_PEER_STATE) under
// a subject and a recipient's name drawn with markup characters, encoded
// words, commas and quotes. Python's email package reads what arrived
// (arrived_oracle.py): the subject and the name as written, the text
// part is the text as the page shows it (a tab typed beside pictures as
// no-break spaces to the next stop of eight columns; text without pictures
// goes out as text alone, exactly as written), the HTML part shows it, and each
// picture's cid names the part holding the picture inserted there.
#include <gtest/gtest.h>

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <cstdlib>
#include <random>
#include <set>

#include <unicode/ubrk.h>
#include <unicode/ustring.h>

#include "composer/bodyedit.h"
#include "composer/brwsvwr.h"
#include "composer/mlsend.h"
#include "helpers/kwutil.h"
#include "mailbox/window/kwem1.h"
#include "platform/browser/webbrowser.h"
#include "platform/rtl/sysutils.h"
#include "platform/ui/clipbrd.h"
#include "platform/ui/dialogs.h"
#include "platform/win/pump.h"
#include "tests/composer/arrived.h"
#include "tests/composer/draft_roundtrip.h"
#include "tests/composer/peer_inbox.h"
#include "tests/support/program_windows.h"

namespace fs = std::filesystem;

namespace {

// How the message starts: from the template the program ships (a page),
// from no template at all, or with the template's body emptied (both text).
// Or from a template the user edited into a page of odd markup, or into
// markup without a page around it (which goes out as a page too).
enum class TStart { Seed, NoTemplate, Emptied, Edited, Fragment };
constexpr int kStarts = 5;
const char* const kStartNames[] = {"the seed template", "no template", "an emptied body", "an edited template",
                                   "a template of markup without its page"};
const char* const kFragmentTemplate = "<p style=\"color:navy\">Hello,</p><Enter Message Here>";
// What the fragment shows before the text written into it.
const char* const kFragmentShows = "Hello,\n";
const char* const kEditedTemplate =
    "<Html\r\n  lang=\"en\"><HEAD><meta charset=\"utf-8\"><title>t</title></HEAD>\r\n<Body\r\n bgcolor=\"white\">\r\n"
    "<Enter Message Here>\r\n</Body></Html>";

// A line is tokens joined by single blanks; a picture token is -1 - its
// picture's number.
struct TToken {
    std::string text;
    int picture = -1;
    // What is typed before the token: a blank between words, sometimes a run
    // of them or a tab, and blanks at a line's start.
    std::string before;
    // A long text goes in by the clipboard, as a person pastes one; a text
    // with markup characters by HTML Paste.
    bool pasted = false, htmlPaste = false;
};
using TLine = std::vector<TToken>;

const char* const kWords[] = {"plan", "Figures", "the", "chart", "done", "x<y", "y>z", "a<b>c", "AT&T", "<b>bold</b>",
                              "&amp;", "&lt;p&gt;", "&copy;", "&#37;", "&nbsp;", "&", "<", ">", "5<6", "R&D",
                              "Caf\xC3\xA9", "na\xC3\xAFve", "Gr\xC3\xB6\xC3\x9F" "e", "\xCE\xB1\xCE\xB2", "\xD0\x96\xD1\x8F",
                              "\xE6\x97\xA5\xE6\x9C\xAC", "\xED\x95\x9C\xEA\xB8\x80", "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D",
                              "\xF0\x9F\x98\x80", "\xF0\x9F\x8E\x89", "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", "100%",
                              "\"quoted\"", "it's", "cid:IMAGE1", "=?utf-8?q?x?=",
                              // Right to left, a letter and its combining mark, a joined emoji
                              // sequence, an emoji with its variation selector, a flag.
                              "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7", "e\xCC\x81t\xC3\xA9",
                              "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB", "\xE2\x9D\xA4\xEF\xB8\x8F",
                              "\xF0\x9F\x87\xAC\xF0\x9F\x87\xA7"};
// What stands between two words now and then, and at a line's start.
const char* const kRuns[] = {"  ", "   ", "\t", " \t ", "\t\t"};
// A line that starts with a period, which the mail transfer itself uses.
const char* const kDotted[] = {".", "..", ".hidden", "...and so on", ".\xC3\xA9"};

struct TDraw {
    std::vector<TLine> lines;
    int pictures = 0;  // pictures inserted
};

TDraw draw(std::mt19937& rng, int pictureFiles) {
    TDraw d;
    const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    const int lines = 1 + pick(6);
    int last = -1;
    for (int l = 0; l < lines; ++l) {
        TLine line;
        // Now and then a blank line, never the last.
        const int tokens = l + 1 < lines && pick(5) == 0 ? 0 : 1 + pick(7);
        for (int t = 0; t < tokens; ++t) {
            if (pick(5) == 0) {
                // Often the picture inserted just before, once more.
                last = last >= 0 && pick(2) == 0 ? last : pick(pictureFiles);
                line.push_back({"", last, t ? " " : ""});
                ++d.pictures;
            } else {
                line.push_back({kWords[pick(static_cast<int>(std::size(kWords)))], -1, t ? " " : ""});
            }
        }
        // Runs of blanks and tabs between two words, blanks before a line's
        // first word.
        for (size_t t = 0; t < line.size(); ++t) {
            const bool words = line[t].picture < 0 && (t == 0 || line[t - 1].picture < 0);
            if (words && pick(4) == 0) line[t].before = t ? kRuns[pick(static_cast<int>(std::size(kRuns)))] : "  ";
        }
        if (!line.empty() && line[0].picture < 0 && pick(6) == 0)
            line[0].text = kDotted[pick(static_cast<int>(std::size(kDotted)))];
        // Now and then a line longer than mail lines may be: words, or one
        // run of letters with no blank to break at.
        if (pick(8) == 0) {
            std::string longText;
            const bool oneWord = pick(2) == 0;
            while (longText.size() < 1000 + static_cast<size_t>(pick(400)))
                longText += oneWord ? std::string("abcdefghij") : std::string(longText.empty() ? "" : " ") + "w\xC3\xB6rds";
            line.push_back({longText, -1, line.empty() ? "" : " ", true});
        }
        if (pick(6) == 0) line.push_back({"R&D <tag> x<y & 100% &amp;", -1, line.empty() ? "" : " ", true, true});
        d.lines.push_back(std::move(line));
    }
    return d;
}

// How the text is shown: as typed (a text part sent as written), as the
// page a text with pictures goes as (a blank after a blank or at a line's
// start held as a no-break space), or as page source typed into a page.
enum class TShown { Typed, TextPage, PageSource };

// The columns a text takes where it is read in columns: one for each
// character a reader sees, a grapheme cluster as ICU finds them.
int columns(const std::string& utf8) {
    UErrorCode e = U_ZERO_ERROR;
    std::u16string text(utf8.size() + 1, u'\0');
    int32_t length = 0;
    u_strFromUTF8(reinterpret_cast<UChar*>(text.data()), static_cast<int32_t>(text.size()), &length, utf8.data(),
                  static_cast<int32_t>(utf8.size()), &e);
    UBreakIterator* it = ubrk_open(UBRK_CHARACTER, "", reinterpret_cast<const UChar*>(text.data()), length, &e);
    if (U_FAILURE(e)) {
        ADD_FAILURE() << "ICU cannot find the characters of " << utf8 << ": " << u_errorName(e);
        return 0;
    }
    int n = 0;
    ubrk_first(it);
    while (ubrk_next(it) != UBRK_DONE) ++n;
    ubrk_close(it);
    return n;
}

// What a reader reads: the lines' words, the pictures showing no text; in a
// page, blanks and tabs between words shown as one, none at a line's ends;
// in the page of a text, a tab as no-break spaces to the next stop of eight
// columns.
std::string readable(const TDraw& d, TShown shown) {
    const std::string nbsp = "\xC2\xA0";
    std::string out;
    for (size_t l = 0; l < d.lines.size(); ++l) {
        if (l) out += "\n";
        // The line as typed, a picture as a mark.
        std::string typed;
        for (const TToken& t : d.lines[l]) typed += t.before + (t.picture < 0 ? t.text : std::string("\x01"));
        std::string held, seen;  // seen: held without the pictures
        for (size_t i = 0; i < typed.size(); ++i) {
            const bool kept = typed[i] == ' ' && (i == 0 || typed[i - 1] == ' ');
            std::string add = shown == TShown::TextPage && kept ? nbsp : std::string(1, typed[i]);
            if (shown == TShown::TextPage && typed[i] == '\t') {
                add.clear();
                for (int w = 8 - columns(seen) % 8; w > 0; --w) add += nbsp;
            }
            held += add;
            if (add != "\x01") seen += add;
        }
        std::string line;
        bool blank = false;
        for (char c : held) {
            if (c == '\x01') continue;
            if (shown != TShown::Typed && (c == ' ' || c == '\t')) {
                blank = true;
                continue;
            }
            if (blank && !line.empty()) line += ' ';
            blank = false;
            line += c;
        }
        out += line;
    }
    return QString::fromStdString(out).normalized(QString::NormalizationForm_C).toStdString();
}

// The drawing as told in a failure: the pictures as "[picture n]".
std::string described(const TDraw& d) {
    std::string out;
    for (size_t l = 0; l < d.lines.size(); ++l) {
        if (l) out += "\n";
        for (size_t t = 0; t < d.lines[l].size(); ++t) {
            const TToken& token = d.lines[l][t];
            std::string before = token.before;
            before = helpers::replaceall(before, "\t", "[tab]", true);
            out += before + (token.picture < 0 ? token.htmlPaste ? "[HTML Paste: " + token.text + "]"
                                                 : token.pasted ? "[" + std::to_string(token.text.size()) + " bytes pasted: " +
                                                                     token.text.substr(0, 12) + "...]"
                                                               : token.text
                                               : "[picture " + std::to_string(token.picture + 1) + "]");
        }
    }
    return out;
}

// Markup characters as a person writing a page writes them.
std::string asPageText(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else out += c;
    }
    return out;
}

std::string lines(std::string s) {
    std::string out;
    for (char c : s)
        if (c != '\r') out += c;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

std::string sha256(const std::string& path) {
    const std::string out = peerinbox::Run("sha256sum " + peerinbox::ShellQuoted(path));
    return out.substr(0, out.find(' '));
}

class Writer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder = testsupport::NewProgramFolder("writer");
        testsupport::StartProgramWindows(folder);
        // Three pictures, each of its own bytes.
        for (int i = 0; i < 3; ++i) {
            const std::string path = folder + "picture " + std::to_string(i + 1) + ".png";
            std::ofstream(path, std::ios::binary) << std::string("\x89PNG\r\n\x1A\n", 8) << std::string(20 + i, char('a' + i));
            pictures.push_back(path);
        }
    }
    static void TearDownTestSuite() { fs::remove_all(folder); }
    void SetUp() override {
        ASSERT_NE(composer::mlsend, nullptr);
        ASSERT_NE(composer::brwsvwr, nullptr);
        peer = peerinbox::Peer();
        ASSERT_FALSE(peer.port.empty()) << "the aiosmtpd fixture did not start";
        dialogs = std::make_unique<ui::TScriptedDialogs>();
        f = mailbox::Form1;
        m = composer::mlsend;
        m->FormShow(m);
        f->Edit1->Text = "writer@x.test";
        f->ComposerAccount = f->Account();
        m->SetAccount("127.0.0.1/" + peer.port, "me@x.test", "", "");
    }
    void TearDown() override { EXPECT_EQ(dialogs->unexpected, 0) << "a dialog nobody expected was shown"; }

    void key(int k, Qt::KeyboardModifiers mods = Qt::NoModifier) { QTest::keyClick(m->bdy->Widget(), Qt::Key(k), mods); }
    // One key a character, as a keyboard (or an input method) gives it.
    void typeText(const std::string& utf8) {
        for (char32_t c : QString::fromStdString(utf8).toUcs4()) {
            const QString text = QString::fromUcs4(&c, 1);
            const int code = c == ' ' ? Qt::Key_Space : c == '\t' ? Qt::Key_Tab : 0;
            QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier, text);
            QApplication::sendEvent(m->bdy->Widget(), &press);
            QKeyEvent release(QEvent::KeyRelease, code, Qt::NoModifier, text);
            QApplication::sendEvent(m->bdy->Widget(), &release);
        }
    }
    // Through the clipboard and Ctrl+V, or the body's menu's HTML Paste.
    void paste(const std::string& utf8, bool html) {
        ui::Clipboard()->AsText = utf8;
        // What is selected (the placeholder) is replaced.
        const size_t before = std::string(m->bdy->Text()).size() - std::string(m->bdy->SelText()).size();
        if (html) m->BodyEditor->HTMLPaste1->Click();
        else key(Qt::Key_V, Qt::ControlModifier);
        ASSERT_GE(std::string(m->bdy->Text()).size(), before + utf8.size()) << "nothing was pasted";
    }
    void insertPicture(int n) {
        dialogs->QueueDialog([n](ui::TCommonDialog& d) {
            auto& o = static_cast<ui::TOpenDialog&>(d);
            o.Files->Clear();
            o.Files->Add(pictures[static_cast<size_t>(n)]);
            return true;
        });
        m->BitBtn4Click(m->BitBtn4);
        m->bdy->Widget()->setFocus();
    }
    void write(const TDraw& d, bool page) {
        for (size_t l = 0; l < d.lines.size(); ++l) {
            if (l) key(Qt::Key_Return);
            for (const TToken& token : d.lines[l]) {
                typeText(token.before);
                if (token.picture >= 0) insertPicture(token.picture);
                else if (token.pasted) paste(token.text, token.htmlPaste);
                else typeText(page ? asPageText(token.text) : token.text);
            }
        }
    }
    static std::string folder;
    static std::vector<std::string> pictures;
    std::unique_ptr<ui::TScriptedDialogs> dialogs;
    mailbox::TForm1* f = nullptr;
    composer::Tmlsend* m = nullptr;
    peerinbox::TPeer peer;
};
std::string Writer::folder;
std::vector<std::string> Writer::pictures;

TEST_F(Writer, WhatIsWrittenIsWhatArrives) {
    // A fixed seed and a few messages for every run; PWX_WRITER_SEED and
    // PWX_WRITER_MESSAGES draw others, and more, for a longer search.
    const auto setting = [](const char* name, unsigned fallback) {
        const char* v = std::getenv(name);
        return v && *v ? static_cast<unsigned>(std::strtoul(v, nullptr, 10)) : fallback;
    };
    std::mt19937 rng(setting("PWX_WRITER_SEED", 61));
    const std::string seedTemplate = helpers::loadtext(PWX_SOURCE_DIR "/data/kwemailtemplate.htm");
    ASSERT_FALSE(seedTemplate.empty());
    const int kMessages = static_cast<int>(setting("PWX_WRITER_MESSAGES", 20));
    for (int n = 0; n < kMessages; ++n) {
        const TStart start = static_cast<TStart>(n % kStarts);
        const bool page = start == TStart::Seed || start == TStart::Edited || start == TStart::Fragment;
        // Every other message goes through Preview and back; of those, every
        // other one has all its lines made bold there.
        const bool preview = (n / 3) % 2 == 1, bold = preview && (n / 6) % 2 == 1;
        TDraw d = draw(rng, static_cast<int>(pictures.size()));
        // What is made bold holds one picture twice.
        if (bold) {
            TLine& line = d.lines[rng() % d.lines.size()];
            const int twice = static_cast<int>(rng() % pictures.size());
            line.insert(line.begin() + static_cast<long>(rng() % (line.size() + 1)), 2, TToken{"", twice, ""});
            d.pictures += 2;
        }
        // Text without pictures goes out as text; a page, or text with
        // pictures, as HTML beside its text, both showing what the page shows.
        bool namesCid = false;
        for (const TLine& line : d.lines)
            for (const TToken& t : line) namesCid = namesCid || t.text.find("cid:IMAGE") != std::string::npos;
        const bool plain = !page && d.pictures == 0 && !namesCid;
        // A last line of pictures alone reads as nothing.
        const std::string want =
            lines((start == TStart::Fragment ? kFragmentShows : "") +
                  readable(d, page ? TShown::PageSource : plain ? TShown::Typed : TShown::TextPage));
        SCOPED_TRACE("message " + std::to_string(n) + " from " + kStartNames[n % kStarts] +
                     (bold ? ", made bold in Preview" : preview ? ", through Preview" : "") + ":\n" + described(d));

        fs::remove(f->TemplatePath());
        if (start != TStart::NoTemplate)
            helpers::savetext(folder + "kwemailtemplate.htm", start == TStart::Edited     ? kEditedTemplate
                                                              : start == TStart::Fragment ? kFragmentTemplate
                                                                                          : seedTemplate);
        else fs::remove(folder + "kwemailtemplate.htm");
        if (m->Changed()) dialogs->QueueResult(ui::mrNo);
        // Beside a shown viewer a new message is previewed at once: its page
        // has loaded before the writer goes on.
        composer::brwsvwr->EditMode = false;
        f->ComposeNew("", "", "");
        if (f->Viewer.Visible()) ASSERT_TRUE(win::PumpUntil([] { return composer::brwsvwr->EditMode; }, 30000));
        const std::string recipient = "writer-" + std::to_string(n) + "@x.test";
        // The recipient under a name with a comma, quotes, an encoded word or
        // letters beyond ASCII, as written in To; the reader's name beside it.
        static const std::pair<const char*, const char*> kNames[] = {
            {"", ""}, {"\"Smith, John\" ", "Smith, John"}, {"=?utf-8?q?J=C3=B6rg?= ", "J\xC3\xB6rg"},
            {"O'Brien ", "O'Brien"}, {"\"Lee \\\"Ann\\\"\" ", "Lee \"Ann\""}, {"\xE6\x97\xA5\xE6\x9C\xAC ", "\xE6\x97\xA5\xE6\x9C\xAC"}};
        const auto& name = kNames[rng() % std::size(kNames)];
        m->emto->Text = std::string(name.first) + (*name.first ? "<" + recipient + ">" : recipient);
        // Subjects a reader could take for markup or for encoded words, runs of
        // blanks, and one longer than a header line.
        static const std::string kSubjects[] = {"Gr\xC3\xBC\xC3\x9F" "e", "=?utf-8?q?J=C3=B6rg?= and =?x?", "a   b  c",
                                                "x<y & \"q\" ; 100%", "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xF0\x9F\x98\x80",
                                                std::string(20, 'w') + " " + std::string(90, 'v') + " \xC3\xA9"};
        const std::string subject = kSubjects[rng() % std::size(kSubjects)] + " " + std::to_string(n);
        m->subj->Text = subject;
        m->bdy->Widget()->setFocus();
        // Without a template a new message is text.
        ASSERT_EQ(m->bdy->SelText(), start == TStart::NoTemplate ? "" : "<Enter Message Here>") << m->bdy->Text();
        if (start == TStart::Emptied) {
            key(Qt::Key_A, Qt::ControlModifier);
            key(Qt::Key_Delete);
            ASSERT_EQ(m->bdy->Text(), "");
        }
        write(d, page);
        std::string written = m->bdy->Text();
        if (preview) {
            composer::brwsvwr->EditMode = false;
            m->prvwbtnClick(m->prvwbtn);
            ASSERT_TRUE(win::PumpUntil([] { return composer::brwsvwr->EditMode; }, 30000));
            if (bold) {
                EXPECT_EQ(composer::brwsvwr->ExecCommand(31), browser::kCmdOk);  // select all
                EXPECT_EQ(composer::brwsvwr->ExecCommand(52), browser::kCmdOk);  // bold
            }
            ASSERT_TRUE(composer::brwsvwr->svbtnClick());
            if (!bold) {
                ASSERT_EQ(std::string(m->bdy->Text()), written) << "Preview and back, nothing edited";
            }
            written = m->bdy->Text();
        }
        drafttest::DraftAndBack(*m, *dialogs);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(std::string(m->bdy->Text()), written) << "the draft gives back the body";
        ASSERT_EQ(static_cast<int>(m->ListBox2->Items->Count), d.pictures);

        const QJsonObject got = arrived::SendAndRead(*m, peer, recipient);
        ASSERT_FALSE(got.isEmpty());
        EXPECT_EQ(got["subject"].toString().toStdString(), subject);
        EXPECT_EQ(got["to"].toArray(), (QJsonArray{QJsonValue(QJsonArray{name.second, QString::fromStdString(recipient)})}));
        EXPECT_EQ(lines(got["text"].toString().toStdString()), want) << "the text part; the body:\n" << written;
        // Text without pictures goes out as text; a page, or text with
        // pictures (or naming one by its cid), as HTML beside its text.
        if (plain) {
            EXPECT_EQ(got["types"].toArray(), QJsonArray{"text/plain"});
        } else {
            EXPECT_EQ(lines(got["html_text"].toString().toStdString()), want)
                << "the HTML part as a reader shows it:\n" << got["html"].toString().toStdString();
        }
        // Each picture where it was put, by a cid naming the part with its bytes.
        std::vector<std::string> placed, shown;
        for (const TLine& line : d.lines)
            for (const TToken& t : line)
                if (t.picture >= 0) placed.push_back(sha256(pictures[static_cast<size_t>(t.picture)]));
        std::vector<std::string> cids, wantCids;
        for (const QJsonValue& p : got["pictures"].toArray()) {
            const QJsonArray a = p.toArray();
            cids.push_back(a[0].toString().toStdString());
            shown.push_back(a[1].isNull() ? "no part for " + cids.back() : a[1].toString().toStdString());
        }
        EXPECT_EQ(shown, placed);
        // Inserted one after the other as the text went: the n-th picture is IMAGEn.
        for (size_t k = 0; k < placed.size(); ++k) wantCids.push_back("cid:IMAGE" + std::to_string(k + 1));
        EXPECT_EQ(cids, wantCids) << got["html"].toString().toStdString();
        EXPECT_EQ(got["parts"].toArray().size(), d.pictures) << "a part for each picture, none more";
        if (HasFailure()) break;
    }
    composer::brwsvwr->Hide();
}

}  // namespace
