// Shared pieces of the fuzz targets: a private scratch folder, the fixed password, and the
// check that turns a broken promise into a crash the fuzzer reports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qlx::fuzz {

// Every target decrypts with this password; the seed corpus is made with it.
inline constexpr char kPassword[] = "fuzz";

// A folder of this process's own under $TMPDIR (else /tmp), removed when the process ends.
[[nodiscard]] const std::string& scratchFolder();
// Empties the scratch folder (whatever an input left behind in it).
void clearScratch();
// Writes `size` bytes to `path`, replacing it.
void writeInput(const std::string& path, const std::uint8_t* data, std::size_t size);
// Aborts with `what` when `condition` is false: a broken promise is a finding.
void require(bool condition, const char* what);
// `size` bytes encrypted in 8-byte blocks with the password (zero fill to a whole block),
// as the cipher pass writes them.
[[nodiscard]] std::string encryptBlocks(const std::uint8_t* data, std::size_t size);
// Forgets everything the recording window operations kept (they would grow per input).
void forgetRecordedUi();
// Number of message boxes recorded since the last forgetRecordedUi().
[[nodiscard]] std::size_t recordedMessageCount();

}  // namespace qlx::fuzz
