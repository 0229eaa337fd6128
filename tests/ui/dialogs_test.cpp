// The standard dialogs answered through the seam, the picture-format
// registry and the picture dialog's preview.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFontDialog>
#include <QImage>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest/QTest>
#include <fstream>
#include <string>
#include <vector>
#include <iterator>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/rtl/fileio.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/forms.h"
#include "platform/ui/graphics.h"
#include "platform/ui/menus.h"

using namespace ui;

namespace {

// The answers are used in the order they were queued, one per Execute: the open dialog gets the
// first script, the font dialog the second and the colour dialog the bare false. The answerer also
// records each dialog's class name, which the list check below compares.
TEST(Dialogs, ScriptsAnswerEveryKindOfDialog) {
    TScriptedDialogs answers;
    TOpenDialog open(nullptr);
    TFontDialog font(nullptr);
    TColorDialog colour(nullptr);
    open.Options |= ofAllowMultiSelect;
    answers.QueueDialog([](TCommonDialog& d) {
        auto& o = static_cast<TOpenDialog&>(d);
        o.Files->Add("/tmp/a.txt");
        o.Files->Add("/tmp/b.txt");
        o.FileName = "/tmp/a.txt";
        return true;
    });
    answers.QueueDialog([](TCommonDialog& d) {
        static_cast<TFontDialog&>(d).Font->Name = "Arial";
        return true;
    });
    // A result with no script: Execute returns it and leaves the dialog's fields as they were, so
    // Color must still be clRed afterwards.
    answers.QueueDialogResult(false);
    EXPECT_TRUE(open.Execute());
    EXPECT_EQ(open.Files->Count(), 2);
    EXPECT_TRUE(font.Execute());
    EXPECT_EQ(font.Font->Name(), "Arial");
    // Color is set before Execute so that the check after it shows a refused dialog kept the value
    // it was given.
    colour.Color = clRed;
    EXPECT_FALSE(colour.Execute());
    EXPECT_EQ(colour.Color, clRed);
    EXPECT_EQ(answers.dialogs, (std::vector<std::string>{"TOpenDialog", "TFontDialog", "TColorDialog"}));
    // The queue is empty by now, so the answerer refuses this dialog and counts it in unexpected,
    // which goes from 0 to 1.
    EXPECT_FALSE(TSaveDialog(nullptr).Execute());  // nothing queued
    EXPECT_EQ(answers.unexpected, 1);
}

// Message boxes take answers from QueueResult and input boxes from QueueInput. The prompts list
// records both kinds in call order, so entry 0 is the message box and entry 1 is the input query.
TEST(Dialogs, MessageBoxesAndQuestionsGoThroughTheSameAnswerer) {
    TScriptedDialogs answers;
    answers.QueueResult(mrYes);
    answers.QueueInput("42");
    EXPECT_EQ(MessageDlg("Save Changes ?", mtConfirmation, mbYesNo), mrYes);
    std::string value = "20";
    EXPECT_TRUE(InputQuery("Pelliwox", "Retain how many?", value));
    EXPECT_EQ(value, "42");
    ASSERT_EQ(answers.prompts.size(), 2u);
    // The recorded prompt holds the value as it was passed in, "20", not the queued answer "42"
    // that InputQuery then wrote back.
    EXPECT_EQ(answers.prompts[1].value, "20");
    // Nothing is queued for this box, so it is dismissed: the result is mrNo, and the unexpected
    // count rises to 1.
    EXPECT_EQ(MessageDlg("Again ?", mtConfirmation, mbYesNo), mrNo);  // dismissed
    EXPECT_EQ(answers.unexpected, 1);
}

// The modal script throws from inside ShowModal. The exception must reach the caller, and the form
// must still be left neither modal nor visible.
TEST(Dialogs, AScriptThatThrowsLeavesNoModalWindowBehind) {
    TScriptedDialogs answers;
    TForm form(nullptr);
    answers.QueueModal([](TForm&) -> TModalResult { throw std::runtime_error("script failed"); });
    EXPECT_THROW(form.ShowModal(), std::runtime_error);
    EXPECT_FALSE(form.Modal());
    EXPECT_FALSE(form.Visible());
}

// No TScriptedDialogs is alive here, because the earlier tests' objects went out of scope. Execute
// returns false and the font keeps "Courier".
TEST(Dialogs, WithoutAnAnswererDialogsAreDismissed) {
    TFontDialog font(nullptr);
    font.Font->Name = "Courier";
    EXPECT_FALSE(font.Execute());
    EXPECT_EQ(font.Font->Name(), "Courier");
}

// The on-screen dialogs, driven by a timer standing in for the user; a
// second timer closes whatever is still open so that nothing can hang.
class RealDialogs : public ::testing::Test {
protected:
    // TearDown clears the answerer and the prompter, so that a later test does not reach the
    // on-screen dialogs this fixture switched on.
    void SetUp() override { UseQtDialogs(); }
    void TearDown() override {
        SetAnswerer(nullptr);
        SetPrompter(nullptr);
    }
    // User acts on the dialog once it is up and ready (it returns true
    // when done; a file dialog lists its folder in the background).
    template <class D>
    void whenShown(std::function<bool(D&)> user) {
        // The poll timer is owned by qApp and the guard by the poll timer, so deleting the poll
        // timer takes the guard with it. finish uses deleteLater because it may run from inside
        // the poll timer's own timeout.
        auto* poll = new QTimer(qApp);
        auto* guard = new QTimer(poll);
        guard->setSingleShot(true);
        auto finish = [poll, guard] {
            poll->stop();
            guard->stop();
            poll->deleteLater();
        };
        // Every 20 ms the poll looks for an active modal widget of type D. It keeps polling while
        // none is up or while user returns false, for example while a file dialog is still listing
        // its folder.
        QObject::connect(poll, &QTimer::timeout, poll, [user, finish] {
            auto* d = qobject_cast<D*>(QApplication::activeModalWidget());
            if (d && user(*d)) finish();
        });
        // The guard fires once after 5000 ms. It rejects whatever modal dialog is still up, so
        // that Execute or MessageDlg returns, and then stops the polling. Because poll is the
        // connection's context, this slot goes when poll is deleted.
        QObject::connect(guard, &QTimer::timeout, poll, [finish] {
            if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) d->reject();
            finish();
        });
        poll->start(20);
        guard->start(5000);
    }
};

