// The tag reader over any bytes: its tokens come in the order of the page,
// each over bytes of its own (a tag from "<" to ">"), with nothing between
// them but what a browser reads as nothing ("</>", a CDATA section's
// brackets) and, at the end, a tag the page's end cut off; the page written
// back from its tokens reads into the same tokens; the prescan's label
// stands where it says, in the first 1,024 bytes.
#include <cstdint>
#include <string>
#include <string_view>

#include "helpers/htmltoken.h"
#include "helpers/kwutil.h"
#include "tests/helpers/htmltoken_dump.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view page(reinterpret_cast<const char*>(data), size);
    helpers::THtmlTokenizer t(page);
    size_t at = 0;
    for (helpers::THtmlToken k; t.next(k);) {
        if (k.from < at || k.to < k.from || k.to > page.size()) __builtin_trap();
        const std::string_view gap = page.substr(at, k.from - at);
        const bool cdata = k.kind == helpers::THtmlTokenKind::Text && k.text == helpers::THtmlText::CData;
        if (!gap.empty()) {
            // "</>"s and empty CDATA sections, and the brackets of this one.
            std::string_view rest = gap;
            while (!rest.empty()) {
                if (rest.starts_with("</>")) rest.remove_prefix(3);
                else if (rest.starts_with("<![CDATA[]]>")) rest.remove_prefix(12);
                else if (rest.starts_with("]]>")) rest.remove_prefix(3);
                else if (cdata && rest == "<![CDATA[") rest = {};
                else __builtin_trap();
            }
        }
        if (k.kind != helpers::THtmlTokenKind::Text) {
            if (page[k.from] != '<') __builtin_trap();
            if (k.kind != helpers::THtmlTokenKind::Comment && k.kind != helpers::THtmlTokenKind::Doctype &&
                page[k.to - 1] != '>')
                __builtin_trap();
            for (const helpers::THtmlAttribute& a : k.attributes)
                if (a.from < k.from || a.to > k.to || a.valueFrom < a.from || a.valueTo > a.to) __builtin_trap();
        } else if (k.to == k.from) {
            __builtin_trap();
        }
        at = k.to;
    }
    // After the last token: only a tag the page's end cut off, or CDATA's end.
    const std::string_view tail = page.substr(at);
    if (!tail.empty() && tail[0] != '<' && !tail.starts_with("]]>")) __builtin_trap();
    // Written back, the page reads the same.
    if (htmltokentest::dump(htmltokentest::rewritten(page)) != htmltokentest::rewritableDump(page)) __builtin_trap();
    const helpers::THtmlPrescan p = helpers::htmlprescan(page);
    if (!p.label.empty() && (p.to > 1024 || p.from > p.to || p.set.empty())) __builtin_trap();
    (void)helpers::htmltotext(page);
    return 0;
}
