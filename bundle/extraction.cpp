// Unpacking a bundle into a destination folder.
//
// Every folder and file is reached through handles opened from the destination down
// without following symbolic links, so swapping a folder for a link while the extraction
// runs cannot send an entry elsewhere. Each file is written unnamed (or, where the file
// system cannot do that, under a name in the job's own folder) and is given its name only
// when it is complete. A file that is replaced is swapped in one step with the new one; the
// old one then lies in the job's own folder (".qlx-kept-XXXXXX" at the top of the
// destination) until the extraction has succeeded. Every change is written into the undo
// log the moment it happens, with the identity of what was made, so the undo touches
// exactly what this extraction did and nothing that was there before.
#include "bundle/extraction.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "bundle/bundle_format.h"
#include "bundle/bundle_reader.h"
#include "bundle/path_helpers.h"
#include "format/qlx_header_layout.h"
#include "jobs/job_settings.h"
#include "platform/dir_handles.h"
#include "platform/error_text.h"
#include "platform/file.h"
#include "platform/files.h"
#include "platform/ticks.h"
#include "platform/window_ops.h"

namespace qlx {

bool overwriteAll = false;
ExtractionRecord extractionRecord;
ExtractionTally extractionTally;
std::string rollbackFolder;
std::vector<std::string> extractedPaths;
int extractedCount = 0;

namespace {

using platform::FolderHandle;
using platform::kNoFolder;

constexpr char kOutsideReason[] = "The name leads outside the destination folder.\n";
constexpr char kBadNameReason[] = "The name is not a valid file name.\n";
constexpr char kLinkReason[] = "The path runs through a symbolic link; nothing is written through links.\n";
constexpr char kFolderReason[] = "A folder stands at this place; it is never replaced by a file.\n";
constexpr char kArchiveReason[] = "It is the qlx file being decrypted, which is never replaced by a file it holds.\n";
constexpr char kDamaged[] = "The qlx file %s is damaged and cannot be decrypted.";
constexpr char kKeptFolderPrefix[] = ".qlx-kept-";
// Longest file name most file systems take.
constexpr std::size_t kNameMax = 255;

// One change on the disk, with what the undo needs to find it again: the folder it was
// made in (the root, opened as the user named it, and the folders below it, opened without
// following links), its name there and its identity.
struct UndoStep {
    enum class Kind { CreatedFolder, CreatedFile, ReplacedFile } kind;
    std::string root;
    std::string folder;  // below root, '/'-separated; "" for root itself
    std::string name;
    platform::FileIdentity identity;  // what was made (created folder or file, new file)
    std::string keptName;             // ReplacedFile: the old one's name in the kept folder
};

std::vector<UndoStep> undoLog;
// The job's own folder for kept copies: where it is, its name and its identity.
struct KeptFolder {
    std::string root;
    std::string name;
    platform::FileIdentity identity;
    int nextNumber = 1;
};
KeptFolder keptFolder;

std::string joinPath(const std::string& folder, const std::string& name) {
    return folder.empty() ? name : folder + "/" + name;
}

std::string shownPath(const std::string& root, const std::string& folder, const std::string& name) {
    std::string path = root;
    if (!path.empty() && path.back() != '/')
        path += '/';
    return path + joinPath(folder, name);
}

void showErrorWithReason(std::string_view pattern, std::string_view path, std::string_view reason) {
    ui::showMessage(formatMessage(pattern, {ui::shownName(path), reason}), "Error", ui::Icon::Error);
}

void showPathError(std::string_view pattern, std::string_view path) {
    const std::string reason = systemErrorText();
    showErrorWithReason(pattern, path, reason);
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

// The folders from a root down to the one in use, held open. Entries of one folder come
// together, so moving to the next entry's folder reopens only what differs.
class FolderChain {
public:
    explicit FolderChain(std::string root) : root_(std::move(root)) {}
    ~FolderChain() {
        closeFrom(0);
        platform::closeFolder(rootHandle_);
    }
    FolderChain(const FolderChain&) = delete;
    FolderChain& operator=(const FolderChain&) = delete;

    [[nodiscard]] bool openRoot() {
        rootHandle_ = platform::openFolder(root_);
        return rootHandle_ != kNoFolder;
    }
    [[nodiscard]] FolderHandle root() const { return rootHandle_; }

    // The handle of `folder` below the root; with `create`, missing folders are made (and
    // logged). kNoFolder with the error recorded when a part is missing, a link or not a
    // folder (ELOOP or ENOTDIR).
    FolderHandle open(const std::string& folder, bool create) {
        const std::vector<std::string> parts = folder.empty() ? std::vector<std::string>{} : splitComponents(folder);
        std::size_t same = 0;
        while (same < parts.size() && same < names_.size() && parts[same] == names_[same])
            ++same;
        closeFrom(same);
        for (std::size_t i = same; i < parts.size(); ++i) {
            const FolderHandle parent = i == 0 ? rootHandle_ : handles_[i - 1];
            std::string above;
            for (std::size_t j = 0; j < i; ++j)
                above = joinPath(above, parts[j]);
            bool created = false;
            const FolderHandle child =
                platform::openChildFolder(parent, parts[i], create, created, shownPath(root_, above, parts[i]));
            if (created) {
                // Logged before anything else can fail, so the undo always knows it.
                UndoStep step{UndoStep::Kind::CreatedFolder, root_, above, parts[i], {}, {}};
                platform::EntryStatus status;
                if (child != kNoFolder) {
                    step.identity = platform::fileIdentity(child);
                } else if (platform::entryStatus(parent, parts[i], status)) {
                    step.identity = status.identity;
                }
                undoLog.push_back(step);
                extractionRecord.createdFolders.push_back(shownPath(root_, above, parts[i]));
            }
            if (child == kNoFolder)
                return kNoFolder;
            names_.push_back(parts[i]);
            handles_.push_back(child);
        }
        return handles_.empty() ? rootHandle_ : handles_.back();
    }

private:
    void closeFrom(std::size_t depth) {
        while (handles_.size() > depth) {
            platform::closeFolder(handles_.back());
            handles_.pop_back();
            names_.pop_back();
        }
    }

    std::string root_;
    FolderHandle rootHandle_ = kNoFolder;
    std::vector<std::string> names_;
    std::vector<FolderHandle> handles_;
};

std::string randomSuffix() {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device device;
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
    std::string suffix;
    for (int i = 0; i < 6; ++i)
        suffix += kLetters[pick(device)];
    return suffix;
}

// The job's own folder at the top of the destination, made on first use with a name no
// entry's path begins with. kNoFolder with the error recorded when it cannot be made.
FolderHandle openKeptFolder(FolderChain& chain, const std::string& destination,
                            const std::vector<std::string>& takenNames, FolderHandle& handle) {
    if (handle != kNoFolder)
        return handle;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = kKeptFolderPrefix + randomSuffix();
        if (std::find(takenNames.begin(), takenNames.end(), name) != takenNames.end())
            continue;
        platform::EntryStatus status;
        if (platform::entryStatus(chain.root(), name, status))
            continue;
        bool created = false;
        const std::string shown = shownPath(destination, "", name);
        handle = platform::openChildFolder(chain.root(), name, true, created, shown);
        if (handle == kNoFolder) {
            if (created) {  // made, but cannot be used: it goes again, keeping the first error
                const int error = platform::lastError();
                (void)platform::deleteIn(chain.root(), name, true, shown);
                platform::setLastError(error);
            }
            return kNoFolder;
        }
        if (!created) {  // someone else's, made meanwhile
            platform::closeFolder(handle);
            handle = kNoFolder;
            continue;
        }
        keptFolder = {destination, name, platform::fileIdentity(handle), 1};
        extractionRecord.keptFolder = shownPath(destination, "", name);
        return handle;
    }
    platform::setLastError(EEXIST);
    return kNoFolder;
}

// A name in the kept folder for the old contents of `name`: "<n>-<name>", cut to fit.
std::string nextKeptName(const std::string& name) {
    std::string kept = std::to_string(keptFolder.nextNumber++) + "-" + name;
    if (kept.size() > kNameMax)
        kept.resize(kNameMax);
    return kept;
}

// Everything an extraction holds open, released on every way out.
struct OpenState {
    EntryStream* stream = nullptr;
    platform::File target;
    FolderHandle kept = kNoFolder;
    // A file being written under a name in the kept folder (no unnamed files here): removed
    // unless it was put in place.
    std::string partName;

