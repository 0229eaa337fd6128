#pragma once
// What the session's files share and callers never see: the bounds of the
// answers a proof reads, and a failure or a reason said in a line.
#include <cstddef>
#include <cstdint>
#include <string>

#include "mail/pop3prot.h"

namespace mailbox::sessioninternal {

// The most one TOP answer may be (a header and 40 lines): beyond it the
// session ends.
constexpr int64_t kMaxTopAnswer = int64_t(64) << 20;
// The most a message fetched whole may be: its answer is held in memory.
constexpr int64_t kMaxRetrBytes = mail::kPop3MaxAnswerBytes;

// Why the client's last request failed, in the server's or the
// connection's words.
std::string failureOf(const mail::TSslPop3Cli& c);

// A reason for a row or a box: one line, printable, cut between words.
std::string shortReason(const std::string& Reason, size_t most);

}  // namespace mailbox::sessioninternal
