// Get Emails in the mailbox window beside the unattended pull, against the
// same generated Dovecot mailboxes (2,000 and 20,000 messages by default) in
// the same run. The window runs in this process on the offscreen platform:
// the click on "Get Emails", the range prompt answered blank, the whole
// retrieval, the list sorted and painted. The pull is the real program,
// exec to exit. Beside the times: how often the window's counters were
// refreshed (the most in any one second) and the longest the window's event
// loop went without being serviced (a timer asked every 10 ms).
// Usage: bench_window [log] [RUNS [SIZES...]]   (needs root to start Dovecot;
// "log": with the communications log window open)
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <string>
#include <vector>

#include "mailbox/window/commslog.h"
#include "mailbox/window/kwdlgsrc.h"
#include "mailbox/window/kwem1.h"
#include "mailbox/mboxsession.h"
#include "platform/ui/dialogs.h"
#include "platform/win/pump.h"
#include "tests/support/program_windows.h"

namespace {
using Clock = std::chrono::steady_clock;
const std::string kState = "/tmp/pelliwox-bench-window-" + std::to_string(getpid());

std::string readFile(const std::string& path) {
    std::ifstream f(path);
    std::string s;
    f >> s;
    return s;
}

double seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

// The pull of Entry by the real program in Folder, exec to exit; 0 when it
// did not end with status 0.
double pull(const std::string& folder, const std::string& entry) {
    const auto t0 = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        unsetenv("DISPLAY");
        unsetenv("QT_QPA_PLATFORM");
        const std::string program = folder + "pelliwox";
        execl(program.c_str(), program.c_str(), ("pull:" + entry).c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    const double t = seconds(t0);
    return WIFEXITED(st) && WEXITSTATUS(st) == 0 ? t : 0;
}

struct WindowRun {
    double seconds = 0;
    int rows = 0;
    int refreshes = 0;        // counters shown during the run
    int mostInASecond = 0;    // of those, the most within any one second
    double longestGapMs = 0;  // the longest the event loop was not serviced
};

// One Get Emails in the window, from the click to the list painted.
WindowRun windowRun(const std::string& entry, const std::string& user, const std::string& password) {
    using namespace mailbox;
    ui::TScriptedDialogs answers;
    answers.QueueModal([](ui::TForm&) {
        kwgrabstr->Edit1->Text = "";  // blank: every message
        return ui::mrOk;
    });
    Form1->CheckBox1->Checked = false;
    Form1->pop3host->Items->Clear();
    Form1->pop3host->Items->Add(entry);
    Form1->pop3host->ItemIndex = 0;
    Form1->Edit1->Text = user;
    Form1->Edit2->Text = password;

    // Counters as the window shows them, and a timer that notes every pass
    // of the event loop.
    std::vector<Clock::time_point> refreshed;
    auto shown = Form1->Session->OnProgress;
    Form1->Session->OnProgress = [&](const std::string& counters) {
        refreshed.push_back(Clock::now());
        shown(counters);
    };
    WindowRun r;
    const auto t0 = Clock::now();
    Clock::time_point lastTick = t0;
    QTimer ticker;
    ticker.setInterval(10);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        r.longestGapMs = std::max(r.longestGapMs, std::chrono::duration<double, std::milli>(now - lastTick).count());
        lastTick = now;
    });
    ticker.start();
    Form1->BitBtn1Click(Form1->BitBtn1);
    Form1->ListView1->Repaint();
    Form1->Widget()->repaint();
    r.seconds = seconds(t0);
    ticker.stop();
    Form1->Session->OnProgress = shown;
    r.rows = Form1->RowCount();
    r.refreshes = static_cast<int>(refreshed.size());
    for (size_t i = 0, j = 0; i < refreshed.size(); ++i) {
        while (refreshed[i] - refreshed[j] >= std::chrono::seconds(1)) ++j;
        r.mostInASecond = std::max(r.mostInASecond, static_cast<int>(i - j + 1));
    }
    Form1->EraseMarkedAndQuit();
    return r;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    // "log": the communications log window is open during the runs.
    bool showLog = false;
    std::vector<std::string> args(argv + 1, argv + argc);
    std::erase_if(args, [&](const std::string& a) { return a == "log" && (showLog = true); });
    const int runs = std::max(1, !args.empty() ? std::atoi(args[0].c_str()) : 3);
    std::vector<int> sizes;
    for (size_t i = 1; i < args.size(); ++i) sizes.push_back(std::atoi(args[i].c_str()));
    if (sizes.empty()) sizes = {2000, 20000};

