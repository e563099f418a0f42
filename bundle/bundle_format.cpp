// The bundle's contents digest: a 64-bit multiply-rotate mix over little-endian 8-byte words.
#include "bundle/bundle_format.h"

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

void BundleDigest::update(const void* data, std::size_t size) {
    auto bytes = static_cast<const unsigned char*>(data);
    length_ += static_cast<std::int64_t>(size);

    // Complete a word left over from the previous piece.
    while (pendingBytes_ != 0 && size != 0) {
        pending_ |= static_cast<std::uint64_t>(*bytes) << (8 * pendingBytes_);
        ++bytes;
        --size;
        if (++pendingBytes_ == 8) {
            state_ = mixWord(state_, pending_);
            pending_ = 0;
            pendingBytes_ = 0;
        }
    }

    std::uint64_t state = state_;
    while (size >= 8) {
        state = mixWord(state, loadWord(bytes));
        bytes += 8;
        size -= 8;
    }
    state_ = state;

    for (std::size_t i = 0; i < size; ++i) {
        pending_ |= static_cast<std::uint64_t>(bytes[i]) << (8 * pendingBytes_);
        ++pendingBytes_;
    }
}

std::uint64_t BundleDigest::value() const {
    std::uint64_t state = state_;
    if (pendingBytes_ != 0) {
        state = mixWord(state, pending_);
    }
    state = mixWord(state, static_cast<std::uint64_t>(length_));
    return finish(state);
}

}  // namespace qlx
