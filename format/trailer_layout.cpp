/*
 * Reads and writes the trailer at the end of a self-decrypting file: a little-endian .qlx size,
 * then the trailer magic with its terminator. It also turns that trailer into the byte range of
 * the embedded .qlx data. locateEmbeddedQlxIn parses the last kTrailerSize bytes and hands the
 * size to embeddedQlxRange, which places the data directly before the trailer.
 */
#include "format/trailer_layout.h"

#include <algorithm>
#include <cstring>

#include "format/little_endian.h"
#include "format/qlx_header_layout.h"

namespace qlx {

Parsed<SelfDecryptTrailer> parseTrailer(std::span<const std::byte> bytes) {
    if (bytes.size() < kTrailerSize) {
        return FormatError::Truncated;
    }
    // The magic starts after the four size bytes, and the comparison includes its terminator.
    if (std::memcmp(&bytes[4], kTrailerMagic, sizeof kTrailerMagic) != 0) {
        return FormatError::BadTrailerMagic;
    }
    return SelfDecryptTrailer{readLe32(bytes)};
}

std::array<std::byte, kTrailerSize> writeTrailer(const SelfDecryptTrailer& trailer) {
    std::array<std::byte, kTrailerSize> bytes{};
    writeLe32(bytes, trailer.qlxSize);
    std::memcpy(&bytes[4], kTrailerMagic, sizeof kTrailerMagic);  // with its terminator
    return bytes;
}

bool holdsTrailerMagic(std::span<const std::byte> bytes) {
    const auto* magic = reinterpret_cast<const std::byte*>(kTrailerMagic);
    const std::size_t length = sizeof kTrailerMagic - 1;
    // Looks for the magic text anywhere in `bytes`, without its terminator, rather than only at a
    // trailer position.
    return std::search(bytes.begin(), bytes.end(), magic, magic + length) != bytes.end();
}

Parsed<EmbeddedQlx> embeddedQlxRange(const SelfDecryptTrailer& trailer, std::int64_t fileLength) {
    const std::int64_t room = fileLength - static_cast<std::int64_t>(kTrailerSize);
    // The data sits in [room - qlxSize, room). For example, a qlxSize of 300 with room 1000 starts
    // at offset 700. Sizes below one header, or past the start of the file, are rejected.
    if (trailer.qlxSize < static_cast<std::int64_t>(kQlxHeaderSize) || trailer.qlxSize > room) {
        return FormatError::TrailerSizeOutOfRange;
    }
    return EmbeddedQlx{room - trailer.qlxSize, trailer.qlxSize};
}

Parsed<EmbeddedQlx> locateEmbeddedQlxIn(std::span<const std::byte> file) {
    if (file.size() < kTrailerSize) {
        return FormatError::Truncated;
    }
    const Parsed<SelfDecryptTrailer> trailer = parseTrailer(file.last(kTrailerSize));
    if (!trailer) {
        return trailer.error();
    }
    return embeddedQlxRange(*trailer, static_cast<std::int64_t>(file.size()));
}

std::array<std::uint8_t, kTrailerSize> SelfDecryptTrailer::toBytes() const {
    const auto bytes = writeTrailer(*this);
    std::array<std::uint8_t, kTrailerSize> out{};
    std::memcpy(out.data(), bytes.data(), bytes.size());
    return out;
}

// On any fault this returns false and leaves `trailer` untouched.
bool SelfDecryptTrailer::fromBytes(const std::uint8_t* bytes, SelfDecryptTrailer& trailer) {
    const Parsed<SelfDecryptTrailer> parsed = parseTrailer(byteView(bytes, kTrailerSize));
    if (!parsed) {
        return false;
    }
    trailer = *parsed;
    return true;
}

}  // namespace qlx
