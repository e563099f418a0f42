/*
 * Parses and writes the plain bundle layout: five-byte markers, a little-endian entry count, fixed
 * 263-byte entry records and the contents area. BundleTableScan carries a running contents offset.
 * begin checks the start marker and that the table fits. Each add stamps a record with the current
 * offset and moves the offset past that record's size. finish checks the data marker and that the
 * offsets land exactly on the end marker. parseBundleTable runs that scan over one buffer, and
 * parseBundle adds the end-marker check for a whole bundle held in memory.
 */
#include "format/bundle_layout.h"

#include <algorithm>
#include <cstring>

#include "format/little_endian.h"

namespace qlx {

namespace {

// A buffer too short for the marker is reported as Truncated, whatever bytes it does hold. Markers
// carry no terminator: `length` is the array's sizeof, so "start" compares five bytes.
FormatFault checkMarker(std::span<const std::byte> bytes, const char* marker, std::size_t length, FormatError bad) {
    if (bytes.size() < length) {
        return FormatError::Truncated;
    }
    if (std::memcmp(bytes.data(), marker, length) != 0) {
        return bad;
    }
    return std::nullopt;
}

}  // namespace

Parsed<std::int32_t> parseBundleStart(std::span<const std::byte> bytes) {
    if (const FormatFault fault = checkMarker(bytes, kStartMarker, sizeof kStartMarker, FormatError::BadStartMarker)) {
        return *fault;
    }
    // The marker check only needed five bytes; this one also covers the four count bytes at
    // offsets 5 to 8.
    if (bytes.size() < kBundleStartSize) {
        return FormatError::Truncated;
    }
    // The count may come out negative; checkTableFits rejects that later.
    return readLe32(bytes.subspan(sizeof kStartMarker));
}

FormatFault checkTableFits(std::int64_t count, std::int64_t bundleLength) {
    if (count < 0) {
        return FormatError::NegativeCount;
    }
    // kBundleOverhead is 5+4+4+3 bytes. For example, a count of 2 needs 16 + 2*263 = 542 bytes, so
    // a 541-byte bundle fails. An int32 count times 263 stays far inside int64.
    if (static_cast<std::int64_t>(kBundleOverhead) + count * static_cast<std::int64_t>(kEntryRecordSize) >
        bundleLength) {
        return FormatError::TableDoesNotFit;
    }
    return std::nullopt;
}

Parsed<BundleEntry> parseEntryRecord(std::span<const std::byte> record) {
    if (record.size() < kEntryRecordSize) {
        return FormatError::Truncated;
    }
    BundleEntry entry;
    const auto* name = reinterpret_cast<const char*>(record.data());
    // strnlen stops at the 259-byte field, so a name with no zero byte becomes a full 259-byte
    // name and never reads into the size field.
    entry.name.assign(name, strnlen(name, kNameFieldSize));
    entry.size = readLe32(record.subspan(kNameFieldSize));
    if (entry.size < 0) {
        return FormatError::NegativeSize;
    }
    return entry;
}

FormatFault checkDataMarker(std::span<const std::byte> bytes) {
    return checkMarker(bytes, kDataMarker, sizeof kDataMarker, FormatError::BadDataMarker);
}

FormatFault checkEndMarker(std::span<const std::byte> bytes) {
    return checkMarker(bytes, kEndMarker, sizeof kEndMarker, FormatError::BadEndMarker);
}

FormatFault checkSizesAddUp(std::int64_t count, std::int64_t sizeSum, std::int64_t bundleLength) {
    // The contents must fill the data area exactly: no gap, no overlap with the end marker.
    if (bundleDataStart(count) + sizeSum + static_cast<std::int64_t>(sizeof kEndMarker) != bundleLength) {
        return FormatError::SizesDoNotAddUp;
    }
    return std::nullopt;
}

Parsed<BundleTableScan> BundleTableScan::begin(std::span<const std::byte> start, std::int64_t bundleLength) {
    const Parsed<std::int32_t> count = parseBundleStart(start);
    if (!count) {
        return count.error();
    }
    if (const FormatFault fault = checkTableFits(*count, bundleLength)) {
        return *fault;
    }
    // The constructor starts the running offset at bundleDataStart(count), where the first entry's
    // contents begin.
    return BundleTableScan(*count, bundleLength);
}

Parsed<BundleEntry> BundleTableScan::add(std::span<const std::byte> record) {
    Parsed<BundleEntry> entry = parseEntryRecord(record);
    if (entry) {
        // A failed record leaves next_ unchanged. Sizes are non-negative int32 values, so the
        // int64 running sum cannot overflow here.
        entry->dataOffset = next_;
        next_ += entry->size;
    }
    return entry;
}

FormatFault BundleTableScan::finish(std::span<const std::byte> dataMarker) const {
    if (const FormatFault fault = checkDataMarker(dataMarker)) {
        return fault;
    }
    // next_ minus the data start is the sum of the sizes of every record added so far.
    return checkSizesAddUp(count_, next_ - bundleDataStart(count_), bundleLength_);
}

Parsed<std::vector<BundleEntry>> parseBundleTable(std::span<const std::byte> head, std::int64_t bundleLength) {
    Parsed<BundleTableScan> scan = BundleTableScan::begin(head, bundleLength);
    if (!scan) {
        return scan.error();
    }
    const std::int32_t count = scan->count();
    // Because head reaches at least to the end of the data marker, every subspan taken below lies
    // inside it. For example, a count of 1 needs 276 bytes.
    if (static_cast<std::int64_t>(head.size()) < bundleDataStart(count)) {
        return FormatError::Truncated;
    }
    std::vector<BundleEntry> table;
    table.reserve(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i) {
        // Record i begins at 9 + i*263.
        Parsed<BundleEntry> entry = scan->add(head.subspan(kBundleStartSize + i * kEntryRecordSize));
        if (!entry) {
            return entry.error();
        }
        table.push_back(std::move(*entry));
    }
    if (const FormatFault fault = scan->finish(head.subspan(static_cast<std::size_t>(bundleDataMarkerOffset(count))))) {
        return *fault;
    }
    return table;
}

Parsed<std::vector<BundleEntry>> parseBundle(std::span<const std::byte> bundle) {
    const auto length = static_cast<std::int64_t>(bundle.size());
    Parsed<std::vector<BundleEntry>> table = parseBundleTable(bundle, length);
    if (!table) {
        return table;
    }
    // checkTableFits already required at least 16 bytes, so the last three bytes exist.
    if (const FormatFault fault = checkEndMarker(bundle.last(sizeof kEndMarker))) {
        return *fault;
    }
    return table;
}

std::array<std::byte, kBundleStartSize> writeBundleStart(std::int32_t count) {
    std::array<std::byte, kBundleStartSize> bytes{};
    std::memcpy(bytes.data(), kStartMarker, sizeof kStartMarker);
    // The count follows the five marker bytes at offset 5. The array starts zeroed, so nothing
    // else is left over.
    writeLe32(std::span(bytes).subspan(sizeof kStartMarker), count);
    return bytes;
}

std::array<std::byte, kEntryRecordSize> writeEntryRecord(std::string_view name, std::int32_t size) {
    std::array<std::byte, kEntryRecordSize> bytes{};
    // Longer names are cut to 259 bytes. Shorter ones keep the zero fill that parseEntryRecord's
    // strnlen stops at. A name of exactly 259 bytes has no terminator.
    std::memcpy(bytes.data(), name.data(), std::min(name.size(), kNameFieldSize));
    writeLe32(std::span(bytes).subspan(kNameFieldSize), size);
    return bytes;
}

}  // namespace qlx
