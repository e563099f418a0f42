#include "platform/text_encoding.h"

#include <iconv.h>

#include <cerrno>

#include "platform/secure_clear.h"

namespace qlx::platform {
namespace {

// An open converter from UTF-8, closed when it goes.
struct Converter {
    iconv_t handle;
    explicit Converter(const std::string& encoding) : handle(::iconv_open(encoding.c_str(), "UTF-8")) {}
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    ~Converter() {
        if (valid())
            (void)::iconv_close(handle);
    }
    // iconv_open's failure value is (iconv_t)-1, as documented.
    [[nodiscard]] bool valid() const {
        return handle != reinterpret_cast<iconv_t>(-1);  // NOLINT(performance-no-int-to-ptr)
    }
};

// Room for any encoding's form of `length` bytes of UTF-8 (four bytes a character, a byte
// order mark, a stateful encoding's shifts): the buffer is never grown, so no copy of the
// converted bytes is left behind in freed memory.
std::size_t roomFor(std::size_t length) {
    return length * 8 + 32;
}

}  // namespace

bool encodingKnown(const std::string& name) {
    return !name.empty() && Converter(name).valid();
}

Conversion convertFromUtf8(std::string_view text, const std::string& encoding, std::string& out) {
    secureClear(out);
    if (encoding.empty())
        return Conversion::UnknownEncoding;
    Converter converter(encoding);
    if (!converter.valid())
        return Conversion::UnknownEncoding;
    std::string buffer(roomFor(text.size()), '\0');
    char* input = const_cast<char*>(text.data());
    std::size_t inputLeft = text.size();
    char* output = buffer.data();
    std::size_t outputLeft = buffer.size();
    bool converted =
        ::iconv(converter.handle, &input, &inputLeft, &output, &outputLeft) != static_cast<std::size_t>(-1);
    // The closing shift sequence of a stateful encoding.
    converted =
        converted && ::iconv(converter.handle, nullptr, nullptr, &output, &outputLeft) != static_cast<std::size_t>(-1);
    if (!converted || inputLeft != 0) {
        secureClear(buffer);
        return Conversion::NotRepresentable;
    }
    buffer.resize(buffer.size() - outputLeft);
    out = std::move(buffer);
    return Conversion::Converted;
}

}  // namespace qlx::platform
