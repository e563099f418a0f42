// Blowfish with the halves of every block stored little-endian.
//
// One block alone is bound by the latency of its chain of table lookups, so the buffer
// operations keep several independent blocks in flight: each round is applied to all of
// them before the next round starts, which lets the processor overlap their lookups.
// Where the processor has 512-bit vectors with gathered loads, the buffer operations take
// sixty-four blocks at a time in vector lanes, sixteen to a register, and the lookups of
// a round become four gathers per register.
#include "cipher/blowfish_cipher.h"

#include <bit>
#include <cassert>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__) && !defined(_WIN32)
// (Not on Windows: its compilers do not align the stack for spilled 512-bit registers.)
#define QLX_WIDE_LANES 1
#include <immintrin.h>
#endif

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

#ifdef QLX_WIDE_LANES

// Blocks per wide group: four registers of sixteen lanes, enough gathers in flight to hide
// their latency.
constexpr std::size_t kWideRegisters = 4;
constexpr std::size_t kWideBlocks = 16 * kWideRegisters;
constexpr __mmask16 kEveryLane = 0xFFFF;

#define QLX_WIDE [[gnu::target("avx512f"), gnu::always_inline]] inline

// The round function in every lane. (The masked forms, with every lane selected, are used
// because the plain ones start from an undefined register the compiler warns about.)
QLX_WIDE __m512i wideLookup(__m512i index, const std::array<std::uint32_t, 256>& box) {
    return _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), kEveryLane, index, box.data(), 4);
}

QLX_WIDE __m512i wideByte(__m512i x, unsigned shift) {
    return _mm512_and_si512(_mm512_maskz_srli_epi32(kEveryLane, x, shift), _mm512_set1_epi32(0xFF));
}

QLX_WIDE __m512i wideRound(__m512i x, const std::array<std::array<std::uint32_t, 256>, 4>& s) {
    const __m512i a = wideLookup(_mm512_maskz_srli_epi32(kEveryLane, x, 24), s[0]);
    const __m512i b = wideLookup(wideByte(x, 16), s[1]);
    const __m512i c = wideLookup(wideByte(x, 8), s[2]);
    const __m512i d = wideLookup(_mm512_and_si512(x, _mm512_set1_epi32(0xFF)), s[3]);
    return _mm512_add_epi32(_mm512_xor_si512(_mm512_add_epi32(a, b), c), d);
}

// One group of kWideBlocks blocks: the halves are split into lanes (left halves of sixteen
// blocks in one register, right halves in another), taken through the sixteen rounds with
// the subkeys in the order given, and stored back interleaved.
[[gnu::target("avx512f")]] void wideGroups(const std::uint8_t* input, std::uint8_t* output, std::size_t groups,
                                           const std::uint32_t (&keys)[18],
                                           const std::array<std::array<std::uint32_t, 256>, 4>& s) {
    const __m512i evens = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    const __m512i odds = _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
    const __m512i firstEight = _mm512_setr_epi32(0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
    const __m512i lastEight = _mm512_setr_epi32(8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
    for (std::size_t group = 0; group < groups; ++group) {
        const std::uint8_t* in = input + group * 8 * kWideBlocks;
        std::uint8_t* out = output + group * 8 * kWideBlocks;
        __m512i l[kWideRegisters];
        __m512i r[kWideRegisters];
        for (std::size_t k = 0; k < kWideRegisters; ++k) {
            const __m512i front = _mm512_loadu_si512(in + 128 * k);
            const __m512i back = _mm512_loadu_si512(in + 128 * k + 64);
            l[k] = _mm512_xor_si512(_mm512_permutex2var_epi32(front, evens, back), _mm512_set1_epi32(keys[0]));
            r[k] = _mm512_permutex2var_epi32(front, odds, back);
        }
        for (int i = 1; i < 16; i += 2) {
            const __m512i first = _mm512_set1_epi32(keys[i]);
            const __m512i second = _mm512_set1_epi32(keys[i + 1]);
            for (std::size_t k = 0; k < kWideRegisters; ++k) {
                r[k] = _mm512_xor_si512(r[k], _mm512_xor_si512(wideRound(l[k], s), first));
            }
            for (std::size_t k = 0; k < kWideRegisters; ++k) {
                l[k] = _mm512_xor_si512(l[k], _mm512_xor_si512(wideRound(r[k], s), second));
            }
        }
        const __m512i last = _mm512_set1_epi32(keys[17]);
        for (std::size_t k = 0; k < kWideRegisters; ++k) {
            const __m512i left = _mm512_xor_si512(r[k], last);
            _mm512_storeu_si512(out + 128 * k, _mm512_permutex2var_epi32(left, firstEight, l[k]));
            _mm512_storeu_si512(out + 128 * k + 64, _mm512_permutex2var_epi32(left, lastEight, l[k]));
        }
    }
}

#undef QLX_WIDE

bool wideLanesOffered() {
    static const bool offered = __builtin_cpu_supports("avx512f");
    return offered;
}

// Runs the whole wide groups at the front of `blocks` blocks and returns how many blocks
// they covered (none where the processor has no wide lanes). Decrypting is encrypting with
// the subkeys in reverse order.
std::size_t transformWide(const std::uint8_t* input, std::uint8_t* output, std::size_t blocks,
                          const std::array<std::uint32_t, 18>& p,
                          const std::array<std::array<std::uint32_t, 256>, 4>& s, bool encrypt) {
    const std::size_t groups = blocks / kWideBlocks;
    if (groups == 0 || !wideLanesOffered()) {
        return 0;
    }
    std::uint32_t keys[18];
    for (std::size_t i = 0; i < 18; ++i) {
        keys[i] = encrypt ? p[i] : p[17 - i];
    }
    wideGroups(input, output, groups, keys, s);
    platform::secureClear(keys, sizeof keys);
    return groups * kWideBlocks;
}

#else

std::size_t transformWide(const std::uint8_t*, std::uint8_t*, std::size_t, const std::array<std::uint32_t, 18>&,
                          const std::array<std::array<std::uint32_t, 256>, 4>&, bool) {
    return 0;
}

#endif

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
    std::size_t block = transformWide(input, output, fullBlocks, p_, s_, true);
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
    std::size_t block = transformWide(input, output, blocks, p_, s_, false);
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
