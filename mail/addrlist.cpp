// The one reader of address lists and its writers.
#include "mail/addrlist.h"

#include <cstring>

#include "mail/mimeutils.h"

namespace mail {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && isBlank(s[b])) ++b;
    while (e > b && isBlank(s[e - 1])) --e;
    return std::string(s.substr(b, e - b));
}

// The text with its comments (outside quoted strings) each turned into a
// blank; their contents go to Comments. The text is balanced.
std::string withoutComments(std::string_view s, std::vector<std::string>* comments = nullptr) {
    // depth counts nested parentheses, so "(a (b) c)" is one comment whose text keeps the inner
    // pair: "a (b) c".
    std::string out, comment;
    int depth = 0;
    bool quoted = false;
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (quoted) {
            out += c;
            // Inside a quoted string, escapes are copied as they stand and parentheses are plain
            // text.
            if (c == '\\' && i + 1 < s.size()) out += s[++i];
            else if (c == '"') quoted = false;
        } else if (depth > 0) {
            if (c == '\\' && i + 1 < s.size()) {
                // Within a comment, a backslash keeps only the character it escapes.
                comment += s[++i];
            } else if (c == '(') {
                ++depth;
                comment += c;
            } else if (c == ')' && --depth == 0) {
                if (comments) comments->push_back(trim(comment));
                comment.clear();
                // Each closed comment leaves one blank in its place, so "a(x)b" reads "a b" and
                // the words do not run together.
                out += ' ';
            } else {
                comment += c;
            }
        } else if (c == '(') {
            depth = 1;
        } else {
            // The opening quote is copied with the text so that phraseOf can still see the quoted
            // string.
            if (c == '"') quoted = true;
            out += c;
        }
    }
    return out;
}

std::string unescaped(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // A trailing lone backslash is kept, as nothing follows it to escape.
        if (s[i] == '\\' && i + 1 < s.size()) ++i;
        out += s[i];
    }
    return out;
}

// A display name: one quoted string is unquoted; a name that mixes quoted
// and bare words (Dr. "Q" Quinn) stays as it was written.
std::string phraseOf(std::string_view s) {
    const std::string t = trim(s);
    if (t.size() >= 2 && t.front() == '"') {
        size_t i = 1;
        while (i < t.size() && t[i] != '"') i += t[i] == '\\' ? 2 : 1;
        // The name is unquoted only when the closing quote is its last character. "\"Ann\"" gives
        // Ann, while "\"Q\" Quinn" fails this test and is returned as written.
        if (i == t.size() - 1) return unescaped(std::string_view(t).substr(1, t.size() - 2));
    }
    return t;
}

// A display name as it reads: its encoded words (a name pasted from a
// header as it travelled) decoded; a NUL they held is no character and
// goes, any other control character reads as a blank.
std::string readName(std::string name) {
    // Names without the "=?" opener are returned untouched.
    if (name.find("=?") == std::string::npos) return name;
    name = DecodeHeaderWords(name);
    std::string out;
    out.reserve(name.size());
    for (char c : name) {
        if (c == '\0') continue;
        out += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? ' ' : c;
    }
    return out;
}

// Why A is not an address; empty when it is one.
std::string addressFault(const std::string& a) {
    if (a.empty()) return "the address is empty";
    int ats = 0;
    bool quoted = false;
    size_t at = std::string::npos;
    // Control characters and blanks are tested only outside quotes, so they are allowed in a
    // quoted local part.
    for (size_t i = 0; i < a.size(); ++i) {
        const char c = a[i];
        if (quoted) {
            if (c == '\\') ++i;
            else if (c == '"') quoted = false;
            continue;
        }
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return "it holds a control character";
        if (isBlank(c)) return "it holds a blank";
        if (c == '"') {
            quoted = true;
        } else if (c == '[') {
            // A domain literal is jumped to its ']', so ':' and the other specials inside it pass.
            const size_t close = a.find(']', i);
            if (close == std::string::npos) return "a \"[\" is not closed";
            i = close;
        } else if (c == '@') {
            ++ats;
            at = i;
        } else if (std::strchr("<>(),;:\\]", c)) {
            return std::string("it holds \"") + c + "\"";
        }
    }
    if (quoted) return "a quote is not closed";
    if (ats == 0) return "it has no \"@\"";
    if (ats > 1) return "it has more than one \"@\"";
    // The checks run in this order, so "a@b@" reports more than one "@", "@x" has nothing before
    // the "@", and "a@" has nothing after it.
    if (at == 0) return "nothing stands before the \"@\"";
    if (at == a.size() - 1) return "nothing stands after the \"@\"";
    return {};
}

