// Gathering a list of files or one folder tree into a bundle, with the folder walk that
// counts and adds the files of a tree.
#include "bundle/gathering.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "bundle/path_helpers.h"
#include "bundle/source_kind.h"
#include "platform/dir_handles.h"
#include "platform/fault_injection.h"
#include "platform/files.h"
#include "platform/messages.h"
#include "platform/window_ops.h"

namespace qlx {

namespace {

std::string withoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

std::string joinPath(const std::string& folder, const std::string& name) {
    return !folder.empty() && folder.back() == '/' ? folder + name : folder + "/" + name;
}

// The entry name of a file below the walk root: the root's name, a backslash and the path
// below the root, with the bundle's backslashes as separators.
std::string entryNameFor(const FolderWalk& walk, const std::string& fullPath) {
    const std::size_t skip = walk.root == "/" ? 1 : walk.root.size() + 1;
    std::string name = walk.rootName + "\\" + fullPath.substr(skip);
    for (std::size_t i = walk.rootName.size() + 1; i < name.size(); ++i) {
        if (name[i] == '/') {
            name[i] = '\\';
        }
    }
    return name;
}

}  // namespace

// The thread that opens files ahead of the walk, one folder listing after another. It is
// started with the first listing worth it and ends with the build: starting a thread for
// every folder would cost more than opening its files.
class LookAheadThread {
public:
    LookAheadThread() = default;
    ~LookAheadThread() {
        if (thread_.joinable()) {
            {
                std::lock_guard lock(mutex_);
                quit_ = true;
            }
            wake_.notify_one();
            thread_.join();
        }
    }
    LookAheadThread(const LookAheadThread&) = delete;
    LookAheadThread& operator=(const LookAheadThread&) = delete;

    // Runs `work` on the thread; false when no thread can be had. Called again only after
    // wait() has returned.
    [[nodiscard]] bool start(std::function<void()> work) {
        if (!thread_.joinable() && !failed_) {
            try {
                thread_ = std::thread([this] { loop(); });
            } catch (const std::system_error&) {
                failed_ = true;
            }
        }
        if (failed_) {
            return false;
        }
        {
            std::lock_guard lock(mutex_);
            work_ = std::move(work);
            busy_ = true;
        }
        wake_.notify_one();
        return true;
    }
    // Waits until the work last started has ended.
    void wait() {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [this] { return !busy_; });
    }

private:
    void loop() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return busy_ || quit_; });
            if (!busy_) {
                return;
            }
            const std::function<void()> work = std::move(work_);
            lock.unlock();
            work();
            lock.lock();
            busy_ = false;
            done_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::function<void()> work_;
    bool busy_ = false;
    bool quit_ = false;
    bool failed_ = false;
    std::thread thread_;
};

namespace {

// Opens the regular files of one folder listing ahead of the walk, on the walk's look-ahead
// thread, so that the walk, which reports and records the files one by one in order, finds each
// one's look already taken. Either side takes a file by claiming it: the walk opens one the
// thread has not reached yet itself, and while it waits for one the thread is opening, it
// opens later files nobody has claimed, so neither side idles while files are left. Not used
// while faults are armed, since their counts follow the order in which files are opened.
class FileLookAhead {
public:
    FileLookAhead(std::string folder, const std::vector<platform::FolderEntry>& entries, LookAheadThread* thread)
        : folder_(std::move(folder)), entries_(entries), thread_(thread) {
        std::size_t files = 0;
        for (const platform::FolderEntry& entry : entries) {
            files += entry.kind == platform::PathKind::File ? 1 : 0;
        }
        if (files < kWorthwhile || thread_ == nullptr || platform::faultsArmed()) {
            return;
        }
        slots_ = std::make_unique<Slot[]>(entries.size());
        // The files are opened by their names in the folder, held open meanwhile (by their
        // whole paths where it cannot be).
        folderHandle_ = platform::openFolderOfFiles(folder_);
        running_ = thread_->start([this] { run(); });
        if (!running_) {
            slots_.reset();  // the walk opens every file itself
        }
    }
    ~FileLookAhead() {
        stop_.store(true, std::memory_order_relaxed);
        if (running_) {
            thread_->wait();
        }
        platform::closeFolder(folderHandle_);
    }
    FileLookAhead(const FileLookAhead&) = delete;
    FileLookAhead& operator=(const FileLookAhead&) = delete;

