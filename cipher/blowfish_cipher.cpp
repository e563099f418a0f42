// Blowfish with the halves of every block stored little-endian.
//
// One block alone is bound by the latency of its chain of table lookups, so the buffer
// operations keep several independent blocks in flight: each round is applied to all of
// them before the next round starts, which lets the processor overlap their lookups.
#include "cipher/blowfish_cipher.h"

#include <bit>
#include <cassert>
#include <cstring>

#include "cipher/blowfish_tables.h"
#include "platform/secure_clear.h"

namespace qlx {

namespace {

// Blocks processed together by the buffer operations (measured best on x86-64 with GCC:
// enough independent lookups to hide the latency, few enough to stay mostly in registers).
constexpr std::size_t kLanes = 7;

inline std::uint32_t loadLittleEndian(const std::uint8_t* bytes) {
    std::uint32_t value;
    std::memcpy(&value, bytes, sizeof value);
    if constexpr (std::endian::native == std::endian::big) {
        value = __builtin_bswap32(value);
    }
    return value;
}

inline void storeLittleEndian(std::uint8_t* bytes, std::uint32_t value) {
    if constexpr (std::endian::native == std::endian::big) {
        value = __builtin_bswap32(value);
    }
    std::memcpy(bytes, &value, sizeof value);
}

// The round function: four lookups, two additions and one XOR.
struct RoundFunction {
    const std::array<std::array<std::uint32_t, 256>, 4>& s;

