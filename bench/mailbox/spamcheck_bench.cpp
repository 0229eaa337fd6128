// Spam Check at blocklist scale, each figure from a fresh process and its
// first run, beside Python (bench/mailbox/spamcheck_python.py) on the same
// files and rows: its re with each list compiled into one alternation, and
// fnmatch translating each mask once with every line tried in turn.
//
//  - loading and checking the lists (read, decoded, lines set aside) of
//    100,000 spam lines and 1,000 white lines;
//  - the whole Spam Check in the mailbox window (offscreen: the click to the
//    end of the run, the lists read anew), those lists over 200,000 rows;
//  - ten lines over the same rows;
//  - a Stop click while the long lists are read (0.1 s in) and while rows
//    are checked (2 s in; 0.5 s into the short run): the time from when the
//    click was due to the run's end; and the longest the window's event
//    loop went unserviced (a timer every 10 ms) in the runs not stopped.
//
// The lists are generated in a blocklist's shape (bench/mailbox/spamlists.h):
// real blocklist files are not reachable from here. Python checks rows
// until its budget is spent; its total is extrapolated from the rows done.
// Usage: bench_spamcheck [ROWS [SPAM_LINES [PYTHON_BUDGET_S]]]
//        (200000 100000 60; "load" and "window" are the children)
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QProcess>
#include <QTimer>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench/mailbox/spamlists.h"
#include "helpers/kwutil.h"
#include "mailbox/filters.h"
#include "mailbox/window/kwem1.h"
#include "platform/ui/dialogs.h"
#include "tests/support/program_windows.h"

namespace {
using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

void put(std::ofstream& f, std::string_view s) {
    const auto n = static_cast<uint32_t>(s.size());
    f.write(reinterpret_cast<const char*>(&n), sizeof n);
    f.write(s.data(), static_cast<std::streamsize>(s.size()));
}

bool get(std::ifstream& f, std::string& s) {
    uint32_t n = 0;
    if (!f.read(reinterpret_cast<char*>(&n), sizeof n)) return false;
    s.resize(n);
    return static_cast<bool>(f.read(s.data(), n));
}

void writeLines(const std::string& path, const std::vector<std::string>& lines) {
    std::ofstream f(path, std::ios::binary);
    for (const std::string& l : lines) f << l << "\r\n";
}

// The child "load FOLDER": the lists read and checked as a run reads them.
int loadChild(const std::string& folder) {
    const auto t0 = Clock::now();
    const mailbox::TMarkLists lists = mailbox::LoadMarkLists(folder);
    std::printf("%.4f %zu\n", seconds(t0), lists.spam.BadLines().size() + lists.white.BadLines().size());
    return 0;
}

std::vector<std::vector<std::string>> readRows(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::vector<std::string> fields(4);
    std::vector<std::vector<std::string>> rows;
    while (get(f, fields[0]) && get(f, fields[1]) && get(f, fields[2]) && get(f, fields[3])) rows.push_back(fields);
    return rows;
}

void fillStore(mailbox::TRowStore& store, const std::vector<std::vector<std::string>>& rows) {
    store.SetRowCount(static_cast<int>(rows.size()));
    for (int i = 0; i < store.RowCount(); ++i) {
        store.Row(i).MessageNo = i + 1;
        for (int k = 0; k < 4; ++k)
            store.SetText(i, std::array{mailbox::rtFrom, mailbox::rtTo, mailbox::rtSubject, mailbox::rtFirstlines}[k],
                          rows[static_cast<size_t>(i)][static_cast<size_t>(k)]);
    }
}

// The child "alone FOLDER ROWS": the run without the window (no events).
int aloneChild(const std::string& folder, const std::string& rowsFile) {
    const auto rows = readRows(rowsFile);
    mailbox::TRowStore store([](std::string_view) { return 0.0; }, static_cast<int>(rows.size()));
    fillStore(store, rows);
    const auto t0 = Clock::now();
    const mailbox::TMarkLists lists = mailbox::LoadMarkLists(folder);
    const double load = seconds(t0);
    const mailbox::TMarkCounts c = mailbox::RunMarking(store, lists, {});
    std::printf("%.3f %.3f %d %d\n", load, seconds(t0), c.spam, c.white);
    return 0;
}

// The child "window FOLDER ROWS [STOP_AT_S]": Spam Check in the window.
int windowChild(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    const std::string folder = argv[2];
    testsupport::StartProgramWindows(folder);
    using mailbox::Form1;
    mailbox::TRowStore& store = Form1->Rows();
    fillStore(store, readRows(argv[3]));
    Form1->ListView1->Items->Count = store.RowCount();
    ui::TScriptedDialogs answers;
    const double stopAt = argc > 4 ? std::atof(argv[4]) : 0;
    double longestGapMs = 0;
    int statuses = 0, mostInASecond = 0;
    std::vector<Clock::time_point> shown;
    std::string lastStatus;
    const auto t0 = Clock::now();
    Clock::time_point lastTick = t0, clicked{};
    QTimer ticker;
    ticker.setInterval(10);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        longestGapMs = std::max(longestGapMs, std::chrono::duration<double, std::milli>(now - lastTick).count());
        lastTick = now;
        const std::string status = Form1->StatusBar1->Panels[0]->Text();
        if (status != lastStatus) {
            lastStatus = status;
            shown.push_back(now);
        }
    });
    ticker.start();
    QTimer stop;
    stop.setSingleShot(true);
    stop.setTimerType(Qt::PreciseTimer);
    QObject::connect(&stop, &QTimer::timeout, [&] {
        clicked = Clock::now();
        Form1->BitBtn4Click(Form1->BitBtn4);  // the second click: Stop
    });
    if (stopAt > 0) stop.start(static_cast<int>(stopAt * 1000));
    Form1->BitBtn4Click(Form1->BitBtn4);
    const auto end = Clock::now();
    const double total = std::chrono::duration<double>(end - t0).count();
    ticker.stop();
    statuses = static_cast<int>(shown.size());
    for (size_t i = 0, j = 0; i < shown.size(); ++i) {
        while (shown[i] - shown[j] >= std::chrono::seconds(1)) ++j;
        mostInASecond = std::max(mostInASecond, static_cast<int>(i - j + 1));
    }
    int marked = 0, white = 0;
    for (int i = 0; i < store.RowCount(); ++i) {
        marked += store.Row(i).DeleteMark;
        white += store.Row(i).WhiteHit;
    }
    // From the moment the click was due (the timer's own lateness is the
    // window's too: its events wait with it) to the run's end.
    const double stopMs = stopAt > 0 && clicked != Clock::time_point{}
                              ? std::chrono::duration<double, std::milli>(end - t0).count() - stopAt * 1000
                              : -1;
    const double afterClickMs =
        clicked != Clock::time_point{} ? std::chrono::duration<double, std::milli>(end - clicked).count() : -1;
    std::printf("%.3f %d %d %.1f %d %d %.1f %zu %.1f\n", total, marked, white, longestGapMs, statuses, mostInASecond,
                stopMs, answers.prompts.size(), afterClickMs);
    for (const ui::TPrompt& p : answers.prompts)
        std::fprintf(stderr, "box: %s\n", p.text.substr(0, p.text.find('\r')).c_str());
    std::fflush(stdout);
    _exit(0);  // the windows' teardown is not what is measured
}

