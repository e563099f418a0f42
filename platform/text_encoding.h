// Converting text between character encodings with the system's converter (iconv): a
// password typed here as UTF-8 into the bytes an old Windows program keyed with.
#pragma once

#include <string>
#include <string_view>

namespace qlx::platform {

enum class Conversion {
    Converted,         // `out` holds the text in the encoding
    UnknownEncoding,   // the system knows no encoding by that name
    NotRepresentable,  // the text is not valid UTF-8, or holds a character the encoding lacks
};

// True when the system can convert from UTF-8 into the encoding called `name`.
[[nodiscard]] bool encodingKnown(const std::string& name);

// Converts the UTF-8 `text` into `encoding`. Every buffer that held converted bytes is
// wiped; on failure `out` is empty.
[[nodiscard]] Conversion convertFromUtf8(std::string_view text, const std::string& encoding, std::string& out);

}  // namespace qlx::platform
