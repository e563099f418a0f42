// The bundle reader: checks a bundle's markers and table against the file's length (the
// layout is format/bundle_layout.h), loads the table, and reads entries at their absolute
// positions.
#include "bundle/bundle_reader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <span>

#include "jobs/job_settings.h"
#include "platform/file.h"
#include "platform/files.h"

namespace qlx {

namespace {

constexpr int kNotABundle = 2;
constexpr int kNoMemory = 3;
// Table records read per piece.
constexpr std::size_t kRecordsPerRead = kCopyBufferSize / kEntryRecordSize;
// Read data is given back in whole pages, a few MiB at a time.
constexpr std::int64_t kPageSize = 4096;
constexpr std::int64_t kReleaseStep = std::int64_t{4} << 20;

struct ReaderState {
    platform::FileHandle file = platform::kNoFile;
    std::vector<BundleEntry> table;
    // Everything before this offset has been given back.
    std::int64_t releasedTo = 0;
};

ReaderState& reader() {
    static ReaderState state;
    return state;
}

bool readExactly(platform::FileHandle file, void* buffer, std::size_t count, std::int64_t offset) {
    return platform::readFileAt(file, buffer, count, offset) == static_cast<std::int64_t>(count);
}

bool sameIgnoringAsciiCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') {
            x = static_cast<unsigned char>(x - 'A' + 'a');
        }
        if (y >= 'A' && y <= 'Z') {
            y = static_cast<unsigned char>(y - 'A' + 'a');
        }
        if (x != y) {
            return false;
        }
    }
    return true;
}

// Loads and checks the table of the bundle open in `file`, `fileLength` bytes long.
// Every size must be >= 0 and the sizes must fill the data area exactly.
int loadTable(platform::FileHandle file, std::int64_t fileLength, std::vector<BundleEntry>& table) {
    std::array<std::byte, kBundleStartSize> head{};
    if (!readExactly(file, head.data(), head.size(), 0)) {
        return kNotABundle;
    }
    Parsed<BundleTableScan> scan = BundleTableScan::begin(head, fileLength);
    if (!scan) {
        return kNotABundle;
    }
    const std::int32_t count = scan->count();
    try {
        table.resize(static_cast<std::size_t>(count));
    } catch (const std::bad_alloc&) {
        return kNoMemory;
    }

    std::vector<std::byte> records;
    try {
        records.resize(kRecordsPerRead * kEntryRecordSize);
    } catch (const std::bad_alloc&) {
        return kNoMemory;
    }
    for (std::size_t first = 0; first < table.size(); first += kRecordsPerRead) {
        const std::size_t n = std::min(kRecordsPerRead, table.size() - first);
        if (!readExactly(file, records.data(), n * kEntryRecordSize,
                         kBundleTableStart + static_cast<std::int64_t>(first * kEntryRecordSize))) {
            return kNotABundle;
        }
        for (std::size_t i = 0; i < n; ++i) {
            Parsed<BundleEntry> entry = scan->add(std::span(records).subspan(i * kEntryRecordSize));
            if (!entry) {
                return kNotABundle;
            }
            table[first + i] = std::move(*entry);
        }
    }

    std::array<std::byte, sizeof kDataMarker> marker{};
    if (!readExactly(file, marker.data(), marker.size(), bundleDataMarkerOffset(count)) || scan->finish(marker)) {
        return kNotABundle;
    }
    std::array<std::byte, sizeof kEndMarker> end{};
    if (!readExactly(file, end.data(), end.size(), fileLength - static_cast<std::int64_t>(sizeof kEndMarker)) ||
        checkEndMarker(end)) {
        return kNotABundle;
    }
    return kDone;
}

}  // namespace

int openBundle(const std::string& bundlePath) {
    closeBundle();
    ReaderState& r = reader();
    platform::File file = platform::File::open(bundlePath, platform::OpenMode::ReadWrite);
    if (!file) {
        showSystemError("Error opening file %s\nReason: %s", bundlePath);
        return kFailed;
    }
    const std::int64_t fileLength = platform::fileSize(file.handle());
    if (fileLength < 0) {
        showSystemError("Error opening file %s\nReason: %s", bundlePath);
        return kFailed;
    }
    std::vector<BundleEntry> table;
    const int loaded = loadTable(file.handle(), fileLength, table);
    if (loaded != kDone) {
        return loaded;
    }
    // The open bundle ends with its data area.
    if (!platform::truncateFile(file.handle(), fileLength - static_cast<std::int64_t>(sizeof kEndMarker))) {
        showSystemError("Error opening file %s\nReason: %s", bundlePath);
        return kFailed;
    }
    r.file = file.release();
    r.table = std::move(table);
    r.releasedTo = 0;
    return kDone;
}

int bundleEntryCount() {
    return static_cast<int>(reader().table.size());
}

std::vector<std::string> listBundleNames() {
    std::vector<std::string> names;
    names.reserve(reader().table.size());
    for (const BundleEntry& entry : reader().table) {
        names.push_back(entry.name);
    }
    return names;
}

EntryStream* openEntry(const std::string& name) {
    for (const BundleEntry& entry : reader().table) {
        if (sameIgnoringAsciiCase(entry.name, name)) {
            return new (std::nothrow) EntryStream{&entry, 0};
        }
    }
    return nullptr;
}

EntryStream* openEntryAt(int index) {
    const std::vector<BundleEntry>& table = reader().table;
    if (index < 0 || static_cast<std::size_t>(index) >= table.size()) {
        return nullptr;
    }
    return new (std::nothrow) EntryStream{&table[static_cast<std::size_t>(index)], 0};
}

std::int64_t readEntry(EntryStream* stream, void* buffer, std::int64_t count) {
    if (stream == nullptr || stream->entry == nullptr || stream->position >= stream->entry->size) {
        return -1;
    }
    const ReaderState& r = reader();
    if (r.file == platform::kNoFile) {
        return -1;
    }
    if (count <= 0) {
        return 0;
    }
    // Never read past the entry into its successor.
    const std::int64_t remaining = stream->entry->size - stream->position;
    if (count > remaining) {
        count = remaining;
    }
    const std::int64_t got = platform::readFileAt(r.file, buffer, static_cast<std::size_t>(count),
                                                  stream->entry->dataOffset + stream->position);
    if (got < 0) {
        return -1;
    }
    stream->position += got;
    return got;
}

void releaseReadData(const EntryStream* stream) {
    ReaderState& r = reader();
    if (stream == nullptr || stream->entry == nullptr || r.file == platform::kNoFile) {
        return;
    }
    // Only whole pages: a partial page would lose the bytes after the position.
    const std::int64_t readTo = (stream->entry->dataOffset + stream->position) / kPageSize * kPageSize;
    if (readTo - r.releasedTo >= kReleaseStep) {
        platform::releaseFileRange(r.file, r.releasedTo, readTo - r.releasedTo);
        r.releasedTo = readTo;
    }
}

int closeEntry(EntryStream* stream) {
    if (stream == nullptr) {
        return 1;
    }
    delete stream;
    return 0;
}

void closeBundle() {
    ReaderState& r = reader();
    if (r.file != platform::kNoFile) {
        platform::closeFile(r.file);
        r.file = platform::kNoFile;
    }
    r.table.clear();
    r.table.shrink_to_fit();
}

}  // namespace qlx
