// Gathering a list of files, or one folder tree, into a bundle.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "bundle/bundle_format.h"
#include "bundle/bundle_writer.h"
#include "platform/files.h"
#include "platform/job_context.h"

namespace qlx {

// What a finished build made: the values the .qlx header takes from it, the entry table, and
// what the read-back check and the deletion of the sources compare against.
struct BuiltBundle {
    std::int32_t entryCount = 0;
    bool fromFolder = false;
    EntryList entries;
    // For each entry, in order, what its source was when it was read.
    IdentityList identities;
    // Every byte of the bundle written.
    BundleDigest digest;
    // Number of files: the list's length, or what the counting walk found below the folder.
    std::int32_t fileTotal = 0;
    // Files and folders left out because they could not be read (each reported where it was
    // met). Links and special files, which are never packed, are not counted.
    int leftOut = 0;
};

// Gathers `sources` (files, or the folder in slot 0 in folder mode) and writes the bundle at
// `bundlePath`; on Done `built` holds what was made. Failed: the message has been shown.
// `selfDecryptingOverhead`: see BundleWriter.
[[nodiscard]] StepResult buildBundle(const JobContext& ctx, const std::vector<std::string>& sources, bool folderMode,
                                     const std::string& bundlePath, BuiltBundle& built,
                                     std::int64_t selfDecryptingOverhead = 0);
// The same, writing the bundle into `sink`; messages about the bundle name `bundleName`. The
// lists of a large build move to unnamed files in `listsFolder` ("": the folder of `bundleName`).
[[nodiscard]] StepResult buildBundle(const JobContext& ctx, const std::vector<std::string>& sources, bool folderMode,
                                     const BundleSink& sink, const std::string& bundleName, BuiltBundle& built,
                                     std::int64_t selfDecryptingOverhead = 0, const std::string& listsFolder = {});

enum class WalkMode { Count, Add };

class LookAheadThread;

// One walk over a folder tree: counting its files, or adding them to `writer`.
struct FolderWalk {
    WalkMode mode = WalkMode::Add;
    // Count: the files counted so far. Add: the upper end of the progress range.
    std::int32_t fileTotal = 0;
    // Add: files prepared so far in the current folder scan (back at 0 after every walk call).
    std::int32_t position = 0;
    BundleWriter writer;
    // Add: the thread that opens files ahead of the walk (none: the walk opens every file).
    LookAheadThread* lookAhead = nullptr;
    // Count: every folder's whole listing, kept for the adding walk that follows while the
    // listings kept take at most keptListingsLimit bytes. Add: a folder found here is not
    // listed again; the walk packs what was there when the files were counted.
    std::unordered_map<std::string, std::vector<platform::FolderEntry>> keptListings;
    std::size_t keptListingsBytes = 0;
    std::size_t keptListingsLimit = std::size_t{8} << 20;
    int leftOut = 0;
    bool refused = false;  // a file the format cannot hold was met: the walk stops
    // The folder given to the top-level call and its last component.
    std::string root;
    std::string rootName;
    int depth = 0;
};

// Depth-first post-order walk of `folder` in `walk.mode` (counting or adding). Symbolic links
// to folders are never followed; special files are reported and left out. Failed when the
// folder cannot be entered.
[[nodiscard]] StepResult walkFolder(const JobContext& ctx, FolderWalk& walk, const std::string& folder,
                                    const std::string& pattern, bool filesPass);

}  // namespace qlx
