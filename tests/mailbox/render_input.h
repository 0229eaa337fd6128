#pragma once
// What the renderer's tests and benchmarks share: whole files, commands, and the header
// fields of a message as the POP3 client captures them.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "mail/mimeutils.h"
#include "mailbox/msgrender.h"
#include "platform/rtl/sysutils.h"

namespace rendertest {

inline std::string readFile(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Runs a shell command; a failure is told on stderr.
inline int run(const std::string& cmd) {
    const int rc = std::system(cmd.c_str());
    if (rc != 0) std::fprintf(stderr, "failed (%d): %s\n", rc, cmd.c_str());
    return rc;
}

// The value after ": ", continuation lines joined with a blank.
inline void captureHeaders(mailbox::TRenderInput& in) {
    std::string* target = nullptr;
    for (int i = 0; i < in.lines.Count(); ++i) {
        const std::string& line = in.lines[i];
        if (line.empty()) break;
        if ((line[0] == ' ' || line[0] == '\t') && target) {
            *target += " " + line.substr(1);
            continue;
        }
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string key = rtl::LowerCase(line.substr(0, colon));
        target = key == "from" ? &in.HdrFrom : key == "to" ? &in.HdrTo : key == "cc" ? &in.HdrCc
               : key == "date" ? &in.HdrDate : key == "subject" ? &in.HdrSubject : nullptr;
        if (target) *target = line.substr(colon + 1 + (colon + 1 < line.size() && line[colon + 1] == ' '));
    }
}

// The renderer's input for a whole message (lines ending in CRLF) as the
// mailbox window gives it: its lines, the header fields, From as sent.
inline mailbox::TRenderInput inputOf(const std::string& text, const std::string& folder,
                                     const std::string& programFolder) {
    mailbox::TRenderInput in;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find("\r\n", at);
        if (end == std::string::npos) end = text.size();
        in.lines.Add(text.substr(at, end - at));
        at = end + 2;
    }
    captureHeaders(in);
    in.From = in.HdrFrom;
    in.folder = folder;
    in.programFolder = programFolder;
    return in;
}

// A message of about Bytes from one sender, with a text and an attachment
// ("data.bin") told apart by Mark, as the renderer is given it.
inline mailbox::TRenderInput markedMessage(const std::string& folder, const std::string& programFolder,
                                           const std::string& mark, size_t bytes) {
    std::string part(bytes, 'x');
    part.replace(0, mark.size(), mark);
    const std::string text = "From: Same Sender <same@sender.example>\r\nSubject: " + mark +
                             "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
                             "--b\r\nContent-Type: text/plain\r\n\r\nBODY OF " + mark + "\r\n"
                             "--b\r\nContent-Type: application/octet-stream\r\n"
                             "Content-Disposition: attachment; filename=\"data.bin\"\r\n"
                             "Content-Transfer-Encoding: base64\r\n\r\n" +
                             mail::Base64Encode(part) + "\r\n--b--\r\n";
    return inputOf(text, folder, programFolder);
}

}  // namespace rendertest
