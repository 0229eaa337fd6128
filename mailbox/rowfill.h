#pragma once
// Turning what the POP3 server said about one message into a row of the
// message list: the header fields of its TOP answer, its character set and
// a plain-text rendering of its first lines.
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

// A digest of a message's whole header as received: its lines in order up
// to the blank line that ends it. The same header gives the same digest in
// any session (TOP n 0 and TOP n 40 alike); a header that differs in any
// byte (a Subject "Daily report 05" against "06") gives another. Never 0.
class THeaderDigest {
public:
    THeaderDigest();
    // One line of the answer, without its line end; the lines after the
    // header count for nothing.
    void Line(std::string_view line);
    uint64_t Value() const;

private:
    mail::TMD5Context md5_;
    bool ended_ = false;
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
