/*
 * Reads and writes 32-bit little-endian integers one byte at a time through an unsigned value, so
 * the result does not depend on host byte order or alignment.
 */
#include "format/little_endian.h"

namespace qlx {

std::int32_t readLe32(std::span<const std::byte> bytes) {
    const std::uint32_t v = std::to_integer<std::uint32_t>(bytes[0]) | std::to_integer<std::uint32_t>(bytes[1]) << 8 |
                            std::to_integer<std::uint32_t>(bytes[2]) << 16 |
                            std::to_integer<std::uint32_t>(bytes[3]) << 24;
    // Bits above INT32_MAX come back as the negative number with the same bits.
    return static_cast<std::int32_t>(v);
}

void writeLe32(std::span<std::byte> out, std::int32_t value) {
    const auto v = static_cast<std::uint32_t>(value);
    for (std::size_t i = 0; i < 4; ++i) {
        out[i] = static_cast<std::byte>(v >> (8 * i));
    }
}

}  // namespace qlx
