// Unpacking a bundle into a destination folder.
//
// Every change the extraction makes to the disk is written into `extractionRecord` the
// moment it happens: folders and files it created, and files it replaced (the original is
// renamed aside to a hidden name in the same folder first). The undo therefore touches
// exactly what this extraction did and nothing that was there before.
#include "bundle/extraction.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "bundle/bundle_format.h"
#include "bundle/bundle_reader.h"
#include "bundle/path_helpers.h"
#include "container/qlx_header.h"
#include "jobs/job_settings.h"
#include "platform/error_text.h"
#include "platform/files.h"
#include "platform/ticks.h"
#include "platform/window_ops.h"

namespace qlx {

bool overwriteAll = false;
ExtractionRecord extractionRecord;
std::string rollbackFolder;
std::vector<std::string> extractedPaths;
int extractedCount = 0;

namespace {

constexpr char kOutsideReason[] = "The name leads outside the destination folder.\n";
constexpr char kBadNameReason[] = "The name is not a valid file name.\n";
constexpr char kLinkReason[] = "The path runs through a symbolic link; nothing is written through links.\n";
constexpr char kNotRegularReason[] = "It is not a regular file.\n";

void showErrorWithReason(std::string_view pattern, std::string_view path, std::string_view reason) {
    ui::showMessage(formatMessage(pattern, {path, reason}), "Error", ui::Icon::Error);
}

std::vector<std::string> splitComponents(const std::string& relative) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= relative.size()) {
        std::size_t end = relative.find('/', start);
        if (end == std::string::npos)
            end = relative.size();
        parts.push_back(relative.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// Folder mode: both separators count, a leading drive prefix ("X:\") and leading
// separators are skipped, empty and "." components are dropped; ".." is refused.
// List mode: the name must be one plain file name ('\' is an ordinary character here).
// Returns the path below the destination, or "" with `reason` set when the name is refused.
std::string relativeTargetName(std::string name, bool fromFolder, std::string& reason) {
    if (!fromFolder) {
        if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
            reason = name.find('/') != std::string::npos || name == ".." ? kOutsideReason : kBadNameReason;
            return {};
        }
        return name;
    }
    std::replace(name.begin(), name.end(), '\\', '/');
    std::size_t start = 0;
    if (name.size() >= 3 && name[1] == ':' && name[2] == '/')
        start = 3;
    std::string relative;
    for (const std::string& part : splitComponents(name.substr(start))) {
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            reason = kOutsideReason;
            return {};
        }
        if (!relative.empty())
            relative += '/';
        relative += part;
    }
    if (relative.empty())
        reason = kBadNameReason;
    return relative;
}

bool isLink(platform::PathKind kind) {
    return kind == platform::PathKind::SymlinkToFile || kind == platform::PathKind::SymlinkToFolder ||
           kind == platform::PathKind::BrokenSymlink;
}

// True when no existing component of `relativeFolder` below `destination` is a symbolic
// link (checking stops at the first missing one: everything below it will be created).
bool folderPathIsLinkFree(const std::string& destination, const std::string& relativeFolder) {
    std::string path = destination;
    std::size_t start = 0;
    while (start < relativeFolder.size()) {
        std::size_t end = relativeFolder.find('/', start);
        if (end == std::string::npos)
            end = relativeFolder.size();
        path = destination + relativeFolder.substr(0, end);
        const platform::PathKind kind = platform::pathKind(path);
        if (isLink(kind))
            return false;
        if (kind == platform::PathKind::Missing)
            return true;
        start = end + 1;
    }
    return true;
}

// A free hidden name in the folder of `target`, where an overwritten file is kept aside.
// `nextNumber` carries on from the last name taken in this extraction, so replacing many
// files in one folder does not probe the same taken names again and again.
std::string keepAsideName(const std::string& target, int& nextNumber) {
    const std::size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    for (;; ++nextNumber) {
        std::string candidate = folder + ".qlx-kept-" + std::to_string(nextNumber);
        if (!platform::pathExists(candidate))
            return candidate;
    }
}

// Everything an extraction holds open, released on every way out.
struct OpenState {
    EntryStream* stream = nullptr;
    platform::FileHandle target = platform::kNoFile;

    ~OpenState() {
        platform::closeFile(target);
        if (stream != nullptr)
            closeEntry(stream);
        closeBundle();
        overwriteAll = false;
    }
};

}  // namespace

