#pragma once
// A received message read along its boundaries into its parts, decoded.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mailbox {

// Fixed working tables are caps, never preallocated; the others keep one
// message from taking the machine.
struct TRenderLimits {
    size_t maxBoundaries = 9999;
    size_t maxSectors = 999999;               // parts shown of one message
    int64_t maxPartBytes = int64_t{1} << 30;  // decoded size of one attachment
};

// One part of a message as the renderer reads it: an inline text part
// (Text in UTF-8) or an attachment (FileName as sent, empty when none).
struct TMessagePart {
    std::string contentType, fileName, contentId, encoding;
    bool attachment = false;
    std::string bytes;  // transfer encoding undone
    std::string text;   // a text part's text in UTF-8
};

// The leaf parts of a message (its lines joined with CRLF), in order, read
// along its boundaries; Problems receives what is wrong with its structure.
std::vector<TMessagePart> ReadMessageParts(std::string_view message, std::vector<std::string>& problems,
                                           const TRenderLimits& limits = {});

}  // namespace mailbox