    // What opening entry `index` found, or nullptr when the walk is to open it itself.
    [[nodiscard]] const SourceLook* take(std::size_t index) {
        if (!running_ || entries_[index].kind != platform::PathKind::File) {
            return nullptr;
        }
        std::atomic<int>& state = slots_[index].state;
        int seen = kFree;
        if (state.compare_exchange_strong(seen, kClaimedByWalk, std::memory_order_acquire)) {
            return nullptr;
        }
        // The thread is opening it right now: a few microseconds, not worth sleeping for, but
        // time enough to open a later file the thread has not reached.
        while (state.load(std::memory_order_acquire) != kDone) {
            if (!openLaterFile(index + 1)) {
                std::this_thread::yield();
            }
        }
        return &slots_[index].look;
    }

private:
    static constexpr std::size_t kWorthwhile = 16;  // fewer files: not worth a thread
    static constexpr int kFree = 0;
    static constexpr int kClaimedByWalk = 1;
    static constexpr int kOpening = 2;
    static constexpr int kDone = 3;

    void run() {
        for (std::size_t i = 0; i < entries_.size() && !stop_.load(std::memory_order_relaxed); ++i) {
            (void)openIfFree(i);  // false: the walk got there first
        }
    }

    // Opens entry `index` when it is a file nobody has claimed yet.
    bool openIfFree(std::size_t index) {
        if (entries_[index].kind != platform::PathKind::File) {
            return false;
        }
        int seen = kFree;
        Slot& slot = slots_[index];
        if (!slot.state.compare_exchange_strong(seen, kOpening, std::memory_order_acquire)) {
            return false;
        }
        slot.look = lookAtListedFileIn(folderHandle_, entries_[index].name, joinPath(folder_, entries_[index].name));
        slot.state.store(kDone, std::memory_order_release);
        return true;
    }

    // The walk, waiting: opens the first unclaimed file from `from` on. False when none is left.
    bool openLaterFile(std::size_t from) {
        for (std::size_t i = std::max(from, walkAhead_); i < entries_.size(); ++i) {
            if (openIfFree(i)) {
                walkAhead_ = i + 1;
                return true;
            }
        }
        walkAhead_ = entries_.size();
        return false;
    }

    // One file's claim and look, a cache line of its own: the two threads work on neighbours.
    struct alignas(64) Slot {
        std::atomic<int> state{kFree};
        SourceLook look;
    };

