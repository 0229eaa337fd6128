// The ignore filters.
#include "spell/lx3ignore.h"

#include <array>

#include "spell/lxcase.h"

namespace spell {

namespace {

bool startsWithNoCase(std::string_view word, std::string_view prefix) {
    return word.size() >= prefix.size() && LxLowerCase(word.substr(0, prefix.size())) == prefix;
}

// Moves on until the parser stands on one of Stops (or cannot move).
void skipUntil(TControlParser& parser, std::string_view stops) {
    for (;;) {
        const unsigned char c = parser.GetChar();
        if (c == 0 || stops.find(static_cast<char>(c)) != std::string_view::npos) return;
        if (!parser.MoveNext()) return;
    }
}

// Moves on until the parser stands on a ">" that follows Before (an empty
// Before takes any ">"), or cannot move.
void skipToClose(TControlParser& parser, std::string_view before) {
    std::string recent;
    for (;;) {
        const unsigned char c = parser.GetChar();
        if (c == '>' && recent.size() >= before.size() &&
            std::string_view(recent).substr(recent.size() - before.size()) == before)
            return;
        recent += static_cast<char>(c);
        if (recent.size() > before.size()) recent.erase(0, recent.size() - before.size());
        if (!parser.MoveNext()) return;
    }
}

// Whether the characters from the current position on spell Text; the
// position is kept.
bool lookingAt(TControlParser& parser, std::string_view text) {
    int64_t x;
    int y;
    parser.GetPosition(x, y);
    bool match = true;
    for (size_t i = 0; i < text.size() && match; ++i) {
        if (i > 0 && !parser.MoveNext()) match = false;
        else match = parser.GetChar() == static_cast<unsigned char>(text[i]);
    }
    parser.SetPosition(x, y, ptCurrent);
    return match;
}

bool moveBy(TControlParser& parser, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (!parser.MoveNext()) return false;
    return true;
}

// Windows-1252's opening quotes: \x91 and \x93 (curly), \x84 (low), \xAB
// and \x8B (angle).
bool opensPath(unsigned char c) {
    return std::string_view(" \t\r\n\"'([{<=:,;`\x91\x93\x84\xAB\x8B").find(static_cast<char>(c)) !=
           std::string_view::npos;
}

// The quotes that may close a quotation opened by Open; none when Open
// opens none.
std::string_view closingQuotes(unsigned char open) {
    switch (open) {
        case '"': return "\"";
        case '\'': return "'";
        case 0x91: return "\x92";
        case 0x93: return "\x94";
        case 0x84: return "\x93\x94";
        case 0xAB: return "\xBB";
        case 0x8B: return "\x9B";
        default: return {};
    }
}

bool letterOrDigit(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 0xC0;
}

// The character before the path whose first name Word is (the parser on
// the character after it): before its separators, dots, "~" and "%".
// 0 at the start of the text. The position is kept.
unsigned char beforePath(const std::string& word, TControlParser& parser) {
    int64_t x;
    int y;
    parser.GetPosition(x, y);
    bool moved = true;
    for (size_t i = 0; i <= word.size() && moved; ++i) moved = parser.MovePrevious();
    while (moved && std::string_view("\\/.~%").find(static_cast<char>(parser.GetChar())) != std::string_view::npos)
        moved = parser.MovePrevious();
    const unsigned char c = moved ? parser.GetChar() : 0;
    parser.SetPosition(x, y, ptCurrent);
    return c;
}

// Moves on to the quote that closes a quoted path on its line ("C:\My
// Documents\a.txt" holds a blank); an apostrophe inside a name
// ("O'Brien") closes nothing. False, the position kept, when none does.
bool skipQuotedPath(TControlParser& parser, std::string_view closers) {
    int64_t x;
    int y;
    parser.GetPosition(x, y);
    for (;;) {
        const unsigned char c = parser.GetChar();
        if (c == 0 || c == '\r' || c == '\n') break;
        if (closers.find(static_cast<char>(c)) != std::string_view::npos) {
            if (c != '\'' && c != 0x92) return true;
            int64_t at;
            int line;
            parser.GetPosition(at, line);
            const bool inName = parser.MoveNext() && letterOrDigit(parser.GetChar());
            parser.SetPosition(at, line, ptCurrent);
            if (!inName) return true;
        }
        if (!parser.MoveNext()) break;
    }
    parser.SetPosition(x, y, ptCurrent);
    return false;
}

// Whether the word just read (the parser on the character after it) is the
// first name of a file path: "/", "~/", "./" or "../" right before it, or
// the same with backslashes, two of them for a shared folder, at the start
// of the text or after a blank or an opening mark. The "or" of "and/or" is
// none. The position is kept.
bool startsPath(const std::string& word, TControlParser& parser) {
    int64_t x;
    int y;
    parser.GetPosition(x, y);
    bool moved = true;
    for (size_t i = 0; i <= word.size() && moved; ++i) moved = parser.MovePrevious();
    bool path = false;
    const unsigned char separator = moved ? parser.GetChar() : 0;
    if (separator == '/' || separator == '\\') {
        int dots = 0, separators = 1;
        for (;;) {
            if (!parser.MovePrevious()) {
                path = true;  // the text starts with the path
                break;
            }
            const unsigned char c = parser.GetChar();
            if (c == separator && separators == 1 && dots == 0) {
                ++separators;
                continue;
            }
            if ((c == '.' || c == '~') && ++dots <= 2) continue;
            path = opensPath(c);
            break;
        }
    }
    parser.SetPosition(x, y, ptCurrent);
    return path;
}

// Whether the word just read (the parser on the character after it) names
// a folder by a variable ("%APPDATA%" and a separator): "%" on both sides,
// opened at the start of the text or after a blank or an opening mark, and a
// path goes on. The position is kept.
bool variablePath(const std::string& word, TControlParser& parser) {
    if (parser.GetChar() != '%') return false;
    int64_t x;
    int y;
    parser.GetPosition(x, y);
    const bool goesOn = parser.MoveNext() && (parser.GetChar() == '\\' || parser.GetChar() == '/');
    parser.SetPosition(x, y, ptCurrent);
    bool opened = false;
    bool moved = true;
    for (size_t i = 0; i <= word.size() && moved; ++i) moved = parser.MovePrevious();
    if (goesOn && moved && parser.GetChar() == '%') opened = !parser.MovePrevious() || opensPath(parser.GetChar());
    parser.SetPosition(x, y, ptCurrent);
    return goesOn && opened;
}

// Whether a one-letter word before ":" (the parser on it) opens a Windows
// path such as "C:\Users\fred": a backslash follows the colon. The position
// is kept.
bool drivePath(const std::string& word, TControlParser& parser) {
    const unsigned char letter = static_cast<unsigned char>(word[0]);
    if (!((letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z'))) return false;
    int64_t x;
    int y;
    parser.GetPosition(x, y);
    const bool path = parser.MoveNext() && parser.GetChar() == '\\';
    parser.SetPosition(x, y, ptCurrent);
    return path;
}

}  // namespace

// ------------------------------------------------------------------ HTML

bool THTMLIgnore::ExecuteIgnore(unsigned char Char, TControlParser& Parser) {
    if (Char != '<') return false;
    if (!Parser.MoveNext()) return true;
    if (lookingAt(Parser, "!--")) {
        if (moveBy(Parser, 3)) skipToClose(Parser, "--");
        return true;
    }
    const unsigned char c = Parser.GetChar();
    if (c == '%' || c == '?') {
        skipToClose(Parser, std::string(1, static_cast<char>(c)));
        return true;
    }
    skipToClose(Parser, "");
    return true;
}

bool THTMLIgnore::ExecuteWordIgnorePostCheck(const std::string& Word, TControlParser&) {
    return !Word.empty() && Word[0] == '&';
}

// ------------------------------------------------------------------ URLs

bool TURLIgnore::ExecuteWordIgnorePreCheck(const std::string& Word, TControlParser& Parser) {
    static const std::array<std::string_view, 9> kSchemes = {"http",  "ftp",   "news",   "mailto", "nntp",
                                                             "file",  "https", "telnet", "wais"};
    const unsigned char after = Parser.GetChar();
    const std::string lower = LxLowerCase(Word);
    bool address = after == '@';
    if (after == ':')
        for (const auto scheme : kSchemes) address = address || lower == scheme;
    if ((after == '\\' || after == '/') && lower.rfind("www.", 0) == 0) address = true;
    const bool path = !address && (startsPath(Word, Parser) || variablePath(Word, Parser) ||
                                   (Word.size() == 1 && after == ':' && drivePath(Word, Parser)));
    if (!address && !path) return false;
    // A quoted path may hold blanks; an address never does.
    const std::string_view closers = path ? closingQuotes(beforePath(Word, Parser)) : std::string_view();
    if (closers.empty() || !skipQuotedPath(Parser, closers)) skipUntil(Parser, "\r\n\t \"()[]{},<>'");
    return true;
}

bool TURLIgnore::ExecuteWordIgnorePostCheck(const std::string& Word, TControlParser&) {
    return startsWithNoCase(Word, "www.");
}

// ---------------------------------------------------------- quoted lines

bool TQuotedLineIgnore::ExecuteLineIgnore(const std::string& Line) {
    return !Line.empty() && quoteChars_.find(Line[0]) != std::string::npos;
}

bool TQuotedLineIgnore::ExecuteWordIgnorePostCheck(const std::string&, TControlParser& Parser) {
    return ExecuteLineIgnore(Parser.GetLine());
}

// ---------------------------------------------------- capitals, numbers

bool TUppercaseWordIgnore::ExecuteWordIgnorePostCheck(const std::string& Word, TControlParser&) {
    return !Word.empty() && LxUpperCase(Word) == Word;
}

bool TNumbersIgnore::ExecuteWordIgnorePostCheck(const std::string& Word, TControlParser&) {
    return Word.find_first_of("0123456789") != std::string::npos;
}

// --------------------------------------------------------- abbreviations

bool TAbbreviationsIgnore::ExecuteWordIgnorePostCheck(const std::string& Word, TControlParser&) {
    if (Word.find('.') == std::string::npos) return false;
    std::string_view rest = Word;
    while (rest.size() >= 3 && rest[1] == '.') rest.remove_prefix(2);
    return rest.size() < 3;
}

// --------------------------------------------------------------- numbers

bool IsDecimalNumeral(std::string_view Word) {
    size_t i = 0;
    auto digits = [&] {
        const size_t from = i;
        while (i < Word.size() && Word[i] >= '0' && Word[i] <= '9') ++i;
        return i - from;
    };
    if (i < Word.size() && (Word[i] == '+' || Word[i] == '-')) ++i;
    size_t mantissa = digits();
    if (i < Word.size() && Word[i] == '.') {
        ++i;
        mantissa += digits();
    }
    if (mantissa == 0) return false;
    if (i < Word.size() && (Word[i] == 'e' || Word[i] == 'E')) {
        ++i;
        if (i < Word.size() && (Word[i] == '+' || Word[i] == '-')) ++i;
        if (digits() == 0) return false;
    }
    return i == Word.size();
}

}  // namespace spell
