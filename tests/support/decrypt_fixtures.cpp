/*
 * Builds the test inputs that extraction and decryption tests compare against. bundleBytes
 * assembles a bundle image from the format's own start and entry record writers. snapshotTree
 * turns a folder into a path-to-content map, so two snapshots can be compared for equality.
 * ScopedTmpDir redirects TMPDIR and restores it when it goes out of scope. patternBytes produces
 * reproducible pseudo-random content.
 */
#include "support/decrypt_fixtures.h"

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "format/bundle_layout.h"

namespace qlx::test {

namespace fs = std::filesystem;

namespace {

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

// Layout: the start record with the item count, one entry record per item with its name and size,
// the text "data", every item's contents in the same order, then "end". For example, items of 3
// and 5 bytes give 8 content bytes after "data".
std::string bundleBytes(const std::vector<BundleItem>& items) {
    const auto start = writeBundleStart(static_cast<std::int32_t>(items.size()));
    std::string out(reinterpret_cast<const char*>(start.data()), start.size());
    for (const auto& [name, contents] : items) {
        const auto record = writeEntryRecord(name, static_cast<std::int32_t>(contents.size()));
        out.append(reinterpret_cast<const char*>(record.data()), record.size());
    }
    out += "data";
    for (const auto& item : items)
        out += item.second;
    out += "end";
    return out;
}

TreeSnapshot snapshotTree(const std::string& folder) {
    TreeSnapshot tree;
    // Errors go to ignored, so a missing or unreadable folder yields an empty or partial snapshot
    // instead of throwing; an iterator built on error equals the end iterator.
    std::error_code ignored;
    for (auto it = fs::recursive_directory_iterator(folder, ignored); it != fs::recursive_directory_iterator();
         it.increment(ignored)) {
        const std::string relative = fs::relative(it->path(), folder).string();
        // Checked before is_directory, which follows links; a link to a folder is recorded as a
        // link, and the iterator does not descend into it.
        if (it->is_symlink()) {
            tree[relative] = "link:" + fs::read_symlink(it->path(), ignored).string();
        } else if (it->is_directory()) {
            tree[relative] = "dir";
        } else if (!it->is_regular_file()) {
            tree[relative] = "special";  // never opened: a FIFO would wait for a writer
        } else {
            tree[relative] = "file:" + readAll(it->path());
        }
    }
    return tree;
}

// Remembers whether TMPDIR was set, and its value, so the destructor can restore it or unset it.
ScopedTmpDir::ScopedTmpDir(const std::string& folder) {
    if (const char* old = ::getenv("TMPDIR")) {
        hadValue_ = true;
        oldValue_ = old;
    }
    ::setenv("TMPDIR", folder.c_str(), 1);
}

ScopedTmpDir::~ScopedTmpDir() {
    if (hadValue_) {
        ::setenv("TMPDIR", oldValue_.c_str(), 1);
    } else {
        ::unsetenv("TMPDIR");
    }
}

std::string patternBytes(std::size_t length, unsigned seed) {
    std::string out(length, '\0');
    // Seeds the state from the seed, so equal seeds give equal bytes; with seed 1 the state starts
    // at 2654435762.
    std::uint32_t state = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < length; ++i) {
        state = state * 1664525u + 1013904223u;
        // Takes the top 8 bits of each state, because the low bits of this kind of generator
        // repeat with a short period.
        out[i] = static_cast<char>(state >> 24);
    }
    return out;
}

}  // namespace qlx::test
