// One of two processes storing files in one program folder at once, for
// test_stored. It waits for a line on its standard input (so that both
// start together), then stores Count files marked Tag-1 ... Tag-Count and
// prints, for each, "Tag-k<TAB>path" (the path empty when it failed), with
// the reason on stderr. Exit status 0 when every one was stored.
//
//   stored_driver pages  HOMEDIR TAG COUNT BYTES   (pages in HOMEDIR/rcvd/box)
//   stored_driver copies FOLDER TAG COUNT
//   stored_driver book   HOMEDIR TAG COUNT
// HOMEDIR ends in "/".
#include <cstdio>
#include <iostream>
#include <string>

#include "composer/addrbook.h"
#include "composer/msgcopy.h"
#include "helpers/kwutil.h"
#include "mail/mimeutils.h"
#include "mailbox/msgrender.h"
#include "platform/rtl/dateutils.h"
#include "tests/mailbox/render_input.h"

namespace {

// A message of about Bytes from one sender, its text and attachment told
// apart by Mark.
mailbox::TRenderInput message(const std::string& folder, const std::string& program, const std::string& mark,
                              size_t bytes) {
    std::string part(bytes, 'x');
    part.replace(0, mark.size(), mark);
    const std::string text = "From: Same Sender <same@sender.example>\r\nSubject: " + mark +
                             "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
                             "--b\r\nContent-Type: text/plain\r\n\r\nBODY OF " + mark + "\r\n"
                             "--b\r\nContent-Type: application/octet-stream\r\n"
                             "Content-Disposition: attachment; filename=\"data.bin\"\r\n"
                             "Content-Transfer-Encoding: base64\r\n\r\n" +
                             mail::Base64Encode(part) + "\r\n--b--\r\n";
    return rendertest::inputOf(text, folder, program);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    const int fixed = mode == "pages" ? 6 : 5;
    if (argc != fixed || (mode != "pages" && mode != "copies" && mode != "book")) {
        std::fprintf(stderr, "usage: stored_driver pages|copies|book ...\n");
        return 2;
    }
    const std::string folder = argv[2];
    const std::string tag = argv[3];
    const int count = std::stoi(argv[4]);
    std::string go;
    std::getline(std::cin, go);
    helpers::homedir = folder;
    // One minute for every copy: each one's name is taken by the others.
    const rtl::TDateTime minute = rtl::EncodeDate(2024, 1, 31) + rtl::EncodeTime(9, 5, 0, 0);
    int failed = 0;
    for (int k = 1; k <= count; ++k) {
        // Of one width, so that no mark holds another.
        char number[16];
        std::snprintf(number, sizeof number, "%05d", k);
        const std::string mark = tag + "-" + number;
        std::string path, why;
        if (mode == "pages") {
            const mailbox::TRenderResult r =
                mailbox::RenderMessage(message(folder + "rcvd/box", folder, mark, std::stoul(argv[5])));
            if (r.Whole()) path = r.PagePath;
            for (const std::string& p : r.problems) why += p + "; ";
        } else if (mode == "copies") {
            composer::TMessageFields f;
            f.To = mark + "@x.test";
            f.Subject = "One subject";
            f.Body = "<p>BODY OF " + mark + "</p>";
            path = composer::SaveCopy(folder, composer::CopyName(minute, f.Subject), composer::CopyText(f), why);
        } else {
            // Added or not, the book must hold it afterwards: "path" is the book.
            if (composer::AddToAddressBook(mark + "@x.test", "book key", &why)) path = composer::AddressBookPath();
            else if (why.empty()) why = "not added";
        }
        if (path.empty()) {
            ++failed;
            std::fprintf(stderr, "%s: %s\n", mark.c_str(), why.c_str());
        }
        std::printf("%s\t%s\n", mark.c_str(), path.c_str());
    }
    std::fflush(stdout);
    return failed == 0 ? 0 : 1;
}
