// The 216-byte header record at the end of every .qlx file (little-endian):
//   version | reserved | padCount | plainSize | entryCount (int32 each)
//   | magic (64) | storedName (128) | fromFolder (1) | 3 zero bytes
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "format/format_error.h"

namespace qlx {

inline constexpr std::size_t kQlxHeaderSize = 216;
inline constexpr char kQlxMagic[] = "quillox 2.x file";

struct QlxHeader {
    std::int32_t version = 0;
    std::int32_t reserved = 0;
    std::int32_t padCount = 0;
    std::int32_t plainSize = 0;
    std::int32_t entryCount = 0;
    std::array<char, 64> magic{};
    std::array<char, 128> storedName{};
    std::uint8_t fromFolder = 0;

    // Little-endian serialisation of the 216 bytes (the last three are zero).
    [[nodiscard]] std::array<std::uint8_t, kQlxHeaderSize> toBytes() const;
    [[nodiscard]] static QlxHeader fromBytes(const std::uint8_t* bytes);
    // True when `magic` holds the magic text followed by its terminator.
    [[nodiscard]] bool magicMatches() const;
    // Sets `storedName` to the last path component of `path`, cut to 127 bytes.
    void setStoredName(const std::string& path);
    [[nodiscard]] std::string storedNameText() const;
};

// The fields of the first 216 bytes, whatever they hold (Truncated when fewer).
[[nodiscard]] Parsed<QlxHeader> decodeQlxHeader(std::span<const std::byte> bytes);
// A decrypted header: the fields of the first 216 bytes, which must hold the magic text.
[[nodiscard]] Parsed<QlxHeader> parseQlxHeader(std::span<const std::byte> bytes);
// The 216 bytes of `header`.
[[nodiscard]] std::array<std::byte, kQlxHeaderSize> writeQlxHeader(const QlxHeader& header);

// Length of the encrypted body of a bundle of `plainSize` bytes: whole 8-byte blocks.
[[nodiscard]] constexpr std::int64_t qlxBodyLength(std::int64_t plainSize) {
    return (plainSize + 7) / 8 * 8;
}

// Whether `header` holds its magic text and names a body that fits `bodyLength` bytes:
// exactly (a .qlx file) or at most (.qlx data after a stub).
[[nodiscard]] FormatFault checkQlxHeaderFits(const QlxHeader& header, std::int64_t bodyLength, bool exact);

}  // namespace qlx
