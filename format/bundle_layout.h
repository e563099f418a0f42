// The plain multi-file container that is encrypted into a .qlx file (little-endian):
//   "start" | int32 n | n x (259-byte name, int32 size) | "data" | contents | "end"
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "format/format_error.h"

namespace qlx {

inline constexpr std::size_t kNameFieldSize = 259;
inline constexpr std::size_t kEntryRecordSize = kNameFieldSize + 4;
inline constexpr std::size_t kBundleStartSize = 9;  // start marker and entry count
inline constexpr std::size_t kBundleOverhead = 16;  // start, count, data and end markers
// Sizes and offsets in the formats are signed 32-bit numbers.
inline constexpr std::int64_t kMaxFormatSize = std::numeric_limits<std::int32_t>::max();

inline constexpr char kStartMarker[] = {'s', 't', 'a', 'r', 't'};
inline constexpr char kDataMarker[] = {'d', 'a', 't', 'a'};
inline constexpr char kEndMarker[] = {'e', 'n', 'd'};

struct BundleEntry {
    std::string sourcePath;       // writer only
    std::string name;             // at most 259 bytes
    std::int64_t dataOffset = 0;  // reader only: absolute position of the contents
    std::int64_t size = 0;
};

// Offset of the entry table's first record, of the data marker, and of the contents.
inline constexpr std::int64_t kBundleTableStart = static_cast<std::int64_t>(kBundleStartSize);
[[nodiscard]] constexpr std::int64_t bundleDataMarkerOffset(std::int64_t count) {
    return kBundleTableStart + count * static_cast<std::int64_t>(kEntryRecordSize);
}
[[nodiscard]] constexpr std::int64_t bundleDataStart(std::int64_t count) {
    return bundleDataMarkerOffset(count) + static_cast<std::int64_t>(sizeof kDataMarker);
}

// The start marker and the entry count in the first nine bytes (the count is not checked).
[[nodiscard]] Parsed<std::int32_t> parseBundleStart(std::span<const std::byte> bytes);
// Whether a table of `count` entries and the markers fit a bundle of `bundleLength` bytes.
[[nodiscard]] FormatFault checkTableFits(std::int64_t count, std::int64_t bundleLength);
// One entry record: its name (up to the first zero byte, at most 259 bytes) and its size,
// which must not be negative. dataOffset is left 0.
[[nodiscard]] Parsed<BundleEntry> parseEntryRecord(std::span<const std::byte> record);
// The data marker and the end marker at the front of `bytes`.
[[nodiscard]] FormatFault checkDataMarker(std::span<const std::byte> bytes);
[[nodiscard]] FormatFault checkEndMarker(std::span<const std::byte> bytes);
// Whether entry sizes summing to `sizeSum` fill the data area of a bundle of `bundleLength`
// bytes with `count` entries exactly.
[[nodiscard]] FormatFault checkSizesAddUp(std::int64_t count, std::int64_t sizeSum, std::int64_t bundleLength);

// Follows an entry table record by record, for a reader that takes the table in pieces:
// begin with the first nine bytes, add every record in order, finish with the data marker.
class BundleTableScan {
public:
    // The start marker and a count whose table fits a bundle of `bundleLength` bytes
    // (end marker included).
    [[nodiscard]] static Parsed<BundleTableScan> begin(std::span<const std::byte> start, std::int64_t bundleLength);

    [[nodiscard]] std::int32_t count() const { return count_; }
    // The next record, with the absolute offset of its contents.
    [[nodiscard]] Parsed<BundleEntry> add(std::span<const std::byte> record);
    // After the last record: the data marker, and whether the sizes fill the data area.
    [[nodiscard]] FormatFault finish(std::span<const std::byte> dataMarker) const;

private:
    BundleTableScan(std::int32_t count, std::int64_t bundleLength)
        : count_(count), bundleLength_(bundleLength), next_(bundleDataStart(count)) {}

    std::int32_t count_;
    std::int64_t bundleLength_;
    std::int64_t next_;
};

// The entry table of a bundle `bundleLength` bytes long (end marker included), from its
// leading bytes `head` (at least the start, the table and the data marker; more is
// ignored). Each entry gets the absolute offset of its contents. The end marker is not
// looked at.
[[nodiscard]] Parsed<std::vector<BundleEntry>> parseBundleTable(std::span<const std::byte> head,
                                                                std::int64_t bundleLength);
// A whole bundle in memory: its table, checked against its length, and its end marker.
[[nodiscard]] Parsed<std::vector<BundleEntry>> parseBundle(std::span<const std::byte> bundle);

// The first nine bytes of a bundle of `count` entries.
[[nodiscard]] std::array<std::byte, kBundleStartSize> writeBundleStart(std::int32_t count);
// One entry record: `name` cut to 259 bytes and zero-filled, then `size`.
[[nodiscard]] std::array<std::byte, kEntryRecordSize> writeEntryRecord(std::string_view name, std::int32_t size);

}  // namespace qlx