    [[gnu::always_inline]] inline std::uint32_t operator()(std::uint32_t x) const {
        return ((s[0][x >> 24] + s[1][(x >> 16) & 0xFF]) ^ s[2][(x >> 8) & 0xFF]) + s[3][x & 0xFF];
    }
};

// Encrypts N independent blocks, round by round across all of them. With N a small
// constant the arrays live in registers.
template <std::size_t N>
[[gnu::always_inline]] inline void encryptLanes(const std::uint32_t* p, const RoundFunction& f, std::uint32_t (&l)[N],
                                                std::uint32_t (&r)[N]) {
    for (std::size_t k = 0; k < N; ++k) {
        l[k] ^= p[0];
    }
#pragma GCC unroll 8
    for (int i = 1; i < 16; i += 2) {
        for (std::size_t k = 0; k < N; ++k) {
            r[k] ^= f(l[k]) ^ p[i];
        }
        for (std::size_t k = 0; k < N; ++k) {
            l[k] ^= f(r[k]) ^ p[i + 1];
        }
    }
    for (std::size_t k = 0; k < N; ++k) {
        const std::uint32_t left = r[k] ^ p[17];
        r[k] = l[k];
        l[k] = left;
    }
}

template <std::size_t N>
[[gnu::always_inline]] inline void decryptLanes(const std::uint32_t* p, const RoundFunction& f, std::uint32_t (&l)[N],
                                                std::uint32_t (&r)[N]) {
    for (std::size_t k = 0; k < N; ++k) {
        l[k] ^= p[17];
    }
#pragma GCC unroll 8
    for (int i = 16; i > 0; i -= 2) {
        for (std::size_t k = 0; k < N; ++k) {
            r[k] ^= f(l[k]) ^ p[i];
        }
        for (std::size_t k = 0; k < N; ++k) {
            l[k] ^= f(r[k]) ^ p[i - 1];
        }
    }
    for (std::size_t k = 0; k < N; ++k) {
        const std::uint32_t left = r[k] ^ p[0];
        r[k] = l[k];
        l[k] = left;
    }
}

// Runs `lanes` over N consecutive 8-byte blocks from `input` to `output` (which may be the
// same memory: every block is read before any of them is written).
template <std::size_t N, typename Lanes>
[[gnu::always_inline]] inline void transformBlocks(const std::uint8_t* input, std::uint8_t* output, Lanes lanes) {
    std::uint32_t l[N];
    std::uint32_t r[N];
    for (std::size_t k = 0; k < N; ++k) {
        l[k] = loadLittleEndian(input + 8 * k);
        r[k] = loadLittleEndian(input + 8 * k + 4);
    }
    lanes(l, r);
    for (std::size_t k = 0; k < N; ++k) {
        storeLittleEndian(output + 8 * k, l[k]);
        storeLittleEndian(output + 8 * k + 4, r[k]);
    }
}

}  // namespace

BlowfishCipher::~BlowfishCipher() {
    platform::secureClear(p_.data(), sizeof p_);
    platform::secureClear(s_.data(), sizeof s_);
}

void BlowfishCipher::setKey(const std::uint8_t* key, std::size_t length) {
    assert(key != nullptr && length >= 1 && "Blowfish needs at least one key byte");
    p_ = kBlowfishInitialTables.p;
    s_ = kBlowfishInitialTables.s;

    // Key mixing: the key is read cyclically, four bytes big-endian per word, so only
    // its first 72 bytes can matter.
    std::size_t j = 0;
    for (std::uint32_t& word : p_) {
        std::uint32_t keyWord = 0;
        for (int b = 0; b < 4; ++b) {
            keyWord = (keyWord << 8) | key[j];
            j = (j + 1 == length) ? 0 : j + 1;
        }
        word ^= keyWord;
    }

    // Table expansion: one chain of 521 encryptions, each with the tables as they stand.
    std::uint32_t left = 0;
    std::uint32_t right = 0;
    for (std::size_t i = 0; i < p_.size(); i += 2) {
        encryptBlock(left, right);
        p_[i] = left;
        p_[i + 1] = right;
    }
    for (auto& box : s_) {
        for (std::size_t k = 0; k < box.size(); k += 2) {
            encryptBlock(left, right);
            box[k] = left;
            box[k + 1] = right;
        }
    }
}

void BlowfishCipher::encryptBlock(std::uint32_t& left, std::uint32_t& right) const {
    const RoundFunction f{s_};
    std::uint32_t l[1] = {left};
    std::uint32_t r[1] = {right};
    encryptLanes<1>(p_.data(), f, l, r);
    left = l[0];
    right = r[0];
}

void BlowfishCipher::decryptBlock(std::uint32_t& left, std::uint32_t& right) const {
    const RoundFunction f{s_};
    std::uint32_t l[1] = {left};
    std::uint32_t r[1] = {right};
    decryptLanes<1>(p_.data(), f, l, r);
    left = l[0];
    right = r[0];
}

std::size_t BlowfishCipher::encryptBuffer(const std::uint8_t* input, std::uint8_t* output, std::size_t length) const {
    const RoundFunction f{s_};
    const std::uint32_t* p = p_.data();
    const std::size_t fullBlocks = length / 8;
    std::size_t block = 0;
    for (; block + kLanes <= fullBlocks; block += kLanes) {
        transformBlocks<kLanes>(input + 8 * block, output + 8 * block,
                                [&](auto& l, auto& r) { encryptLanes<kLanes>(p, f, l, r); });
    }
    for (; block < fullBlocks; ++block) {
        transformBlocks<1>(input + 8 * block, output + 8 * block,
                           [&](auto& l, auto& r) { encryptLanes<1>(p, f, l, r); });
    }
    const std::size_t tail = length % 8;
    if (tail != 0) {
        // The last, short block is completed with zero bytes.
        std::uint8_t last[8] = {};
        std::memcpy(last, input + 8 * fullBlocks, tail);
        transformBlocks<1>(last, output + 8 * fullBlocks, [&](auto& l, auto& r) { encryptLanes<1>(p, f, l, r); });
        platform::secureClear(last, sizeof last);
    }
    return static_cast<std::size_t>(paddedLength(length));
}

void BlowfishCipher::decryptBuffer(const std::uint8_t* input, std::uint8_t* output, std::size_t length) const {
    const RoundFunction f{s_};
    const std::uint32_t* p = p_.data();
    const std::size_t blocks = static_cast<std::size_t>(paddedLength(length)) / 8;
    std::size_t block = 0;
    for (; block + kLanes <= blocks; block += kLanes) {
        transformBlocks<kLanes>(input + 8 * block, output + 8 * block,
                                [&](auto& l, auto& r) { decryptLanes<kLanes>(p, f, l, r); });
    }
    for (; block < blocks; ++block) {
        transformBlocks<1>(input + 8 * block, output + 8 * block,
                           [&](auto& l, auto& r) { decryptLanes<1>(p, f, l, r); });
    }
}

}  // namespace qlx
