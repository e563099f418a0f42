// The 216-byte header record at the end of every .qlx file.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace qlx {

inline constexpr std::size_t kQlxHeaderSize = 216;
inline constexpr char kQlxMagic[] = "quillox 2.x file";

struct QlxHeader {
    std::int32_t version = 0;
    std::int32_t reserved = 0;
    std::int32_t padCount = 0;
    std::int32_t plainSize = 0;
    std::int32_t entryCount = 0;
    std::array<char, 64> magic{};
    std::array<char, 128> storedName{};
    std::uint8_t fromFolder = 0;

    // Little-endian serialisation of the 216 bytes (the last three are zero).
    [[nodiscard]] std::array<std::uint8_t, kQlxHeaderSize> toBytes() const;
    [[nodiscard]] static QlxHeader fromBytes(const std::uint8_t* bytes);
    // True when `magic` holds the magic text followed by its terminator.
    [[nodiscard]] bool magicMatches() const;
    // Sets `storedName` to the last path component of `path`, cut to 127 bytes.
    void setStoredName(const std::string& path);
    [[nodiscard]] std::string storedNameText() const;
};

// The process-wide header record of the running job.
extern QlxHeader qlxHeader;

}  // namespace qlx