TMailAddress readMailbox(std::string_view raw, const std::string& fault) {
    TMailAddress m;
    m.Written = trim(raw);
    // A fault found by the list reader takes precedence: the bracket scan is skipped and that
    // fault stays.
    m.Fault = fault;
    if (m.Fault.empty()) {
        // The first "<" and the first ">" outside quotes, comments and domain literals.
        size_t lt = std::string::npos, gt = std::string::npos;
        bool quoted = false, stray = false;
        int depth = 0;
        // The loop stops at the first '>' after a '<', or at a '>' seen before any '<'.
        for (size_t i = 0; i < raw.size() && gt == std::string::npos; ++i) {
            const char c = raw[i];
            if (quoted || depth > 0) {
                // Inside quotes or comments, a backslash skips the next character, and parentheses
                // nest only outside quotes.
                if (c == '\\') ++i;
                else if (quoted && c == '"') quoted = false;
                else if (!quoted && c == '(') ++depth;
                else if (!quoted && c == ')') --depth;
            } else if (c == '"') {
                quoted = true;
            } else if (c == '(') {
                depth = 1;
            } else if (c == '<' && lt == std::string::npos) {
                lt = i;
            } else if (c == '>') {
                if (lt == std::string::npos) stray = true;
                else gt = i;
                if (stray) break;
            }
        }
        if (stray) {
            m.Fault = "a \">\" stands without its \"<\"";
        } else if (lt != std::string::npos) {
            if (gt == std::string::npos) {
                m.Fault = "a \"<\" is not closed";
            } else if (!trim(withoutComments(raw.substr(gt + 1))).empty()) {
                m.Fault = "text follows the address";
            } else {
                // The display name is the text before '<' with its comments removed. It is
                // unquoted when it is one quoted string and decoded when it holds encoded words.
                m.Name = readName(phraseOf(withoutComments(raw.substr(0, lt))));
                std::string inner = trim(withoutComments(raw.substr(lt + 1, gt - lt - 1)));
                // An old source route (@relay,@relay:) leads nowhere today.
                if (!inner.empty() && inner[0] == '@' && inner.find(':') != std::string::npos)
                    inner.erase(0, inner.find(':') + 1);
                m.Address = inner;
            }
        } else {
            std::vector<std::string> comments;
            // Without angle brackets, the whole entry with its comments removed is the address.
            m.Address = trim(withoutComments(raw, &comments));
            // address (Name): the old way of naming
            if (!comments.empty()) m.Name = readName(comments.back());
        }
    }
    // The address part is checked last, so "Ann <a b@x>" reports its blank.
    if (m.Fault.empty()) m.Fault = addressFault(m.Address);
    // Any fault leaves Name and Address empty, while Written keeps the entry so the writers can
    // echo it unchanged.
    if (!m.Fault.empty()) {
        m.Name.clear();
        m.Address.clear();
    }
    return m;
}

struct TPiece {
    std::string text, fault;
};

// Whether a received piece can only be part of a name.
bool nameFragment(const std::string& t) { return t.find_first_of("@<\"(:") == std::string::npos; }

std::vector<TMailAddress> readPieces(const std::vector<TPiece>& pieces, bool received) {
    std::vector<TMailAddress> out;
    std::vector<std::string> fragments;
    const auto putFragments = [&] {
        for (const std::string& f : fragments) out.push_back(readMailbox(f, {}));
        fragments.clear();
    };
    for (const TPiece& p : pieces) {
        const std::string t = trim(p.text);
        // A blank piece, as between ",," or after a trailing comma, is no entry. A blank piece
        // that carries a fault still becomes one.
        if (t.empty() && p.fault.empty()) continue;
        // With Received, a faultless piece holding none of @ < " ( : is held back as a possible
        // start of the next entry's name.
        if (received && p.fault.empty() && nameFragment(t)) {
            fragments.push_back(t);
            continue;
        }
        if (!fragments.empty() && p.fault.empty() && t.find('<') != std::string::npos) {
            std::string name;
            for (const std::string& f : fragments) name += f + ", ";
            fragments.clear();
            out.push_back(readMailbox(name + t, {}));
            continue;
        }
        // Held fragments not followed by a piece with '<' are read one by one. Lacking an "@",
        // each comes out as an entry with a fault.
        putFragments();
        out.push_back(readMailbox(t, p.fault));
    }
    putFragments();
    return out;
}

}  // namespace

