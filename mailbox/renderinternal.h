#pragma once
// What the renderer's files share and callers never see: the message taken
// apart along its boundaries (msgparts.cpp), the numbered names of the part
// store (partstore.cpp), which the page file takes its name by too, and the
// small helpers of both.
#include <sys/stat.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mailbox/msgparts.h"
#include "mailbox/partstore.h"
#include "platform/rtl/fileio.h"

namespace mailbox::renderinternal {

// Longest stem kept for a part or page name: room for "_" + k + extension
// within the 255 bytes a name may have.
constexpr size_t kMaxStem = 150;

inline char lowerc(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

inline std::string lower(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = lowerc(c);
    return r;
}

inline bool entryExists(const std::string& path, struct stat& st) { return ::lstat(path.c_str(), &st) == 0; }

// Received text in its declared character set as UTF-8. Whole: the text is
// all in that set (a decoded part); otherwise it is ASCII markup around
// text, where a set that is not ASCII-based cannot be applied.
void toUtf8In(std::string& text, std::string_view charset, bool whole);
std::string toUtf8(std::string text, std::string_view charset, bool whole);

// ------------------------------------------------------------ header fields

// A header block's fields: names in lower case, values unfolded as sent.
struct Field {
    std::string name, value;
};

const std::string* firstField(const std::vector<Field>& fields, std::string_view name);

// A structured value "type/sub; a=b; c*0*=..." taken apart: the value in
// lower case and the parameters as sent (names in lower case).
struct Structured {
    std::string value;
    std::vector<std::pair<std::string, std::string>> params;
};

Structured readStructured(std::string_view v);
std::string percentDecoded(std::string_view s);

// What a leaf part of the message says about itself, and its body as sent.
struct Leaf {
    std::string contentType, charset, encoding, disposition, fileName, contentId;
    std::string_view raw;
    bool attachment = false;
};

// The message taken apart along its boundaries: one pass over the lines,
// every boundary line compared whole with the boundaries still open.
struct Structure {
    bool hasHeader = false;
    std::string_view header;  // the top header block, without its blank line
    size_t bodyAt = 0;        // where the top body starts
    std::vector<Field> fields;  // of the top header block
    std::vector<Leaf> leaves;
};

Structure readStructure(std::string_view text, const TRenderLimits& limits, std::vector<std::string>& problems);

// The part's bytes with its transfer encoding undone, in Out; false, with
// Why set, when they do not decode (Out then holds the part as sent).
bool partBytes(const Leaf& l, std::string& out, std::string& why);

std::string extensionOf(std::string_view name);

// Bytes under Prefix + k + Ext: the first k whose file holds them already
// (Reused set), else the first free one, made a new file there. A number
// taken meanwhile, by this process or another, passes to the next. The
// path, or empty with Why set.
std::string keepNumbered(TNumberedNames& names, const std::string& prefix, const std::string& ext,
                         std::string_view bytes, int max, bool& reused, rtl::TFileFailure& why);

}  // namespace mailbox::renderinternal
