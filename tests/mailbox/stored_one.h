#pragma once
// One file stored as a program's writers store it, for the tests of
// processes storing files in one program folder (stored_driver, and the
// writers test_stored runs in children of its own).
#include <string>

#include "composer/addrbook.h"
#include "composer/msgcopy.h"
#include "mailbox/msgrender.h"
#include "platform/rtl/dateutils.h"
#include "tests/mailbox/render_input.h"

namespace storedtest {

// Stores what Mark stands for by Mode: "pages", a message of about Bytes
// rendered into Folder's received folder rcvd/box; "copies", a sent copy
// in Folder, of one minute and subject with all others, so that each one's
// name is taken by the others; "book", the address Mark@x.test added to
// the book (helpers::homedir's). The path stored (for the book, the book,
// added or held already), or empty with Why set.
inline std::string StoreOne(const std::string& mode, const std::string& folder, const std::string& mark, size_t bytes,
                            std::string& why) {
    if (mode == "pages") {
        const mailbox::TRenderResult r =
            mailbox::RenderMessage(rendertest::markedMessage(folder + "rcvd/box", folder, mark, bytes));
        for (const std::string& p : r.problems) why += p + "; ";
        return r.Whole() ? r.PagePath : std::string();
    }
    if (mode == "copies") {
        const rtl::TDateTime minute = rtl::EncodeDate(2024, 1, 31) + rtl::EncodeTime(9, 5, 0, 0);
        composer::TMessageFields f;
        f.To = mark + "@x.test";
        f.Subject = "One subject";
        f.Body = "<p>BODY OF " + mark + "</p>";
        return composer::SaveCopy(folder, composer::CopyName(minute, f.Subject), composer::CopyText(f), why);
    }
    // Added or not, the book must hold it afterwards.
    if (composer::AddToAddressBook(mark + "@x.test", "book key", &why)) return composer::AddressBookPath();
    if (why.empty()) why = "not added";
    return {};
}

}  // namespace storedtest
