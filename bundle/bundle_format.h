// The plain multi-file container that is encrypted into a .qlx file:
//   "start" | int32 n | n x (259-byte name, int32 size) | "data" | contents | "end"
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

namespace qlx {

inline constexpr std::size_t kNameFieldSize = 259;
inline constexpr std::size_t kEntryRecordSize = kNameFieldSize + 4;
inline constexpr std::size_t kBundleOverhead = 16;  // start, count, data and end markers
// Sizes and offsets in the formats are signed 32-bit numbers.
inline constexpr std::int64_t kMaxFormatSize = std::numeric_limits<std::int32_t>::max();
// Size of the copy buffers that move contents into and out of a bundle.
inline constexpr std::size_t kCopyBufferSize = std::size_t{1} << 20;

inline constexpr char kStartMarker[] = {'s', 't', 'a', 'r', 't'};
inline constexpr char kDataMarker[] = {'d', 'a', 't', 'a'};
inline constexpr char kEndMarker[] = {'e', 'n', 'd'};

struct BundleEntry {
    std::string sourcePath;       // writer only
    std::string name;             // at most 259 bytes
    std::int64_t dataOffset = 0;  // reader only: absolute position of the contents
    std::int64_t size = 0;
};

// Streaming 64-bit digest of a byte sequence, fed in pieces of any size; the result does
// not depend on how the sequence was cut.
class BundleDigest {
public:
    void update(const void* data, std::size_t size);
    [[nodiscard]] std::uint64_t value() const;
    [[nodiscard]] std::int64_t length() const { return length_; }

private:
    std::uint64_t state_ = 0x9E3779B97F4A7C15ull;
    std::uint64_t pending_ = 0;
    unsigned pendingBytes_ = 0;
    std::int64_t length_ = 0;
};

}  // namespace qlx
