#pragma once
// The copy of a page that another browser may open: the page read with the
// tokenizer a browser uses and written out again with only the elements and
// attributes kept that can neither run anything nor fetch from elsewhere.
// What comes out is plain markup every parser reads the same way: tags of a
// fixed list, attribute values in double quotes, all text escaped, style
// text without "<", no foreign (SVG, MathML) content.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mailbox {

// What a link or picture address on this machine becomes in the copy,
// given the address as a browser reads it: the address to write instead
// (itself to keep it), or nothing to leave the attribute out.
using LocalAddress = std::function<std::optional<std::string>(const std::string& url)>;

// The whole copy: a strict content policy and the character set first,
// then the page's safe markup. Local addresses of links and pictures go
// through Local when it is set.
std::string SafeBrowserPage(std::string_view page, const LocalAddress& local = {});

// Whether Text is such a copy (by the head every copy begins with), and
// how many bytes of a file tell it.
bool IsBrowserCopy(std::string_view text);
size_t BrowserCopyHeadSize();

// One token of style text as a browser's tokenizer reads it. Value holds
// the name, string or URL with its escapes read, the delimiter or
// punctuation character, or the white space; Repr the number as written.
struct CssToken {
    enum class Type {
        Ident, Function, AtKeyword, Hash, String, BadString, Url, BadUrl, Delim, Number, Percentage,
        Dimension, Whitespace, Cdo, Cdc, Punct
    };
    Type type = Type::Delim;
    std::string value, repr;
    char quote = 0;  // of a string
};
std::vector<CssToken> CssTokens(std::string_view css);

// Style text (a style attribute or the content of a style element) read
// into tokens, every remote address, unknown function and import taken out,
// and written back from the tokens, so that a browser reads exactly what
// was checked.
std::string SafeCss(std::string_view css);

// Whether a URL, as a browser reads it (entities already decoded), names
// only something on this machine: a relative path, a file on this host, or
// an inline picture when pictures are allowed.
bool LocalUrl(std::string_view url, bool inlinePicture);

}  // namespace mailbox
