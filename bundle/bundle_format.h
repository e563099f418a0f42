// The bundle's layout (format/bundle_layout.h) and the digest of its bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/bundle_layout.h"

namespace qlx {

// Size of the copy buffers that move contents into and out of a bundle.
inline constexpr std::size_t kCopyBufferSize = std::size_t{1} << 20;

// Streaming 64-bit digest of a byte sequence, fed in pieces of any size; the result does
// not depend on how the sequence was cut.
class BundleDigest {
public:
    void update(const void* data, std::size_t size);
    [[nodiscard]] std::uint64_t value() const;
    [[nodiscard]] std::int64_t length() const { return length_; }

private:
    // Words go to four independent chains in turn, so the processor mixes four at a time.
    static constexpr std::size_t kLanes = 4;
    static constexpr std::size_t kStride = 8 * kLanes;

    void mixStride(const unsigned char* bytes);

    std::uint64_t lanes_[kLanes] = {0x9E3779B97F4A7C15ull, 0xBF58476D1CE4E5B9ull, 0x94D049BB133111EBull,
                                    0x2545F4914F6CDD1Dull};
    unsigned char pending_[kStride] = {};  // the bytes of a stride not yet complete
    std::size_t pendingBytes_ = 0;
    std::int64_t length_ = 0;
};

}  // namespace qlx
