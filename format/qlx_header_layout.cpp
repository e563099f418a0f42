/*
 * Converts the 216-byte .qlx header record to and from QlxHeader and checks a decoded header
 * against the body it describes. decodeQlxHeader reads the fields at fixed offsets without judging
 * them. parseQlxHeader adds the magic test. checkQlxHeaderFits also checks the sizes and padding
 * against a body length. writeQlxHeader is the inverse of decodeQlxHeader, and the uint8_t
 * toBytes/fromBytes members wrap that pair.
 */
#include "format/qlx_header_layout.h"

#include <algorithm>
#include <cstring>

#include "format/little_endian.h"

namespace qlx {

namespace {

// The magic follows the five int32 fields (5*4 = 20). The stored name follows the 64 magic bytes
// (84), and fromFolder follows the 128 name bytes (212). Bytes 213 to 215 are left zero.
constexpr std::size_t kMagicAt = 20;
constexpr std::size_t kStoredNameAt = 84;
constexpr std::size_t kFromFolderAt = 212;

}  // namespace

Parsed<QlxHeader> decodeQlxHeader(std::span<const std::byte> bytes) {
    if (bytes.size() < kQlxHeaderSize) {
        return FormatError::Truncated;
    }
    QlxHeader header;
    header.version = readLe32(bytes.subspan(0));
    header.reserved = readLe32(bytes.subspan(4));
    header.padCount = readLe32(bytes.subspan(8));
    header.plainSize = readLe32(bytes.subspan(12));
    header.entryCount = readLe32(bytes.subspan(16));
    // Copied raw; a terminator is not required until magicMatches.
    std::memcpy(header.magic.data(), &bytes[kMagicAt], header.magic.size());
    std::memcpy(header.storedName.data(), &bytes[kStoredNameAt], header.storedName.size());
    header.fromFolder = std::to_integer<std::uint8_t>(bytes[kFromFolderAt]);
    return header;
}

Parsed<QlxHeader> parseQlxHeader(std::span<const std::byte> bytes) {
    Parsed<QlxHeader> header = decodeQlxHeader(bytes);
    if (header && !header->magicMatches()) {
        return FormatError::BadMagic;
    }
    return header;
}

std::array<std::byte, kQlxHeaderSize> writeQlxHeader(const QlxHeader& header) {
    std::array<std::byte, kQlxHeaderSize> bytes{};
    const std::span<std::byte> out(bytes);
    writeLe32(out.subspan(0), header.version);
    writeLe32(out.subspan(4), header.reserved);
    writeLe32(out.subspan(8), header.padCount);
    writeLe32(out.subspan(12), header.plainSize);
    writeLe32(out.subspan(16), header.entryCount);
    std::memcpy(&bytes[kMagicAt], header.magic.data(), header.magic.size());
    std::memcpy(&bytes[kStoredNameAt], header.storedName.data(), header.storedName.size());
    bytes[kFromFolderAt] = static_cast<std::byte>(header.fromFolder);
    return bytes;
}

FormatFault checkQlxHeaderFits(const QlxHeader& header, std::int64_t bodyLength, bool exact) {
    if (!header.magicMatches()) {
        return FormatError::BadMagic;
    }
    if (header.plainSize < 0) {
        return FormatError::NegativeSize;
    }
    // plainSize is a non-negative int32, so adding 7 in int64 cannot overflow.
    const std::int64_t padded = qlxBodyLength(header.plainSize);
    // For example, a plainSize of 13 pads to 16, so padCount must be 3. A plainSize of 16 needs
    // padCount 0.
    if (header.padCount < 0 || header.padCount > 7 || padded - header.plainSize != header.padCount) {
        return FormatError::PadCountMismatch;
    }
    if (exact ? padded != bodyLength : padded > bodyLength) {
        return FormatError::BodyLengthMismatch;
    }
    return std::nullopt;
}

std::array<std::uint8_t, kQlxHeaderSize> QlxHeader::toBytes() const {
    const auto bytes = writeQlxHeader(*this);
    std::array<std::uint8_t, kQlxHeaderSize> out{};
    std::memcpy(out.data(), bytes.data(), bytes.size());
    return out;
}

QlxHeader QlxHeader::fromBytes(const std::uint8_t* bytes) {
    // The span is always exactly 216 bytes, so decoding cannot return Truncated. The magic is not
    // checked here.
    return *decodeQlxHeader(byteView(bytes, kQlxHeaderSize));
}

bool QlxHeader::magicMatches() const {
    // The magic text and its terminator; the rest of the field is not looked at.
    return std::memcmp(magic.data(), kQlxMagic, sizeof kQlxMagic) == 0;
}

void QlxHeader::setStoredName(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    storedName.fill('\0');
    // For example, "/a/b/report.txt" stores "report.txt", and a path with no slash is stored
    // whole. Copying at most 127 bytes keeps the last byte zero. A trailing slash stores an empty
    // name.
    std::memcpy(storedName.data(), name.data(), std::min(name.size(), storedName.size() - 1));
}

std::string QlxHeader::storedNameText() const {
    // A decoded header may have no zero byte, in which case all 128 bytes are taken.
    const auto end = std::find(storedName.begin(), storedName.end(), '\0');
    return std::string(storedName.begin(), end);
}

}  // namespace qlx
