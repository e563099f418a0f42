// Reading a bundle by random access: open, list, read entries. The reader is a value the
// caller owns; closing the bundle is the reader's end.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bundle/bundle_format.h"
#include "platform/file.h"

namespace qlx {

// Where a bundle's bytes come from, by offset: a bundle file, or anything that produces the
// bundle's bytes on demand (the decryption job's deciphering view of a .qlx file).
struct BundleSource {
    // Reads `count` bytes of the bundle at `offset` into `buffer`; returns the count read
    // (fewer only where the bundle ends), or -1 when the read failed.
    std::function<std::int64_t(void* buffer, std::size_t count, std::int64_t offset)> readAt;
    // Optional: like readAt, but lends the bytes instead of copying them: `data` is set to up
    // to `count` bytes of the bundle at `offset` (fewer where the source's piece ends), valid
    // until the source is used again.
    std::function<std::int64_t(const char*& data, std::size_t count, std::int64_t offset)> borrowAt;
    // The bundle's length in bytes.
    std::int64_t length = 0;
    // A failed read has already been reported (message shown) by the source itself.
    bool reportsFailures = false;
};

// A buffer that held plain bytes of a bundle: wiped before its memory is given back.
struct PlainBuffer {
    std::vector<char> bytes;

    PlainBuffer() = default;
    PlainBuffer(PlainBuffer&& other) noexcept : bytes(std::move(other.bytes)) {}
    PlainBuffer& operator=(PlainBuffer&& other) noexcept;
    PlainBuffer(const PlainBuffer&) = delete;
    PlainBuffer& operator=(const PlainBuffer&) = delete;
    ~PlainBuffer();
};

// How much of a bundle's table a reader holds in memory at a time: a window of entries of
// about this many bytes (and at most kTableWindowEntries). The rest is read again from the
// bundle when wanted, so a bundle of any number of entries is read in little memory.
inline constexpr std::size_t kTableWindowBytes = std::size_t{8} << 20;
inline constexpr std::int32_t kTableWindowEntries = 65536;

// Where one window of the table begins: its first entry and where that entry's contents are.
struct TableWindowStart {
    std::int32_t first = 0;
    std::int64_t dataOffset = 0;
};

// An open bundle: its source, the window of its table in hand and how much of it has been
// given back.
struct BundleReader {
    // The bundle file of a reader opened by path (the source reads through it); none for a
    // reader opened on a source of its own.
    platform::File file;
    BundleSource source;
    // How many entries the table holds.
    std::int32_t count = 0;
    // The entries of the window in hand, from index windowFirst on (all of them, for a table
    // that fits one window).
    std::vector<BundleEntry> window;
    std::int32_t windowFirst = 0;
    // Where every window begins, found while the table was checked.
    std::vector<TableWindowStart> windowStarts;
    // A read of the table after the open failed (reported by a source that reports its own
    // failures; the error is recorded).
    bool tableReadFailed = false;
    // Everything before this offset has been given back (releaseReadData).
    std::int64_t releasedTo = 0;
    // Where the data area ends (the file's length once open).
    std::int64_t dataEnd = 0;
    // A block of the data area read ahead for readEntryPiece: the bytes from aheadStart on,
    // in `ahead` or, from a source that lends them, at `lent`.
    PlainBuffer ahead;
    const char* lent = nullptr;
    std::int64_t aheadStart = 0;
    std::size_t aheadLength = 0;
    // Why the last open failed: the system's text for the error at the failing read or
    // allocation (ends in a line break); "" after a successful open.
    std::string failure;
};

// How opening a bundle ended. CannotOpen: the file cannot be opened or cut (message
// shown). Damaged: not a bundle, or its markers and sizes disagree with the file (no
// message). NoMemory: the table cannot be allocated (no message).
enum class BundleOpen { Opened, CannotOpen, Damaged, NoMemory };

// Opens `bundlePath` into `reader`, replacing what it held. A successful open cuts the end
// marker off. The reader stays empty unless the open succeeds. The whole table is checked;
// the first window of it (`windowBytes`, see kTableWindowBytes) stays in memory.
[[nodiscard]] BundleOpen openBundle(const std::string& bundlePath, BundleReader& reader,
                                    std::size_t windowBytes = kTableWindowBytes);
// Opens the bundle that `source` reads into `reader`, replacing what it held; the source is
// only read, never changed. CannotOpen only where the source reports its own failures and a
// read failed (message shown). The reader stays empty unless the open succeeds.
[[nodiscard]] BundleOpen openBundleSource(BundleSource source, BundleReader& reader,
                                          std::size_t windowBytes = kTableWindowBytes);
[[nodiscard]] int bundleEntryCount(const BundleReader& reader);
// Every entry's name, in table order; empty when a read of the table failed.
[[nodiscard]] std::vector<std::string> listBundleNames(BundleReader& reader);
// Whether an entry's name satisfies `test`, looking at every entry in table order (read again
// from the bundle; the window in hand stays). None when a read of the table failed (the
// error is recorded; a source that reports its own failures has shown it).
[[nodiscard]] std::optional<bool> anyBundleName(BundleReader& reader,
                                                const std::function<bool(const std::string& name)>& test);

// A read position in one entry. It refers to the reader, which must outlive it and stay
// where it is while the stream is used, and to the entry in the reader's window: it is valid
// until an entry of another window is opened.
struct EntryStream {
    BundleReader* reader = nullptr;
    const BundleEntry* entry = nullptr;
    std::int64_t position = 0;
};

// First entry whose name equals `name` ignoring ASCII case; none when there is no such entry
// (or a read of the table failed: tableReadFailed).
[[nodiscard]] std::optional<EntryStream> openEntry(BundleReader& reader, const std::string& name);
// The entry at `index` in table order, reading its window of the table when it is not in
// hand; none when out of range or when that read failed (tableReadFailed).
[[nodiscard]] std::optional<EntryStream> openEntryAt(BundleReader& reader, int index);
// Reads `count` bytes at the stream's position (a larger count is cut to what remains, so a
// read never reaches the next entry); returns the count read, -1 at the end of the entry or
// when the read fails. The open bundle's sizes have been checked against the file's length.
[[nodiscard]] std::int64_t readEntry(EntryStream& stream, void* buffer, std::int64_t count);
// Reads on at the stream's position like readEntry, but through blocks of the bundle read
// ahead (of up to kCopyBufferSize bytes, across entries), so that many small entries cost one
// read: `data` is set to up to `count` bytes of the entry, valid until the reader is used
// again. Returns the count, or -1 at the end of the entry or when a read fails; fewer bytes
// than asked only where the file ends early.
[[nodiscard]] std::int64_t readEntryPiece(EntryStream& stream, const char*& data, std::int64_t count);
// For a bundle file opened by path that is read once from start to end and then dropped:
// gives back the space and memory of the contents before the stream's position, in steps of
// a few MiB, so the bundle file shrinks while the extracted files grow. No contents before
// that position may be read again; the table stays. A bundle opened from a source is never
// changed.
void releaseReadData(const EntryStream& stream);
// Ends the stream; 1 when there was none.
int closeEntry(std::optional<EntryStream>& stream);

}  // namespace qlx
