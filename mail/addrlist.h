#pragma once
// The one reader of address lists, for everything that reads or writes
// one: the send routine, the header writer, the envelope, reply and reply
// to all, mailto: links, the address book and the list's address columns.
// "," and ";" outside quoted strings, comments, angle brackets and domain
// literals separate the entries; "name:" opens a group that ";" closes.
#include <string>
#include <string_view>
#include <vector>

namespace mail {

struct TMailAddress {
    std::string Name;     // display name, unquoted and unescaped; may be empty
    std::string Address;  // the address without angle brackets
    std::string Written;  // the entry as it stood in the list, trimmed
    std::string Fault;    // empty for an address; else why the entry is not one
};

struct TAddressItem {
    bool IsGroup = false;
    std::string Group;                  // the group's name
    std::vector<TMailAddress> Members;  // exactly one for an entry outside a group
};

// Reads a list. Blank stretches between separators are no entries. With
// Received, a piece that holds no "@", "<", quote or comment is taken as
// the start of the next entry's display name, the way some senders write
// a name with a comma (Lee, Ann <l@x.test>): it cannot be a recipient.
std::vector<TAddressItem> ReadAddressList(std::string_view Text, bool Received = false);
// Every mailbox of the list, the members of groups included, in order.
std::vector<TMailAddress> ListMailboxes(const std::vector<TAddressItem>& Items);
// The first entry of Text that is not an address, or none (Fault empty).
TMailAddress FirstFault(std::string_view Text);

// An address field's text with each line break (CR LF, CR or LF, as a
// pasted list brings them) made a separator, ", "; blanks around it go.
std::string AddressLinesJoined(std::string_view Text);

// A display name as the header writer puts it: always in double quotes,
// with "\" before every quote and backslash.
std::string QuotedPhrase(const std::string& Name);
// A display name for reading: bare unless it holds a character that
// would split or change it on the way back, else quoted.
std::string ShownPhrase(const std::string& Name);
// One mailbox written back: the address alone, or the quoted name and the
// address in angle brackets. An entry that is not an address as written.
std::string MailboxText(const TMailAddress& M);
// One mailbox for reading: the name bare where it can be, else quoted.
std::string ShownMailbox(const TMailAddress& M);
// The list written back for reading (names bare where they can be), the
// entries joined by ", " and groups as "name: a, b;".
std::string ShownAddressList(const std::vector<TAddressItem>& Items);

}  // namespace mail
