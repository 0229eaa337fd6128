#pragma once
// The message renderer: one received message (the lines of a RETR answer)
// turned into its page in the received-messages folder, with every
// attachment saved beside it and linked or shown inline. No window and no
// network: the mailbox window fetches, this writes.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "mailbox/pagelinks.h"  // IsPageFile: a page is shown elsewhere only as its WriteBrowserCopy
#include "platform/rtl/classes.h"

namespace mailbox {

// What the renderer reads: the message, the row fields it uses and the
// POP3 client's captured header fields.
struct TRenderInput {
    rtl::TStringList lines;  // the RETR answer, one string per line
    // Row fields.
    std::string From, Subject, Charset, Attachment, PagePath;
    bool Enciphered = false;
    // The POP3 client's header fields of the answer.
    std::string HdrFrom, HdrTo, HdrCc, HdrDate, HdrSubject;
    std::string folder;         // received-messages folder, created when missing
    std::string programFolder;  // with a trailing "/": scratch files on their way into the folder
    std::string mailKey;        // deciphers Enciphered rows
    bool reload = false;        // render again although PagePath exists
};

// Fixed working tables are caps, never preallocated; the others keep one
// message from taking the machine.
struct TRenderLimits {
    size_t maxBoundaries = 9999;
    size_t maxSectors = 999999;               // parts shown of one message
    int64_t maxPartBytes = int64_t{1} << 30;  // decoded size of one attachment
};

struct TRenderResult {
    bool ok = false;        // the page exists at the end
    bool reused = false;    // an existing page was taken, nothing written
    std::string PagePath;   // the page written or reused
    std::string Charset;    // the row's updated character set
    std::string Attachment; // the row's Attachment with the saved parts appended ("path|" each, once)
    std::vector<std::string> Saved;  // the files this rendering saved or found already saved, in order
    // What of the message the page and its files do not hold, one text
    // each: broken structure (a boundary never closed: the message may be
    // cut), a part not saved and why. Every problem is such a loss.
    std::vector<std::string> problems;
    // The page and every part of the message are on disk whole.
    bool Whole() const { return ok && problems.empty(); }
};

// Where the decoded parts go. The renderer asks; the store decides names.
class TPartStore {
public:
    virtual ~TPartStore() = default;
    // A named part: Stem + "_" + k + Ext in the folder, the first k whose
    // file is free or already holds these bytes. The path, or empty on failure.
    virtual std::string Keep(const std::string& stem, const std::string& ext, std::string_view bytes) = 0;
    // A scratch "kw64_" file holding Bytes. The path, or empty.
    virtual std::string KeepTemp(const std::string& ext, std::string_view bytes) = 0;
    // Why the last Keep or KeepTemp gave no path, when the store knows.
    virtual std::string Why() const { return {}; }
};

// Files in the received-messages folder (named parts) and the program folder
// ("kw64_" parts).
// What is known of the numbered names Prefix + k + Ext in a folder, so that
// the next part of the same name costs neither a look at every earlier
// number nor a read of every earlier file.
struct TNumberedNames {
    int taken = 0;  // numbers 1..taken were all in use when last looked at
    std::map<int64_t, std::vector<int>> unread;               // by size: numbers whose bytes are not known
    std::map<std::pair<int64_t, size_t>, int> byContent;      // (size, hash) -> the smallest number
};

class TFolderStore : public TPartStore {
public:
    TFolderStore(std::string folder, std::string programFolder, std::vector<std::string>& problems)
        : folder_(std::move(folder)), programFolder_(std::move(programFolder)), problems_(problems) {}
    std::string Keep(const std::string& stem, const std::string& ext, std::string_view bytes) override;
    std::string KeepTemp(const std::string& ext, std::string_view bytes) override;
    std::string Why() const override { return why_; }

private:
    std::string folder_, programFolder_;
    std::vector<std::string>& problems_;
    std::string why_;
    std::map<std::string, TNumberedNames> names_;  // by stem + "/" + ext
};

// The whole road: reuse the existing page unless a reload is asked, else
// build the page, save the parts and write (or reuse) the page file.
TRenderResult RenderMessage(const TRenderInput& in, const TRenderLimits& limits = {});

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

// The page text alone; parts go to Store. Result receives Charset,
// Attachment and problems (PagePath is left alone).
std::string BuildPage(const TRenderInput& in, TPartStore& store, TRenderResult& result,
                      const TRenderLimits& limits = {});

// The page's file: folder + "/" + the sender's name + n + ".htm", the first
// n whose file is free (written) or holds exactly this page (taken). A file
// of any other bytes, an empty one too, is never written over, also when
// another process made it meanwhile. Empty when it could not be written,
// with Why telling why.
std::string WritePage(const std::string& folder, std::string_view from, std::string_view page, bool& reused,
                      std::string* why = nullptr);

// A file URL for a local path ("file:///abs/path", percent-encoded).
std::string FileUrl(std::string_view path);

// Text inside an attribute or element that nothing else escapes.
std::string EscapedText(std::string_view s);

// A part's file name from the message made safe to keep in the folder: the
// last path part, letters of any script kept, no control characters, no
// leading dots, not too long; "attachment" when nothing is left.
std::string SafePartName(std::string_view name);

// A part's file name as the sender gave it (decoded), fit only to name the
// part again in a message: a file name alone (what follows the last "/" or
// "\"; empty for "." and ".."), valid UTF-8 without control or invisible
// characters, trimmed, at most 255 bytes. Never a path to open or write.
// The page keeps it in the TITLE of the part's link or picture.
std::string OriginalPartName(std::string_view name);

// The copy of a page for the desktop's browser: no scripts, no event
// attributes, nothing fetched from elsewhere; the page's own hidden blocks
// shown, as nothing can toggle them there.
std::string BrowserCopy(std::string_view page);
// Writes BrowserCopy of the page beside it ("x_view.htm" for "x.htm", the
// whole name kept for other pages: "x.html_view.htm"), so that no two
// pages of a folder share a copy; the copy's path, or empty when it could
// not be written. Only a copy made before is written over: a file of the
// person's own at a copy's name is left, and a link to its page leads
// nowhere in the copy.
std::string WriteBrowserCopy(const std::string& pagePath);

}  // namespace mailbox