void createFolderPath(const std::string& path) {
    if (path.empty())
        return;
    const std::size_t lastSlash = path.rfind('/');
    const std::size_t rootEnd = path.front() == '/' ? 1 : 0;
    if (lastSlash != std::string::npos && lastSlash >= rootEnd) {
        createFolderPath(path.substr(0, lastSlash));
    }
    if (platform::makeFolder(path))
        extractionRecord.createdFolders.push_back(path);
}

int extractBundle(const std::string& bundlePath, const std::string& destination, bool fromFolder) {
    forgetExtractionRecords();

    std::vector<char> buffer(kCopyBufferSize);
    setJobStatus("Getting list of files to process.");

    const int opened = openBundle(bundlePath);
    OpenState open;
    if (opened == 1)
        return kFailed;  // already reported
    if (opened != 0) {
        showSystemError("Error opening encrypted file %s\nReason: %s", bundlePath);
        return kFailed;
    }

    const int count = bundleEntryCount();
    if (qlxHeader.entryCount != count) {
        showErrorWithReason("Error opening encrypted file %s\nReason: %s", bundlePath,
                            "The file is damaged: its header and its contents disagree on the number of files.\n");
        return kFailed;
    }
    const std::vector<std::string> names = listBundleNames();

    if (fromFolder && !names.empty()) {
        std::string reason;
        std::string first = relativeTargetName(names[0], true, reason);
        if (first.empty()) {
            first = names[0];
            std::replace(first.begin(), first.end(), '\\', '/');
        }
        const std::string full = destination + first;
        rollbackFolder = full.substr(0, full.rfind('/'));
    }

    int nextKeptNumber = 1;
    // Entries of one folder come together: its path is checked and created once for them.
    std::string preparedFolder;
    for (int i = 0; i < count; ++i) {
        const std::string& name = names[static_cast<std::size_t>(i)];
        open.stream = openEntryAt(i);
        if (open.stream == nullptr) {
            showErrorWithReason("Error opening encrypted file %s\nReason: %s", bundlePath,
                                "The file is damaged: an entry cannot be found.\n");
            return kFailed;
        }

        std::string reason;
        const std::string relative = relativeTargetName(name, fromFolder, reason);
        if (relative.empty()) {
            showErrorWithReason("Error extracting file %s\nReason: %s", name, reason);
            return kFailed;
        }
        const std::size_t lastSlash = relative.rfind('/');
        const std::string relativeFolder =
            lastSlash == std::string::npos ? std::string() : relative.substr(0, lastSlash);
        const std::string target = destination + relative;

        if (!relativeFolder.empty() && relativeFolder != preparedFolder) {
            if (!folderPathIsLinkFree(destination, relativeFolder)) {
                showErrorWithReason("Error creating file %s\nReason: %s", target, kLinkReason);
                return 2;
            }
            createFolderPath(destination + relativeFolder);
            preparedFolder = relativeFolder;
        }

        const platform::PathKind existing = platform::pathKind(target);
        if (isLink(existing)) {
            showErrorWithReason("Error creating file %s\nReason: %s", target, kLinkReason);
            return 2;
        }

        bool createdNew = false;
        if (!overwriteAll) {
            open.target = platform::openFile(target, platform::OpenMode::CreateNew);
            if (open.target != platform::kNoFile) {
                createdNew = true;
                extractionRecord.createdFiles.push_back(target);
            } else {
                const ui::OverwriteAnswer answer = ui::askOverwrite(target);
                if (answer == ui::OverwriteAnswer::No) {
                    closeEntry(open.stream);
                    open.stream = nullptr;
                    continue;
                }
                if (answer == ui::OverwriteAnswer::YesToAll)
                    overwriteAll = true;
            }
        }

        if (!createdNew) {
            if (existing == platform::PathKind::Special) {
                showErrorWithReason("Error creating file %s\nReason: %s", target, kNotRegularReason);
                return 2;
            }
            if (existing == platform::PathKind::File) {
                // Keep the original until the whole extraction has succeeded.
                const std::string kept = keepAsideName(target, nextKeptNumber);
                if (!platform::renamePath(target, kept)) {
                    showSystemError("Error creating file %s\nReason: %s", target);
                    return 2;
                }
                extractionRecord.replacedFiles.push_back({target, kept});
            }
            open.target = platform::openFile(target, platform::OpenMode::CreateTruncate);
            if (open.target == platform::kNoFile) {
                showSystemError("Error creating file %s\nReason: %s", target);
                return 2;
            }
            if (existing != platform::PathKind::File)
                extractionRecord.createdFiles.push_back(target);
        }

        if (!fromFolder) {
            extractedPaths.push_back(target);
            ++extractedCount;
        }

        const std::int64_t size = open.stream->entry->size;
        setJobStatus(formatMessage("Extracting: %s", {name}));
        setJobProgressRange(size);
        platform::ProgressThrottle throttle;
        std::int64_t done = 0;
        while (done < size) {
            if (cancelSeen())
                return kCancelled;
            const std::int64_t want = std::min<std::int64_t>(static_cast<std::int64_t>(buffer.size()), size - done);
            const std::int64_t got = readEntry(open.stream, buffer.data(), want);
            if (got != want) {
                if (got >= 0)
                    platform::setLastError(EIO);  // the bundle ended early
                showSystemError("Error extracting file %s\nReason: %s", name);
                return kFailed;
            }
            if (!platform::writeFile(open.target, buffer.data(), static_cast<std::size_t>(got))) {
                showSystemError("Error extracting file %s\nReason: %s", name);
                return kFailed;
            }
            done += got;
            releaseReadData(open.stream);
            if (throttle.due())
                setJobProgressPosition(done);
        }
        const bool closed = platform::closeFile(open.target);
        open.target = platform::kNoFile;
        if (!closed) {
            showSystemError("Error extracting file %s\nReason: %s", name);
            return kFailed;
        }
        setJobProgressPosition(0);
        closeEntry(open.stream);
        open.stream = nullptr;
    }

    setJobStatus("Cleaning up...");
    return kDone;
}

