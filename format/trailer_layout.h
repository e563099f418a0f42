// The 64-byte trailer at the end of a self-decrypting file (stub | .qlx data | trailer):
//   int32 qlxSize (little-endian) | "quillox 2.x self-decrypt" and its terminator | filler
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "format/format_error.h"

namespace qlx {

inline constexpr std::size_t kTrailerSize = 64;
inline constexpr char kTrailerMagic[] = "quillox 2.x self-decrypt";

struct SelfDecryptTrailer {
    std::int32_t qlxSize = 0;
    [[nodiscard]] std::array<std::uint8_t, kTrailerSize> toBytes() const;
    // False when the bytes do not hold the magic text.
    [[nodiscard]] static bool fromBytes(const std::uint8_t* bytes, SelfDecryptTrailer& trailer);
};

// The trailer in the first 64 bytes of `bytes`.
[[nodiscard]] Parsed<SelfDecryptTrailer> parseTrailer(std::span<const std::byte> bytes);
// The 64 bytes of `trailer` (zero filler).
[[nodiscard]] std::array<std::byte, kTrailerSize> writeTrailer(const SelfDecryptTrailer& trailer);
// True when the magic text appears anywhere in `bytes` (a trailer cut or shifted).
[[nodiscard]] bool holdsTrailerMagic(std::span<const std::byte> bytes);

// Where the .qlx data lies in a self-decrypting file of `fileLength` bytes ending in `trailer`.
struct EmbeddedQlx {
    std::int64_t offset = 0;
    std::int64_t size = 0;
};
// The data must hold at least a header and lie wholly before the trailer.
[[nodiscard]] Parsed<EmbeddedQlx> embeddedQlxRange(const SelfDecryptTrailer& trailer, std::int64_t fileLength);
// The trailer at the end of a whole self-decrypting file in memory, and where its data lies.
[[nodiscard]] Parsed<EmbeddedQlx> locateEmbeddedQlxIn(std::span<const std::byte> file);

}  // namespace qlx
