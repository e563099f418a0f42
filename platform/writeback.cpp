#include "platform/writeback.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "platform/error_text.h"
#include "platform/fault_injection.h"

namespace qlx::platform {

namespace {

// Files waiting to be started: enough to keep the thread busy, few enough handles.
constexpr std::size_t kMaxPending = 128;
// The sleeping thread is woken for a batch, not for every file.
constexpr std::size_t kWakeBatch = 16;

// The system cannot start a writeback on this file system: nothing to report, the
// flush of the whole file system covers it.
bool notOffered(int error) {
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == ESPIPE;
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
    for (const Pending& pending : queue_)
        ::close(pending.file);
}

void EarlyWriteback::add(FileHandle file, const std::string& shownPath) {
    std::unique_lock lock(mutex_);
    // The caller never waits: a file the thread has no room for is left to the later flush,
    // like one that cannot have a second handle.
    if (queue_.size() + inFlight_ >= kMaxPending)
        return;
    const int copy = ::fcntl(file, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return;
    queue_.push_back({copy, shownPath});
    const bool wake = waiting_ && queue_.size() >= kWakeBatch;
    lock.unlock();
    if (wake)
        wake_.notify_one();
}

bool EarlyWriteback::finish(std::string& failedPath) {
    std::unique_lock lock(mutex_);
    finishing_ = true;
    wake_.notify_one();
    drained_.wait(lock, [this] { return queue_.empty() && inFlight_ == 0; });
    if (failedPath_.empty())
        return true;
    failedPath = failedPath_;
    setLastError(failedError_);
    return false;
}

void EarlyWriteback::run() {
    std::vector<Pending> batch;
    std::unique_lock lock(mutex_);
    while (true) {
        waiting_ = true;
        wake_.wait(lock,
                   [this] { return stopping_ || (!queue_.empty() && (finishing_ || queue_.size() >= kWakeBatch)); });
        waiting_ = false;
        if (stopping_)
            return;
        batch.assign(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
        queue_.clear();
        inFlight_ = batch.size();
        lock.unlock();
        drained_.notify_all();
        for (const Pending& pending : batch)
            start(pending);
        batch.clear();
        lock.lock();
        inFlight_ = 0;
        drained_.notify_all();
    }
}

void EarlyWriteback::start(const Pending& pending) {
    int error = 0;
    if (faultHit(FaultOp::Writeback, pending.shownPath)) {
        error = lastError();
    } else if (::sync_file_range(pending.file, 0, 0, SYNC_FILE_RANGE_WRITE) != 0 && !notOffered(errno)) {
        error = errno;
    }
    ::close(pending.file);
    if (error != 0) {
        std::lock_guard lock(mutex_);
        if (failedPath_.empty()) {
            failedPath_ = pending.shownPath;
            failedError_ = error;
        }
    }
}

}  // namespace qlx::platform
