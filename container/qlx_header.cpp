#include "container/qlx_header.h"

#include <algorithm>
#include <cstring>

namespace qlx {

QlxHeader qlxHeader;

namespace {

void putInt(std::uint8_t* at, std::int32_t value) {
    const auto v = static_cast<std::uint32_t>(value);
    at[0] = static_cast<std::uint8_t>(v);
    at[1] = static_cast<std::uint8_t>(v >> 8);
    at[2] = static_cast<std::uint8_t>(v >> 16);
    at[3] = static_cast<std::uint8_t>(v >> 24);
}

std::int32_t getInt(const std::uint8_t* at) {
    return static_cast<std::int32_t>(std::uint32_t{at[0]} | std::uint32_t{at[1]} << 8 | std::uint32_t{at[2]} << 16 |
                                     std::uint32_t{at[3]} << 24);
}

}  // namespace

std::array<std::uint8_t, kQlxHeaderSize> QlxHeader::toBytes() const {
    std::array<std::uint8_t, kQlxHeaderSize> bytes{};
    putInt(&bytes[0], version);
    putInt(&bytes[4], reserved);
    putInt(&bytes[8], padCount);
    putInt(&bytes[12], plainSize);
    putInt(&bytes[16], entryCount);
    std::memcpy(&bytes[20], magic.data(), magic.size());
    std::memcpy(&bytes[84], storedName.data(), storedName.size());
    bytes[212] = fromFolder;
    return bytes;
}

QlxHeader QlxHeader::fromBytes(const std::uint8_t* bytes) {
    QlxHeader header;
    header.version = getInt(&bytes[0]);
    header.reserved = getInt(&bytes[4]);
    header.padCount = getInt(&bytes[8]);
    header.plainSize = getInt(&bytes[12]);
    header.entryCount = getInt(&bytes[16]);
    std::memcpy(header.magic.data(), &bytes[20], header.magic.size());
    std::memcpy(header.storedName.data(), &bytes[84], header.storedName.size());
    header.fromFolder = bytes[212];
    return header;
}

bool QlxHeader::magicMatches() const {
    // The magic text and its terminator; the rest of the field is not looked at.
    return std::memcmp(magic.data(), kQlxMagic, sizeof kQlxMagic) == 0;
}

void QlxHeader::setStoredName(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    storedName.fill('\0');
    std::memcpy(storedName.data(), name.data(), std::min(name.size(), storedName.size() - 1));
}

std::string QlxHeader::storedNameText() const {
    const auto end = std::find(storedName.begin(), storedName.end(), '\0');
    return std::string(storedName.begin(), end);
}

}  // namespace qlx