    std::printf("starting Dovecot (%zu mailboxes)...\n", sizes.size());
    if (std::system(("bash " PWX_SOURCE_DIR "/tests/servers/dovecot.sh start " + kState + " 1 " +
                     std::to_string(sizes.size()) + " > /dev/null")
                        .c_str()) != 0)
        return 1;
    const std::string port = readFile(kState + "/pop3.port");
    char dir[] = "/tmp/pwx-benchwindowXXXXXX";
    const std::string folder = std::string(mkdtemp(dir)) + "/";
    std::system(("cp " PWX_PROGRAM " " PWX_SOURCE_DIR "/data/codepageids.txt " + folder).c_str());
    std::ofstream hosts(folder + "kwpop3hosts.txt", std::ios::binary);
    for (size_t k = 0; k < sizes.size(); ++k) {
        const std::string user = "pwx" + std::to_string(k + 1);
        std::system(("/usr/bin/python3 " PWX_SOURCE_DIR "/tests/servers/maildir_fill.py " + kState + "/mail/" + user +
                     "/Maildir " + std::to_string(sizes[k]) + " " + std::to_string(k + 1) + " && chown -R pwxmail:pwxmail " +
                     kState + "/mail/" + user)
                        .c_str());
        hosts << "127.0.0.1/" << port << " (" << user << ")," << user << ",secret " << k + 1 << ",,\r\n";
    }
    hosts.close();
    chmod((folder + "kwpop3hosts.txt").c_str(), 0600);
    testsupport::StartProgramWindows(folder);
    if (showLog) mailbox::cmmslog->Show();

    std::printf("Get Emails in the window (click to list painted) beside the pull (exec to exit), "
                "median of %d runs, taken in turn; the communications log %s:\n", runs, showLog ? "open" : "closed");
    std::printf("  %8s %10s %10s %8s %12s %14s %12s\n", "messages", "window (s)", "pull (s)", "ratio", "refreshes",
                "most in 1 s", "longest gap");
    for (size_t k = 0; k < sizes.size(); ++k) {
        const std::string user = "pwx" + std::to_string(k + 1);
        const std::string entry = "127.0.0.1/" + port + " (" + user + ")";
        // The first pass builds Dovecot's index.
        pull(folder, entry);
        std::vector<double> window, pulled, ratio;
        WindowRun worst;
        int rowsShort = 0;
        for (int i = 0; i < runs; ++i) {
            const WindowRun w = windowRun(entry, user, "secret " + std::to_string(k + 1));
            const double p = pull(folder, entry);
            window.push_back(w.seconds);
            pulled.push_back(p);
            if (p > 0) ratio.push_back(w.seconds / p);
            rowsShort += w.rows != sizes[k];
            worst.refreshes = std::max(worst.refreshes, w.refreshes);
            worst.mostInASecond = std::max(worst.mostInASecond, w.mostInASecond);
            worst.longestGapMs = std::max(worst.longestGapMs, w.longestGapMs);
        }
        std::printf("  %8d %10.3f %10.3f %7.2fx %12d %14d %9.0f ms\n", sizes[k], median(window), median(pulled),
                    median(ratio), worst.refreshes, worst.mostInASecond, worst.longestGapMs);
        if (rowsShort || ratio.size() != window.size())
            std::printf("           (%d window runs without every row; %zu pulls failed)\n", rowsShort,
                        window.size() - ratio.size());
    }
    std::system(("rm -rf " + folder).c_str());
    std::system(("bash " PWX_SOURCE_DIR "/tests/servers/dovecot.sh stop " + kState).c_str());
    std::system(("rm -rf \"$(readlink " + kState + ")\" " + kState).c_str());
    return 0;
}
