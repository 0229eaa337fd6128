#pragma once
// The message renderer: one received message (the lines of a RETR answer)
// turned into its page in the received-messages folder, with every
// attachment saved beside it and linked or shown inline. No window and no
// network: the mailbox window fetches, this writes.
#include <string>
#include <string_view>
#include <vector>

#include "mailbox/msgparts.h"   // TRenderLimits, ReadMessageParts
#include "mailbox/pagelinks.h"  // IsPageFile: a page is shown elsewhere only as its WriteBrowserCopy
#include "mailbox/partstore.h"  // TPartStore, TFolderStore, the part names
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

// The whole road: reuse the existing page unless a reload is asked, else
// build the page, save the parts and write (or reuse) the page file.
TRenderResult RenderMessage(const TRenderInput& in, const TRenderLimits& limits = {});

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