// The filter holds pairs of description and patterns. nameFilters().at(1) is the second pair,
// "Text files", and FilterIndex counts from 1, so it must read 2.
TEST_F(RealDialogs, TheFileDialogReturnsTheChosenFileAndFilter) {
    QTemporaryDir dir;
    const QString path = dir.filePath("notes.txt");
    std::ofstream(path.toStdString()) << "x";
    TOpenDialog open(nullptr);
    open.Filter = "HTML files|*.htm;*.html|Text files|*.txt";
    open.InitialDir = dir.path().toStdString();
    whenShown<QFileDialog>([path](QFileDialog& d) {
        d.selectNameFilter(d.nameFilters().at(1));
        // The line edit is found by its Qt object name. The full path typed there is what FileName
        // must then hold.
        d.findChild<QLineEdit*>("fileNameEdit")->setText(path);  // typed by the user
        static_cast<QDialog&>(d).accept();                          // as the Open button does
        return true;
    });
    ASSERT_TRUE(open.Execute());
    EXPECT_EQ(open.FileName, path.toStdString());
    EXPECT_EQ(open.FilterIndex, 2);
    EXPECT_EQ(open.Files->Count(), 1);
}

// The button a question names as its default is the one Enter presses.
TEST_F(RealDialogs, EnterPressesTheQuestionsDefaultButton) {
    TQtPrompter prompter;
    // There are two rounds, first with No as the default and then with Yes. Enter must give the
    // default button's result each time, so a box that always pressed one fixed button would fail
    // one of the rounds.
    for (const auto& [def, want] : {std::pair{mbNo, mrNo}, std::pair{mbYes, mrYes}}) {
        whenShown<QMessageBox>([](QMessageBox& box) {
            QTest::keyClick(&box, Qt::Key_Return);
            return true;
        });
        TPrompt p;
        p.text = "Delete it ?";
        p.type = mtConfirmation;
        p.buttons = mbYesNo;
        p.defaultButton = def;
        EXPECT_EQ(prompter.MessageDlg(p), want);
    }
}

