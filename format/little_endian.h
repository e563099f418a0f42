// The formats' integers: signed 32-bit, little-endian, at any byte offset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace qlx {

// Bytes of any object as the parsers take them.
[[nodiscard]] inline std::span<const std::byte> byteView(const void* data, std::size_t size) {
    return {static_cast<const std::byte*>(data), size};
}

// The four bytes at the front of `bytes` (which must hold at least four).
[[nodiscard]] std::int32_t readLe32(std::span<const std::byte> bytes);
// Writes `value` into the four bytes at the front of `out` (which must hold at least four).
void writeLe32(std::span<std::byte> out, std::int32_t value);

}  // namespace qlx
