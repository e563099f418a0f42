// The bundle reader: checks a bundle's markers and table against the file's length (the
// layout is format/bundle_layout.h), loads the table, and reads entries at their absolute
// positions.
#include "bundle/bundle_reader.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <new>
#include <span>

#include "platform/error_text.h"
#include "platform/files.h"
#include "platform/messages.h"
#include "platform/secure_clear.h"

namespace qlx {

namespace {

// Table records read per piece: 64 KiB of them. A larger piece saves few reads but is more
// fresh memory for every open to take from the system.
constexpr std::size_t kRecordsPerRead = (std::size_t{64} << 10) / kEntryRecordSize;
// Read data is given back in whole pages, a few MiB at a time.
constexpr std::int64_t kPageSize = 4096;
constexpr std::int64_t kReleaseStep = std::int64_t{4} << 20;

// How a read of the table area went: whole, short (the bundle ends first) or failed.
enum class TableRead { Whole, Short, Failed };

TableRead readExactly(const BundleSource& source, void* buffer, std::size_t count, std::int64_t offset) {
    const std::int64_t got = source.readAt(buffer, count, offset);
    if (got < 0)
        return TableRead::Failed;
    return got == static_cast<std::int64_t>(count) ? TableRead::Whole : TableRead::Short;
}

// What a read of the table that is not whole means: a failure the source has already
// reported, or a bundle that is not what its markers say.
BundleOpen unreadTable(const BundleSource& source, TableRead read) {
    return read == TableRead::Failed && source.reportsFailures ? BundleOpen::CannotOpen : BundleOpen::Damaged;
}

// The source of a bundle file opened by path: plain reads of the file.
BundleSource fileSource(platform::FileHandle file, std::int64_t length) {
    BundleSource source;
    source.readAt = [file](void* buffer, std::size_t count, std::int64_t offset) {
        return platform::readFileAt(file, buffer, count, offset);
    };
    source.length = length;
    return source;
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

// A failed load: the error of the failing step is kept before anything else can change it.
BundleOpen failedWith(BundleOpen result, std::string& failure) {
    failure = systemErrorText();
    return result;
}

// Reads the table records of entries `first` to `first + n - 1` a piece at a time and hands
// each to `take` with its index, until `take` returns false. Opened when every record asked
// for was read (or `take` stopped); otherwise why not, with the error in `failure`.
template <typename Take>
BundleOpen readRecords(const BundleSource& source, std::int32_t first, std::int32_t n, Take take,
                       std::string& failure) {
    std::vector<std::byte> records;
    struct Wipe {
        std::vector<std::byte>& bytes;
        ~Wipe() { platform::secureClear(bytes.data(), bytes.size()); }
    } wipe{records};
    try {
        records.resize(std::min(kRecordsPerRead, static_cast<std::size_t>(n)) * kEntryRecordSize);
    } catch (const std::bad_alloc&) {
        return failedWith(BundleOpen::NoMemory, failure);
    }
    for (std::int32_t piece = 0; piece < n; piece += static_cast<std::int32_t>(kRecordsPerRead)) {
        const auto count = static_cast<std::size_t>(std::min<std::int64_t>(kRecordsPerRead, n - piece));
        const std::int64_t at = kBundleTableStart + (std::int64_t{first} + piece) * std::int64_t{kEntryRecordSize};
        const TableRead read = readExactly(source, records.data(), count * kEntryRecordSize, at);
        if (read != TableRead::Whole) {
            return failedWith(unreadTable(source, read), failure);
        }
        for (std::size_t i = 0; i < count; ++i) {
            if (!take(first + piece + static_cast<std::int32_t>(i), std::span(records).subspan(i * kEntryRecordSize))) {
                return BundleOpen::Opened;
            }
        }
    }
    return BundleOpen::Opened;
}

// What the table holds in memory per entry, near enough.
std::size_t entryMemory(const BundleEntry& entry) {
    return sizeof(BundleEntry) + entry.name.size();
}

// Checks every record of `scan` and notes where each window of the table begins; the
// entries of the first window go into `window`.
BundleOpen scanTable(const BundleSource& source, BundleTableScan& scan, std::size_t windowBytes,
                     std::vector<BundleEntry>& window, std::vector<TableWindowStart>& starts, std::string& failure) {
    std::size_t used = 0;
    BundleOpen result = BundleOpen::Opened;
    const auto take = [&](std::int32_t index, std::span<const std::byte> record) {
        Parsed<BundleEntry> entry = scan.add(record);
        if (!entry) {
            result = failedWith(BundleOpen::Damaged, failure);
            return false;
        }
        const std::size_t bytes = entryMemory(*entry);
        if (starts.empty() || used + bytes > windowBytes || index - starts.back().first >= kTableWindowEntries) {
            starts.push_back({index, entry->dataOffset});
            used = 0;
        }
        used += bytes;
        if (starts.size() == 1)
            window.push_back(std::move(*entry));
        return true;
    };
    try {
        // Room for the first window at once: growing it entry by entry would copy it over and
        // over, touching several times the memory it ends up in.
        const auto most =
            std::min(windowBytes / sizeof(BundleEntry) + 1, static_cast<std::size_t>(kTableWindowEntries));
        window.reserve(std::min(static_cast<std::size_t>(std::max(scan.count(), 0)), most));
        const BundleOpen read = readRecords(source, 0, scan.count(), take, failure);
        return read != BundleOpen::Opened ? read : result;
    } catch (const std::bad_alloc&) {
        return failedWith(BundleOpen::NoMemory, failure);
    }
}

// Loads and checks the table of the bundle that `source` reads: every size must be >= 0 and
// the sizes must fill the data area exactly. The first window of it stays in `reader`.
BundleOpen loadTable(const BundleSource& source, std::size_t windowBytes, BundleReader& reader) {
    const std::int64_t fileLength = source.length;
    std::string& failure = reader.failure;
    std::array<std::byte, kBundleStartSize> head{};
    if (const TableRead read = readExactly(source, head.data(), head.size(), 0); read != TableRead::Whole) {
        return failedWith(unreadTable(source, read), failure);
    }
    Parsed<BundleTableScan> scan = BundleTableScan::begin(head, fileLength);
    if (!scan) {
        return failedWith(BundleOpen::Damaged, failure);
    }
    const std::int32_t count = scan->count();
    const BundleOpen records = scanTable(source, *scan, windowBytes, reader.window, reader.windowStarts, failure);
    if (records != BundleOpen::Opened) {
        return records;
    }
    std::array<std::byte, sizeof kDataMarker> marker{};
    TableRead read = readExactly(source, marker.data(), marker.size(), bundleDataMarkerOffset(count));
    if (read != TableRead::Whole || scan->finish(marker)) {
        return failedWith(unreadTable(source, read), failure);
    }
    std::array<std::byte, sizeof kEndMarker> end{};
    read = readExactly(source, end.data(), end.size(), fileLength - static_cast<std::int64_t>(sizeof kEndMarker));
    if (read != TableRead::Whole || checkEndMarker(end)) {
        return failedWith(unreadTable(source, read), failure);
    }
    reader.count = count;
    return BundleOpen::Opened;
}

// A failed open leaves the reader empty but for why it failed.
BundleOpen emptyUnlessOpened(BundleOpen result, BundleReader& reader) {
    if (result != BundleOpen::Opened) {
        std::string failure = std::move(reader.failure);
        reader = BundleReader{};
        reader.failure = std::move(failure);
    }
    return result;
}

// After a read of the source that is not the read-ahead's: what the source lent before is no
// longer valid.
void forgetLent(BundleReader& reader) {
    if (reader.source.borrowAt)
        reader.aheadLength = 0;
}

// Reads the records of entries `first` to `end - 1` of the open bundle's table again and
// hands each, parsed, to `take` until it returns false. False when a read failed or a
// record no longer parses (tableReadFailed set, the error recorded).
template <typename Take>
bool rereadEntries(BundleReader& reader, std::int32_t first, std::int32_t end, Take take) {
    bool damaged = false;
    std::string failure;
    const auto parse = [&](std::int32_t index, std::span<const std::byte> record) {
        Parsed<BundleEntry> entry = parseEntryRecord(record);
        damaged = !entry;
        return entry && take(index, std::move(*entry));
    };
    BundleOpen read = BundleOpen::NoMemory;
    try {
        read = readRecords(reader.source, first, end - first, parse, failure);
    } catch (const std::bad_alloc&) {
        platform::setLastError(ENOMEM);
    }
    forgetLent(reader);
    if (read == BundleOpen::Opened && !damaged)
        return true;
    if (damaged)
        platform::setLastError(EIO);  // the table changed since it was checked
    reader.tableReadFailed = true;
    return false;
}

// Reads the window of the table that holds `index` into the reader.
bool loadWindow(BundleReader& reader, std::int32_t index) {
    const auto& starts = reader.windowStarts;
    const auto next = std::upper_bound(starts.begin(), starts.end(), index,
                                       [](std::int32_t i, const TableWindowStart& start) { return i < start.first; });
    const TableWindowStart start = *(next - 1);
    const std::int32_t end = next == starts.end() ? reader.count : next->first;
    reader.window.clear();
    std::int64_t offset = start.dataOffset;
    const bool read = rereadEntries(reader, start.first, end, [&](std::int32_t, BundleEntry&& entry) {
        entry.dataOffset = offset;
        offset += entry.size;
        reader.window.push_back(std::move(entry));
        return true;
    });
    if (!read) {
        reader.window.clear();
        return false;
    }
    reader.windowFirst = start.first;
    return true;
}

// Hands every entry to `visit` in table order until it returns true; whether it did, or
// none when a read of the table failed. A table in one window is read from memory.
std::optional<bool> findEntry(BundleReader& reader,
                              const std::function<bool(std::int32_t index, const BundleEntry& entry)>& visit) {
    if (reader.windowStarts.size() <= 1) {
        for (std::size_t i = 0; i < reader.window.size(); ++i) {
            if (visit(static_cast<std::int32_t>(i), reader.window[i]))
                return true;
        }
        return false;
    }
    bool found = false;
    const bool read = rereadEntries(reader, 0, reader.count, [&](std::int32_t index, BundleEntry&& entry) {
        found = visit(index, entry);
        return !found;
    });
    if (!read)
        return std::nullopt;
    return found;
}

}  // namespace

BundleOpen openBundle(const std::string& bundlePath, BundleReader& reader, std::size_t windowBytes) {
    reader = BundleReader{};
    platform::File file = platform::File::open(bundlePath, platform::OpenMode::ReadWrite);
    if (!file) {
        showSystemError("Error opening file %s\nReason: %s", bundlePath);
        return BundleOpen::CannotOpen;
    }
    const std::int64_t fileLength = platform::fileSize(file.handle());
    if (fileLength < 0) {
        showSystemError("Error opening file %s\nReason: %s", bundlePath);
        return BundleOpen::CannotOpen;
    }
    const BundleOpen loaded = loadTable(fileSource(file.handle(), fileLength), windowBytes, reader);
    if (loaded != BundleOpen::Opened) {
        return emptyUnlessOpened(loaded, reader);
    }
    // The open bundle ends with its data area.
    if (!platform::truncateFile(file.handle(), fileLength - static_cast<std::int64_t>(sizeof kEndMarker))) {
        showSystemError("Error opening file %s\nReason: %s", bundlePath);
        reader = BundleReader{};
        return BundleOpen::CannotOpen;
    }
    reader.dataEnd = fileLength - static_cast<std::int64_t>(sizeof kEndMarker);
    reader.source = fileSource(file.handle(), reader.dataEnd);
    reader.file = std::move(file);
    // The table stays: windows of it are read again while the data is given back.
    reader.releasedTo = (bundleDataStart(reader.count) + kPageSize - 1) / kPageSize * kPageSize;
    return BundleOpen::Opened;
}

BundleOpen openBundleSource(BundleSource source, BundleReader& reader, std::size_t windowBytes) {
    reader = BundleReader{};
    const BundleOpen loaded = loadTable(source, windowBytes, reader);
    if (loaded != BundleOpen::Opened) {
        return emptyUnlessOpened(loaded, reader);
    }
    // The end marker stays where it is; reads stop before it.
    reader.dataEnd = source.length - static_cast<std::int64_t>(sizeof kEndMarker);
    reader.source = std::move(source);
    return BundleOpen::Opened;
}

PlainBuffer& PlainBuffer::operator=(PlainBuffer&& other) noexcept {
    if (this != &other) {
        platform::secureClear(bytes.data(), bytes.size());
        bytes = std::move(other.bytes);
    }
    return *this;
}

PlainBuffer::~PlainBuffer() {
    platform::secureClear(bytes.data(), bytes.size());
}

int bundleEntryCount(const BundleReader& reader) {
    return reader.count;
}

std::vector<std::string> listBundleNames(BundleReader& reader) {
    std::vector<std::string> names;
    const std::optional<bool> read = findEntry(reader, [&names](std::int32_t, const BundleEntry& entry) {
        names.push_back(entry.name);
        return false;
    });
    return read ? names : std::vector<std::string>{};
}

std::optional<bool> anyBundleName(BundleReader& reader, const std::function<bool(const std::string& name)>& test) {
    return findEntry(reader, [&test](std::int32_t, const BundleEntry& entry) { return test(entry.name); });
}

std::optional<EntryStream> openEntry(BundleReader& reader, const std::string& name) {
    std::int32_t found = -1;
    const std::optional<bool> read = findEntry(reader, [&](std::int32_t index, const BundleEntry& entry) {
        found = index;
        return sameIgnoringAsciiCase(entry.name, name);
    });
    if (!read || !*read) {
        return std::nullopt;
    }
    return openEntryAt(reader, found);
}

std::optional<EntryStream> openEntryAt(BundleReader& reader, int index) {
    if (index < 0 || index >= reader.count) {
        return std::nullopt;
    }
    const auto inWindow = [&reader, index] {
        return index >= reader.windowFirst && index - reader.windowFirst < static_cast<int>(reader.window.size());
    };
    if (!inWindow() && !loadWindow(reader, index)) {
        return std::nullopt;
    }
    return EntryStream{&reader, &reader.window[static_cast<std::size_t>(index - reader.windowFirst)], 0};
}

std::int64_t readEntry(EntryStream& stream, void* buffer, std::int64_t count) {
    if (stream.reader == nullptr || stream.entry == nullptr || stream.position >= stream.entry->size) {
        return -1;
    }
    if (!stream.reader->source.readAt) {
        return -1;
    }
    if (count <= 0) {
        return 0;
    }
    // Never read past the entry into its successor.
    const std::int64_t remaining = stream.entry->size - stream.position;
    if (count > remaining) {
        count = remaining;
    }
    const std::int64_t got = stream.reader->source.readAt(buffer, static_cast<std::size_t>(count),
                                                          stream.entry->dataOffset + stream.position);
    forgetLent(*stream.reader);
    if (got < 0) {
        return -1;
    }
    stream.position += got;
    return got;
}

namespace {

// The next block for readEntryPiece: `want` bytes at `at`, lent by the source where it lends
// them, else read into the reader's own buffer. Returns the count, or -1.
std::int64_t fillAhead(BundleReader& reader, std::size_t want, std::int64_t at) {
    if (reader.source.borrowAt)
        return reader.source.borrowAt(reader.lent, want, at);
    try {
        reader.ahead.bytes.resize(kCopyBufferSize);
    } catch (const std::bad_alloc&) {
        platform::setLastError(ENOMEM);
        return -1;
    }
    return reader.source.readAt(reader.ahead.bytes.data(), want, at);
}

}  // namespace

std::int64_t readEntryPiece(EntryStream& stream, const char*& data, std::int64_t count) {
    if (stream.reader == nullptr || stream.entry == nullptr || stream.position >= stream.entry->size ||
        !stream.reader->source.readAt) {
        return -1;
    }
    BundleReader& reader = *stream.reader;
    count = std::min(count, stream.entry->size - stream.position);
    const std::int64_t at = stream.entry->dataOffset + stream.position;
    const std::int64_t aheadEnd = reader.aheadStart + static_cast<std::int64_t>(reader.aheadLength);
    if (at < reader.aheadStart || at >= aheadEnd) {
        const std::int64_t want =
            std::clamp<std::int64_t>(reader.dataEnd - at, 0, static_cast<std::int64_t>(kCopyBufferSize));
        const std::int64_t got = fillAhead(reader, static_cast<std::size_t>(want), at);
        reader.aheadStart = at;
        reader.aheadLength = got < 0 ? 0 : static_cast<std::size_t>(got);
        if (got < 0)
            return -1;
    }
    const std::int64_t available = reader.aheadStart + static_cast<std::int64_t>(reader.aheadLength) - at;
    count = std::min(count, available);
    data = (reader.source.borrowAt ? reader.lent : reader.ahead.bytes.data()) + (at - reader.aheadStart);
    stream.position += count;
    return count;
}

void releaseReadData(const EntryStream& stream) {
    BundleReader* reader = stream.reader;
    if (reader == nullptr || stream.entry == nullptr || !reader->file) {
        return;
    }
    // Only whole pages: a partial page would lose the bytes after the position.
    const std::int64_t readTo = (stream.entry->dataOffset + stream.position) / kPageSize * kPageSize;
    if (readTo - reader->releasedTo >= kReleaseStep) {
        platform::releaseFileRange(reader->file.handle(), reader->releasedTo, readTo - reader->releasedTo);
        reader->releasedTo = readTo;
    }
}

int closeEntry(std::optional<EntryStream>& stream) {
    if (!stream) {
        return 1;
    }
    stream.reset();
    return 0;
}

}  // namespace qlx
