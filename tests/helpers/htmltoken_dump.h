#pragma once
// The tag reader's tokens in the form the html5lib oracle prints
// (html_token_oracle.py), and a page written back from its tokens, for the
// tests and the fuzz target.
#include <string>
#include <string_view>
#include <vector>

#include "helpers/htmltoken.h"

namespace htmltokentest {

inline std::string hx(std::string_view s) {
    static const char digits[] = "0123456789abcdef";
    if (s.empty()) return "-";
    std::string out;
    for (const char c : s) {
        const auto b = static_cast<unsigned char>(c);
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// One line a token, runs of text joined: T text | S name selfclosing
// name=value... | E name | C data | D name public system, texts in hex.
inline std::vector<std::string> dump(std::string_view page) {
    using helpers::THtmlTokenKind;
    std::vector<std::string> out;
    std::string text;
    auto flush = [&] {
        if (!text.empty()) out.push_back("T " + hx(text));
        text.clear();
    };
    helpers::THtmlTokenizer t(page);
    for (helpers::THtmlToken k; t.next(k);) {
        if (k.kind == THtmlTokenKind::Text) {
            text += helpers::htmltokentext(page, k);
            continue;
        }
        flush();
        switch (k.kind) {
            case THtmlTokenKind::StartTag: {
                std::string line = "S " + hx(k.name) + (k.selfClosing ? " 1 " : " 0 ");
                bool first = true;
                for (const helpers::THtmlAttribute& a : k.attributes) {
                    if (a.duplicate) continue;
                    line += (first ? "" : " ") + hx(a.name) + "=" + hx(a.value);
                    first = false;
                }
                out.push_back(line);
                break;
            }
            case THtmlTokenKind::EndTag: out.push_back("E " + hx(k.name)); break;
            case THtmlTokenKind::Comment: out.push_back("C " + hx(k.data)); break;
            default:
                out.push_back("D " + hx(k.name) + " " + (k.hasPublicId ? "p" + hx(k.publicId) : "-") + " " +
                              (k.hasSystemId ? "s" + hx(k.systemId) : "-"));
        }
    }
    flush();
    return out;
}

inline std::string quotedId(const std::string& id) {
    const char q = id.find('"') == std::string::npos ? '"' : '\'';
    return q + id + q;
}

inline bool rewritable(const helpers::THtmlToken& k) {
    if (k.kind == helpers::THtmlTokenKind::Comment) return k.data != "-" && k.data.rfind("->", 0) != 0 && k.data[0] != '>';
    if (k.kind != helpers::THtmlTokenKind::Doctype) return true;
    auto both = [](const std::string& s) { return s.find('"') != std::string::npos && s.find('\'') != std::string::npos; };
    return !k.name.empty() && !both(k.publicId) && !both(k.systemId);
}

// The page written back from its tokens as a serializer writes a tree:
// values in double quotes, text escaped where references are read, raw
// text as it is. Comments and document types that no writing reads back
// as they are (a comment "-", a document type without a name, identifiers
// holding both quotes) are left out.
inline std::string rewritten(std::string_view page) {
    using helpers::THtmlText;
    using helpers::THtmlTokenKind;
    std::string out;
    auto escaped = [&](std::string_view s, bool value) {
        for (const char c : s) {
            if (c == '&') out += "&amp;";
            else if (c == '<' && !value) out += "&lt;";
            else if (c == '"' && value) out += "&quot;";
            else if (c == '\r') out += "&#13;";
            else out += c;
        }
    };
    helpers::THtmlTokenizer t(page);
    for (helpers::THtmlToken k; t.next(k);) {
        switch (k.kind) {
            case THtmlTokenKind::Text: {
                const std::string text = helpers::htmltokentext(page, k);
                if (k.references()) escaped(text, false);
                else if (k.text == THtmlText::CData) out += "<![CDATA[" + text + "]]>";
                else out += text;
                break;
            }
            case THtmlTokenKind::StartTag:
                out += "<" + k.name;
                for (const helpers::THtmlAttribute& a : k.attributes) {
                    if (a.duplicate) continue;
                    out += " " + a.name + "=\"";
                    escaped(a.value, true);
                    out += "\"";
                }
                out += k.selfClosing ? "/>" : ">";
                break;
            case THtmlTokenKind::EndTag: out += "</" + k.name + ">"; break;
            case THtmlTokenKind::Comment:
                if (!rewritable(k)) break;
                out += "<!--" + k.data + "-->";
                break;
            case THtmlTokenKind::Doctype:
                if (!rewritable(k)) break;
                out += "<!DOCTYPE " + k.name;
                if (k.hasPublicId) out += " PUBLIC " + quotedId(k.publicId) + (k.hasSystemId ? " " + quotedId(k.systemId) : "");
                else if (k.hasSystemId) out += " SYSTEM " + quotedId(k.systemId);
                out += ">";
                break;
        }
    }
    return out;
}

// The dump of a page without the tokens rewritten() leaves out.
inline std::vector<std::string> rewritableDump(std::string_view page) {
    std::vector<std::string> all = dump(page), out;
    helpers::THtmlTokenizer t(page);
    size_t line = 0;
    bool text = false;
    for (helpers::THtmlToken k; t.next(k);) {
        if (k.kind == helpers::THtmlTokenKind::Text) {
            if (!text) ++line;
            text = true;
            continue;
        }
        text = false;
        if (!rewritable(k)) all[line].clear();
        ++line;
    }
    // Text on either side of what is left out is one run.
    for (std::string& l : all) {
        if (l.empty()) continue;
        if (l[0] == 'T' && !out.empty() && out.back()[0] == 'T') out.back() += l.substr(2);
        else out.push_back(std::move(l));
    }
    return out;
}

}  // namespace htmltokentest
