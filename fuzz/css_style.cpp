// Style text as arbitrary bytes through the browser copy's allow-list. What
// comes out, read by the same tokenizer a browser runs, loads nothing from
// elsewhere (no url token or url()/src() that is not local, no bad URL, no
// import, no function known to fetch or run), holds no "<" when none came
// in, and comes out of the allow-list again unchanged.
#include <cstdint>
#include <string>
#include <string_view>

#include "mailbox/browsercopy.h"

namespace {

using T = mailbox::CssToken::Type;

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return s;
}

bool kept(const std::string& url) {
    return mailbox::LocalUrl(url, true) && url.find_first_not_of(" \t\r\n\f") != std::string::npos;
}

void check(const std::string& out) {
    const std::vector<mailbox::CssToken> toks = mailbox::CssTokens(out);
    for (size_t i = 0; i < toks.size(); ++i) {
        const mailbox::CssToken& t = toks[i];
        const std::string name = lower(t.value);
        switch (t.type) {
        case T::Url:
            if (!kept(t.value)) __builtin_trap();
            break;
        case T::BadUrl: __builtin_trap();
        case T::AtKeyword:
            if (name == "import") __builtin_trap();
            break;
        case T::Ident:
            if (name == "behavior" || name == "-moz-binding" || name == "binding") __builtin_trap();
            break;
        case T::Function: {
            for (const char* f : {"image-set", "-webkit-image-set", "image", "cross-fade", "element", "expression",
                                  "paint", "-webkit-cross-fade", "attr", "env"})
                if (name == f) __builtin_trap();
            if (name != "url" && name != "src") break;
            size_t k = i + 1;
            while (k < toks.size() && toks[k].type == T::Whitespace) ++k;
            if (k >= toks.size() || toks[k].type != T::String || !kept(toks[k].value)) __builtin_trap();
            ++k;
            while (k < toks.size() && toks[k].type == T::Whitespace) ++k;
            if (k >= toks.size() || toks[k].type != T::Punct || toks[k].value != ")") __builtin_trap();
            break;
        }
        default: break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    const std::string out = mailbox::SafeCss(in);
    check(out);
    if (in.find('<') == std::string_view::npos && out.find('<') != std::string::npos) __builtin_trap();
    if (mailbox::SafeCss(out) != out) __builtin_trap();
    return 0;
}
