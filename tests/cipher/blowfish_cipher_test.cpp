/*
 * Checks BlowfishCipher against published test vectors and against its own block-by-block results.
 * Blocks go in either as two 32-bit words, with L the high half of the vector's value, or as byte
 * buffers that store each half little-endian, so the helpers convert between the two forms. The
 * key-schedule tests show three things: key bytes are read cyclically, only the first 72 bytes
 * count, and each setKey starts again from the standard tables. The buffer tests show that input
 * is zero-filled up to whole 8-byte blocks, that each block is encrypted on its own, and that
 * SplitCipher's two-thread path yields the same bytes.
 */
#include "cipher/blowfish_cipher.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "cipher/blowfish_tables.h"
#include "cipher/split_cipher.h"

namespace qlx {
namespace {

// Splits a value big-endian, the way the vectors write keys: 0x0123456789ABCDEF becomes {01, 23,
// ..., EF}.
std::vector<std::uint8_t> bytesOf(std::uint64_t value) {
    std::vector<std::uint8_t> bytes(8);
    for (int i = 0; i < 8; ++i) {
        bytes[i] = static_cast<std::uint8_t>(value >> (56 - 8 * i));
    }
    return bytes;
}

void keyWith(BlowfishCipher& cipher, const std::vector<std::uint8_t>& key) {
    cipher.setKey(key.data(), key.size());
}

// The block as the published vectors write it: L in the high 32 bits.
std::uint64_t encryptWords(const BlowfishCipher& cipher, std::uint64_t block) {
    auto left = static_cast<std::uint32_t>(block >> 32);
    auto right = static_cast<std::uint32_t>(block);
    cipher.encryptBlock(left, right);
    // Puts the halves back with L on top, so results compare directly with the vectors.
    return std::uint64_t{left} << 32 | right;
}

std::uint64_t decryptWords(const BlowfishCipher& cipher, std::uint64_t block) {
    auto left = static_cast<std::uint32_t>(block >> 32);
    auto right = static_cast<std::uint32_t>(block);
    cipher.decryptBlock(left, right);
    return std::uint64_t{left} << 32 | right;
}

// How the buffers store a block: each 32-bit half little-endian.
std::vector<std::uint8_t> storedBytes(std::uint64_t block) {
    // For the zero-key ciphertext 0x4EF997456198DD78 this gives {45, 97, F9, 4E, 78, DD, 98, 61}:
    // each half's bytes are reversed, which matches the expected bytes of the zero-key test.
    std::vector<std::uint8_t> bytes(8);
    for (int i = 0; i < 4; ++i) {
        bytes[i] = static_cast<std::uint8_t>(block >> (32 + 8 * i));
        bytes[4 + i] = static_cast<std::uint8_t>(block >> (8 * i));
    }
    return bytes;
}

struct Vector {
    std::uint64_t key;
    std::uint64_t plain;
    std::uint64_t cipher;
};

// Eric Young's published Blowfish vectors (8-byte keys).
constexpr Vector kPublished[] = {
    {.key = 0x0000000000000000, .plain = 0x0000000000000000, .cipher = 0x4EF997456198DD78},
    {.key = 0xFFFFFFFFFFFFFFFF, .plain = 0xFFFFFFFFFFFFFFFF, .cipher = 0x51866FD5B85ECB8A},
    {.key = 0x3000000000000000, .plain = 0x1000000000000001, .cipher = 0x7D856F9A613063F2},
    {.key = 0x1111111111111111, .plain = 0x1111111111111111, .cipher = 0x2466DD878B963C9D},
    {.key = 0x0123456789ABCDEF, .plain = 0x1111111111111111, .cipher = 0x61F9C3802281B096},
    {.key = 0x1111111111111111, .plain = 0x0123456789ABCDEF, .cipher = 0x7D0CC630AFDA1EC7},
    {.key = 0xFEDCBA9876543210, .plain = 0x0123456789ABCDEF, .cipher = 0x0ACEAB0FC6A0A28D},
    {.key = 0x7CA110454A1A6E57, .plain = 0x01A1D6D039776742, .cipher = 0x59C68245EB05282B},
    {.key = 0x0131D9619DC1376E, .plain = 0x5CD54CA83DEF57DA, .cipher = 0xB1B8CC0B250F09A0},
    {.key = 0x0101010101010101, .plain = 0x0123456789ABCDEF, .cipher = 0xFA34EC4847B268B2},
};

// Spot-checks entries at both ends of the P array and in the S-boxes that every key schedule
// starts from.
TEST(BlowfishCipher, StandardTablesAreTheDigitsOfPi) {
    EXPECT_EQ(kBlowfishInitialTables.p[0], 0x243F6A88u);
    EXPECT_EQ(kBlowfishInitialTables.p[17], 0x8979FB1Bu);
    EXPECT_EQ(kBlowfishInitialTables.s[0][0], 0xD1310BA6u);
    EXPECT_EQ(kBlowfishInitialTables.s[1][0], 0x4B7A70E9u);
    EXPECT_EQ(kBlowfishInitialTables.s[3][255], 0x3AC372E6u);
}

// Each vector is checked forward and backward through the word interface, then in place through
// the buffer interface, which must return the full 8 bytes.
TEST(BlowfishCipher, PublishedVectorsHoldOnWordsAndByteSwappedInBuffers) {
    for (const Vector& v : kPublished) {
        SCOPED_TRACE(testing::Message() << std::hex << "key " << v.key << " plain " << v.plain);
        BlowfishCipher cipher;
        keyWith(cipher, bytesOf(v.key));
        EXPECT_EQ(encryptWords(cipher, v.plain), v.cipher);
        EXPECT_EQ(decryptWords(cipher, v.cipher), v.plain);

        std::vector<std::uint8_t> buffer = storedBytes(v.plain);
        EXPECT_EQ(cipher.encryptBuffer(buffer.data(), buffer.data(), 8), 8u);
        EXPECT_EQ(buffer, storedBytes(v.cipher));
        cipher.decryptBuffer(buffer.data(), buffer.data(), 8);
        EXPECT_EQ(buffer, storedBytes(v.plain));
    }
}

TEST(BlowfishCipher, ZeroKeyAndBlockStoreThePublishedCiphertextHalvesReversed) {
    BlowfishCipher cipher;
    keyWith(cipher, std::vector<std::uint8_t>(8, 0));
    std::uint8_t block[8] = {};
    cipher.encryptBuffer(block, block, 8);
    const std::vector<std::uint8_t> expected = {0x45, 0x97, 0xF9, 0x4E, 0x78, 0xDD, 0x98, 0x61};
    EXPECT_EQ(std::vector<std::uint8_t>(block, block + 8), expected);
    cipher.decryptBuffer(block, block, 8);
    EXPECT_EQ(std::vector<std::uint8_t>(block, block + 8), std::vector<std::uint8_t>(8, 0));
}

// The published variable-key-length set: the first n bytes of one key, n = 1..24, so
// keys that are not a multiple of four bytes wrap around within a key word.
TEST(BlowfishCipher, KeysOfEveryLengthAreReadCyclically) {
    const std::vector<std::uint8_t> key = {0xF0, 0xE1, 0xD2, 0xC3, 0xB4, 0xA5, 0x96, 0x87, 0x78, 0x69, 0x5A, 0x4B,
                                           0x3C, 0x2D, 0x1E, 0x0F, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
    constexpr std::uint64_t kExpected[] = {
        0xF9AD597C49DB005E, 0xE91D21C1D961A6D6, 0xE9C2B70A1BC65CF3, 0xBE1E639408640F05, 0xB39E44481BDB1E6E,
        0x9457AA83B1928C0D, 0x8BB77032F960629D, 0xE87A244E2CC85E82, 0x15750E7A4F4EC577, 0x122BA70B3AB64AE0,
        0x3A833C9AFFC537F6, 0x9409DA87A90F6BF2, 0x884F80625060B8B4, 0x1F85031C19E11968, 0x79D9373A714CA34F,
        0x93142887EE3BE15C, 0x03429E838CE2D14B, 0xA4299E27469FF67B, 0xAFD5AED1C1BC96A8, 0x10851C0E3858DA9F,
        0xE6F51ED79B9DB21F, 0x64A6E14AFD36B46F, 0x80C7D7D45A5479AD, 0x05044B62FA52D080,
    };
    // n runs from 1 to 24, and kExpected[n - 1] is the result of encrypting the fixed block under
    // the first n key bytes.
    for (std::size_t n = 1; n <= key.size(); ++n) {
        SCOPED_TRACE(testing::Message() << "key length " << n);
        BlowfishCipher cipher;
        cipher.setKey(key.data(), n);
        EXPECT_EQ(encryptWords(cipher, 0xFEDCBA9876543210), kExpected[n - 1]);
    }
}

// Compares whole tables, not single encryptions, so equal keys must yield identical schedules.
void expectSameTables(const BlowfishCipher& a, const BlowfishCipher& b) {
    EXPECT_EQ(a.pArray(), b.pArray());
    EXPECT_EQ(a.sBoxes(), b.sBoxes());
}

// Keys are read cyclically up to 72 bytes. So a key equals its own repetition out to 72 bytes, and
// bytes past the 72nd are ignored. longKey byte i is i*7+1 cut to 8 bits, so no two of its first
// 72 bytes repeat.
TEST(BlowfishCipher, EquivalentKeysGiveTheSameTables) {
    std::vector<std::uint8_t> longKey(100);
    for (std::size_t i = 0; i < longKey.size(); ++i) {
        longKey[i] = static_cast<std::uint8_t>(i * 7 + 1);
    }
    struct Case {
        const char* name;
        std::vector<std::uint8_t> a;
        std::vector<std::uint8_t> b;
    };
    const Case cases[] = {
        {.name = "one byte and that byte 72 times", .a = {0x5A}, .b = std::vector<std::uint8_t>(72, 0x5A)},
        {.name = "100 bytes and their first 72",
         .a = longKey,
         .b = std::vector<std::uint8_t>(longKey.begin(), longKey.begin() + 72)},
        {.name = "3 bytes and them repeated 24 times",
         .a = {1, 2, 3},
         .b =
             [] {
                 std::vector<std::uint8_t> k;
                 for (int i = 0; i < 24; ++i) {
                     k.insert(k.end(), {1, 2, 3});
                 }
                 return k;
             }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BlowfishCipher a;
        BlowfishCipher b;
        keyWith(a, c.a);
        keyWith(b, c.b);
        expectSameTables(a, b);
    }
    // No 56-byte cap: bytes 57 to 72 still count.
    BlowfishCipher full;
    BlowfishCipher capped;
    keyWith(full, std::vector<std::uint8_t>(longKey.begin(), longKey.begin() + 72));
    keyWith(capped, std::vector<std::uint8_t>(longKey.begin(), longKey.begin() + 56));
    EXPECT_NE(full.pArray(), capped.pArray());
}

TEST(BlowfishCipher, RekeyingStartsAgainFromTheStandardTables) {
    BlowfishCipher fresh;
    keyWith(fresh, {'s', 'e', 'c', 'r', 'e', 't'});
    BlowfishCipher reused;
    keyWith(reused, {'s', 'e', 'c', 'r', 'e', 't'});
    keyWith(reused, {'o', 't', 'h', 'e', 'r'});
    // If a second setKey built on the tables left by the first, rekeying with the first key could
    // not reproduce fresh's tables.
    EXPECT_NE(fresh.pArray(), reused.pArray());
    keyWith(reused, {'s', 'e', 'c', 'r', 'e', 't'});
    expectSameTables(fresh, reused);
}

TEST(BlowfishCipher, PaddedLengthRoundsUpToWholeBlocks) {
    const std::pair<std::uint64_t, std::uint64_t> cases[] = {
        {0, 0}, {1, 8}, {7, 8}, {8, 8}, {9, 16}, {16, 16}, {216, 216}, {0x7FFFFFFF, 0x80000000},
    };
    for (const auto& [length, padded] : cases) {
        // Lengths round up to a multiple of 8 and 0 stays 0. 0x7FFFFFFF rounds to 0x80000000, a
        // result past 31 bits that stays correct in 64 bits.
        EXPECT_EQ(BlowfishCipher::paddedLength(length), padded) << length;
    }
}

class BufferTest : public testing::Test {
protected:
    // Every buffer test uses this one fixed key.
    void SetUp() override { keyWith(cipher_, {'p', 'a', 's', 's', 'w', 'o', 'r', 'd'}); }

    // Block-by-block encryption through the word interface, the reference for the
    // buffer operations whatever their inner grouping of blocks.
    std::vector<std::uint8_t> encryptBlockwise(std::vector<std::uint8_t> data) const {
        // Pads with zeros to whole blocks, the same fill the buffer operations are expected to
        // use.
        data.resize(BlowfishCipher::paddedLength(data.size()), 0);
        for (std::size_t off = 0; off < data.size(); off += 8) {
            std::uint32_t halves[2];
            std::memcpy(halves, data.data() + off, 8);  // little-endian host
            cipher_.encryptBlock(halves[0], halves[1]);
            std::memcpy(data.data() + off, halves, 8);
        }
        return data;
    }

    static std::vector<std::uint8_t> patterned(std::size_t length) {
        std::vector<std::uint8_t> data(length);
        for (std::size_t i = 0; i < length; ++i) {
            // The i >> 8 term makes bytes that are 256 apart differ, so no block repeats within
            // the tested lengths.
            data[i] = static_cast<std::uint8_t>(i * 31 + (i >> 8) + 3);
        }
        return data;
    }

    BlowfishCipher cipher_;
};

// Up to past two groups of 64 blocks, the most the buffer operations take together (in
// vector lanes where the processor has them), so every split into groups, lanes and single
// blocks is met.
TEST_F(BufferTest, EveryLengthMatchesBlockByBlockEncryptionAndDecryptsBack) {
    // The +7 adds a partial last block after the final 140 full ones.
    for (std::size_t length = 0; length <= 8 * 140 + 7; ++length) {
        SCOPED_TRACE(testing::Message() << "length " << length);
        const std::vector<std::uint8_t> plain = patterned(length);
        const std::vector<std::uint8_t> expected = encryptBlockwise(plain);

        // Separate output: the input stays as it was.
        std::vector<std::uint8_t> input = plain;
        // Bytes past the length are set to 0xEE and the output is prefilled with 0xCC. Encryption
        // must therefore read only length input bytes, use zeros for the rest, and write every
        // output byte.
        input.resize(expected.size(), 0xEE);
        std::vector<std::uint8_t> output(expected.size(), 0xCC);
        ASSERT_EQ(cipher_.encryptBuffer(input.data(), output.data(), length), expected.size());
        EXPECT_EQ(output, expected);
        // Only the first length input bytes are compared, because the filler beyond them is not
        // plaintext.
        EXPECT_TRUE(std::equal(plain.begin(), plain.end(), input.begin()));

        // In place: the bytes past the length become the zero fill.
        std::vector<std::uint8_t> inPlace = plain;
        inPlace.resize(expected.size(), 0xEE);
        ASSERT_EQ(cipher_.encryptBuffer(inPlace.data(), inPlace.data(), length), expected.size());
        EXPECT_EQ(inPlace, expected);

        // Decrypting the whole padded block run gives the plaintext followed by zeros, not the
        // 0xEE filler.
        cipher_.decryptBuffer(inPlace.data(), inPlace.data(), inPlace.size());
        std::vector<std::uint8_t> zeroFilled = plain;
        zeroFilled.resize(expected.size(), 0);
        EXPECT_EQ(inPlace, zeroFilled);

        std::vector<std::uint8_t> decrypted(expected.size());
        cipher_.decryptBuffer(output.data(), decrypted.data(), output.size());
        EXPECT_EQ(decrypted, zeroFilled);
    }
}

TEST_F(BufferTest, ShortBufferIsZeroFilledAndWholeBlocksGetNoPadding) {
    const std::uint8_t five[5] = {1, 2, 3, 4, 5};
    std::uint8_t out[8];
    // Five bytes come out as one full block, equal to encrypting the same bytes with three
    // explicit zeros.
    EXPECT_EQ(cipher_.encryptBuffer(five, out, 5), 8u);
    std::uint8_t filled[8] = {1, 2, 3, 4, 5, 0, 0, 0};
    cipher_.encryptBuffer(filled, filled, 8);
    EXPECT_EQ(0, std::memcmp(out, filled, 8));

    std::uint8_t sixteen[16] = {};
    EXPECT_EQ(cipher_.encryptBuffer(sixteen, sixteen, 16), 16u);
    // A zero length gives 0 even with null pointers.
    EXPECT_EQ(cipher_.encryptBuffer(nullptr, nullptr, 0), 0u);
}

TEST_F(BufferTest, DecryptingAPartialLengthTreatsTheLastBlockAsWhole) {
    std::vector<std::uint8_t> data = patterned(16);
    const std::vector<std::uint8_t> plain = data;
    cipher_.encryptBuffer(data.data(), data.data(), 16);
    // The length 13 covers part of the second block, and that whole block is still decrypted.
    cipher_.decryptBuffer(data.data(), data.data(), 13);
    EXPECT_EQ(data, plain);
}

TEST_F(BufferTest, IdenticalBlocksGiveIdenticalCiphertext) {
    // The same 8 bytes repeated 50 times.
    std::vector<std::uint8_t> data;
    for (int i = 0; i < 50; ++i) {
        data.insert(data.end(), {'q', 'u', 'i', 'l', 'l', 'o', 'x', '!'});
    }
    cipher_.encryptBuffer(data.data(), data.data(), data.size());
    for (std::size_t off = 8; off < data.size(); off += 8) {
        // Every block must equal the first, because each block is encrypted on its own, with no
        // chaining.
        ASSERT_EQ(0, std::memcmp(data.data(), data.data() + off, 8)) << off;
    }
    EXPECT_NE(0, std::memcmp(data.data(), "quillox!", 8));
}

TEST_F(BufferTest, SplitAcrossTwoThreadsGivesTheSameBytes) {
    // The lengths cover one below the split threshold, one just above it, and a large buffer.
    for (std::size_t length : {std::size_t{1000}, SplitCipher::kSplitThreshold + 13, std::size_t{3} << 20}) {
        SCOPED_TRACE(testing::Message() << "length " << length);
        const std::vector<std::uint8_t> plain = patterned(length);
        std::vector<std::uint8_t> expected(BlowfishCipher::paddedLength(length));
        cipher_.encryptBuffer(plain.data(), expected.data(), length);

        SplitCipher split(cipher_);
        std::vector<std::uint8_t> data = plain;
        data.resize(expected.size(), 0xEE);
        // encryptInPlace returns the padded size, like encryptBuffer, and must produce the same
        // bytes as the single-threaded call.
        EXPECT_EQ(split.encryptInPlace(data.data(), length), expected.size());
        EXPECT_EQ(data, expected);
        split.decryptInPlace(data.data(), data.size());
        // The zero padding is cut off so that the rest compares with the original plaintext.
        data.resize(length);
        EXPECT_EQ(data, plain);
    }
}

// Callers refuse an empty password before a job starts; an empty key reaching the cipher is
// a programming error that debug builds stop at.
TEST(BlowfishCipherDeathTest, EmptyKeyIsRefused) {
#ifdef NDEBUG
    GTEST_SKIP() << "assertions are compiled out";
#else
    BlowfishCipher cipher;
    const std::uint8_t key[1] = {0};
    // The death message must contain the assertion's wording about needing at least one key byte.
    EXPECT_DEATH(cipher.setKey(key, 0), "at least one key byte");
#endif
}

}  // namespace
}  // namespace qlx