void rollbackExtraction() {
    ExtractionRecord record = std::move(extractionRecord);
    extractionRecord = {};
    // Newest first, so a file replaced twice ends as it was before the extraction.
    for (auto it = record.replacedFiles.rbegin(); it != record.replacedFiles.rend(); ++it) {
        if (platform::pathExists(it->target) && !platform::deleteFile(it->target)) {
            showSystemError("Error deleting file %s\nReason: %s", it->target);
        }
        if (!platform::renamePath(it->keptCopy, it->target)) {
            const std::string reason = systemErrorText();
            ui::showMessage(
                formatMessage("Error restoring file %s from %s\nReason: %s", {it->target, it->keptCopy, reason}),
                "Error", ui::Icon::Error);
        }
    }
    for (auto it = record.createdFiles.rbegin(); it != record.createdFiles.rend(); ++it) {
        if (platform::pathKind(*it) == platform::PathKind::Missing)
            continue;
        if (!platform::deleteFile(*it))
            showSystemError("Error deleting file %s\nReason: %s", *it);
    }
    for (auto it = record.createdFolders.rbegin(); it != record.createdFolders.rend(); ++it) {
        if (!platform::removeFolder(*it))
            showSystemError("Error removing directory %s\nReason: %s", *it);
    }
}

bool syncExtraction(std::string& failedPath) {
    std::vector<std::string> files = extractionRecord.createdFiles;
    for (const ExtractionRecord::Replaced& replaced : extractionRecord.replacedFiles) {
        files.push_back(replaced.target);
    }
    std::vector<std::string> folders;
    for (const std::string& file : files) {
        const platform::FileHandle handle = platform::openFile(file, platform::OpenMode::Read);
        const bool synced = handle != platform::kNoFile && platform::syncFile(handle);
        platform::closeFile(handle);
        if (!synced) {
            failedPath = file;
            return false;
        }
        std::string folder = folderOf(file);
        if (std::find(folders.begin(), folders.end(), folder) == folders.end()) {
            folders.push_back(std::move(folder));
        }
    }
    // New folders must reach the disk too, each in the folder above it.
    for (const std::string& created : extractionRecord.createdFolders) {
        std::string parent = folderOf(created);
        if (std::find(folders.begin(), folders.end(), parent) == folders.end()) {
            folders.push_back(std::move(parent));
        }
    }
    for (const std::string& folder : folders) {
        if (!platform::syncFolder(folder.empty() ? "." : folder)) {
            failedPath = folder;
            return false;
        }
    }
    return true;
}

void commitExtraction() {
    ExtractionRecord record = std::move(extractionRecord);
    extractionRecord = {};
    for (const ExtractionRecord::Replaced& replaced : record.replacedFiles) {
        if (!platform::deleteFile(replaced.keptCopy)) {
            showSystemError("Error deleting file %s\nReason: %s", replaced.keptCopy);
        }
    }
}

void forgetExtractionRecords() {
    extractionRecord = {};
    rollbackFolder.clear();
    extractedPaths.clear();
    extractedCount = 0;
}

}  // namespace qlx