std::string run(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        pclose(p);
    }
    return out;
}

struct PythonRun {
    double load = 0, seconds = 0, total = 0;
    long rows = 0, marked = 0;
};

PythonRun python(const std::string& folder, const std::string& rowsFile, const char* mode, double budget, int allRows) {
    const std::string out = run("/usr/bin/python3 " PWX_SOURCE_DIR "/bench/mailbox/spamcheck_python.py " + folder +
                                " " + rowsFile + " " + mode + " " + std::to_string(budget));
    PythonRun r;
    auto number = [&](const char* key) {
        const size_t at = out.find(std::string("\"") + key + "\": ");
        return at == std::string::npos ? 0.0 : std::atof(out.c_str() + at + std::strlen(key) + 4);
    };
    r.load = number("load");
    r.seconds = number("seconds");
    r.rows = static_cast<long>(number("rows"));
    r.marked = static_cast<long>(number("marked"));
    r.total = r.rows > 0 ? r.seconds * allRows / static_cast<double>(r.rows) : 0;
    return r;
}

std::string pythonText(const PythonRun& p, int allRows) {
    char buf[160];
    if (p.rows >= allRows) std::snprintf(buf, sizeof buf, "%.2f s", p.seconds);
    else std::snprintf(buf, sizeof buf, "~%.0f s (%ld rows in %.0f s)", p.total, p.rows, p.seconds);
    return buf;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::string(argv[1]) == "load") return loadChild(argv[2]);
    if (argc >= 4 && std::string(argv[1]) == "alone") return aloneChild(argv[2], argv[3]);
    if (argc >= 4 && std::string(argv[1]) == "window") return windowChild(argc, argv);
    const int rows = argc > 1 ? std::atoi(argv[1]) : 200000;
    const int spamLines = argc > 2 ? std::atoi(argv[2]) : 100000;
    const double budget = argc > 3 ? std::atof(argv[3]) : 60;
    const int expressions = 300, whiteLines = 1000;

    char dir[] = "/tmp/pwx-benchspamXXXXXX";
    const std::string root = std::string(mkdtemp(dir)) + "/";
    bench::SpamLists gen;
    const std::vector<std::string> spam = gen.spam(spamLines, expressions);
    const std::vector<std::string> white = gen.white(whiteLines);
    const std::vector<std::string> ten = gen.shortList();
    const std::string rowsFile = root + "rows.bin";
    {
        mailbox::TRowStore store([](std::string_view) { return 0.0; }, rows);
        store.SetRowCount(rows);
        gen.fill(store, rows);
        std::ofstream f(rowsFile, std::ios::binary);
        size_t bytes = 0;
        for (int i = 0; i < rows; ++i)
            for (auto t : {mailbox::rtFrom, mailbox::rtTo, mailbox::rtSubject, mailbox::rtFirstlines}) {
                put(f, store.Text(i, t));
                bytes += store.Text(i, t).size();
            }
        std::printf("%d rows (%.0f MB of From, To, Subject and first lines); lists: %d spam lines (%d expressions), "
                    "%d white lines; and %zu lines\n",
                    rows, static_cast<double>(bytes) / (1 << 20), spamLines, expressions, whiteLines, ten.size());
    }
    // Each child gets a program folder of its own holding only the lists.
    int children = 0;
    auto folderWith = [&](const std::vector<std::string>& s, const std::vector<std::string>& w) {
        const std::string f = root + "p" + std::to_string(++children) + "/";
        std::system(("mkdir -p " + f).c_str());
        writeLines(f + "kwpop3spam.txt", s);
        if (!w.empty()) writeLines(f + "kwpop3white.txt", w);
        return f;
    };
    const std::string self = "/proc/self/exe";
    char exe[4096];
    const ssize_t n = readlink(self.c_str(), exe, sizeof exe - 1);
    exe[n > 0 ? n : 0] = 0;

    // Loading and checking.
    const std::string big = folderWith(spam, white), small = folderWith(ten, {});
    const double load = std::atof(run(std::string(exe) + " load " + big).c_str());
    const PythonRun altLoad = python(big, rowsFile, "alternation", 0, rows);
    const PythonRun fnLoad = python(big, rowsFile, "fnmatch", 0, rows);

    auto window = [&](const std::string& folder, double stopAt) {
        const std::string f = folderWith({}, {});
        std::system(("cp " + folder + "kwpop3*.txt " + f).c_str());
        return run(std::string(exe) + " window " + f + " " + rowsFile + (stopAt > 0 ? " " + std::to_string(stopAt) : ""));
    };
    struct W {
        double total = 0, gap = 0, stopMs = 0;
        int marked = 0, white = 0, statuses = 0, perSecond = 0, boxes = 0;
    };
    auto read = [](const std::string& out) {
        W w;
        std::sscanf(out.c_str(), "%lf %d %d %lf %d %d %lf %d", &w.total, &w.marked, &w.white, &w.gap, &w.statuses,
                    &w.perSecond, &w.stopMs, &w.boxes);
        return w;
    };
    const W full = read(window(big, 0)), shortRun = read(window(small, 0));
    const W readStop = read(window(big, 0.1)), fullStop = read(window(big, 2)), shortStop = read(window(small, 0.5));
    const PythonRun altFull = python(big, rowsFile, "alternation", budget, rows);
    const PythonRun fnFull = python(big, rowsFile, "fnmatch", budget, rows);
    const PythonRun altShort = python(small, rowsFile, "alternation", budget, rows);
    const PythonRun fnShort = python(small, rowsFile, "fnmatch", budget, rows);

    std::printf("\n%-52s %-12s %-36s %s\n", "goal", "ours", "Python re, one alternation", "Python fnmatch, line by line");
    char ours[64];
    std::snprintf(ours, sizeof ours, "%.2f s", load);
    std::printf("%-52s %-12s %-36s %s\n", "load and check 100,000 + 1,000 lines (1 s)", ours,
                (std::to_string(altLoad.load).substr(0, 5) + " s").c_str(),
                (std::to_string(fnLoad.load).substr(0, 5) + " s").c_str());
    std::snprintf(ours, sizeof ours, "%.2f s", full.total);
    std::printf("%-52s %-12s %-36s %s\n", "Spam Check, those lists over the rows (20 s)", ours,
                pythonText(altFull, rows).c_str(), pythonText(fnFull, rows).c_str());
    std::snprintf(ours, sizeof ours, "%.2f s", shortRun.total);
    std::printf("%-52s %-12s %-36s %s\n", "Spam Check, ten lines over the rows (2 s)", ours,
                pythonText(altShort, rows).c_str(), pythonText(fnShort, rows).c_str());
    std::snprintf(ours, sizeof ours, "%.0f ms", readStop.stopMs);
    std::printf("%-52s %s\n", "Stop clicked 0.1 s in, the long lists being read (0.2 s)", ours);
    std::snprintf(ours, sizeof ours, "%.0f ms", fullStop.stopMs);
    std::printf("%-52s %s\n", "Stop clicked 2 s into the long run, to its end (0.2 s)", ours);
    std::snprintf(ours, sizeof ours, "%.0f ms", shortStop.stopMs);
    std::printf("%-52s %s\n", "Stop clicked 0.5 s into the short run, to its end", ours);
    std::printf("\nmarked / white: ours %d / %d (long lists), %d (ten lines); Python, rows checked: %ld of %ld and "
                "%ld of %ld marked\n",
                full.marked, full.white, shortRun.marked, altFull.marked, altFull.rows, altShort.marked, altShort.rows);
    std::printf("window: longest unserviced %.0f ms (long lists), %.0f ms (ten lines); status shown %d times, at most "
                "%d in a second; boxes %d\n",
                full.gap, shortRun.gap, full.statuses, full.perSecond, full.boxes);
    if (!std::getenv("PWX_BENCH_KEEP")) std::system(("rm -rf " + root).c_str());
    else std::printf("files kept in %s\n", root.c_str());
    return 0;
}
