// The address book file.
#include "composer/addrbook.h"

#include <algorithm>
#include <cerrno>
#include <set>

#include "helpers/kwutil.h"
#include "mail/addrlist.h"
#include "platform/rtl/fileio.h"
#include "platform/rtl/sysutils.h"

namespace composer {

namespace {

// The cipher text is three digits for each byte, each group at most 255.
bool wellFormedCipher(std::string_view digits) {
    if (digits.size() % 3 != 0) return false;
    for (size_t i = 0; i < digits.size(); i += 3) {
        const std::string_view g = digits.substr(i, 3);
        if (!std::all_of(g.begin(), g.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
        if (g > "255") return false;
    }
    return true;
}

// What an entry or a book's text stands for: each address it holds, in
// lower case; a line that holds none stands for itself, trimmed.
// "bob@x" is not "jimbob@x", and "Bob <bob@x>" is "BOB@X".
std::set<std::string> addressesOf(std::string_view text) {
    std::set<std::string> keys;
    for (const std::string& line : AddressBookLines(text)) {
        bool any = false;
        for (const mail::TMailAddress& m : mail::ListMailboxes(mail::ReadAddressList(line))) {
            if (!m.Fault.empty()) continue;
            keys.insert(rtl::LowerCase(m.Address));
            any = true;
        }
        if (!any) keys.insert(rtl::LowerCase(line));
    }
    return keys;
}

// Whether every key of Entry is among Keys.
bool holds(const std::set<std::string>& keys, std::string_view entry) {
    const std::set<std::string> wanted = addressesOf(entry);
    return std::includes(keys.begin(), keys.end(), wanted.begin(), wanted.end());
}

}  // namespace

std::string AddressBookPath() { return helpers::homedir + "pelliwoxaddbook.txt"; }

TBookRead ReadAddressBook(std::string_view key) {
    TBookRead r;
    const std::string path = AddressBookPath();
    auto fail = [&](const std::string& reason) {
        r.ok = false;
        r.error = "The address book " + path + " could not be read: " + reason;
        return r;
    };
    std::string text;
    rtl::TFileFailure why;
    if (!rtl::ReadRegularFile(path, text, why)) return why.Code == ENOENT && !why.Refused() ? r : fail(why.Text());
    if (text.empty() || text[0] != '@') {
        r.plain = std::move(text);
        return r;
    }
    std::string_view digits = std::string_view(text).substr(1);
    while (!digits.empty() && (digits.back() == '\r' || digits.back() == '\n' || digits.back() == ' '))
        digits.remove_suffix(1);  // an editor's line end
    if (!wellFormedCipher(digits)) {
        r.ok = false;
        r.error = "The address book " + path + " is damaged: its enciphered text is not whole";
        return r;
    }
    r.plain = helpers::numdecipher(digits, key);
    return r;
}

std::string LoadAddressBook(std::string_view key) {
    TBookRead r = ReadAddressBook(key);
    return r.ok ? std::move(r.plain) : std::string();
}

namespace {

// The book written while its lock is held.
bool writeBook(std::string_view plain, std::string_view key, std::string* error) {
    const std::string path = AddressBookPath();
    // Beside the book and renamed over it; in place, with its room taken
    // first, where the folder takes no new file. Never through a link.
    rtl::TFileFailure why;
    if (rtl::ReplaceFile(path, "@" + helpers::numcipher(plain, key), 0600, why)) return true;
    if (error) *error = "The address book " + path + " could not be written: " + why.Text() + ". It is as it was.";
    return false;
}

// False, with Error set, when the book cannot be had for itself alone.
bool lockedBook(const rtl::TFolderLock& lock, std::string_view outcome, std::string* error) {
    if (lock.Held()) return true;
    if (error)
        *error = "The address book " + AddressBookPath() + " could not be locked against other Pelliwox windows: " +
                 lock.Failure().Text() + ". " + std::string(outcome);
    return false;
}

// The book as it is under Lock; false, with Error ending in Outcome, when
// the lock or the book cannot be had.
bool readLocked(const rtl::TFolderLock& lock, std::string_view key, std::string_view outcome, TBookRead& book,
                std::string* error) {
    if (!lockedBook(lock, outcome, error)) return false;
    book = ReadAddressBook(key);
    if (!book.ok && error) *error = book.error + ". " + std::string(outcome);
    return book.ok;
}

}  // namespace

bool SaveAddressBook(std::string_view plain, std::string_view key, std::string* error) {
    // Never between another process's reading the book and writing it back.
    const rtl::TFolderLock lock(AddressBookPath());
    return lockedBook(lock, "It is as it was.", error) && writeBook(plain, key, error);
}

bool SaveEditedAddressBook(std::string_view edited, std::string_view opened, std::string_view key,
                           std::string* error) {
    const rtl::TFolderLock lock(AddressBookPath());
    TBookRead now;
    if (!readLocked(lock, key, "It was left as it is.", now, error)) return false;
    std::string text = rtl::Trim(std::string(edited));
    std::vector<std::string> shown = AddressBookLines(opened);
    for (std::string& l : shown) l = rtl::LowerCase(l);
    const std::set<std::string> kept = addressesOf(text);
    for (const std::string& l : AddressBookLines(now.plain)) {
        if (std::find(shown.begin(), shown.end(), rtl::LowerCase(l)) != shown.end() || holds(kept, l)) continue;
        text += (text.empty() ? "" : "\r\n") + l;
    }
    return writeBook(text, key, error);
}

bool AddToAddressBook(std::string_view entry, std::string_view key, std::string* error) {
    const std::string text = rtl::Trim(std::string(entry));
    if (text.empty()) return false;
    // Read, added to and written as one step: an address another process
    // adds meanwhile is not written over.
    const rtl::TFolderLock lock(AddressBookPath());
    TBookRead read;
    if (!readLocked(lock, key, "The address was not added.", read, error)) return false;
    const std::string book = rtl::Trim(read.plain);
    if (holds(addressesOf(book), text)) return false;
    return writeBook(book.empty() ? text : book + "\r\n" + text, key, error);
}

std::vector<std::string> AddressBookLines(std::string_view plain) {
    rtl::TStringList list;
    list.SetText(plain);
    std::vector<std::string> lines;
    for (const std::string& l : list) {
        const std::string t = rtl::Trim(l);
        if (!t.empty()) lines.push_back(t);
    }
    return lines;
}

std::string AddressBookEditorText(std::string_view plain) {
    // Double quotes stay: they hold a name with a comma together.
    rtl::TStringList list;
    list.SetText(plain);
    list.Sort();
    return list.Text();
}

}  // namespace composer
