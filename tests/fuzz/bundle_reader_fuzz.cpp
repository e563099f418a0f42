// The bundle layout on arbitrary bytes, in memory. A bundle that parses must have names
// that fit their field and contents that follow each other from the data marker to the
// end marker without a gap; writing its table again gives bytes that parse to the same.
#include <cstdint>
#include <string>
#include <vector>

#include "format/bundle_layout.h"
#include "format/little_endian.h"
#include "fuzz_support.h"

using namespace qlx;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::byte> bytes = byteView(data, size);
    const Parsed<std::vector<BundleEntry>> table = parseBundle(bytes);
    if (!table) {
        return 0;
    }

    const auto count = static_cast<std::int64_t>(table->size());
    std::int64_t next = bundleDataStart(count);
    for (const BundleEntry& entry : *table) {
        fuzz::require(entry.name.size() <= kNameFieldSize, "a name longer than its field");
        fuzz::require(entry.size >= 0, "an entry with a negative size");
        fuzz::require(entry.dataOffset == next, "an entry does not start where its predecessor ends");
        next += entry.size;
    }
    const std::int64_t end = static_cast<std::int64_t>(size) - static_cast<std::int64_t>(sizeof kEndMarker);
    fuzz::require(next == end, "the sizes do not fill the data area");

    // The same table written again, around the same contents.
    std::vector<std::byte> rewritten;
    const auto start = writeBundleStart(static_cast<std::int32_t>(count));
    rewritten.insert(rewritten.end(), start.begin(), start.end());
    for (const BundleEntry& entry : *table) {
        const auto record = writeEntryRecord(entry.name, static_cast<std::int32_t>(entry.size));
        rewritten.insert(rewritten.end(), record.begin(), record.end());
    }
    const auto dataMarker = static_cast<std::size_t>(bundleDataMarkerOffset(count));
    rewritten.insert(rewritten.end(), bytes.begin() + static_cast<std::ptrdiff_t>(dataMarker), bytes.end());
    fuzz::require(rewritten.size() == size, "the written table has another length");
    const Parsed<std::vector<BundleEntry>> again = parseBundle(rewritten);
    fuzz::require(again.ok() && again->size() == table->size(), "a written table does not parse again");
    for (std::size_t i = 0; i < table->size(); ++i) {
        fuzz::require((*again)[i].name == (*table)[i].name && (*again)[i].size == (*table)[i].size &&
                          (*again)[i].dataOffset == (*table)[i].dataOffset,
                      "a written entry reads back differently");
    }
    return 0;
}
