// Test fixtures for extraction, the deciphering view and the decryption job: hand-built
// bundles, whole-tree snapshots and a private temporary folder.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace qlx::test {

// One bundle entry: its stored name and its contents.
using BundleItem = std::pair<std::string, std::string>;

// The exact bytes of a bundle holding `items` in order.
[[nodiscard]] std::string bundleBytes(const std::vector<BundleItem>& items);

// Everything below `folder`: relative path -> "dir", "file:<contents>" or "link:<target>".
// Lets a test check that a folder is exactly as it was.
using TreeSnapshot = std::map<std::string, std::string>;
[[nodiscard]] TreeSnapshot snapshotTree(const std::string& folder);

// Points $TMPDIR at `folder` for the lifetime of the object.
class ScopedTmpDir {
public:
    explicit ScopedTmpDir(const std::string& folder);
    ~ScopedTmpDir();
    ScopedTmpDir(const ScopedTmpDir&) = delete;
    ScopedTmpDir& operator=(const ScopedTmpDir&) = delete;

private:
    bool hadValue_ = false;
    std::string oldValue_;
};

// Distinct, non-repeating bytes of the given length (so misplaced chunks show).
[[nodiscard]] std::string patternBytes(std::size_t length, unsigned seed = 1);

}  // namespace qlx::test
