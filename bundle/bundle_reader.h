// Reading a bundle by random access: open, list, read entries, close.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bundle/bundle_format.h"

namespace qlx {

struct EntryStream {
    const BundleEntry* entry = nullptr;
    std::int64_t position = 0;
};

// 0 open; 1 cannot be opened (message shown); 2 not a bundle or damaged (no message);
// 3 table cannot be allocated (no message). A successful open cuts the end marker off.
[[nodiscard]] int openBundle(const std::string& bundlePath);
[[nodiscard]] int bundleEntryCount();
// Every entry's name, in table order.
[[nodiscard]] std::vector<std::string> listBundleNames();
// First entry whose name equals `name` ignoring ASCII case; nullptr when none.
[[nodiscard]] EntryStream* openEntry(const std::string& name);
// The entry at `index` in table order; nullptr when out of range.
[[nodiscard]] EntryStream* openEntryAt(int index);
// Reads `count` bytes at the stream's position (a larger count is cut to what remains, so a
// read never reaches the next entry); returns the count read, -1 at the end of the entry or
// when the read fails. The open bundle's sizes have been checked against the file's length.
[[nodiscard]] std::int64_t readEntry(EntryStream* stream, void* buffer, std::int64_t count);
// For a bundle that is a working copy read once from start to end (extraction from the
// decrypted temporary copy): gives back the space and memory of everything before the
// stream's position, in steps of a few MiB, so the copy shrinks while the extracted files
// grow. Nothing before that position may be read again.
void releaseReadData(const EntryStream* stream);
// Releases the stream; 1 when given none.
int closeEntry(EntryStream* stream);
void closeBundle();

}  // namespace qlx