    const std::string folder_;
    const std::vector<platform::FolderEntry>& entries_;
    std::unique_ptr<Slot[]> slots_;
    std::atomic<bool> stop_{false};
    platform::FolderHandle folderHandle_ = platform::kNoFolder;
    LookAheadThread* thread_;
    bool running_ = false;
    std::size_t walkAhead_ = 0;  // the walk's own: where its search for a later unclaimed file resumes
};

void handleFile(const JobContext& ctx, FolderWalk& walk, const std::string& path, platform::PathKind listedKind,
                const SourceLook* look) {
    switch (walk.mode) {
        case WalkMode::Count:
            ++walk.fileTotal;
            break;
        case WalkMode::Add: {
            const std::string name = entryNameFor(walk, path);
            ctx.setStatus(formatMessage("Preparing file: %s", {name}));
            ctx.setProgressPosition(walk.position);
            ++walk.position;
            switch (addBundleEntry(walk.writer, path, name, listedKind, look)) {
                case EntryResult::Added:
                    break;
                case EntryResult::Skipped:
                    ++walk.leftOut;
                    break;
                case EntryResult::Refused:
                    walk.refused = true;
                    break;
            }
            break;
        }
    }
}

// One entry of the file pass. Subfolders are skipped (the folder pass walked them);
// symbolic links to folders are never followed; special files are never opened.
void handleFilePassEntry(const JobContext& ctx, FolderWalk& walk, const std::string& folder,
                         const platform::FolderEntry& entry, const SourceLook* look) {
    const std::string path = joinPath(folder, entry.name);
    if ((entry.kind == platform::PathKind::Folder && platform::canEnterFolder(path)) ||
        entry.kind == platform::PathKind::SymlinkToFolder) {
        return;
    }
    if (entry.kind == platform::PathKind::Special ||
        (entry.kind == platform::PathKind::SymlinkToFile && isSpecialFile(path))) {
        if (walk.mode == WalkMode::Add) {
            showSpecialFileLeftOut(path);
        }
        return;
    }
    handleFile(ctx, walk, path, entry.kind, look);
}

StepResult walkIn(const JobContext& ctx, FolderWalk& walk, const std::string& folder, const std::string& pattern,
                  bool filesPass, const std::vector<platform::FolderEntry>* listed = nullptr);

// Entries of a folder are taken a batch at a time, so a folder of any size is walked in
// little memory.
constexpr std::size_t kListingBatch = 4096;

// One batch of a folder's entries: the folder pass walks the subfolders among them, the
// file pass takes the files.
void walkEntries(const JobContext& ctx, FolderWalk& walk, const std::string& folder, const std::string& pattern,
                 bool filesPass, const std::vector<platform::FolderEntry>& entries) {
    if (filesPass) {
        // Counting opens nothing; adding opens every regular file, some ahead of the walk.
        std::optional<FileLookAhead> ahead;
        if (walk.mode == WalkMode::Add) {
            ahead.emplace(folder, entries, walk.lookAhead);
        }
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (walk.refused) {
                break;
            }
            handleFilePassEntry(ctx, walk, folder, entries[i], ahead ? ahead->take(i) : nullptr);
        }
        return;
    }
    for (const platform::FolderEntry& entry : entries) {
        if (entry.kind != platform::PathKind::Folder) {
            continue;
        }
        const std::string path = joinPath(folder, entry.name);
        if (platform::canEnterFolder(path)) {
            (void)walkIn(ctx, walk, path, pattern, false);
        }
    }
    // Counting takes the files from the same listing: their order does not matter to a count.
    if (walk.mode == WalkMode::Count) {
        walkEntries(ctx, walk, folder, pattern, true, entries);
    }
}

// A folder that cannot be listed: what it holds (or the rest of it) is not in the bundle.
StepResult unlisted(FolderWalk& walk, const std::string& folder) {
    if (walk.mode == WalkMode::Add) {
        showSystemError("Error opening file %s\nReason: %s", folder);
        ++walk.leftOut;
    }
    return StepResult::Failed;
}

// Room a listing takes while it is kept: its entries and the names too long to be held
// inside them.
std::size_t listingBytes(const std::vector<platform::FolderEntry>& entries) {
    std::size_t bytes = entries.size() * sizeof(platform::FolderEntry);
    for (const platform::FolderEntry& entry : entries) {
        bytes += entry.name.capacity() > std::string().capacity() ? entry.name.capacity() + 1 : 0;
    }
    return bytes;
}

// Adding: the listing of `folder` the counting walk kept, taken out of the walk; none when
// it kept none (or for a file pass, which is given its folder pass's listing).
std::optional<std::vector<platform::FolderEntry>> takeKeptListing(FolderWalk& walk, const std::string& folder,
                                                                  bool filesPass) {
    if (walk.mode != WalkMode::Add || filesPass) {
        return std::nullopt;
    }
    const auto kept = walk.keptListings.find(folder);
    if (kept == walk.keptListings.end()) {
        return std::nullopt;
    }
    std::optional<std::vector<platform::FolderEntry>> listing(std::move(kept->second));
    walk.keptListings.erase(kept);
    return listing;
}

