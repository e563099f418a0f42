// The bundle's contents digest: a 64-bit multiply-rotate mix over little-endian 8-byte words,
// taken by four chains in turn and folded together at the end.
#include "bundle/bundle_format.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace qlx {

namespace {

constexpr std::uint64_t kMultiplier = 0x9FB21C651E98DF25ull;

inline std::uint64_t mixWord(std::uint64_t state, std::uint64_t word) {
    state ^= word;
    state *= kMultiplier;
    return std::rotl(state, 29);
}

inline std::uint64_t loadWord(const unsigned char* bytes) {
    std::uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    if constexpr (std::endian::native == std::endian::big) {
        word = __builtin_bswap64(word);
    }
    return word;
}

// Final avalanche so that every input bit reaches every output bit.
inline std::uint64_t finish(std::uint64_t h) {
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 33;
    return h;
}

}  // namespace

void BundleDigest::mixStride(const unsigned char* bytes) {
    for (std::size_t lane = 0; lane < kLanes; ++lane) {
        lanes_[lane] = mixWord(lanes_[lane], loadWord(bytes + 8 * lane));
    }
}

void BundleDigest::update(const void* data, std::size_t size) {
    auto bytes = static_cast<const unsigned char*>(data);
    length_ += static_cast<std::int64_t>(size);

    // Complete a stride left over from the previous piece.
    if (pendingBytes_ != 0) {
        const std::size_t take = std::min(size, kStride - pendingBytes_);
        std::memcpy(pending_ + pendingBytes_, bytes, take);
        pendingBytes_ += take;
        bytes += take;
        size -= take;
        if (pendingBytes_ < kStride) {
            return;
        }
        mixStride(pending_);
        pendingBytes_ = 0;
    }
    for (; size >= kStride; bytes += kStride, size -= kStride) {
        mixStride(bytes);
    }
    std::memcpy(pending_, bytes, size);
    pendingBytes_ = size;
}

std::uint64_t BundleDigest::value() const {
    // The last, short stride is completed with zero bytes; the length tells it apart from
    // real zeros.
    std::uint64_t lanes[kLanes];
    std::memcpy(lanes, lanes_, sizeof lanes);
    if (pendingBytes_ != 0) {
        unsigned char last[kStride] = {};
        std::memcpy(last, pending_, pendingBytes_);
        for (std::size_t lane = 0; lane < kLanes; ++lane) {
            lanes[lane] = mixWord(lanes[lane], loadWord(last + 8 * lane));
        }
    }
    std::uint64_t state = static_cast<std::uint64_t>(length_);
    for (const std::uint64_t lane : lanes) {
        state = mixWord(state, lane);
    }
    return finish(state);
}

}  // namespace qlx
