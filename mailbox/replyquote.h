// Reply quoting as text, without windows: the quote of a received page,
// the subject and the addresses of a reply.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace mailbox {

class TRowStore;

// How a quote block opens; a forward's opens with kForwardHead instead.
inline constexpr std::string_view kReplyHead = "<BR><BR>In reply to :-<BR><BLOCKQUOTE STYLE";
inline constexpr std::string_view kForwardHead = "<BR><BR>Forwarding :-<BR><BLOCKQUOTE STYLE";

// A received page quoted for a new message: the quote block, and the
// saved pictures ("cid:IMAGE" n names Images[n-1]) and attachments it linked.
struct TQuoted {
    std::string Html;
    std::vector<std::string> Attachments, Images;
    // Beside Attachments and Images: the name each goes out under, as its
    // sender gave it; empty for the file's own name (pages made before the
    // renderer kept names, parts that had none).
    std::vector<std::string> AttachmentNames, ImageNames;
};

// Subject without its leading "RE:" and "FW:" prefixes (any case, repeated).
std::string StripReplyPrefixes(const std::string& Subject);
// To of a reply: ReplyTo, else From; for all, the row's To addresses
// after ";", leaving out those holding Own (in lower case).
std::string ReplyAddresses(const std::string& From, const std::string& ReplyTo, const std::string& RowTo,
                           const std::string& Own, bool All);
// The own address of a From field: lower case, the part between "<" and ">".
std::string OwnAddress(const std::string& From);
// The page without its toggle labels and hidden blocks.
std::string StripToggleBlocks(const std::string& Page);
// The quote of Page. Links to files are taken only when they are the
// renderer's file URLs of OwnFiles, the files the message's own
// rendering saved: what the page merely links stays a link.
TQuoted QuotePage(const std::string& Page, const std::string& BlockStyle, const std::vector<std::string>& OwnFiles);

// The files row Row's rendering saved (its Attachment field, "|" between
// paths), each once, in their order; none for a row that is not there.
std::vector<std::string> SavedFiles(const TRowStore& Rows, int Row);
// The same for the row whose page is PagePath; none when no row has it.
std::vector<std::string> SavedFilesOfPage(const TRowStore& Rows, const std::string& PagePath);

// The placeholder a template holds where the writer's text goes.
inline constexpr std::string_view kPlaceholder = "<Enter Message Here>";

// Whether a body is a page (it holds "<html", any case): a page is HTML as
// written; any other body is text.
bool IsPage(std::string_view Body);
// Whether a text holds a start or end tag of an HTML element (a known
// name, its attributes written as a page's author writes them): "<p>",
// "</b>", "<font color=red>", not "a<b" or "if x<b and y>z" in prose.
bool HoldsElementTags(std::string_view Text);
// Text as a page: "&", "<", ">" and '"' written as references, each line break
// a "<BR>" ending its line, a blank at a line's start or after another
// one a no-break space, a tab no-break spaces to the next stop of eight
// columns (a column for each character a reader sees), so that the page
// shows the text as it was written. The program's own image tags and the placeholder stay as they
// are, where they are. The page declares UTF-8 and has an empty title.
std::string TextAsPage(std::string_view Text);
// The body a message starts from, given the template's text: a page as it
// is; markup without a page (element tags, no "<html") that markup inside
// a page; text (no element tags) the text it is.
std::string TemplateBody(std::string_view TemplateText);
// The page a reply's or a forward's quote goes into, given the template's
// text: a page as it is; a template that is no page made one; no template
// (or an empty one) the page of the placeholder alone.
std::string TemplatePage(std::string_view TemplateText);
// What a received page's body holds: the page without its head (base,
// meta, title...), its html and body tags, and without the elements that
// act on the whole page wherever they stand (base, meta, title, style
// sheets), its document type and what follows its body's end.
std::string PageBodyContent(std::string_view Page);

// The message template of a mailbox (the body a new message and a quote
// start from): "kwemailtemplate.htm" in the mailbox's folder of the program
// folder, its folder made and the program folder's template copied there
// when it has none yet.
std::string MailboxTemplatePath(const std::string& ProgramFolder, const std::string& UserId);

}  // namespace mailbox
