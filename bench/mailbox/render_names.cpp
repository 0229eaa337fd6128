// Rendering time against how parts and pages are named: one message of N
// attachments all called "image.png" beside one whose parts have names of
// their own, and M messages from one sender beside M from M senders. Time
// per part (per page) stays flat when names cost nothing.
//   bench_render_names [N ...]   default 1000 10000
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "mail/mimeutils.h"
#include "mailbox/msgrender.h"

namespace fs = std::filesystem;

namespace {

// N parts of about 120 bytes each, all different.
std::string message(long n, bool sameName) {
    std::string m = "From: S <s@example.org>\r\nSubject: parts\r\nMIME-Version: 1.0\r\n"
                    "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nhi\r\n";
    for (long i = 0; i < n; ++i) {
        const std::string name = sameName ? "image.png" : "image" + std::to_string(i) + ".png";
        std::string bytes = "\x89PNG\r\n\x1a\n" + std::string(100, 'x') + std::to_string(i);
        bytes.resize(120, ' ');
        m += "--b\r\nContent-Type: image/png; name=\"" + name + "\"\r\nContent-Disposition: attachment; filename=\"" +
             name + "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + mail::Base64Encode(bytes) + "\r\n";
    }
    return m + "--b--\r\n";
}

mailbox::TRenderInput input(const std::string& text, const fs::path& work, const std::string& from) {
    mailbox::TRenderInput in;
    in.lines.SetText(text);
    in.From = from;
    in.HdrFrom = from + " <s@example.org>";
    in.folder = (work / "rcvd").string();
    in.programFolder = (work / "prog").string() + "/";
    return in;
}

double seconds(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<long> runs;
    for (int i = 1; i < argc; ++i) runs.push_back(std::atol(argv[i]));
    if (runs.empty()) runs = {1000, 10000};
    const fs::path work = fs::temp_directory_path() / ("render-names-" + std::to_string(::getpid()));
    std::printf("%8s  %12s %10s  %12s %10s  %12s %10s  %12s %10s\n", "N", "same-name s", "us/part", "unique s",
                "us/part", "1 sender s", "us/page", "N senders s", "us/page");
    for (const long n : runs) {
        double t[4] = {};
        for (int mode = 0; mode < 2; ++mode) {
            fs::remove_all(work);
            fs::create_directories(work / "prog");
            const std::string text = message(n, mode == 0);
            const auto t0 = std::chrono::steady_clock::now();
            const mailbox::TRenderResult r = mailbox::RenderMessage(input(text, work, "Sender"));
            t[mode] = seconds(t0);
            if (!r.ok || static_cast<long>(r.Saved.size()) != n) {
                std::fprintf(stderr, "rendered %zu of %ld parts\n", r.Saved.size(), n);
                return 1;
            }
        }
        // Pages: N small messages, from one sender or each from its own.
        const long pages = n;
        for (int mode = 2; mode < 4; ++mode) {
            fs::remove_all(work);
            fs::create_directories(work / "prog");
            const auto t0 = std::chrono::steady_clock::now();
            for (long i = 0; i < pages; ++i) {
                const std::string text = "From: S <s@example.org>\r\nSubject: m" + std::to_string(i) +
                                         "\r\n\r\nmessage " + std::to_string(i) + "\r\n";
                const std::string from = mode == 2 ? "Sender" : "Sender" + std::to_string(i);
                if (!mailbox::RenderMessage(input(text, work, from)).ok) return 1;
            }
            t[mode] = seconds(t0);
        }
        std::printf("%8ld  %12.3f %10.2f  %12.3f %10.2f  %12.3f %10.2f  %12.3f %10.2f\n", n, t[0], t[0] * 1e6 / n,
                    t[1], t[1] * 1e6 / n, t[2], t[2] * 1e6 / pages, t[3], t[3] * 1e6 / pages);
        std::fflush(stdout);
    }
    fs::remove_all(work);
    return 0;
}
