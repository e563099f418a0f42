// The bundle reader on arbitrary files: open, list, read every entry by index and by name,
// close. A bundle that opens must have sizes that fill its data area exactly, and every
// entry must read back to exactly its size without reaching its neighbour.
#include <cstdint>
#include <string>
#include <vector>

#include "bundle/bundle_format.h"
#include "bundle/bundle_reader.h"
#include "fuzz_support.h"
#include "platform/files.h"

using namespace qlx;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = fuzz::scratchFolder() + "/input.bundle";
    fuzz::writeInput(path, data, size);

    const int opened = openBundle(path);
    fuzz::require(opened == 0 || opened == 2 || opened == 3, "openBundle failed on a readable file");
    if (opened != 0) {
        const platform::FileHandle file = platform::openFile(path, platform::OpenMode::Read);
        fuzz::require(file != platform::kNoFile && platform::fileSize(file) == static_cast<std::int64_t>(size),
                      "a refused bundle was changed");
        platform::closeFile(file);
        fuzz::forgetRecordedUi();
        return 0;
    }

    const int count = bundleEntryCount();
    const std::vector<std::string> names = listBundleNames();
    fuzz::require(count >= 0 && names.size() == static_cast<std::size_t>(count), "names and count disagree");
    fuzz::require(openEntryAt(count) == nullptr && openEntryAt(-1) == nullptr, "an entry outside the table opened");

    std::vector<std::uint8_t> buffer(4096);
    std::int64_t total = 0;
    for (int i = 0; i < count; ++i) {
        fuzz::require(names[static_cast<std::size_t>(i)].size() <= kNameFieldSize, "a name longer than its field");
        EntryStream* stream = openEntryAt(i);
        fuzz::require(stream != nullptr, "an entry in the table did not open");
        const std::int64_t expected = stream->entry->size;
        std::int64_t got = 0;
        for (;;) {
            const std::int64_t n = readEntry(stream, buffer.data(), static_cast<std::int64_t>(buffer.size()));
            if (n < 0) {
                break;
            }
            fuzz::require(n > 0, "a read inside an entry made no progress");
            got += n;
        }
        fuzz::require(got == expected, "an entry did not read back to its size");
        total += got;
        (void)closeEntry(stream);

        EntryStream* byName = openEntry(names[static_cast<std::size_t>(i)]);
        fuzz::require(byName != nullptr, "an entry was not found by its own name");
        (void)closeEntry(byName);
    }
    const std::int64_t overhead =
        static_cast<std::int64_t>(kBundleOverhead) + static_cast<std::int64_t>(count) * kEntryRecordSize;
    fuzz::require(total == static_cast<std::int64_t>(size) - overhead, "the sizes do not fill the data area");
    closeBundle();
    fuzz::forgetRecordedUi();
    return 0;
}
