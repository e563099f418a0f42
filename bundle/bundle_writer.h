// Writing a bundle: begin with a capacity, add entries, write, end.
#pragma once

#include <string>
#include <vector>

#include "bundle/bundle_format.h"
#include "platform/files.h"

namespace qlx {

// Result of addBundleEntry for a source the format cannot hold (2 GiB or more, a name over
// 259 bytes, or a bundle that would reach 2 GiB): the whole build must stop.
inline constexpr int kBundleRefused = 2;

// Room a self-decrypting file needs around the bundle (the stub, the .qlx header and
// padding, the trailer); 0 for a plain .qlx output. While it is set, a source that would make
// the self-decrypting file 2 GiB or larger is refused like one the format cannot hold.
void setSelfDecryptingOverhead(std::int64_t bytes);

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
// For each entry of writerEntries(), what its source was when it was opened for copying
// (not known() for an entry not copied).
[[nodiscard]] const std::vector<platform::FileIdentity>& writtenIdentities();

}  // namespace qlx
