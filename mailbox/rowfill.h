#pragma once
// Turning what the POP3 server said about one message into a row of the
// message list: the header fields of its TOP answer, its character set and
// a plain-text rendering of its first lines.
#include <climits>
#include <cstdint>
#include <string>
#include <string_view>

#include "mail/evqmd5.h"
#include "mailbox/msgrows.h"

namespace mailbox {

// The raw header values the POP3 client captured from the TOP answer.
struct TTopHeaders {
    std::string From, To, Subject, ReplyTo, Cc, Date, MessageId;
};

// A digest of a message as an answer gives it: its whole header, then up to
// BodyLines lines of its body (0: the header alone, TOP n 0; kShownLines:
// what a row shows, TOP n 40; kWholeMessage: all of it, RETR). The same
// message gives the same digest in any session and from any answer that
// holds that much of it (a TOP n 40 answer and a RETR alike; lines beyond
// BodyLines count for nothing, and so do blank lines at its end); one that
// differs in any byte of it (a Subject "Daily report 05" against "06",
// another first line) gives another. An answer that ends inside its header
// (a header-only message, a server that sends no blank line after a TOP n 0
// header) holds the whole header. Never 0.
class TMessageDigest {
public:
    static constexpr int64_t kShownLines = 40;
    static constexpr int64_t kWholeMessage = INT64_MAX;
    explicit TMessageDigest(int64_t BodyLines = 0);
    // One line of the answer, without its line end.
    void Line(std::string_view line);
    uint64_t Value() const;

private:
    mail::TMD5Context md5_;
    int64_t bodyLines_;
    int64_t inBody_ = -1;  // body lines taken; -1 while in the header
    int64_t blanks_ = 0;   // blank body lines not yet counted
};

// Fills row R from a TOP answer (its lines joined with CR LF) and its
// headers. A subject of ten or more digits alone is deciphered with Key
// when that gives printable text.
// HdrCharset is the header decoder's state (the first encoded word's set).
void FillRowFromTop(TRowStore& store, int r, std::string_view answer, const TTopHeaders& hdrs,
                    std::string_view key, std::string& hdrCharset);

// The body lines of a TOP answer worth showing: those of its first
// text/plain part, else of its first text/html part, else of the message
// after its header block; a part's header block never, nor the parts after
// it. Starts with the line break before the first line.
std::string_view FirstLinesBody(std::string_view answer);

// The expression of a Base64 block in a message's first lines: a line
// break, 15 Base64 characters, then at least 10 of them, "=" or line
// breaks, as many as follow (letters in either case).
constexpr std::string_view kBase64Block = "kwre:(?-U)\\r\\n[A-Z0-9/+]{15}[A-Z0-9=/+\\r\\n]{10,}";

// Where the first match of kBase64Block in T starts, and its length.
bool FirstBase64Block(std::string_view t, size_t& at, size_t& length);

// The plain text of a message's first lines: FirstLinesBody with Base64
// decoded, tags stripped, quoted-printable decoded and converted from
// Charset.
std::string FirstLinesText(std::string_view answer, std::string_view charset);

// Non-empty valid UTF-8 without control characters: what a deciphered
// subject must be to be taken.
bool IsPrintableText(std::string_view s);

// The charset parameter found in an answer, lower-cased; empty when none or
// when it holds characters no character set's name has.
std::string AnswerCharset(std::string_view answer);

}  // namespace mailbox
