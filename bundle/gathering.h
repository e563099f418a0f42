// Gathering a list of files, or one folder tree, into a bundle.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qlx {

struct QlxHeader;

enum class WalkMode { Count, Add };

// Walk state of the running job.
extern std::int32_t fileTotal;
extern std::int32_t walkPosition;
extern WalkMode walkMode;

// Number of files and folders the last build had to leave out because they could not be
// read (each reported where it was met). Links and special files, which are never packed,
// are not counted.
[[nodiscard]] int filesLeftOut();

// Gathers `sources` (files, or the folder in slot 0 in folder mode) and writes the bundle
// at `bundlePath`; when done, sets `entryCount` and `fromFolder` in `header` (if given).
// 0 done, 1 failed (message shown), 6 cancelled.
[[nodiscard]] int buildBundle(const std::vector<std::string>& sources, bool folderMode, const std::string& bundlePath,
                              QlxHeader* header = nullptr);

// Depth-first post-order walk of `folder` in the current walk mode (counting or adding).
// Symbolic links to folders are never followed; special files are reported and left out.
// 1 the folder cannot be entered, 6 cancelled, else 0.
int walkFolder(const std::string& folder, const std::string& pattern, bool filesPass);

}  // namespace qlx
