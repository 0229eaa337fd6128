// Reply quoting over arbitrary text: the input cut at NUL bytes is a saved
// page, a subject, From, Reply-To and the row's To. The quote is one block
// that carries as pictures and attachments only files of the message's own
// rendering (a page naming any other file carries nothing of it), a subject
// loses every leading "RE:"/"FW:", and a reply goes to Reply-To or From,
// with the others only when all are answered.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/fuzz_folder.h"
#include "fuzz/fuzz_split.h"
#include "mailbox/msgrender.h"
#include "mailbox/replyquote.h"

namespace {

bool startsWithPrefix(const std::string& s) {
    const size_t lead = s.find_first_not_of(" \t");
    if (lead == std::string::npos) return false;
    std::string head = s.substr(lead, 3);
    std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
    return head == "re:" || head == "fw:";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The files the message's rendering saved: one there, one gone.
    static const TFuzzFolder folder("pwx-fuzz-quote");
    static const std::vector<std::string> own = [] {
        const std::string& d = folder.path;
        std::ofstream(d + "pic 1.png") << "x";
        std::ofstream(d + "doc.pdf") << "x";
        return std::vector<std::string>{d + "pic 1.png", d + "doc.pdf", d + "gone.png"};
    }();
    const auto f = fuzzFields(std::string_view(reinterpret_cast<const char*>(data), size), 5);
    // Seeds name the own files as "@0@", "@1@", "@2@": their URLs go in here.
    std::string page = f[0];
    for (size_t i = 0; i < own.size(); ++i) {
        const std::string mark = "@" + std::to_string(i) + "@";
        for (size_t at = page.find(mark); at != std::string::npos; at = page.find(mark, at))
            page.replace(at, mark.size(), mailbox::FileUrl(own[i]));
    }
    const mailbox::TQuoted q = mailbox::QuotePage(page, "S", {own[0], own[1], own[2]});
    if (q.Html.rfind("<BR><BR>In reply to :-<BR><BLOCKQUOTE STYLE=\"S\">\r\n", 0) != 0) __builtin_trap();
    if (q.Html.size() < 13 || q.Html.compare(q.Html.size() - 13, 13, "</BLOCKQUOTE>") != 0) __builtin_trap();
    for (const auto* list : {&q.Images, &q.Attachments})
        for (const std::string& p : *list)
            if (p != own[0] && p != own[1]) __builtin_trap();  // only own files that are there
    // Each attachment has its name beside it, and a name is only a name.
    if (q.AttachmentNames.size() != q.Attachments.size()) __builtin_trap();
    for (const std::string& n : q.AttachmentNames) {
        if (mailbox::OriginalPartName(n) != n) __builtin_trap();
        if (n.find_first_of("/\\") != std::string::npos || n == "." || n == "..") __builtin_trap();
    }

    const std::string subject = mailbox::StripReplyPrefixes(f[1]);
    if (startsWithPrefix(subject) || subject.size() > f[1].size()) __builtin_trap();
    if (!subject.empty() && f[1].compare(f[1].size() - subject.size(), subject.size(), subject) != 0) __builtin_trap();
    if (mailbox::StripReplyPrefixes(subject) != subject) __builtin_trap();

    const std::string ownAddress = mailbox::OwnAddress(f[2]);
    const std::string to = f[3].empty() ? f[2] : f[3];
    if (mailbox::ReplyAddresses(f[2], f[3], f[4], ownAddress, false) != to) __builtin_trap();
    if (mailbox::ReplyAddresses(f[2], f[3], f[4], ownAddress, true).rfind(to, 0) != 0) __builtin_trap();
    return 0;
}
