#include "PrintableText.h"

#include <cwchar>
#include <cwctype>

namespace tinysong::pack {

std::string printableText(std::string_view text, bool keepLineBreaks)
{
    std::string printable;
    printable.reserve(text.size());
    std::mbstate_t state{};
    size_t at = 0;
    while (at < text.size()) {
        if (keepLineBreaks && text[at] == '\n') {
            printable += '\n';
            ++at;
            continue;
        }
        wchar_t character = 0;
        const size_t length = std::mbrtowc(&character, text.data() + at, text.size() - at, &state);
        if (length == 0 || length > text.size() - at) {
            // NUL, a byte that starts no character (-1), or a sequence cut off by the end (-2):
            // one '?' for the byte, and a fresh start after it.
            printable += '?';
            state = std::mbstate_t{};
            ++at;
            continue;
        }
        if (std::iswprint(wint_t(character)))
            printable.append(text.data() + at, length);
        else
            printable += '?';
        at += length;
    }
    return printable;
}

} // namespace tinysong::pack