    ~OpenState() {
        target = platform::File{};
        if (!partName.empty() && kept != kNoFolder)
            (void)platform::deleteIn(kept, partName, false, partName);
        platform::closeFolder(kept);
        if (stream != nullptr)
            closeEntry(stream);
        closeBundle();
        overwriteAll = false;
    }
};

void reportDamage(const ExtractionSource& source, const std::string& bundlePath, std::string_view reason) {
    if (!source.archivePath.empty()) {
        ui::showMessage(formatMessage(kDamaged, {ui::shownName(source.archivePath)}), "quillox Error", ui::Icon::Error);
    } else {
        showErrorWithReason("Error opening encrypted file %s\nReason: %s", bundlePath, reason);
    }
}

}  // namespace

std::string notExtractedText() {
    if (extractionTally.notExtracted == 0)
        return {};
    return formatMessage("%d of %d files were not extracted (existing files were kept).",
                         {std::to_string(extractionTally.notExtracted), std::to_string(extractionTally.entries)});
}

void createFolderPath(const std::string& path) {
    if (path.empty())
        return;
    const std::size_t lastSlash = path.rfind('/');
    const std::size_t rootEnd = path.front() == '/' ? 1 : 0;
    if (lastSlash != std::string::npos && lastSlash >= rootEnd) {
        createFolderPath(path.substr(0, lastSlash));
    }
    if (platform::makeFolder(path)) {
        extractionRecord.createdFolders.push_back(path);
        const std::string parent = lastSlash == std::string::npos ? "."
                                   : lastSlash == 0               ? "/"
                                                                  : path.substr(0, lastSlash);
        undoLog.push_back(
            {UndoStep::Kind::CreatedFolder, parent, "", lastComponent(path), platform::fileIdentity(path), {}});
    }
}

int extractBundle(const std::string& bundlePath, const std::string& destination, const QlxHeader& header,
                  const ExtractionSource& source) {
    const bool fromFolder = header.fromFolder == 1;
    forgetExtractionRecords();
    extractionTally = {};

    std::vector<char> buffer(kCopyBufferSize);
    setJobStatus("Getting list of files to process.");

    const int opened = openBundle(bundlePath);
    OpenState open;
    if (opened == 1)
        return kFailed;  // already reported
    if (opened != 0) {
        if (!source.archivePath.empty()) {
            reportDamage(source, bundlePath, {});
        } else {
            showSystemError("Error opening encrypted file %s\nReason: %s", bundlePath);
        }
        return kFailed;
    }

    const int count = bundleEntryCount();
    if (header.entryCount != count) {
        reportDamage(source, bundlePath,
                     "The file is damaged: its header and its contents disagree on the number of files.\n");
        return kFailed;
    }
    const std::vector<std::string> names = listBundleNames();
    extractionTally.entries = count;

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

    // The first part of every entry's path: the kept folder never takes one of these names.
    std::vector<std::string> topNames;
    for (const std::string& name : names) {
        std::string reason;
        const std::string relative = relativeTargetName(name, fromFolder, reason);
        topNames.push_back(relative.substr(0, relative.find('/')));
    }

    std::string root = destination;
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    FolderChain chain(root);
    if (!chain.openRoot()) {
        showPathError("Error creating file %s\nReason: %s", destination);
        return 2;
    }

    for (int i = 0; i < count; ++i) {
        const std::string& name = names[static_cast<std::size_t>(i)];
        open.stream = openEntryAt(i);
        if (open.stream == nullptr) {
            reportDamage(source, bundlePath, "The file is damaged: an entry cannot be found.\n");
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
        const std::string baseName = lastSlash == std::string::npos ? relative : relative.substr(lastSlash + 1);
        const std::string target = destination + relative;

        const FolderHandle folder = chain.open(relativeFolder, true);
        if (folder == kNoFolder) {
            if (platform::lastError() == ELOOP) {
                showErrorWithReason("Error creating file %s\nReason: %s", target, kLinkReason);
            } else {
                showPathError("Error creating file %s\nReason: %s", target);
            }
            return 2;
        }

        // The question only for something that is there; a folder, or anything else that
        // keeps the target from being made, is an error.
        platform::EntryStatus existing;
        const bool present = platform::entryStatus(folder, baseName, existing);
        if (!present && platform::lastError() != ENOENT) {
            showPathError("Error creating file %s\nReason: %s", target);
            return 2;
        }
        if (present && existing.kind == platform::PathKind::Folder) {
            showErrorWithReason("Error creating file %s\nReason: %s", target, kFolderReason);
            return 2;
        }
        if (present && existing.identity.sameFile(source.archive)) {
            showErrorWithReason("Error creating file %s\nReason: %s", target, kArchiveReason);
            return 2;
        }
        if (present && !overwriteAll) {
            const ui::OverwriteAnswer answer = ui::askOverwrite(target);
            if (cancelSeen())
                return kCancelled;
            if (answer == ui::OverwriteAnswer::No) {
                ++extractionTally.notExtracted;
                closeEntry(open.stream);
                open.stream = nullptr;
                continue;
            }
            if (answer == ui::OverwriteAnswer::YesToAll)
                overwriteAll = true;
        }

        // The new contents are written unnamed in the target's folder; where the file system
        // has no unnamed files, under a name in the kept folder.
        const unsigned mode = present && existing.kind == platform::PathKind::File ? existing.mode : 0600;
        open.target = platform::File(platform::openUnnamedFileIn(folder, 0600, target));
        if (!open.target) {
            if (!platform::unnamedFilesUnsupported(platform::lastError()) ||
                openKeptFolder(chain, destination, topNames, open.kept) == kNoFolder) {
                showPathError("Error creating file %s\nReason: %s", target);
                return 2;
            }
            open.partName = "part-" + std::to_string(keptFolder.nextNumber++);
            open.target = platform::File(platform::createFileIn(
                open.kept, open.partName, 0600, shownPath(keptFolder.root, keptFolder.name, open.partName)));
            if (!open.target) {
                open.partName.clear();
                showPathError("Error creating file %s\nReason: %s", target);
                return 2;
            }
        }
        if (present && existing.kind == platform::PathKind::File &&
            !platform::setFileMode(open.target.handle(), mode)) {
            showPathError("Error creating file %s\nReason: %s", target);
            return 2;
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
                if (got >= 0 && !source.archivePath.empty()) {
                    reportDamage(source, bundlePath, {});
                    return kFailed;
                }
                if (got >= 0)
                    platform::setLastError(EIO);  // the bundle ended early
                showPathError("Error extracting file %s\nReason: %s", name);
                return kFailed;
            }
            if (!platform::writeFile(open.target.handle(), buffer.data(), static_cast<std::size_t>(got))) {
                showPathError("Error extracting file %s\nReason: %s", name);
                return kFailed;
            }
            done += got;
            releaseReadData(open.stream);
            if (throttle.due())
                setJobProgressPosition(done);
        }
        const platform::FileIdentity made = platform::fileIdentity(open.target.handle());

        // Complete: give it its name. A new file never replaces anything; a replaced one is
        // swapped with the old in one step, and the old stays in the kept folder.
        bool placed = false;
        if (!present) {
            if (open.partName.empty()) {
                placed = platform::linkUnnamedFileIn(open.target.handle(), folder, baseName, target);
            } else {
                placed = platform::renameIn(open.kept, open.partName, folder, baseName, platform::RenameMode::NoReplace,
                                            target);
                if (!placed && platform::lastError() == EINVAL) {
                    // No such rename here: a second name (never replacing), then the first goes.
                    placed = platform::linkIn(open.kept, open.partName, folder, baseName, target);
                    if (placed)
                        (void)platform::deleteIn(open.kept, open.partName, false, target);
                }
            }
            if (placed) {
                open.partName.clear();
                undoLog.push_back({UndoStep::Kind::CreatedFile, root, relativeFolder, baseName, made, {}});
                extractionRecord.createdFiles.push_back(target);
            }
        } else if (openKeptFolder(chain, destination, topNames, open.kept) != kNoFolder) {
            const std::string keptName = nextKeptName(baseName);
            const bool staged = open.partName.empty()
                                    ? platform::linkUnnamedFileIn(open.target.handle(), open.kept, keptName, target)
                                    : platform::renameIn(open.kept, open.partName, open.kept, keptName,
                                                         platform::RenameMode::NoReplace, target);
            if (staged) {
                open.partName = keptName;  // removed on failure until it is swapped in
                placed =
                    platform::renameIn(open.kept, keptName, folder, baseName, platform::RenameMode::Exchange, target);
                if (!placed && platform::lastError() == EINVAL) {
                    // No exchange here: keep a second name of the old one, then replace it.
                    const std::string newName = "new-" + std::to_string(keptFolder.nextNumber++);
                    placed = platform::renameIn(open.kept, keptName, open.kept, newName,
                                                platform::RenameMode::NoReplace, target);
                    if (placed) {
                        open.partName = newName;
                        placed = platform::linkIn(folder, baseName, open.kept, keptName, target) &&
                                 platform::renameIn(open.kept, newName, folder, baseName, platform::RenameMode::Replace,
                                                    target);
                        if (!placed)  // the second name of the old one goes again
                            (void)platform::deleteIn(open.kept, keptName, false, target);
                    }
                }
                if (placed) {
                    open.partName.clear();
                    undoLog.push_back({UndoStep::Kind::ReplacedFile, root, relativeFolder, baseName, made, keptName});
                    extractionRecord.replacedFiles.push_back({target, extractionRecord.keptFolder + "/" + keptName});
                }
            }
        }
        if (!placed) {
            showPathError("Error creating file %s\nReason: %s", target);
            return 2;
        }
        const bool closed = open.target.close();
        if (!closed) {
            showPathError("Error extracting file %s\nReason: %s", name);
            return kFailed;
        }
        setJobProgressPosition(0);
        closeEntry(open.stream);
        open.stream = nullptr;
    }
    if (cancelSeen())
        return kCancelled;

    setJobStatus("Cleaning up...");
    return kDone;
}

namespace {

// Opens the folder a step was made in, the way the extraction reached it. The chain is
// reused while steps share their root.
FolderHandle openStepFolder(std::unique_ptr<FolderChain>& chain, std::string& chainRoot, const UndoStep& step) {
    if (!chain || chainRoot != step.root) {
        chain = std::make_unique<FolderChain>(step.root);
        chainRoot = step.root;
        if (!chain->openRoot())
            return kNoFolder;
    }
    if (chain->root() == kNoFolder)
        return kNoFolder;
    return chain->open(step.folder, false);
}

// Removes the kept folder (empty by now) after checking it is still the one made.
void removeKeptFolder() {
    if (keptFolder.name.empty())
        return;
    const FolderHandle root = platform::openFolder(keptFolder.root);
    platform::EntryStatus status;
    const std::string shown = shownPath(keptFolder.root, "", keptFolder.name);
    if (root != kNoFolder && platform::entryStatus(root, keptFolder.name, status) &&
        status.identity.sameFile(keptFolder.identity) && !platform::deleteIn(root, keptFolder.name, true, shown)) {
        showPathError("Error removing directory %s\nReason: %s", shown);
    }
    platform::closeFolder(root);
    keptFolder = {};
}

}  // namespace

void rollbackExtraction() {
    std::vector<UndoStep> steps = std::move(undoLog);
    undoLog.clear();
    extractionRecord = {};
    const FolderHandle kept =
        keptFolder.name.empty() ? kNoFolder : platform::openFolder(shownPath(keptFolder.root, "", keptFolder.name));
    std::unique_ptr<FolderChain> chain;
    std::string chainRoot;
    // Newest first, so a file replaced twice ends as it was before the extraction.
    for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
        const UndoStep& step = *it;
        const std::string path = shownPath(step.root, step.folder, step.name);
        const FolderHandle folder = openStepFolder(chain, chainRoot, step);
        if (folder == kNoFolder) {
            if (step.kind != UndoStep::Kind::CreatedFolder || platform::lastError() != ENOENT)
                showPathError("Error deleting file %s\nReason: %s", path);
            continue;
        }
        platform::EntryStatus status;
        const bool present = platform::entryStatus(folder, step.name, status);
        switch (step.kind) {
            case UndoStep::Kind::ReplacedFile: {
                const std::string keptPath = shownPath(keptFolder.root, keptFolder.name, step.keptName);
                if (kept == kNoFolder ||
                    !platform::renameIn(kept, step.keptName, folder, step.name, platform::RenameMode::Replace, path)) {
                    const std::string reason = systemErrorText();
                    ui::showMessage(formatMessage("Error restoring file %s from %s\nReason: %s",
                                                  {ui::shownName(path), ui::shownName(keptPath), reason}),
                                    "Error", ui::Icon::Error);
                }
                break;
            }
            case UndoStep::Kind::CreatedFile:
                if (present && status.identity.sameFile(step.identity) &&
                    !platform::deleteIn(folder, step.name, false, path)) {
                    showPathError("Error deleting file %s\nReason: %s", path);
                }
                break;
            case UndoStep::Kind::CreatedFolder:
                if (present && status.identity.sameFile(step.identity) &&
                    !platform::deleteIn(folder, step.name, true, path)) {
                    showPathError("Error removing directory %s\nReason: %s", path);
                }
                break;
        }
    }
    chain.reset();
    platform::closeFolder(kept);
    removeKeptFolder();
}

