// Writing a bundle: begin with a capacity, add entries, write, end.
#pragma once

#include <string>
#include <vector>

#include "bundle/bundle_format.h"

namespace qlx {

// Result of addBundleEntry for a source the format cannot hold (2 GiB or more, a name over
// 259 bytes, or a bundle that would reach 2 GiB): the whole build must stop.
inline constexpr int kBundleRefused = 2;

// Starts a fresh entry table for at most `capacity` entries.
void beginBundle(int capacity);
// Records one source file. 0 recorded; 1 not recorded (message shown: cannot be opened, a
// folder, a special file, or the table is full); kBundleRefused (message shown) when the
// format cannot hold it.
[[nodiscard]] int addBundleEntry(const std::string& sourcePath, const std::string& name);
// Writes the bundle file from the table. 0 done, 1 failed (message shown), 6 cancelled.
// A source whose size differs from the recorded one fails with a message naming it.
[[nodiscard]] int writeBundle(const std::string& bundlePath);
// Ends the build. The table (names and sizes) stays readable through writerEntries()
// until the next beginBundle, for the read-back check.
void endBundle();

// The writer's table and the digest of every byte of the last bundle written successfully
// (empty digest after a failed write).
[[nodiscard]] const std::vector<BundleEntry>& writerEntries();
[[nodiscard]] const BundleDigest& lastWrittenDigest();

}  // namespace qlx