// Boxes as a desktop shows them: a dialog with a close button only (no
// minimise or maximise), the question's icon on every box that asks Yes or
// No whatever kind it was given, the kind's icon else, over the window it
// is about.
TEST_F(RealDialogs, BoxesAreDialogsWithTheirKindsIconOverTheirWindow) {
    // The window is shown and waited on until it is active, because every box below must open with
    // this window as its parent.
    TQtPrompter prompter;
    QWidget about;
    about.setWindowTitle("about");
    about.show();
    about.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&about));
    // The first three cases ask Yes or No under different kinds and all expect the question icon.
    // The last three do not ask Yes or No and expect the icon of their own kind.
    const struct {
        TMsgDlgType type;
        TMsgDlgButtons buttons;
        QMessageBox::Icon icon;
    } cases[] = {
        {mtInformation, mbYesNo, QMessageBox::Question}, {mtCustom, mbYesNo, QMessageBox::Question},
        {mtConfirmation, mbYesNo, QMessageBox::Question}, {mtError, mbOK, QMessageBox::Critical},
        {mtWarning, mbOK, QMessageBox::Warning},          {mtInformation, mbOKCancel, QMessageBox::Information},
    };
    for (const auto& c : cases) {
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QWidget* parent = nullptr;
        Qt::WindowFlags flags;
        // The script runs from the poll timer while the box is up, before MessageDlg returns. That
        // is why it captures the locals by reference and the checks read them afterwards.
        whenShown<QMessageBox>([&](QMessageBox& box) {
            icon = box.icon();
            parent = box.parentWidget();
            flags = box.windowFlags();
            box.reject();
            return true;
        });
        TPrompt p;
        p.text = "Something happened";
        p.type = c.type;
        p.buttons = c.buttons;
        prompter.MessageDlg(p);
        EXPECT_EQ(icon, c.icon) << c.type;
        EXPECT_EQ(parent, &about) << c.type;
        EXPECT_TRUE(flags & Qt::WindowCloseButtonHint) << c.type;
        EXPECT_FALSE(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)) << c.type;
    }
}

// Another process holding the lock of Name's folder until it is killed.
pid_t holdFolderLock(const std::string& name) {
    // The pipe lets the child report whether it got the lock. The parent's read blocks until that
    // byte arrives, so the lock is held before this function returns.
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    const pid_t holder = ::fork();
    if (holder == 0) {
        const rtl::TFolderLock lock(name);
        if (::write(ready[1], lock.Held() ? "y" : "n", 1) != 1) ::_exit(3);
        // The child never leaves this loop. Only the SIGKILL in endHolder ends it, and the lock
        // goes with the process.
        for (;;) ::pause();
    }
    char held = 0;
    const bool told = ::read(ready[0], &held, 1) == 1;
    ::close(ready[0]);
    ::close(ready[1]);
    EXPECT_TRUE(told && held == 'y');
    return holder;
}

// Kills and reaps the holder, then sets it to -1, so a second call on the same holder returns at
// once. The tests below rely on this when they call it both from onShown and after the wait.
void endHolder(pid_t& holder) {
    if (holder <= 0) return;
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    holder = -1;
}

// Watches for the box that shows a lock's wait while a wait runs: the last
// one seen shown, and the texts it showed.
struct TWaitBoxWatch {
    // shown is a QPointer, so it turns null if the box is deleted. The texts gain one entry per
    // tick while a box is visible, so the same text can appear many times.
    QPointer<QProgressDialog> shown;
    std::vector<std::string> texts;
    std::function<void()> onShown;
    QTimer look;
    TWaitBoxWatch() {
        QObject::connect(&look, &QTimer::timeout, [this] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QProgressDialog*>(w); box && box->isVisible()) {
                    shown = box;
                    texts.push_back(box->labelText().toStdString());
                }
            // onShown runs on every tick after a box was first seen, not just once. Any action it
            // takes must bear being repeated.
            if (shown && onShown) onShown();
        });
        // The timer can only fire while the lock's constructor waits if that wait processes
        // events. The checks below on shown and texts depend on those ticks.
        look.start(20);
    }
};

