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

#include "helpers/kwutil.h"
#include "tests/mailbox/stored_one.h"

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
    int failed = 0;
    for (int k = 1; k <= count; ++k) {
        // Of one width, so that no mark holds another.
        char number[16];
        std::snprintf(number, sizeof number, "%05d", k);
        const std::string mark = tag + "-" + number;
        std::string why;
        const std::string path = storedtest::StoreOne(mode, folder, mark, mode == "pages" ? std::stoul(argv[5]) : 0, why);
        if (path.empty()) {
            ++failed;
            std::fprintf(stderr, "%s: %s\n", mark.c_str(), why.c_str());
        }
        std::printf("%s\t%s\n", mark.c_str(), path.c_str());
    }
    std::fflush(stdout);
    return failed == 0 ? 0 : 1;
}
