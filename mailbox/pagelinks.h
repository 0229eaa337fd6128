#pragma once
// Which files the pages this program writes lead to: the renderer's pages
// and the browser's copies of them link their attachments and pictures by
// file URL, and one attachment file may serve several pages (a part is
// saved under a name that already holds its bytes). Whatever deletes a
// page's files asks here first which of them another page still needs.
#include <cstddef>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace mailbox {

// The file is a web page by its extension (".htm", ".html", ".xhtml",
// ".xht", ".shtml"); Ext is the extension in lower case with its dot.
bool IsPageExtension(std::string_view Ext);
bool IsPageFile(const std::string& path);

// The browser's copy of the page file Path, beside it: "x_view.htm" for
// "x.htm", the whole name kept for any other page ("x.html_view.htm"), so
// that no two pages of a folder share a copy.
std::string BrowserCopyPath(const std::string& path);

// Whether the file's bytes are a page this program wrote (the renderer's
// page or the browser's copy of one).
bool IsProgramPage(std::string_view bytes);
// Whether the file at Path is such a page (by its extension and first bytes).
bool IsProgramPageFile(const std::string& path);

// A link of a page: a quoted attribute value holding a file URL.
struct TFileLink {
    size_t at, end;    // the URL, without its quotes
    size_t cut;        // where a query or fragment starts (end without one)
    std::string path;  // the absolute path it names, lexically normal
};
// Every file link of a page, in order.
std::vector<TFileLink> FileLinks(const std::string& page);
// The files (absolute paths) such a page links to; none for another page.
std::set<std::string> LinkedFiles(const std::string& page);

// The files Wanted takes that the program's pages in Folder link to, each
// with one page that links to it; pages Passed takes (by name and path)
// are passed over. Ok is cleared when the folder or a page in it could not
// be read: nothing then proves that no page links to a file.
std::map<std::string, std::string> PageLinks(
    const std::string& folder, const std::function<bool(const std::string& name, const std::string& path)>& passed,
    const std::function<bool(const std::string&)>& wanted, bool& ok);

// Of the files Going (paths in the folders their pages lie in), those a
// page of their folders that is not going itself links to, each with one
// such page. Paths are compared lexically normal. A folder that could not
// be read wholly holds every going file of it, named with an empty page.
std::map<std::string, std::string> HeldByStayingPages(const std::vector<std::string>& going);

}  // namespace mailbox