// A wait for a folder's lock that another process holds shows a box naming
// the folder; the box goes as the wait ends, whichever way (the holder lets
// go, the wait runs out), before its outcome is told: what is told next
// opens over the window the wait was about, and stays until answered. A
// second wait right after shows its own folder.
TEST_F(RealDialogs, ALocksWaitBoxGoesAsTheWaitEnds) {
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkdir("other"));
    const std::string folder = dir.path().toStdString() + "/", other = folder + "other/";
    QWidget about;
    about.setWindowTitle("about");
    about.show();
    about.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&about));
    TQtPrompter prompter;
    // In the false round the holder never lets go and the 1500 ms wait runs out with the lock not
    // held. In the true round onShown kills the holder as soon as a box shows, so the lock is
    // gained well before its 120000 ms limit.
    for (const bool letGo : {false, true}) {
        pid_t holder = holdFolderLock(folder + "book.txt");
        {
            TWaitBoxWatch watch;
            if (letGo) watch.onShown = [&] { endHolder(holder); };
            const rtl::TFolderLock lock(folder + "book.txt", letGo ? 120000 : 1500);
            // Stopping the timer first means no tick adds texts or calls onShown while the checks
            // run.
            watch.look.stop();
            EXPECT_EQ(lock.Held(), letGo) << lock.Failure().Text();
            ASSERT_TRUE(watch.shown) << "no box showed the wait";
            // The box must still exist, since shown is not null, but must be hidden by the time
            // the constructor has returned.
            EXPECT_FALSE(watch.shown->isVisible()) << (letGo ? "had" : "ran out") << ": the wait's box outlived the wait";
            EXPECT_NE(watch.texts.front().find(folder), std::string::npos) << watch.texts.front();
        }
        // This ends the holder in the round where it was never killed. In the other round the
        // holder is already -1 and the call does nothing.
        endHolder(holder);
        if (letGo) {
            // At once another folder's lock, held until its box shows.
            pid_t second = holdFolderLock(other + "words.lxu");
            TWaitBoxWatch watch;
            watch.onShown = [&] { endHolder(second); };
            const rtl::TFolderLock lock(other + "words.lxu", 120000);
            watch.look.stop();
            endHolder(second);
            EXPECT_TRUE(lock.Held()) << lock.Failure().Text();
            for (const std::string& text : watch.texts)
                EXPECT_NE(text.find(other), std::string::npos) << "the second wait's box says: " << text;
        }
        // The error box that follows must open over the window the wait was about. This shows that
        // the wait's box did not remain as its parent in either round.
        QWidget* parent = nullptr;
        whenShown<QMessageBox>([&](QMessageBox& box) {
            parent = box.parentWidget();
            box.reject();
            return true;
        });
        TPrompt p;
        p.text = "The address was not added.";
        p.type = mtError;
        p.buttons = mbOK;
        prompter.MessageDlg(p);
        EXPECT_EQ(parent, &about) << (letGo ? "had" : "ran out");
    }
}

// Apply is clicked with 14 points set, and then the dialog is rejected. OnApply must have run once
// and seen Size 14, while Execute still returns false.
TEST_F(RealDialogs, TheFontDialogAppliesBeforeItCloses) {
    TFontDialog font(nullptr);
    font.Options = fdEffects | fdApplyButton;
    font.Font->Size = 9;
    int applied = 0, appliedSize = 0;
    font.OnApply = [&](rtl::TObject*) {
        ++applied;
        appliedSize = font.Font->Size;
    };
    whenShown<QFontDialog>([](QFontDialog& d) {
        QFont f = d.currentFont();
        f.setPointSize(14);
        d.setCurrentFont(f);
        d.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Apply)->click();
        d.reject();
        return true;
    });
    EXPECT_FALSE(font.Execute());
    EXPECT_EQ(applied, 1);
    EXPECT_EQ(appliedSize, 14);
}

