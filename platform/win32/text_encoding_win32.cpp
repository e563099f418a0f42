// Converting a password between encodings with Windows' own converter: UTF-8 to UTF-16 to
// the code page an encoding's name stands for.
#include <cctype>
#include <cstdlib>

#include "platform/secure_clear.h"
#include "platform/text_encoding.h"
#include "platform/win32/win32_support.h"

namespace qlx::platform {
namespace {

// The code page of "WINDOWS-1252", "CP1252", "CP-1252", "IBM850" or "ISO-8859-1" style
// names (any case); 0 when the name is none of those or the system lacks the code page.
UINT codePageOf(const std::string& name) {
    std::string upper;
    for (const char c : name)
        upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    UINT page = 0;
    const auto number = [&](std::size_t from) {
        const std::string digits = upper.substr(from);
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 5)
            return 0u;
        return static_cast<UINT>(std::strtoul(digits.c_str(), nullptr, 10));
    };
    if (upper.rfind("WINDOWS-", 0) == 0) {
        page = number(8);
    } else if (upper.rfind("CP-", 0) == 0) {
        page = number(3);
    } else if (upper.rfind("CP", 0) == 0) {
        page = number(2);
    } else if (upper.rfind("IBM", 0) == 0) {
        page = number(3);
    } else if (upper.rfind("ISO-8859-", 0) == 0 || upper.rfind("ISO8859-", 0) == 0) {
        const UINT part = number(upper.find_last_of('-') + 1);
        page = part >= 1 && part <= 15 ? 28590 + part : 0;
    } else if (upper == "UTF-8" || upper == "UTF8") {
        page = CP_UTF8;
    }
    return page != 0 && IsValidCodePage(page) ? page : 0;
}

}  // namespace

bool encodingKnown(const std::string& name) {
    return codePageOf(name) != 0;
}

Conversion convertFromUtf8(std::string_view text, const std::string& encoding, std::string& out) {
    secureClear(out);
    const UINT page = codePageOf(encoding);
    if (page == 0)
        return Conversion::UnknownEncoding;
    std::wstring wide;
    if (!win32::toWide(text, wide))
        return Conversion::NotRepresentable;
    // Room enough that the buffer never grows: no copy is left in freed memory.
    std::string buffer(wide.size() * 4 + 16, '\0');
    BOOL replaced = FALSE;
    const bool utf8 = page == CP_UTF8;
    const int length =
        wide.empty()
            ? 0
            : WideCharToMultiByte(page, utf8 ? 0 : WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()),
                                  buffer.data(), static_cast<int>(buffer.size()), nullptr, utf8 ? nullptr : &replaced);
    secureClear(wide.data(), wide.size() * sizeof(wchar_t));
    if ((!wide.empty() && length <= 0) || replaced) {
        secureClear(buffer);
        return Conversion::NotRepresentable;
    }
    buffer.resize(static_cast<std::size_t>(length));
    out = std::move(buffer);
    return Conversion::Converted;
}

}  // namespace qlx::platform