// `listed`: the whole listing of `folder`, taken by its folder pass just before, for the file
// pass to use rather than list the folder again.
StepResult walkIn(const JobContext& ctx, FolderWalk& walk, const std::string& folder, const std::string& pattern,
                  bool filesPass, const std::vector<platform::FolderEntry>* listed) {
    if (!platform::canEnterFolder(folder)) {
        return StepResult::Failed;
    }
    if (walk.mode != WalkMode::Count) {
        ctx.setProgressRange(walk.fileTotal, ui::ProgressUnit::Items);
    }
    if (ctx.cancelled()) {
        return StepResult::Cancelled;
    }
    if (walk.refused) {
        return StepResult::Failed;
    }
    // The folder pass walks every subfolder first, then the file pass takes the folder's own
    // files.
    if (listed != nullptr) {
        walkEntries(ctx, walk, folder, pattern, filesPass, *listed);
    } else if (std::optional<std::vector<platform::FolderEntry>> kept = takeKeptListing(walk, folder, filesPass)) {
        // The counting walk listed the folder whole just before: both passes take that
        // listing rather than ask for it again.
        walkEntries(ctx, walk, folder, pattern, false, *kept);
        (void)walkIn(ctx, walk, folder, pattern, true, &*kept);
    } else {
        platform::FolderListing listing;
        if (!listing.open(folder)) {
            return unlisted(walk, folder);
        }
        // A folder with no subfolder whose listing came in one batch: nothing was walked since
        // it was listed, so the file pass takes that listing instead of asking for the same again.
        const bool thenFiles = !filesPass && walk.mode != WalkMode::Count;
        std::vector<platform::FolderEntry> leaf;
        bool leafWhole = thenFiles;
        // Counting keeps the whole listing for the adding walk, as long as the listings kept
        // stay within their limit.
        std::vector<platform::FolderEntry> whole;
        std::size_t wholeBytes = folder.size();
        bool keepWhole = walk.mode == WalkMode::Count;
        for (std::vector<platform::FolderEntry> entries;;) {
            if (!listing.next(entries, kListingBatch)) {
                return unlisted(walk, folder);
            }
            if (entries.empty()) {
                break;
            }
            walkEntries(ctx, walk, folder, pattern, filesPass, entries);
            if (keepWhole) {
                wholeBytes += listingBytes(entries);
                keepWhole = walk.keptListingsBytes + wholeBytes <= walk.keptListingsLimit;
                if (keepWhole) {
                    std::move(entries.begin(), entries.end(), std::back_inserter(whole));
                } else {
                    whole = {};
                }
            }
            leafWhole = leafWhole && leaf.empty() &&
                        std::none_of(entries.begin(), entries.end(), [](const platform::FolderEntry& entry) {
                            return entry.kind == platform::PathKind::Folder;
                        });
            if (leafWhole) {
                leaf = std::move(entries);
            } else {
                leaf.clear();
            }
        }
        if (keepWhole) {
            walk.keptListingsBytes += wholeBytes;
            walk.keptListings.emplace(folder, std::move(whole));
        }
        if (thenFiles) {
            (void)walkIn(ctx, walk, folder, pattern, true, leafWhole ? &leaf : nullptr);
        }
    }
    ctx.setProgressPosition(0);
    walk.position = 0;
    return StepResult::Done;
}

// Writes the bundle from the writer's table: to a file, or into a sink.
using WriteStep = std::function<StepResult(BundleWriter&)>;

// Writes the bundle from the writer's table and, once written, hands over what was made.
StepResult finishBundle(BundleWriter& writer, bool fromFolder, const WriteStep& write, BuiltBundle& built) {
    built.entryCount = static_cast<std::int32_t>(writer.entries.size());
    const StepResult written = write(writer);
    if (written != StepResult::Done) {
        return written;
    }
    built.fromFolder = fromFolder;
    built.entries = std::move(writer.entries);
    built.identities = std::move(writer.identities);
    built.digest = writer.digest;
    return StepResult::Done;
}

StepResult buildFromList(const JobContext& ctx, const std::vector<std::string>& sources, const WriteStep& write,
                         BuiltBundle& built, std::int64_t overhead, const std::string& listsFolder) {
    built.fileTotal = static_cast<std::int32_t>(sources.size());
    BundleWriter writer = beginBundle(built.fileTotal, overhead);
    keepListsIn(writer, listsFolder);
    for (const std::string& path : sources) {
        const std::string name = lastComponent(path);
        if (ctx.cancelled()) {
            return StepResult::Cancelled;
        }
        if (platform::canEnterFolder(path)) {
            ui::showMessage("This is a directory, and not a file, double check your options in quillox",
                            "quillox Error", ui::Icon::Error);
            return StepResult::Failed;
        }
        if (addBundleEntry(writer, path, name) != EntryResult::Added) {
            return StepResult::Failed;
        }
    }
    return finishBundle(writer, false, write, built);
}

