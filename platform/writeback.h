// Writing finished files back to the disk early, on a thread of its own, while the caller
// goes on making others: a flush of the whole file system afterwards then finds little left
// to write. It only starts the writing and proves nothing; durability is still what that
// flush reports. A failure seen on the way is kept for the caller, since the later flush
// may no longer report it.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "platform/files.h"

namespace qlx::platform {

class EarlyWriteback {
public:
    // Starts the thread.
    EarlyWriteback();
    // Stops the thread; files added but not yet started are let go.
    ~EarlyWriteback();
    EarlyWriteback(const EarlyWriteback&) = delete;
    EarlyWriteback& operator=(const EarlyWriteback&) = delete;

    // Starts writing back the open file `file`, which stays the caller's (a second handle to
    // it is taken). `shownPath` names it in a failure. Counted as Writeback for fault injection.
    // Waits only when many files are still waiting to be started.
    void add(FileHandle file, const std::string& shownPath);
    // Waits until every file added has been started. False when writing one back failed:
    // `failedPath` then names the first such file and its error is recorded.
    [[nodiscard]] bool finish(std::string& failedPath);

private:
    struct Pending {
        FileHandle file;
        std::string shownPath;
    };

    void run();
    // Starts the writeback of one file and lets its handle go; notes the first failure.
    void start(const Pending& pending);

    std::mutex mutex_;
    std::condition_variable wake_;     // work added, or the end
    std::condition_variable drained_;  // room in the queue, or the queue done
    std::deque<Pending> queue_;
    std::size_t inFlight_ = 0;  // taken from the queue, not yet started
    bool waiting_ = false;      // the thread sleeps for work
    bool finishing_ = false;    // finish(): start what is queued, then end
    bool stopping_ = false;     // the destructor: let go of what is queued, then end
    std::string failedPath_;    // the first file that failed ("" when none)
    int failedError_ = 0;
    std::thread thread_;
};

}  // namespace qlx::platform
