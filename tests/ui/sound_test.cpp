// A question or a notice on a real display plays the desktop's sound as its
// box opens and never waits for the sound to end. Runs on an X server of its
// own (xvfb-run), with a stand-in for the desktop's sound player on PATH that
// notes what it was asked to play and then plays on until the test lets it go.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QMessageBox>
#include <QThread>
#include <QTimer>
#include <fstream>
#include <string>

#include "platform/ui/dialogs.h"
#include "tests/support/env_var.h"
#include "tests/support/plants.h"
#include "tests/support/temp_dir.h"

namespace {

struct Player {
    testsupport::TTempDir dir{"pwx-player"};
    std::string log = dir / "played", hold = dir / "hold";
    Player() {
        ::mkfifo(hold.c_str(), 0600);
        const std::string script = dir / "canberra-gtk-play";
        // It holds the hold open for reading before it says what it plays,
        // and gives up after a minute (a box that waits for it then opens late).
        std::ofstream(script) << "#!/bin/sh\n"
                              << "exec 3<> '" << hold << "'\n"
                              << "echo \"$*\" > '" << log << ".new' && mv '" << log << ".new' '" << log << "'\n"
                              << "timeout 60 head -n 1 <&3 >/dev/null\n";
        ::chmod(script.c_str(), 0755);
    }
    // Lets a player still waiting on the hold end.
    void Release() {
        const int fd = ::open(hold.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd < 0) return;
        (void)!::write(fd, "\n", 1);
        ::close(fd);
    }
    ~Player() { Release(); }
    // What the player was asked to play, once it started; empty when it did not start.
    std::string WaitForPlayed() const {
        const QDeadlineTimer silence(30000);
        while (!std::ifstream(log).good() && !silence.hasExpired()) QThread::msleep(5);
        std::string played = testsupport::ReadBytes(log);
        if (!played.empty() && played.back() == '\n') played.pop_back();
        return played;
    }
    bool StillPlaying() const {
        const int fd = ::open(hold.c_str(), O_WRONLY | O_NONBLOCK);  // fails while nobody reads
        if (fd >= 0) ::close(fd);
        return fd >= 0;
    }
};

TEST(QuestionSound, TheDesktopsSoundPlaysAsTheBoxOpensAndTheBoxDoesNotWaitForIt) {
    ASSERT_NE(QGuiApplication::platformName(), "offscreen") << "needs a display: run through xvfb-run";
    const struct {
        ui::TMsgDlgType type;
        ui::TMsgDlgButtons buttons;
        ui::TPromptSound sound;
        QMessageBox::StandardButton answer;
        ui::TModalResult result;
        const char* played;
    } cases[] = {
        {ui::mtConfirmation, ui::mbYesNo, ui::psQuestion, QMessageBox::No, ui::mrNo, "--id dialog-question"},
        {ui::mtInformation, ui::mbOKCancel, ui::psNotice, QMessageBox::Ok, ui::mrOk, "--id dialog-information"},
    };
    ui::TQtPrompter screen;
    ui::SetPrompter(&screen);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.played);
        Player player;
        const testsupport::EnvVar path("PATH", (player.dir.Path() + ":" + std::getenv("PATH")).c_str());
        std::string played;
        bool playingWhileOpen = false;
        // Once the box is up: what was played, whether it still plays, then the answer.
        QTimer look;
        QObject::connect(&look, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible()) return;
            look.stop();
            played = player.WaitForPlayed();
            playingWhileOpen = player.StillPlaying();
            box->button(c.answer)->click();
        });
        look.start(0);
        EXPECT_EQ(ui::MessageDlg("Question", c.type, c.buttons, "", 0, c.sound), c.result);
        EXPECT_EQ(played, c.played);
        EXPECT_TRUE(playingWhileOpen) << "the box waited for the sound to end";
    }
    ui::SetPrompter(nullptr);
}

}  // namespace
