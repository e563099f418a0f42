// The Blowfish block cipher (64-bit blocks, 16 rounds, key-dependent S-boxes) in
// electronic-codebook mode with zero fill. Blocks are stored with each 32-bit half in
// little-endian byte order: the layout every stored .qlx file depends on.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace qlx {

class BlowfishCipher {
public:
    BlowfishCipher() = default;
    ~BlowfishCipher();
    BlowfishCipher(const BlowfishCipher&) = delete;
    BlowfishCipher& operator=(const BlowfishCipher&) = delete;

    // Full key schedule from the standard tables. `length` must be at least 1; key bytes
    // are read cyclically and only the first 72 can matter.
    void setKey(const std::uint8_t* key, std::size_t length);

    void encryptBlock(std::uint32_t& left, std::uint32_t& right) const;
    void decryptBlock(std::uint32_t& left, std::uint32_t& right) const;

    // Length rounded up to the next multiple of 8.
    [[nodiscard]] static constexpr std::uint64_t paddedLength(std::uint64_t length) {
        return (length + 7) & ~std::uint64_t{7};
    }

    // Encrypts `length` bytes (zero-filled to the padded length) into `output`, which may
    // be `input` and must hold paddedLength(length) bytes. Returns the padded length.
    std::size_t encryptBuffer(const std::uint8_t* input, std::uint8_t* output, std::size_t length) const;
    // Decrypts ceil(length / 8) whole blocks; both buffers hold the padded length.
    void decryptBuffer(const std::uint8_t* input, std::uint8_t* output, std::size_t length) const;

    // The key-dependent tables, for tests.
    [[nodiscard]] const std::array<std::uint32_t, 18>& pArray() const { return p_; }
    [[nodiscard]] const std::array<std::array<std::uint32_t, 256>, 4>& sBoxes() const { return s_; }

private:
    std::array<std::uint32_t, 18> p_{};
    std::array<std::array<std::uint32_t, 256>, 4> s_{};
};

}  // namespace qlx
