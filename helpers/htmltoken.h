#pragma once
// A page read as a browser's HTML tokenizer reads it: tags with their
// attributes in every quoting, comments, document types, text, and the text
// of the elements whose content is no markup (script, style, textarea,
// title...), each token with the bytes it came from. The one reader of tags
// for every part of the program that looks into a page.
//
// The page is bytes in an ASCII-compatible set (the program's pages are
// UTF-8); every byte that means something to the tokenizer is ASCII, so a
// character of several bytes passes through whole.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace helpers {

enum class THtmlTokenKind { Text, StartTag, EndTag, Comment, Doctype };

// How the bytes of a Text token are read.
enum class THtmlText {
    Data,       // text: character references read
    RcData,     // textarea, title: references read, no tags
    RawText,    // style, xmp, iframe, noembed, noframes, noscript: as written
    ScriptData, // script: as written
    PlainText,  // after plaintext: as written, to the end
    CData,      // a CDATA section in SVG or MathML: as written
};

struct THtmlAttribute {
    std::string name;   // lower case
    std::string value;  // references read, line ends as a browser has them
    size_t from = 0, to = 0;            // the attribute's bytes, its value's quotes included
    size_t valueFrom = 0, valueTo = 0;  // the value's bytes, inside its quotes
    char quote = 0;                     // '"', '\'' or 0 (unquoted, or no value)
    bool duplicate = false;             // its name came before in the tag: a browser keeps the first
};

struct THtmlToken {
    THtmlTokenKind kind = THtmlTokenKind::Text;
    size_t from = 0, to = 0;  // the token's bytes
    THtmlText text = THtmlText::Data;
    std::string name;  // a tag's name (lower case); a document type's name
    std::vector<THtmlAttribute> attributes;
    bool selfClosing = false;
    // A comment's text; a document type's public and system identifiers.
    std::string data, publicId, systemId;
    bool hasPublicId = false, hasSystemId = false;

    // The first attribute of that name (lower case), or none.
    const THtmlAttribute* attribute(std::string_view Name) const;
    // Whether a reference written in its bytes is read as one.
    bool references() const {
        return kind == THtmlTokenKind::Text && (text == THtmlText::Data || text == THtmlText::RcData);
    }
    bool isTag(std::string_view Name) const { return kind == THtmlTokenKind::StartTag && name == Name; }
    bool isEndTag(std::string_view Name) const { return kind == THtmlTokenKind::EndTag && name == Name; }
};

class THtmlTokenizer {
public:
    explicit THtmlTokenizer(std::string_view Page);
    // The next token; false at the page's end. Text comes in runs, one
    // token a run; a tag cut off by the page's end is no token (a browser
    // drops it), and its bytes are in none.
    bool next(THtmlToken& Token);
    // A caller that keeps its own tree may say how the bytes after the
    // start tag just given are read; by default the tokenizer follows the
    // tag's name as a browser does, SVG and MathML (where a style element
    // holds markup) and select elements (which take no style) told apart.
    void readas(THtmlText Kind);
    // Whether the bytes after the start tag just given are read as text
    // alone (a script's, a style's, a textarea's...).
    bool readsRaw() const { return state_ != THtmlText::Data; }
    // Whether scripts would run: a noscript element's content is then
    // raw text (true by default, as in a browser).
    bool scripting = true;

private:
    // An element a browser holds open, as far as the tokenizer must know
    // its tree: what SVG and MathML change, and the HTML around them.
    enum class TSpace { Html, Svg, Math };
    struct TOpen {
        std::string name;
        TSpace space = TSpace::Html;
        bool htmlPoint = false;  // SVG or MathML where markup is HTML again
    };
    bool scan(THtmlToken& Token);
    bool flushText(THtmlToken& Token, size_t End);
    void startText(size_t At);
    bool tag(THtmlToken& Token, size_t At);
    bool markupDeclaration(THtmlToken& Token, size_t At);
    void comment(THtmlToken& Token, size_t From, size_t At);
    void bogusComment(THtmlToken& Token, size_t From, size_t At);
    void doctype(THtmlToken& Token, size_t From, size_t At);
    bool attributes(THtmlToken& Token, size_t& At);
    size_t rawEnd(size_t From) const;
    size_t scriptEnd(size_t From) const;
    bool appropriateEnd(size_t At) const;
    void afterStartTag(const THtmlToken& Token);
    void afterEndTag(const THtmlToken& Token);
    bool htmlContext() const;
    bool foreignNode() const;
    void closeHtml(std::string_view Name);

    std::string_view s_;
    size_t i_ = 0;
    THtmlText state_ = THtmlText::Data;
    size_t textFrom_ = std::string_view::npos;
    THtmlText textKind_ = THtmlText::Data;
    std::string lastStart_;
    std::vector<TOpen> open_;
    bool inSelect_ = false, selectInTable_ = false;
    bool pending_ = false;
    THtmlToken held_;
};

// A Text token's characters: references read where the token's kind reads
// them, line ends as a browser has them (CR LF and CR a LF), NUL as the
// tokenizer has it.
std::string htmltokentext(std::string_view Page, const THtmlToken& Token);
// Character references in Text read as a browser reads them in text, or
// in an attribute's value (where "&copy=" stays as written). Line ends
// and NUL stay as they are.
std::string htmlreferences(std::string_view Text, bool InAttribute);

// Where a META element's content value ("text/html; charset=x") names a
// set, as a browser finds it: the name's first byte and its end; false
// when it names none.
bool htmlcontentcharset(std::string_view Value, size_t& From, size_t& To);
// The character set a browser reads under a label (its name in the
// Encoding Standard, lower case: "latin1" is "windows-1252"); empty for a
// label no browser knows.
std::string htmlencoding(std::string_view Label);
// The character set a browser finds in a page's first bytes when nothing
// else names one: the first META declaration of a set it knows in the
// first 1,024 bytes (the prescan, which reads no element's content apart:
// one in a script counts), its label as written and where that stands.
// Empty when there is none.
struct THtmlPrescan {
    std::string label, set;
    size_t from = 0, to = 0;
};
THtmlPrescan htmlprescan(std::string_view Bytes);
// The set a browser reads a page's bytes in when nothing else names one: a
// byte-order mark's ("utf-8", "utf-16le", "utf-16be"), else the prescan's,
// else "windows-1252".
std::string htmlsniffedcharset(std::string_view Bytes);

}  // namespace helpers
