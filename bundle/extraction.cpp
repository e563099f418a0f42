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
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include "bundle/bundle_format.h"
#include "bundle/bundle_reader.h"
#include "bundle/folder_chain.h"
#include "bundle/path_helpers.h"
#include "platform/dir_handles.h"
#include "platform/error_text.h"
#include "platform/file.h"
#include "platform/files.h"
#include "platform/messages.h"
#include "platform/open_file_path.h"
#include "platform/secure_clear.h"
#include "platform/ticks.h"
#include "platform/window_ops.h"
#include "platform/writeback.h"

namespace qlx {

namespace {

using platform::FolderHandle;
using platform::kNoFolder;
using UndoStep = Extraction::UndoStep;
using KeptFolder = Extraction::KeptFolder;

constexpr char kOutsideReason[] = "The name leads outside the destination folder.\n";
constexpr char kBadNameReason[] = "The name is not a valid file name.\n";
constexpr char kLinkReason[] = "The path runs through a symbolic link; nothing is written through links.\n";
constexpr char kFolderReason[] = "A folder stands at this place; it is never replaced by a file.\n";
constexpr char kArchiveReason[] = "It is the qlx file being decrypted, which is never replaced by a file it holds.\n";
constexpr char kDamaged[] = "The qlx file %s is damaged and cannot be decrypted.";
constexpr char kCountsDisagree[] =
    "The file is damaged: its header and its contents disagree on the number of files.\n";
constexpr char kEntryMissing[] = "The file is damaged: an entry cannot be found.\n";
constexpr char kCreateError[] = "Error creating file %s\nReason: %s";
constexpr char kExtractError[] = "Error extracting file %s\nReason: %s";
constexpr char kKeptFolderPrefix[] = ".qlx-kept-";
constexpr char kUndoLogReadError[] = "Error reading from file %s\nReason: %s";
// Longest file name most file systems take.
constexpr std::size_t kNameMax = 255;

void showErrorWithReason(std::string_view pattern, std::string_view path, std::string_view reason) {
    ui::showMessage(formatMessage(pattern, {ui::shownName(path), reason}), "Error", ui::Icon::Error);
}

void showPathError(std::string_view pattern, std::string_view path) {
    const std::string reason = systemErrorText();
    showErrorWithReason(pattern, path, reason);
}

// Folder mode: both separators count, a leading drive prefix ("X:\") and leading
// separators are skipped, empty and "." components are dropped; ".." is refused.
// List mode: the name must be one plain file name ('\' is an ordinary character here).
// Returns the path below the destination, or "" with `reason` set when the name is refused.
// On Windows a name it cannot hold safely is refused too, and '\' separates folders in
// list mode as well.
std::string relativeTargetName(std::string name, bool fromFolder, std::string& reason) {
    if (!fromFolder) {
        const bool separator =
            name.find('/') != std::string::npos || (kWindowsFileNames && name.find('\\') != std::string::npos);
        if (name.empty() || name == "." || name == ".." || separator) {
            reason = separator || name == ".." ? kOutsideReason : kBadNameReason;
            return {};
        }
        if (kWindowsFileNames && !windowsSafeName(name)) {
            reason = kBadNameReason;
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
        if (kWindowsFileNames && !windowsSafeName(part)) {
            reason = kBadNameReason;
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

std::string randomSuffix() {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device device;
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
    std::string suffix;
    for (int i = 0; i < 6; ++i)
        suffix += kLetters[pick(device)];
    return suffix;
}

// One extraction while it runs: what it reads, where it writes, and what it holds open for
// the entry in hand, released on every way out.
struct Run {
    Run(const JobContext& context, const std::string& bundle, const BundleSource* view, const std::string& dest,
        const ExtractionSource& src, bool folderMode, Extraction& record)
        : ctx(context),
          bundlePath(bundle),
          bundleView(view),
          destination(dest),
          source(src),
          fromFolder(folderMode),
          extraction(record),
          root(rootOf(dest)),
          chain(root, &record.undoLog) {
        extraction.undoLog.spillTo(root, shownPath(root, "", "(undo log)"));
    }
    ~Run() {
        target = platform::File{};
        if (!partName.empty() && kept != kNoFolder)
            (void)platform::deleteIn(kept, partName, false, partName);
        platform::closeFolder(kept);
        extraction.overwriteAll = false;
    }
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    static std::string rootOf(std::string destination) {
        while (destination.size() > 1 && destination.back() == '/')
            destination.pop_back();
        return destination;
    }

    const JobContext& ctx;
    const std::string& bundlePath;
    const BundleSource* bundleView;  // where the bundle is read; none: from the file at bundlePath
    const std::string& destination;
    const ExtractionSource& source;
    const bool fromFolder;
    Extraction& extraction;
    const std::string root;  // the destination without its trailing '/'
    BundleReader reader;
    FolderChain chain;

    // The entry in hand: its new contents, the kept folder once opened, and a file being
    // written under a name in the kept folder (no unnamed files here), removed unless it
    // was put in place.
    platform::File target;
    FolderHandle kept = kNoFolder;
    std::string partName;
    // Started only when everything is flushed afterwards.
    std::optional<platform::EarlyWriteback> writeback;
};

// Where one entry goes.
struct Target {
    std::string relativeFolder;  // below the destination, "" for the destination itself
    std::string baseName;
    std::string path;  // as messages name it
    FolderHandle folder = kNoFolder;
    bool present = false;      // something stands at the target
    bool assumedFree = false;  // not looked at: the folder was made by this extraction
    platform::EntryStatus existing;
};

// Whether the path of any entry begins with the folder `name`; none when the table cannot be
// read (the error is recorded).
std::optional<bool> anyEntryBeginsWith(Run& run, const std::string& name) {
    return anyBundleName(run.reader, [&run, &name](const std::string& entryName) {
        if (entryName.find(name) == std::string::npos)
            return false;  // the quick answer for nearly every entry
        std::string reason;
        const std::string relative = relativeTargetName(entryName, run.fromFolder, reason);
        return relative.compare(0, relative.find('/'), name) == 0;
    });
}

// The job's own folder at the top of the destination, made on first use with a name no
// entry's path begins with. kNoFolder with the error recorded when it cannot be made.
FolderHandle openKeptFolder(Run& run) {
    if (run.kept != kNoFolder)
        return run.kept;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = kKeptFolderPrefix + randomSuffix();
        const std::optional<bool> taken = anyEntryBeginsWith(run, name);
        if (!taken)
            return kNoFolder;
        if (*taken)
            continue;
        platform::EntryStatus status;
        if (platform::entryStatus(run.chain.root(), name, status))
            continue;
        bool created = false;
        const std::string shown = shownPath(run.destination, "", name);
        run.kept = platform::openChildFolder(run.chain.root(), name, true, created, shown);
        if (run.kept == kNoFolder) {
            if (created) {  // made, but cannot be used: it goes again, keeping the first error
                const int error = platform::lastError();
                (void)platform::deleteIn(run.chain.root(), name, true, shown);
                platform::setLastError(error);
            }
            return kNoFolder;
        }
        if (!created) {  // someone else's, made meanwhile
            platform::closeFolder(run.kept);
            run.kept = kNoFolder;
            continue;
        }
        run.extraction.keptFolder = {run.destination, name, platform::fileIdentity(run.kept), 1};
        return run.kept;
    }
    platform::setLastError(EEXIST);
    return kNoFolder;
}

// A name in the kept folder for the old contents of `name`: "<n>-<name>", cut to fit.
std::string nextKeptName(KeptFolder& keptFolder, const std::string& name) {
    std::string kept = std::to_string(keptFolder.nextNumber++) + "-" + name;
    if (kept.size() > kNameMax)
        kept.resize(kNameMax);
    return kept;
}

void reportDamage(const ExtractionSource& source, const std::string& bundlePath, std::string_view reason) {
    if (!source.archivePath.empty()) {
        ui::showMessage(formatMessage(kDamaged, {ui::shownName(source.archivePath)}), "quillox Error", ui::Icon::Error);
    } else {
        showErrorWithReason("Error opening encrypted file %s\nReason: %s", bundlePath, reason);
    }
}

// Opens the bundle and checks it holds the entries the header promises.
ExtractResult openForExtraction(Run& run, const QlxHeader& header) {
    const std::size_t windowBytes = run.extraction.tableWindowBytes;
    const BundleOpen opened = run.bundleView ? openBundleSource(*run.bundleView, run.reader, windowBytes)
                                             : openBundle(run.bundlePath, run.reader, windowBytes);
    if (opened == BundleOpen::CannotOpen)
        return ExtractResult::Failed;  // already reported
    if (opened != BundleOpen::Opened) {
        if (!run.source.archivePath.empty()) {
            reportDamage(run.source, run.bundlePath, {});
        } else {
            ui::showMessage(
                formatMessage("Error opening encrypted file %s\nReason: %s",
                              {ui::shownName(platform::nameInMessages(run.bundlePath)), run.reader.failure}),
                "Error", ui::Icon::Error);
        }
        return ExtractResult::Failed;
    }
    if (header.entryCount != bundleEntryCount(run.reader)) {
        reportDamage(run.source, run.bundlePath, kCountsDisagree);
        return ExtractResult::Failed;
    }
    return ExtractResult::Done;
}

// Where the entry `name` goes; Failed (reported) when the name is refused.
ExtractResult locateTarget(const Run& run, const std::string& name, Target& target) {
    std::string reason;
    const std::string relative = relativeTargetName(name, run.fromFolder, reason);
    if (relative.empty()) {
        showErrorWithReason(kExtractError, name, reason);
        return ExtractResult::Failed;
    }
    const std::size_t lastSlash = relative.rfind('/');
    target.relativeFolder = lastSlash == std::string::npos ? std::string() : relative.substr(0, lastSlash);
    target.baseName = lastSlash == std::string::npos ? relative : relative.substr(lastSlash + 1);
    target.path = run.destination + relative;
    return ExtractResult::Done;
}

// Opens (making what is missing) the target's folder and looks at what stands at the
// target. Only a file, link or special file may be replaced, and never the archive itself.
ExtractResult inspectTarget(Run& run, Target& target) {
    target.folder = run.chain.open(target.relativeFolder, true);
    if (target.folder == kNoFolder) {
        if (platform::lastError() == ELOOP) {
            showErrorWithReason(kCreateError, target.path, kLinkReason);
        } else {
            showPathError(kCreateError, target.path);
        }
        return ExtractResult::TargetRefused;
    }
    target.assumedFree = run.chain.knownFree(target.baseName);
    if (target.assumedFree) {
        target.present = false;
        return ExtractResult::Done;
    }
    target.present = platform::entryStatus(target.folder, target.baseName, target.existing);
    if (!target.present && platform::lastError() != ENOENT) {
        showPathError(kCreateError, target.path);
        return ExtractResult::TargetRefused;
    }
    if (target.present && target.existing.kind == platform::PathKind::Folder) {
        showErrorWithReason(kCreateError, target.path, kFolderReason);
        return ExtractResult::TargetRefused;
    }
    if (target.present && target.existing.identity.sameFile(run.source.archive)) {
        showErrorWithReason(kCreateError, target.path, kArchiveReason);
        return ExtractResult::TargetRefused;
    }
    return ExtractResult::Done;
}

enum class Overwrite { Write, Keep, Cancelled };

// The question, only for something that is there and until the user says Yes to All.
Overwrite askBeforeReplacing(Run& run, const Target& target) {
    if (!target.present || run.extraction.overwriteAll)
        return Overwrite::Write;
    const ui::OverwriteAnswer answer = ui::askOverwrite(target.path);
    if (run.ctx.cancelled())
        return Overwrite::Cancelled;
    if (answer == ui::OverwriteAnswer::No)
        return Overwrite::Keep;
    if (answer == ui::OverwriteAnswer::YesToAll)
        run.extraction.overwriteAll = true;
    return Overwrite::Write;
}

// Opens the file the new contents go to: unnamed in the target's folder; where the file
// system has no unnamed files, under a name in the kept folder. A replaced file's mode is
// kept. False with the error recorded when it cannot be made.
bool openTargetFile(Run& run, const Target& target) {
    run.target = platform::File(platform::openUnnamedFileIn(target.folder, 0600, target.path));
    if (!run.target) {
        if (!platform::unnamedFilesUnsupported(platform::lastError()) || openKeptFolder(run) == kNoFolder)
            return false;
        KeptFolder& keptFolder = run.extraction.keptFolder;
        run.partName = "part-" + std::to_string(keptFolder.nextNumber++);
        run.target = platform::File(platform::createFileIn(run.kept, run.partName, 0600,
                                                           shownPath(keptFolder.root, keptFolder.name, run.partName)));
        if (!run.target) {
            run.partName.clear();
            return false;
        }
    }
    const bool replacesFile = target.present && target.existing.kind == platform::PathKind::File;
    return !replacesFile || platform::setFileMode(run.target.handle(), target.existing.mode);
}

// Entries from this size on are written direct, past the page cache: taking cache pages for
// new data costs more kernel time than the data's own copy (most where the machine's memory
// is handed back to a host and must be faulted in again), and the later flush then finds the
// data already handed to the device. A direct write waits for the device, though, and each costs a
// round trip, so smaller files keep the cache, whose writing back the flush of the whole
// file system batches. Above a few MiB the waits are a small share of the file's time, and
// the read-ahead deciphers the next piece while a write waits.
constexpr std::int64_t kDirectEntrySize = std::int64_t{8} << 20;
// The aligned buffer that gathers a large entry's bytes into whole direct writes.
constexpr std::size_t kBounceSize = kCopyBufferSize;
constexpr std::align_val_t kBounceAlignment{platform::kDirectAlignment};

static_assert(kBounceSize % platform::kDirectAlignment == 0);

// A target file written direct: the entry's bytes are gathered in an aligned buffer and go
// to the file a whole buffer at a time, at aligned offsets; the tail, and everything after
// a refusal, through the page cache. The buffer holds plain bytes and is wiped.
struct DirectTarget {
    struct Free {
        void operator()(char* data) const { ::operator delete[](data, kBounceAlignment); }
    };
    platform::FileHandle file = platform::kNoFile;
    std::unique_ptr<char[], Free> buffer;  // none: every write goes through the page cache
    std::size_t filled = 0;
    std::int64_t offset = 0;  // where the buffer's first byte goes
    bool direct = false;      // the file writes direct now

    DirectTarget() = default;
    DirectTarget(const DirectTarget&) = delete;
    DirectTarget& operator=(const DirectTarget&) = delete;
    ~DirectTarget() {
        if (direct)
            (void)platform::disableDirectWrites(file);
        if (buffer)
            platform::secureClear(buffer.get(), kBounceSize);
    }
};

// Asks for direct writes on a large entry's target; without them (a file system that does
// not take them, no memory for the buffer) it is written as any other.
void startDirectTarget(DirectTarget& target, platform::FileHandle file, std::int64_t size) {
    target.file = file;
    if (size < kDirectEntrySize)
        return;
    target.buffer.reset(static_cast<char*>(::operator new[](kBounceSize, kBounceAlignment, std::nothrow)));
    target.direct = target.buffer && platform::enableDirectWrites(file);
    if (!target.direct)
        target.buffer.reset();
}

// Writes the first `count` bytes of the buffer (aligned, if any, direct; the rest through the
// page cache, from then on for good) and empties it.
bool flushDirectTarget(DirectTarget& target, std::size_t count) {
    const std::size_t aligned = count / platform::kDirectAlignment * platform::kDirectAlignment;
    std::size_t done = 0;
    if (target.direct && aligned > 0) {
        switch (platform::writeFileDirectAt(target.file, target.buffer.get(), aligned, target.offset)) {
            case platform::DirectWrite::Written:
                done = aligned;
                break;
            case platform::DirectWrite::Refused:  // written again through the page cache
                break;
            case platform::DirectWrite::Failed:
                return false;
        }
    }
    if (done < count && target.direct) {
        target.direct = false;
        if (!platform::disableDirectWrites(target.file))
            return false;
    }
    if (done < count && !platform::writeFileAt(target.file, target.buffer.get() + done, count - done,
                                               target.offset + static_cast<std::int64_t>(done)))
        return false;
    target.offset += static_cast<std::int64_t>(count);
    target.filled = 0;
    return true;
}

// Writes the next `size` bytes of the entry.
bool writeToTarget(DirectTarget& target, const char* data, std::size_t size) {
    if (!target.buffer)
        return platform::writeFile(target.file, data, size);
    while (size > 0) {
        const std::size_t piece = std::min(size, kBounceSize - target.filled);
        std::memcpy(target.buffer.get() + target.filled, data, piece);
        target.filled += piece;
        data += piece;
        size -= piece;
        if (target.filled == kBounceSize && !flushDirectTarget(target, kBounceSize))
            return false;
    }
    return true;
}

// Writes what the buffer still holds; the file then writes through the page cache again.
bool finishTarget(DirectTarget& target) {
    if (!target.buffer)
        return true;
    if (!flushDirectTarget(target, target.filled))
        return false;
    if (target.direct) {
        target.direct = false;
        return platform::disableDirectWrites(target.file);
    }
    return true;
}

// Reads the next piece of the entry; Done with `got` > 0, else the failure is reported.
ExtractResult readContentsPiece(Run& run, EntryStream& stream, const std::string& name, std::int64_t left,
                                const char*& data, std::int64_t& got) {
    got = readEntryPiece(stream, data, left);
    if (got > 0)
        return ExtractResult::Done;
    if (got < 0 && run.reader.source.reportsFailures)
        return ExtractResult::Failed;  // reported where the read failed
    if (got == 0 && !run.source.archivePath.empty()) {
        reportDamage(run.source, run.bundlePath, {});
        return ExtractResult::Failed;
    }
    if (got == 0)
        platform::setLastError(EIO);  // the bundle ended early
    showPathError(kExtractError, name);
    return ExtractResult::Failed;
}

// Copies the entry's contents into the target file.
ExtractResult copyContents(Run& run, EntryStream& stream, const std::string& name) {
    const std::int64_t size = stream.entry->size;
    run.ctx.setStatus(formatMessage("Extracting: %s", {name}));
    run.ctx.setProgressRange(size);
    platform::ProgressThrottle throttle;
    DirectTarget target;
    startDirectTarget(target, run.target.handle(), size);
    std::int64_t done = 0;
    while (done < size) {
        if (run.ctx.cancelled())
            return ExtractResult::Cancelled;
        const char* data = nullptr;
        std::int64_t got = 0;
        if (const ExtractResult read = readContentsPiece(run, stream, name, size - done, data, got);
            read != ExtractResult::Done)
            return read;
        if (!writeToTarget(target, data, static_cast<std::size_t>(got))) {
            showPathError(kExtractError, name);
            return ExtractResult::Failed;
        }
        done += got;
        releaseReadData(stream);
        if (throttle.due())
            run.ctx.setProgressPosition(done);
    }
    if (!finishTarget(target)) {
        showPathError(kExtractError, name);
        return ExtractResult::Failed;
    }
    return ExtractResult::Done;
}

// Writes a change into the undo log the moment it is made.
void logStep(Run& run, const UndoStep& step) {
    run.extraction.undoLog.add(step);
}

// A complete new file gets its name; it never replaces anything.
bool placeNewFile(Run& run, const Target& target, const platform::FileIdentity& made) {
    bool placed = false;
    if (run.partName.empty()) {
        placed = platform::linkUnnamedFileIn(run.target.handle(), target.folder, target.baseName, target.path);
    } else {
        placed = platform::renameIn(run.kept, run.partName, target.folder, target.baseName,
                                    platform::RenameMode::NoReplace, target.path);
        if (!placed && platform::lastError() == EINVAL) {
            // No such rename here: a second name (never replacing), then the first goes.
            placed = platform::linkIn(run.kept, run.partName, target.folder, target.baseName, target.path);
            if (placed)
                (void)platform::deleteIn(run.kept, run.partName, false, target.path);
        }
    }
    if (placed) {
        run.partName.clear();
        run.chain.noteTaken(target.baseName);
        logStep(run, {UndoStep::Kind::CreatedFile, run.root, target.relativeFolder, target.baseName, made, {}});
    }
    return placed;
}

// Where the system cannot exchange two names in one step: the new contents (now `keptName`
// in the kept folder) move to a name of their own, the old one gets a second name in the
// kept folder, then the new one replaces it.
bool replaceWithoutExchange(Run& run, const Target& target, const std::string& keptName) {
    const std::string newName = "new-" + std::to_string(run.extraction.keptFolder.nextNumber++);
    if (!platform::renameIn(run.kept, keptName, run.kept, newName, platform::RenameMode::NoReplace, target.path))
        return false;
    run.partName = newName;
    const bool placed = platform::linkIn(target.folder, target.baseName, run.kept, keptName, target.path) &&
                        platform::renameIn(run.kept, newName, target.folder, target.baseName,
                                           platform::RenameMode::Replace, target.path);
    if (!placed)  // the second name of the old one goes again
        (void)platform::deleteIn(run.kept, keptName, false, target.path);
    return placed;
}

// A complete replacement is swapped with the old file in one step; the old one stays in
// the kept folder until the extraction is committed or undone.
bool swapInReplacement(Run& run, const Target& target, const platform::FileIdentity& made) {
    if (openKeptFolder(run) == kNoFolder)
        return false;
    const std::string keptName = nextKeptName(run.extraction.keptFolder, target.baseName);
    const bool staged = run.partName.empty()
                            ? platform::linkUnnamedFileIn(run.target.handle(), run.kept, keptName, target.path)
                            : platform::renameIn(run.kept, run.partName, run.kept, keptName,
                                                 platform::RenameMode::NoReplace, target.path);
    if (!staged)
        return false;
    run.partName = keptName;  // removed on failure until it is swapped in
    bool placed = platform::renameIn(run.kept, keptName, target.folder, target.baseName, platform::RenameMode::Exchange,
                                     target.path);
    if (!placed && platform::lastError() == EINVAL)
        placed = replaceWithoutExchange(run, target, keptName);
    if (placed) {
        run.partName.clear();
        logStep(run, {UndoStep::Kind::ReplacedFile, run.root, target.relativeFolder, target.baseName, made, keptName});
    }
    return placed;
}

// Lets go of complete contents that are not to be placed.
void discardTargetFile(Run& run) {
    run.target = platform::File{};
    if (!run.partName.empty()) {
        (void)platform::deleteIn(run.kept, run.partName, false, run.partName);
        run.partName.clear();
    }
}

struct PlaceOver {
    ExtractResult result = ExtractResult::Done;
    bool placed = false;  // Done: placed, or left out (the user kept the file there)
};

// The target's name, in a folder this extraction made, was found taken only when the
// complete contents were to get it: what stands there is looked at and asked about like any
// file that is there, then replaced or kept.
PlaceOver placeOverTakenName(Run& run, Target& target, const platform::FileIdentity& made) {
    run.chain.noteTaken(target.baseName);
    ExtractResult result = inspectTarget(run, target);
    if (result != ExtractResult::Done)
        return {result, false};
    switch (askBeforeReplacing(run, target)) {
        case Overwrite::Cancelled:
            return {ExtractResult::Cancelled, false};
        case Overwrite::Keep:
            ++run.extraction.tally.notExtracted;
            discardTargetFile(run);
            return {ExtractResult::Done, false};
        case Overwrite::Write:
            break;
    }
    const bool keepMode = target.present && target.existing.kind == platform::PathKind::File;
    bool placed = !keepMode || platform::setFileMode(run.target.handle(), target.existing.mode);
    if (placed)
        placed = target.present ? swapInReplacement(run, target, made) : placeNewFile(run, target, made);
    if (!placed) {
        showPathError(kCreateError, target.path);
        return {ExtractResult::TargetRefused, false};
    }
    return {ExtractResult::Done, true};
}

// Writes the entry's contents to its target and gives the complete file its name.
ExtractResult writeTarget(Run& run, EntryStream& stream, const std::string& name, Target& target) {
    if (!openTargetFile(run, target)) {
        showPathError(kCreateError, target.path);
        return ExtractResult::TargetRefused;
    }
    const ExtractResult copied = copyContents(run, stream, name);
    if (copied != ExtractResult::Done)
        return copied;
    const platform::FileIdentity made = platform::fileIdentity(run.target.handle());
    bool placed = target.present ? swapInReplacement(run, target, made) : placeNewFile(run, target, made);
    if (!placed && target.assumedFree && platform::lastError() == EEXIST) {
        const PlaceOver over = placeOverTakenName(run, target, made);
        if (over.result != ExtractResult::Done)
            return over.result;
        if (!over.placed) {
            run.ctx.setProgressPosition(0);
            return ExtractResult::Done;
        }
        placed = true;
    }
    if (!placed) {
        showPathError(kCreateError, target.path);
        return ExtractResult::TargetRefused;
    }
    if (run.writeback)
        run.writeback->add(run.target.handle(), made.device, stream.entry->size, target.path);
    if (!run.target.close()) {
        showPathError(kExtractError, name);
        return ExtractResult::Failed;
    }
    run.ctx.setProgressPosition(0);
    return ExtractResult::Done;
}

// Extracts the entry at `index`, or leaves it out when the user keeps the file there.
ExtractResult extractEntry(Run& run, int index) {
    std::optional<EntryStream> stream = openEntryAt(run.reader, index);
    if (!stream) {
        if (run.reader.tableReadFailed && run.reader.source.reportsFailures)
            return ExtractResult::Failed;  // reported where the read failed
        reportDamage(run.source, run.bundlePath, kEntryMissing);
        return ExtractResult::Failed;
    }
    const std::string& name = stream->entry->name;  // held while the entry's window is in hand
    Target target;
    ExtractResult result = locateTarget(run, name, target);
    if (result == ExtractResult::Done)
        result = inspectTarget(run, target);
    if (result != ExtractResult::Done)
        return result;
    switch (askBeforeReplacing(run, target)) {
        case Overwrite::Cancelled:
            return ExtractResult::Cancelled;
        case Overwrite::Keep:
            ++run.extraction.tally.notExtracted;
            return ExtractResult::Done;
        case Overwrite::Write:
            break;
    }
    return writeTarget(run, *stream, name, target);
}

}  // namespace

ExtractionRecord extractionRecord(const Extraction& extraction) {
    ExtractionRecord record;
    const KeptFolder& kept = extraction.keptFolder;
    if (!kept.name.empty())
        record.keptFolder = shownPath(kept.root, "", kept.name);
    (void)extraction.undoLog.forEach([&record](const UndoStep& step) {
        const std::string path = shownPath(step.root, step.folder, step.name);
        switch (step.kind) {
            case UndoStep::Kind::CreatedFolder:
                record.createdFolders.push_back(path);
                break;
            case UndoStep::Kind::CreatedFile:
                record.createdFiles.push_back(path);
                break;
            case UndoStep::Kind::ReplacedFile:
                record.replacedFiles.push_back({path, record.keptFolder + "/" + step.keptName});
                break;
        }
    });
    return record;
}

std::string notExtractedText(const ExtractionTally& tally) {
    if (tally.notExtracted == 0)
        return {};
    return formatMessage("%d of %d files were not extracted (existing files were kept).",
                         {std::to_string(tally.notExtracted), std::to_string(tally.entries)});
}

void createFolderPath(Extraction& extraction, const std::string& path) {
    if (path.empty())
        return;
    const std::size_t lastSlash = path.rfind('/');
    const std::size_t rootEnd = path.front() == '/' ? 1 : 0;
    if (lastSlash != std::string::npos && lastSlash >= rootEnd) {
        createFolderPath(extraction, path.substr(0, lastSlash));
    }
    if (platform::makeFolder(path)) {
        const std::string parent = lastSlash == std::string::npos ? "."
                                   : lastSlash == 0               ? "/"
                                                                  : path.substr(0, lastSlash);
        extraction.undoLog.add(
            {UndoStep::Kind::CreatedFolder, parent, "", lastComponent(path), platform::fileIdentity(path), {}});
    }
}

namespace {

// Opens the bundle and extracts every entry of it.
ExtractResult extractAll(Run& run, const QlxHeader& header) {
    const JobContext& ctx = run.ctx;
    const std::string& destination = run.destination;
    const ExtractionSource& source = run.source;
    Extraction& extraction = run.extraction;
    ctx.setStatus("Getting list of files to process.");
    const ExtractResult opened = openForExtraction(run, header);
    if (opened != ExtractResult::Done)
        return opened;

    // The table is read a window at a time, and the undo log moves to a file past its memory
    // limit: what an extraction holds does not grow with the number of entries.
    const int count = bundleEntryCount(run.reader);
    extraction.tally.entries = count;
    if (!run.chain.openRoot()) {
        showPathError(kCreateError, destination);
        return ExtractResult::TargetRefused;
    }
    if (source.writeBackEarly)
        run.writeback.emplace();
    for (int i = 0; i < count; ++i) {
        const ExtractResult result = extractEntry(run, i);
        if (result != ExtractResult::Done)
            return result;
    }
    if (run.writeback && !run.writeback->finish(extraction.writebackFailure))
        extraction.writebackError = platform::lastError();
    if (ctx.cancelled())
        return ExtractResult::Cancelled;
    ctx.setStatus("Cleaning up...");
    return ExtractResult::Done;
}

}  // namespace

namespace {

// A fresh extraction, with the memory limits of the one before.
void startAfresh(Extraction& extraction) {
    const std::size_t undoLogBytes = extraction.undoLog.memoryLimit();
    const std::size_t tableWindowBytes = extraction.tableWindowBytes;
    extraction = Extraction{};
    extraction.undoLog = UndoLog(undoLogBytes);
    extraction.tableWindowBytes = tableWindowBytes;
}

}  // namespace

ExtractResult extractBundle(const JobContext& ctx, const std::string& bundlePath, const std::string& destination,
                            const QlxHeader& header, const ExtractionSource& source, Extraction& extraction) {
    startAfresh(extraction);
    Run run(ctx, bundlePath, nullptr, destination, source, header.fromFolder == 1, extraction);
    return extractAll(run, header);
}

ExtractResult extractBundleFrom(const JobContext& ctx, const BundleSource& bundle, const std::string& bundleName,
                                const std::string& destination, const QlxHeader& header, const ExtractionSource& source,
                                Extraction& extraction) {
    startAfresh(extraction);
    Run run(ctx, bundleName, &bundle, destination, source, header.fromFolder == 1, extraction);
    return extractAll(run, header);
}

namespace {

// Opens the folder a step was made in, the way the extraction reached it. The chain is
// reused while steps share their root.
FolderHandle openStepFolder(std::unique_ptr<FolderChain>& chain, std::string& chainRoot, const UndoStep& step) {
    if (!chain || chainRoot != step.root) {
        chain = std::make_unique<FolderChain>(step.root, nullptr);
        chainRoot = step.root;
        if (!chain->openRoot())
            return kNoFolder;
    }
    if (chain->root() == kNoFolder)
        return kNoFolder;
    return chain->open(step.folder, false);
}

// Removes the kept folder (empty by now) after checking it is still the one made.
void removeKeptFolder(KeptFolder& keptFolder) {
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

// Undoes one step in `folder`, the folder it was made in; `kept` is the kept folder.
void undoStep(const UndoStep& step, FolderHandle folder, FolderHandle kept, const KeptFolder& keptFolder) {
    const std::string path = shownPath(step.root, step.folder, step.name);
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

// A path as a message names a folder: without the closing separator.
std::string shownFolder(const std::string& root, const std::string& folder) {
    const std::string path = shownPath(root, folder, "");
    return path.size() > 1 && path.back() == '/' ? path.substr(0, path.size() - 1) : path;
}

// The file systems an extraction wrote to (by device), each with the folder through which
// it is reached first.
struct WrittenFileSystem {
    std::uint64_t device = 0;
    std::string root;
    std::string folder;    // below root
    bool perFile = false;  // cannot be flushed as a whole: flush each file and folder
};

void addFileSystem(std::vector<WrittenFileSystem>& systems, std::uint64_t device, const std::string& root,
                   const std::string& folder) {
    const auto same = [device](const WrittenFileSystem& fs) { return fs.device == device; };
    if (std::find_if(systems.begin(), systems.end(), same) == systems.end())
        systems.push_back({device, root, folder, false});
}

// The destination's own file system first (it is named when flushing it fails), then every
// other one below it that a step or the kept copies reached.
// False when the undo log could not be read back.
bool writtenFileSystems(const Extraction& extraction, std::vector<WrittenFileSystem>& systems) {
    std::string lastRoot;
    bool read = extraction.undoLog.forEach([&](const UndoStep& step) {
        if (step.root == lastRoot)
            return;
        lastRoot = step.root;
        const platform::FileIdentity root = platform::fileIdentity(step.root, true);
        if (root.known())
            addFileSystem(systems, root.device, step.root, "");
    });
    read = extraction.undoLog.forEach([&](const UndoStep& step) {
        if (step.identity.known())
            addFileSystem(systems, step.identity.device, step.root, step.folder);
    }) && read;
    const KeptFolder& kept = extraction.keptFolder;
    if (!kept.name.empty() && kept.identity.known())
        addFileSystem(systems, kept.identity.device, kept.root, "");
    return read;
}

// Flushes each file system as a whole; those that cannot be are marked for the file by
// file flush.
bool syncFileSystems(std::vector<WrittenFileSystem>& systems, std::string& failedPath) {
    std::unique_ptr<FolderChain> chain;
    std::string chainRoot;
    for (WrittenFileSystem& fs : systems) {
        const UndoStep where{UndoStep::Kind::CreatedFolder, fs.root, fs.folder, {}, {}, {}};
        const FolderHandle handle = openStepFolder(chain, chainRoot, where);
        const std::string path = shownFolder(fs.root, fs.folder);
        const platform::FileSystemSync synced =
            handle == kNoFolder ? platform::FileSystemSync::Failed : platform::syncFileSystem(handle, path);
        fs.perFile = synced == platform::FileSystemSync::NotOffered;
        if (synced == platform::FileSystemSync::Failed) {
            failedPath = path;
            return false;
        }
    }
    return true;
}

bool flushedPerFile(const std::vector<WrittenFileSystem>& systems, std::uint64_t device) {
    return std::any_of(systems.begin(), systems.end(),
                       [device](const WrittenFileSystem& fs) { return fs.device == device && fs.perFile; });
}

// Flushes what each step on a file system that could not be flushed as a whole made; the
// folders they were made in are added to `folders`.
bool syncSteps(const UndoLog& steps, const std::vector<WrittenFileSystem>& systems,
               std::vector<std::pair<std::string, std::string>>& folders, std::string& failedPath) {
    std::unique_ptr<FolderChain> chain;
    std::string chainRoot;
    bool synced = true;
    const bool read = steps.forEach([&](const UndoStep& step) {
        if (!synced || !flushedPerFile(systems, step.identity.device))
            return;
        const std::string path = shownPath(step.root, step.folder, step.name);
        const FolderHandle folder = openStepFolder(chain, chainRoot, step);
        if (folder == kNoFolder) {
            failedPath = path;
            synced = false;
            return;
        }
        // New folders reach the disk in the one above.
        const std::pair<std::string, std::string> key{step.root, step.folder};
        if (std::find(folders.begin(), folders.end(), key) == folders.end())
            folders.push_back(key);
        if (step.kind == UndoStep::Kind::CreatedFolder)
            return;
        const platform::File file(platform::openFileIn(folder, step.name, path));
        if (!file || !platform::syncFile(file.handle())) {
            failedPath = path;
            synced = false;
        }
    });
    if (synced && !read)
        failedPath = steps.fileShownPath();
    return synced && read;
}

// The file by file flush: every file the steps made, then the folders holding them.
bool syncEachFile(const Extraction& extraction, const std::vector<WrittenFileSystem>& systems,
                  std::string& failedPath) {
    std::vector<std::pair<std::string, std::string>> folders;  // (root, folder) to flush
    if (!syncSteps(extraction.undoLog, systems, folders, failedPath))
        return false;
    std::unique_ptr<FolderChain> chain;
    std::string chainRoot;
    for (const auto& [root, folder] : folders) {
        const UndoStep where{UndoStep::Kind::CreatedFolder, root, folder, {}, {}, {}};
        const FolderHandle handle = openStepFolder(chain, chainRoot, where);
        const std::string path = shownPath(root, folder, "");
        if (handle == kNoFolder || !platform::syncFolderHandle(handle, path)) {
            failedPath = shownFolder(root, folder);
            return false;
        }
    }
    return true;
}

}  // namespace

void rollbackExtraction(Extraction& extraction) {
    const UndoLog steps = std::exchange(extraction.undoLog, UndoLog(extraction.undoLog.memoryLimit()));
    const KeptFolder& keptFolder = extraction.keptFolder;
    const FolderHandle kept =
        keptFolder.name.empty() ? kNoFolder : platform::openFolder(shownPath(keptFolder.root, "", keptFolder.name));
    std::unique_ptr<FolderChain> chain;
    std::string chainRoot;
    // Newest first, so a file replaced twice ends as it was before the extraction.
    const bool read = steps.forEach(
        [&](const UndoStep& step) {
            const FolderHandle folder = openStepFolder(chain, chainRoot, step);
            if (folder != kNoFolder) {
                undoStep(step, folder, kept, keptFolder);
            } else if (step.kind != UndoStep::Kind::CreatedFolder || platform::lastError() != ENOENT) {
                showPathError("Error deleting file %s\nReason: %s", shownPath(step.root, step.folder, step.name));
            }
        },
        true);
    if (!read)
        showPathError(kUndoLogReadError, steps.fileShownPath());
    chain.reset();
    platform::closeFolder(kept);
    removeKeptFolder(extraction.keptFolder);
}

bool syncExtraction(const Extraction& extraction, std::string& failedPath) {
    if (!extraction.writebackFailure.empty()) {
        failedPath = extraction.writebackFailure;
        platform::setLastError(extraction.writebackError);
        return false;
    }
    std::vector<WrittenFileSystem> systems;
    if (!writtenFileSystems(extraction, systems)) {
        failedPath = extraction.undoLog.fileShownPath();
        return false;
    }
    if (!syncFileSystems(systems, failedPath))
        return false;
    const bool anyPerFile = std::any_of(systems.begin(), systems.end(), [](const auto& fs) { return fs.perFile; });
    return !anyPerFile || syncEachFile(extraction, systems, failedPath);
}

void commitExtraction(Extraction& extraction) {
    const UndoLog steps = std::exchange(extraction.undoLog, UndoLog(extraction.undoLog.memoryLimit()));
    KeptFolder& keptFolder = extraction.keptFolder;
    if (keptFolder.name.empty())
        return;
    const FolderHandle kept = platform::openFolder(shownPath(keptFolder.root, "", keptFolder.name));
    const bool read = steps.forEach([&](const UndoStep& step) {
        if (step.kind != UndoStep::Kind::ReplacedFile)
            return;
        const std::string path = shownPath(keptFolder.root, keptFolder.name, step.keptName);
        if (kept == kNoFolder || !platform::deleteIn(kept, step.keptName, false, path))
            showPathError("Error deleting file %s\nReason: %s", path);
    });
    if (!read)
        showPathError(kUndoLogReadError, steps.fileShownPath());
    platform::closeFolder(kept);
    removeKeptFolder(keptFolder);
}

}  // namespace qlx
