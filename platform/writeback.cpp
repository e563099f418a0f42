#include "platform/writeback.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/error_text.h"
#include "platform/fault_injection.h"

namespace qlx::platform {

namespace {

// New data on one file system that is worth a round of its own: enough for the system to
// merge into large writes, little enough that the last round before the end stays short.
constexpr std::int64_t kRoundBytes = std::int64_t{64} << 20;
// The same counted in files: many small files cost the system far more than their bytes.
constexpr std::size_t kRoundFiles = 4096;

// The system cannot flush this file system as a whole: nothing to report, the file by file
// flush afterwards covers it.
bool notOffered(int error) {
    return error == ENOSYS || error == EPERM || error == EINVAL || error == EOPNOTSUPP;
}

}  // namespace

EarlyWriteback::EarlyWriteback() : thread_([this] { run(); }) {}

EarlyWriteback::~EarlyWriteback() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
    for (const FileSystem& fs : systems_) {
        if (fs.handle != kNoFile)
            ::close(fs.handle);
    }
}

void EarlyWriteback::add(FileHandle file, std::uint64_t device, std::int64_t bytes, const std::string& shownPath) {
    std::unique_lock lock(mutex_);
    auto fs =
        std::find_if(systems_.begin(), systems_.end(), [device](const FileSystem& s) { return s.device == device; });
    if (fs == systems_.end()) {
        // A file system that cannot lend a handle is left to the later flush.
        fs = systems_.insert(
            systems_.end(),
            FileSystem{.device = device, .handle = ::fcntl(file, F_DUPFD_CLOEXEC, 0), .newestPath = {}});
    }
    if (fs->handle == kNoFile)
        return;
    fs->newestPath = shownPath;
    fs->newBytes += bytes;
    ++fs->newFiles;
    const bool wake = waiting_ && (fs->newBytes >= kRoundBytes || fs->newFiles >= kRoundFiles);
    lock.unlock();
    if (wake)
        wake_.notify_one();
}

bool EarlyWriteback::finish(std::string& failedPath) {
    std::unique_lock lock(mutex_);
    finishing_ = true;
    wake_.notify_one();
    done_.wait(lock, [this] { return finished_; });
    if (failedPath_.empty())
        return true;
    failedPath = failedPath_;
    setLastError(failedError_);
    return false;
}

bool EarlyWriteback::roundDue() const {
    return std::any_of(systems_.begin(), systems_.end(), [this](const FileSystem& fs) {
        return fs.newFiles > 0 && (finishing_ || fs.newBytes >= kRoundBytes || fs.newFiles >= kRoundFiles);
    });
}

void EarlyWriteback::takeRound(std::vector<RoundItem>& round) {
    round.clear();
    for (FileSystem& fs : systems_) {
        if (fs.newFiles == 0)
            continue;
        round.push_back({fs.handle, fs.newestPath});
        fs.newBytes = 0;
        fs.newFiles = 0;
    }
}

void EarlyWriteback::run() {
    std::vector<RoundItem> round;
    std::unique_lock lock(mutex_);
    while (true) {
        waiting_ = true;
        wake_.wait(lock, [this] { return stopping_ || finishing_ || roundDue(); });
        waiting_ = false;
        if (stopping_)
            break;
        const bool last = finishing_;
        takeRound(round);
        lock.unlock();
        for (const RoundItem& item : round)
            flush(item);
        lock.lock();
        if (last)
            break;
    }
    finished_ = true;
    done_.notify_all();
}

void EarlyWriteback::flush(const RoundItem& item) {
    int error = 0;
    if (faultHit(FaultOp::Writeback, item.newestPath)) {
        error = lastError();
    } else if (::syncfs(item.handle) != 0 && !notOffered(errno)) {
        error = errno;
    }
    if (error != 0) {
        std::lock_guard lock(mutex_);
        if (failedPath_.empty()) {
            failedPath_ = item.newestPath;
            failedError_ = error;
        }
    }
}

}  // namespace qlx::platform