StepResult buildFromFolder(const JobContext& ctx, const std::string& folder, const WriteStep& write, BuiltBundle& built,
                           std::int64_t overhead, const std::string& listsFolder) {
    if (!platform::canEnterFolder(folder)) {
        ui::showMessage("This is not a valid directory, double check your options in quillox", "quillox Error",
                        ui::Icon::Error);
        return StepResult::Failed;
    }
    if (ctx.cancelled()) {
        return StepResult::Cancelled;
    }
    FolderWalk walk;
    walk.mode = WalkMode::Count;
    (void)walkFolder(ctx, walk, folder, "*", false);
    walk.mode = WalkMode::Add;
    built.fileTotal = walk.fileTotal;
    if (ctx.cancelled()) {
        return StepResult::Cancelled;
    }

    walk.writer = beginBundle(walk.fileTotal, overhead);
    keepListsIn(walk.writer, listsFolder);
    LookAheadThread lookAhead;
    walk.lookAhead = &lookAhead;
    (void)walkFolder(ctx, walk, folder, "*", false);
    walk.lookAhead = nullptr;
    built.leftOut = walk.leftOut;
    if (walk.refused) {
        return StepResult::Failed;
    }
    if (ctx.cancelled()) {
        return StepResult::Cancelled;
    }
    return finishBundle(walk.writer, true, write, built);
}

}  // namespace

namespace {

// The lists of a large build move to unnamed files in `listsFolder`, or else beside the bundle.
StepResult build(const JobContext& ctx, const std::vector<std::string>& sources, bool folderMode,
                 const WriteStep& write, BuiltBundle& built, std::int64_t selfDecryptingOverhead,
                 const std::string& bundlePath, std::string listsFolder = {}) {
    built = BuiltBundle{};
    if (listsFolder.empty())
        listsFolder = folderOf(bundlePath);
    if (listsFolder.empty())
        listsFolder.assign(1, '.');  // (not = ".": GCC 12 warns wrongly of an overlap)
    if (folderMode) {
        return buildFromFolder(ctx, sources.empty() ? std::string() : sources.front(), write, built,
                               selfDecryptingOverhead, listsFolder);
    }
    return buildFromList(ctx, sources, write, built, selfDecryptingOverhead, listsFolder);
}

}  // namespace

StepResult buildBundle(const JobContext& ctx, const std::vector<std::string>& sources, bool folderMode,
                       const std::string& bundlePath, BuiltBundle& built, std::int64_t selfDecryptingOverhead) {
    const WriteStep write = [&](BundleWriter& writer) { return writeBundle(ctx, writer, bundlePath); };
    return build(ctx, sources, folderMode, write, built, selfDecryptingOverhead, bundlePath);
}

StepResult buildBundle(const JobContext& ctx, const std::vector<std::string>& sources, bool folderMode,
                       const BundleSink& sink, const std::string& bundleName, BuiltBundle& built,
                       std::int64_t selfDecryptingOverhead, const std::string& listsFolder) {
    const WriteStep write = [&](BundleWriter& writer) { return writeBundleTo(ctx, writer, sink, bundleName); };
    return build(ctx, sources, folderMode, write, built, selfDecryptingOverhead, bundleName, listsFolder);
}

StepResult walkFolder(const JobContext& ctx, FolderWalk& walk, const std::string& folder, const std::string& pattern,
                      bool filesPass) {
    if (walk.depth != 0) {
        return walkIn(ctx, walk, folder, pattern, filesPass);
    }
    // A top-level call starts a run: its folder is the walk root. Trailing slashes are
    // dropped so that "/data/photos/" names its files photos\... like "/data/photos".
    walk.root = withoutTrailingSlashes(folder);
    walk.rootName = walk.root == "/" ? std::string() : lastComponent(walk.root);
    walk.refused = false;
    ++walk.depth;
    const StepResult result = walkIn(ctx, walk, walk.root, pattern, filesPass);
    --walk.depth;
    return result;
}

}  // namespace qlx
