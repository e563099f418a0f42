// The self-decrypting file: the stub, the .qlx data, and a 64-byte trailer
// (format/trailer_layout.h).
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "container/stub_system.h"
#include "format/trailer_layout.h"
#include "platform/files.h"
#include "platform/job_context.h"

namespace qlx {

inline constexpr char kStubName[] = "qlxstub.exe";
inline constexpr char kWindowsStubName[] = "qlxstub-windows.exe";

// True when `path` is a readable file; with makeAltName, `altName` gets the path with
// everything from its last '.' removed and "_qlx.exe" appended.
[[nodiscard]] bool probeFile(const std::string& path, std::string* altName, bool makeAltName);

// The next name the free-name search tries after `path`: everything from the last '.' of
// its last component removed and "_qlx.exe" appended.
[[nodiscard]] std::string alternativeExeName(const std::string& path);

// Builds the self-decrypting file from the finished .qlx file. `exeName` holds the
// requested name and receives the name used. Done: the qlx file is consumed; Failed:
// message shown.
//
// The name used is one where nothing stood before (any existing path counts as taken),
// and the file is assembled beside it (unnamed where the file system allows, else under a
// hidden temporary name) and given that name only when complete, so neither a failure nor
// a kill ever leaves a partial executable behind.
// With `consumeQlx` false the .qlx file is only read: the caller owns it and removes it.
// `system` picks the stub (stubPath).
[[nodiscard]] StepResult buildSelfDecryptingFile(const JobContext& ctx, const std::string& qlxPath,
                                                 std::string& exeName, bool consumeQlx = true,
                                                 StubSystem system = StubSystem::Linux);

// Where the stub for `system` lies: in lib/quillox once installed, else beside the running
// program (or where a test put it).
[[nodiscard]] std::string stubPath(StubSystem system = StubSystem::Linux);
// Makes stubPath(system) answer `path` (empty: back to where the program finds it).
void setStubPathForTesting(const std::string& path, StubSystem system = StubSystem::Linux);

// What the end of a file says about embedded .qlx data.
enum class EmbeddedLookup {
    Found,       // a valid trailer names data that fits the file
    Unreadable,  // the file cannot be read (message shown)
    NoTrailer,   // no valid trailer (no message)
};

// Finds the trailer at the end of `path`: the .qlx data's offset and size.
[[nodiscard]] EmbeddedLookup locateEmbeddedQlx(const std::string& path, long long& offset, long long& size);

}  // namespace qlx
