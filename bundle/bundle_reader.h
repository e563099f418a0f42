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

// An open bundle: its source, its table and how much of it has been given back.
struct BundleReader {
    // The bundle file of a reader opened by path (the source reads through it); none for a
    // reader opened on a source of its own.
    platform::File file;
    BundleSource source;
    std::vector<BundleEntry> table;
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
// marker off. The reader stays empty unless the open succeeds.
[[nodiscard]] BundleOpen openBundle(const std::string& bundlePath, BundleReader& reader);
// Opens the bundle that `source` reads into `reader`, replacing what it held; the source is
// only read, never changed. CannotOpen only where the source reports its own failures and a
// read failed (message shown). The reader stays empty unless the open succeeds.
[[nodiscard]] BundleOpen openBundleSource(BundleSource source, BundleReader& reader);
[[nodiscard]] int bundleEntryCount(const BundleReader& reader);
// Every entry's name, in table order.
[[nodiscard]] std::vector<std::string> listBundleNames(const BundleReader& reader);

// A read position in one entry. It refers to the reader, which must outlive it and stay
// where it is while the stream is used.
struct EntryStream {
    BundleReader* reader = nullptr;
    const BundleEntry* entry = nullptr;
    std::int64_t position = 0;
};

// First entry whose name equals `name` ignoring ASCII case; none when there is no such entry.
[[nodiscard]] std::optional<EntryStream> openEntry(BundleReader& reader, const std::string& name);
// The entry at `index` in table order; none when out of range.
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
// gives back the space and memory of everything before the stream's position, in steps of
// a few MiB, so the bundle file shrinks while the extracted files grow. Nothing before that
// position may be read again. A bundle opened from a source is never changed.
void releaseReadData(const EntryStream& stream);
// Ends the stream; 1 when there was none.
int closeEntry(std::optional<EntryStream>& stream);

}  // namespace qlx