std::vector<TAddressItem> ReadAddressList(std::string_view Text, bool Received) {
    std::vector<TAddressItem> items;
    std::vector<TPiece> pieces;
    bool inGroup = false;
    std::string group, cur;
    // Pieces read outside a group become one item each.
    const auto putSingles = [&] {
        for (TMailAddress& m : readPieces(pieces, Received)) {
            TAddressItem item;
            item.Members.push_back(std::move(m));
            items.push_back(std::move(item));
        }
        pieces.clear();
    };
    // A group takes every piece read since its name, so "Team:;" yields a group with no members.
    const auto closeGroup = [&] {
        TAddressItem item;
        item.IsGroup = true;
        item.Group = group;
        item.Members = readPieces(pieces, Received);
        items.push_back(std::move(item));
        pieces.clear();
        inGroup = false;
    };
    bool quoted = false, angle = false, literal = false;
    int depth = 0;
    std::string fault;
    for (size_t i = 0; i < Text.size(); ++i) {
        const char c = Text[i];
        // Quoted strings and comments are copied whole, escapes included, so separators inside
        // them never split.
        if (quoted || depth > 0) {
            cur += c;
            if (c == '\\' && i + 1 < Text.size()) cur += Text[++i];
            else if (quoted && c == '"') quoted = false;
            else if (!quoted && c == '(') ++depth;
            else if (!quoted && c == ')') --depth;
            continue;
        }
        if (c == '"') quoted = true;
        else if (c == '(') depth = 1;
        else if (c == ')' && fault.empty()) fault = "a \")\" stands without its \"(\"";
        else if (angle) angle = c != '>';
        else if (literal) literal = c != ']';
        else if (c == '<') angle = true;
        else if (c == '[') literal = true;
        else if (c == ',' || c == ';') {
            // Each piece carries its own fault, which is then reset for the next piece.
            pieces.push_back({cur, fault});
            cur.clear();
            fault.clear();
            // ';' closes an open group. Outside a group it separates entries like ','.
            if (c == ';' && inGroup) closeGroup();
            continue;
        } else if (c == ':' && !inGroup && cur.find_first_of("@<") == std::string::npos &&
                   !trim(cur).empty()) {
            // Entries before the group name are flushed as singles first, so the group starts with
            // no pieces.
            putSingles();
            group = phraseOf(withoutComments(cur));
            inGroup = true;
            cur.clear();
            continue;
        }
        cur += c;
    }
    // Only the last piece can still be open at the end, so only that piece takes the fault.
    if (quoted) fault = "a quote is not closed";
    else if (depth > 0) fault = "a \"(\" is not closed";
    else if (angle) fault = "a \"<\" is not closed";
    else if (literal) fault = "a \"[\" is not closed";
    // The last piece is pushed even when blank, and readPieces then drops it.
    pieces.push_back({cur, fault});
    // A group still open at the end is closed as if a ';' followed.
    if (inGroup) closeGroup();
    else putSingles();
    return items;
}

std::vector<TMailAddress> ListMailboxes(const std::vector<TAddressItem>& Items) {
    std::vector<TMailAddress> all;
    for (const TAddressItem& item : Items) all.insert(all.end(), item.Members.begin(), item.Members.end());
    return all;
}

TMailAddress FirstFault(std::string_view Text) {
    for (const TMailAddress& m : ListMailboxes(ReadAddressList(Text)))
        if (!m.Fault.empty()) return m;
    return {};
}

std::string AddressLinesJoined(std::string_view Text) {
    // Text without a line break is returned unchanged, surrounding blanks included.
    if (Text.find_first_of("\r\n") == std::string_view::npos) return std::string(Text);
    std::string out;
    size_t start = 0;
    // The <= lets the line after the last break be read; when the text ends with a break, that
    // line is blank and dropped. "a@x\r\n\r\nb@y" gives "a@x, b@y".
    while (start <= Text.size()) {
        size_t end = Text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) end = Text.size();
        const std::string line = trim(Text.substr(start, end - start));
        if (!line.empty()) out += (out.empty() ? "" : ", ") + line;
        // CR LF is stepped over as one break, while a lone CR or LF counts as one break each.
        if (end + 1 < Text.size() && Text[end] == '\r' && Text[end + 1] == '\n') ++end;
        start = end + 1;
    }
    return out;
}

std::string QuotedPhrase(const std::string& Name) {
    std::string out = "\"";
    for (char c : Name) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string ShownPhrase(const std::string& Name) {
    size_t quotes = 0;
    // Counting quotes keeps a name with an unpaired quote in quotes.
    for (char c : Name) quotes += c == '"';
    // A name goes bare only if it is non-empty, has no specials, has balanced quotes, does not
    // start with a quote and has no blank at either end, since quoting is what keeps such blanks.
    // "Lee, Ann" is therefore shown quoted.
    const bool bare = !Name.empty() && Name.find_first_of(",;<>@:()[]\\") == std::string::npos &&
                      quotes % 2 == 0 && Name.front() != '"' && !isBlank(Name.front()) && !isBlank(Name.back());
    return bare ? Name : QuotedPhrase(Name);
}

std::string MailboxText(const TMailAddress& M) {
    // An entry that is not an address goes back exactly as it was written.
    if (!M.Fault.empty()) return M.Written;
    return M.Name.empty() ? M.Address : QuotedPhrase(M.Name) + " <" + M.Address + ">";
}

std::string ShownMailbox(const TMailAddress& M) {
    if (!M.Fault.empty()) return M.Written;
    return M.Name.empty() ? M.Address : ShownPhrase(M.Name) + " <" + M.Address + ">";
}

std::string ShownAddressList(const std::vector<TAddressItem>& Items) {
    const auto& shown = ShownMailbox;
    std::string out;
    for (const TAddressItem& item : Items) {
        if (!out.empty()) out += ", ";
        if (!item.IsGroup) {
            // An item outside a group holds exactly one member, so front() is that mailbox.
            out += shown(item.Members.front());
            continue;
        }
        out += ShownPhrase(item.Group) + ":";
        // The first member follows the colon after a blank and the rest follow ", ", as in "Team:
        // a@x, b@y;".
        for (size_t i = 0; i < item.Members.size(); ++i) out += (i ? ", " : " ") + shown(item.Members[i]);
        out += ";";
    }
    return out;
}

}  // namespace mail