// A picture class of our own, standing for one a later unit registers.
class TTestGraphic : public TGraphic {
public:
    static constexpr const char* StaticClassName = "TTestGraphic";
    const char* ClassName() const override { return StaticClassName; }
    void LoadFromStream(std::istream& s) override {
        content.assign(std::istreambuf_iterator<char>(s), std::istreambuf_iterator<char>());
        // content is assigned before the check, so bytes that do not start with "TEST" throw
        // EInvalidGraphic but stay in content.
        if (content.rfind("TEST", 0) != 0) throw EInvalidGraphic("not a test picture");
    }
    void SaveToStream(std::ostream& s) override { s << content; }
    void Draw(TCanvas& canvas, const TRect& rect) override {
        canvas.Brush->Color = clBlue;
        canvas.FillRect(rect);
    }
    bool GetEmpty() const override { return content.empty(); }
    // The size is fixed at 4 by 2 whatever the content holds, which is why the picture's Width is
    // expected to be 4.
    int GetWidth() const override { return 4; }
    int GetHeight() const override { return 2; }
    std::string content;
};

class PictureRegistry : public ::testing::Test {
protected:
    // Registrations go through static members of TPicture and would outlive the test without this
    // line. Unregistering again after the first test already did so must be harmless.
    void TearDown() override { TPicture::UnregisterGraphicClass(GraphicClassOf<TTestGraphic>()); }
    std::string write(const std::string& name, const std::string& bytes) {
        const std::string path = dir.filePath(QString::fromStdString(name)).toStdString();
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    QTemporaryDir dir;
};

TEST_F(PictureRegistry, PicturesLoadThroughTheClassRegisteredForTheirExtension) {
    // The format is registered as "PNG", yet ".png", "png" and the file name "Photo.PNG" all find
    // it. Extension lookup therefore ignores case and takes the name with or without its dot.
    TPicture::RegisterFileFormat("PNG", "Portable Network Graphics", GraphicClassOf<TTestGraphic>());
    EXPECT_EQ(TPicture::FindGraphicClass(".png"), GraphicClassOf<TTestGraphic>());
    TPicture picture;
    picture.LoadFromFile(write("Photo.PNG", "TEST data"));
    ASSERT_NE(picture.Graphic(), nullptr);
    EXPECT_STREQ(picture.Graphic()->ClassName(), "TTestGraphic");
    EXPECT_EQ(static_cast<TTestGraphic*>(picture.Graphic())->content, "TEST data");
    EXPECT_EQ(picture.Width(), 4);
    EXPECT_THROW(picture.LoadFromFile(write("broken.png", "JUNK")), EInvalidGraphic);

    // The filter starts with an "All (" entry, followed by one "description (*.ext)|*.ext" pair
    // per format. "*.jpg" is there without this test registering it; asked about one class, only
    // that class's pair comes back.
    const std::string filter = TPicture::GraphicFilter();
    EXPECT_EQ(filter.rfind("All (", 0), 0u);
    EXPECT_NE(filter.find("|Portable Network Graphics (*.png)|*.png"), std::string::npos);
    EXPECT_NE(filter.find("*.jpg"), std::string::npos);
    EXPECT_EQ(TPicture::GraphicFilter(GraphicClassOf<TTestGraphic>()), "Portable Network Graphics (*.png)|*.png");

    // Once the class is unregistered, loading a .png file throws, and the message names the
    // extension.
    TPicture::UnregisterGraphicClass(GraphicClassOf<TTestGraphic>());
    EXPECT_EQ(TPicture::FindGraphicClass("png"), nullptr);
    try {
        picture.LoadFromFile(write("again.png", "TEST"));
        FAIL() << "an unregistered extension loaded";
    } catch (const EInvalidGraphic& e) {
        EXPECT_STREQ(e.what(), "Unknown picture file extension (.png)");
    }
}

TEST_F(PictureRegistry, ThePictureDialogPreviewsThroughTheRegistry) {
    // The red image is 400 by 200, and the preview is bounded to 160. Keeping the shape gives 160
    // wide and 200 × 160 / 400 = 80 high, so (80, 40) is its middle pixel. JPEG loses detail, so
    // the colour bounds are loose.
    QImage image(400, 200, QImage::Format_RGB32);
    image.fill(QColor(255, 0, 0));
    const std::string jpeg = dir.filePath("red.jpg").toStdString();
    ASSERT_TRUE(image.save(QString::fromStdString(jpeg), "JPG"));
    const std::unique_ptr<TBitmap> preview = TOpenPictureDialog::Preview(jpeg, 160);
    EXPECT_EQ(preview->GetWidth(), 160);
    EXPECT_EQ(preview->GetHeight(), 80);
    const TColor middle = preview->Canvas()->GetPixel(80, 40);
    EXPECT_GT(GetRValue(middle), 200);
    EXPECT_LT(GetGValue(middle), 60);

    // .png now maps to the test class, so the preview is drawn by its Draw, which fills the rect
    // with blue. The dialog's filter must then list *.png.
    TPicture::RegisterFileFormat("png", "Portable Network Graphics", GraphicClassOf<TTestGraphic>());
    const std::unique_ptr<TBitmap> drawn = TOpenPictureDialog::Preview(write("own.png", "TEST"), 160);
    EXPECT_EQ(drawn->Canvas()->GetPixel(1, 1), clBlue);
    EXPECT_THROW(TOpenPictureDialog::Preview(write("x.unknown", "?"), 160), EInvalidGraphic);
    TOpenPictureDialog dialog(nullptr);
    EXPECT_NE(dialog.Filter.find("*.png"), std::string::npos);
}

// A popup menu that waits for the pick: scripted, and on screen with a
// timer standing in for the user (Escape closes it if the pick fails).
TEST(Dialogs, APopupMenuWaitsForThePick) {
    // The items are created with the menu as their owner. Each OnClick records its caption, so the
    // list shows which items were picked and in what order.
    TPopupMenu menu(nullptr);
    std::vector<std::string> clicked;
    for (const char* caption : {"First", "Second"}) {
        auto* item = new TMenuItem(&menu);
        item->Caption = caption;
        item->OnClick = [&clicked, caption](rtl::TObject*) { clicked.push_back(caption); };
        menu.Items->Add(item);
    }
    int popups = 0;
    menu.OnPopup = [&](rtl::TObject*) { ++popups; };
    {
        TScriptedDialogs dialogs;
        dialogs.QueueMenu([](TPopupMenu& m) { return m.Items->Items(1); });
        // The scripted pick returns the second item and runs its OnClick. The next popup finds the
        // queue empty, returns nullptr and is counted in unexpected; OnPopup and menusShown count
        // both popups.
        EXPECT_EQ(menu.TrackPopup(10, 10), menu.Items->Items(1));
        EXPECT_EQ(menu.TrackPopup(10, 10), nullptr);  // nothing queued: closed, and counted
        EXPECT_EQ(dialogs.unexpected, 1);
        EXPECT_EQ(dialogs.menusShown, 2);
    }
    EXPECT_EQ(clicked, std::vector<std::string>{"Second"});
    EXPECT_EQ(popups, 2);

    UseQtDialogs();
    auto* poll = new QTimer(qApp);
    int polls = 0;
    QObject::connect(poll, &QTimer::timeout, poll, [poll, &polls] {
        QWidget* up = QApplication::activePopupWidget();
        // While no popup is up, polling goes on for up to 250 ticks, about 5 seconds at 20 ms.
        // After that it stops either way, so a popup that never shows does not keep the timer
        // alive.
        if (!up && ++polls < 250) return;
        if (up) {
            // Down then Return picks the first item, which the check below expects along with
            // "First" appended to the clicks.
            QTest::keyClick(up, Qt::Key_Down);
            QTest::keyClick(up, Qt::Key_Return);
            // A menu the keys did not close must not hold the test.
            QTimer::singleShot(2000, qApp, [] {
                if (QWidget* still = QApplication::activePopupWidget()) still->close();
            });
        }
        poll->stop();
        poll->deleteLater();
    });
    poll->start(20);
    EXPECT_EQ(menu.TrackPopup(20, 20), menu.Items->Items(0));
    EXPECT_EQ(clicked, (std::vector<std::string>{"Second", "First"}));
    // This is a plain TEST, not the fixture, so it clears the answerer and prompter itself, as
    // RealDialogs' TearDown would.
    SetAnswerer(nullptr);
    SetPrompter(nullptr);
}

}  // namespace
