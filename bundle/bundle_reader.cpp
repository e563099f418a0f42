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

// Table records read per piece.
constexpr std::size_t kRecordsPerRead = kCopyBufferSize / kEntryRecordSize;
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

// Reads the table records of `scan` into `table` (already sized), a piece at a time.
BundleOpen readRecords(const BundleSource& source, BundleTableScan& scan, std::vector<BundleEntry>& table,
                       std::string& failure) {
    std::vector<std::byte> records;
    struct Wipe {
        std::vector<std::byte>& bytes;
        ~Wipe() { platform::secureClear(bytes.data(), bytes.size()); }
    } wipe{records};
    try {
        records.resize(kRecordsPerRead * kEntryRecordSize);
    } catch (const std::bad_alloc&) {
        return failedWith(BundleOpen::NoMemory, failure);
    }
    for (std::size_t first = 0; first < table.size(); first += kRecordsPerRead) {
        const std::size_t n = std::min(kRecordsPerRead, table.size() - first);
        const TableRead read = readExactly(source, records.data(), n * kEntryRecordSize,
                                           kBundleTableStart + static_cast<std::int64_t>(first * kEntryRecordSize));
        if (read != TableRead::Whole) {
            return failedWith(unreadTable(source, read), failure);
        }
        for (std::size_t i = 0; i < n; ++i) {
            Parsed<BundleEntry> entry = scan.add(std::span(records).subspan(i * kEntryRecordSize));
            if (!entry) {
                return failedWith(BundleOpen::Damaged, failure);
            }
            table[first + i] = std::move(*entry);
        }
    }
    return BundleOpen::Opened;
}

// Loads and checks the table of the bundle open in `file`, `fileLength` bytes long.
// Every size must be >= 0 and the sizes must fill the data area exactly.
BundleOpen loadTable(const BundleSource& source, std::vector<BundleEntry>& table, std::string& failure) {
    const std::int64_t fileLength = source.length;
    std::array<std::byte, kBundleStartSize> head{};
    if (const TableRead read = readExactly(source, head.data(), head.size(), 0); read != TableRead::Whole) {
        return failedWith(unreadTable(source, read), failure);
    }
    Parsed<BundleTableScan> scan = BundleTableScan::begin(head, fileLength);
    if (!scan) {
        return failedWith(BundleOpen::Damaged, failure);
    }
    const std::int32_t count = scan->count();
    try {
        table.resize(static_cast<std::size_t>(count));
    } catch (const std::bad_alloc&) {
        return failedWith(BundleOpen::NoMemory, failure);
    }
    const BundleOpen records = readRecords(source, *scan, table, failure);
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
    return BundleOpen::Opened;
}

}  // namespace

BundleOpen openBundle(const std::string& bundlePath, BundleReader& reader) {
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
    std::vector<BundleEntry> table;
    const BundleOpen loaded = loadTable(fileSource(file.handle(), fileLength), table, reader.failure);
    if (loaded != BundleOpen::Opened) {
        return loaded;
    }
    // The open bundle ends with its data area.
    if (!platform::truncateFile(file.handle(), fileLength - static_cast<std::int64_t>(sizeof kEndMarker))) {
        showSystemError("Error opening file %s\nReason: %s", bundlePath);
        return BundleOpen::CannotOpen;
    }
    reader.dataEnd = fileLength - static_cast<std::int64_t>(sizeof kEndMarker);
    reader.source = fileSource(file.handle(), reader.dataEnd);
    reader.file = std::move(file);
    reader.table = std::move(table);
    return BundleOpen::Opened;
}

BundleOpen openBundleSource(BundleSource source, BundleReader& reader) {
    reader = BundleReader{};
    std::vector<BundleEntry> table;
    const BundleOpen loaded = loadTable(source, table, reader.failure);
    if (loaded != BundleOpen::Opened) {
        return loaded;
    }
    // The end marker stays where it is; reads stop before it.
    reader.dataEnd = source.length - static_cast<std::int64_t>(sizeof kEndMarker);
    reader.source = std::move(source);
    reader.table = std::move(table);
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
    return static_cast<int>(reader.table.size());
}

std::vector<std::string> listBundleNames(const BundleReader& reader) {
    std::vector<std::string> names;
    names.reserve(reader.table.size());
    for (const BundleEntry& entry : reader.table) {
        names.push_back(entry.name);
    }
    return names;
}

std::optional<EntryStream> openEntry(BundleReader& reader, const std::string& name) {
    for (const BundleEntry& entry : reader.table) {
        if (sameIgnoringAsciiCase(entry.name, name)) {
            return EntryStream{&reader, &entry, 0};
        }
    }
    return std::nullopt;
}

std::optional<EntryStream> openEntryAt(BundleReader& reader, int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= reader.table.size()) {
        return std::nullopt;
    }
    return EntryStream{&reader, &reader.table[static_cast<std::size_t>(index)], 0};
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
    if (stream.reader->source.borrowAt)
        stream.reader->aheadLength = 0;  // what the source lent is no longer valid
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