bool syncExtraction(std::string& failedPath) {
    std::unique_ptr<FolderChain> chain;
    std::string chainRoot;
    std::vector<std::pair<std::string, std::string>> folders;  // (root, folder) to flush
    auto noteFolder = [&folders](const std::string& root, const std::string& folder) {
        const std::pair<std::string, std::string> key{root, folder};
        if (std::find(folders.begin(), folders.end(), key) == folders.end())
            folders.push_back(key);
    };
    for (const UndoStep& step : undoLog) {
        const std::string path = shownPath(step.root, step.folder, step.name);
        const FolderHandle folder = openStepFolder(chain, chainRoot, step);
        if (folder == kNoFolder) {
            failedPath = path;
            return false;
        }
        noteFolder(step.root, step.folder);  // new folders reach the disk in the one above
        if (step.kind == UndoStep::Kind::CreatedFolder)
            continue;
        const platform::File file(platform::openFileIn(folder, step.name, path));
        const bool synced = file && platform::syncFile(file.handle());
        if (!synced) {
            failedPath = path;
            return false;
        }
    }
    for (const auto& [root, folder] : folders) {
        UndoStep where{UndoStep::Kind::CreatedFolder, root, folder, {}, {}, {}};
        const FolderHandle handle = openStepFolder(chain, chainRoot, where);
        const std::string path = shownPath(root, folder, "");
        if (handle == kNoFolder || !platform::syncFolderHandle(handle, path)) {
            failedPath = path.size() > 1 && path.back() == '/' ? path.substr(0, path.size() - 1) : path;
            return false;
        }
    }
    return true;
}

void commitExtraction() {
    std::vector<UndoStep> steps = std::move(undoLog);
    undoLog.clear();
    extractionRecord = {};
    if (keptFolder.name.empty())
        return;
    const std::string keptPath = shownPath(keptFolder.root, "", keptFolder.name);
    const FolderHandle kept = platform::openFolder(keptPath);
    for (const UndoStep& step : steps) {
        if (step.kind != UndoStep::Kind::ReplacedFile)
            continue;
        const std::string path = shownPath(keptFolder.root, keptFolder.name, step.keptName);
        if (kept == kNoFolder || !platform::deleteIn(kept, step.keptName, false, path))
            showPathError("Error deleting file %s\nReason: %s", path);
    }
    platform::closeFolder(kept);
    removeKeptFolder();
}

void forgetExtractionRecords() {
    extractionRecord = {};
    undoLog.clear();
    keptFolder = {};
    rollbackFolder.clear();
    extractedPaths.clear();
    extractedCount = 0;
}

}  // namespace qlx
