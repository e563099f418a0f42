// Writing finished files back to the disk early, on a thread of its own, while the caller
// goes on making others: a flush of the whole file system afterwards then finds little left
// to write. The thread flushes each file system written to in rounds, each once enough new
// data has reached it (back to back while files keep coming), so the system writes what
// lies together in merged batches rather than file by file. It proves nothing on its own;
// durability is still what the later flush reports. A failure seen on the way is kept for
// the caller, since the later flush may no longer report it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"

namespace qlx::platform {

class EarlyWriteback {
public:
    // Starts the thread.
    EarlyWriteback();
    // Stops the thread after the round in hand; nothing more is flushed.
    ~EarlyWriteback();
    EarlyWriteback(const EarlyWriteback&) = delete;
    EarlyWriteback& operator=(const EarlyWriteback&) = delete;

    // Notes the finished file `file` (which stays the caller's) of `bytes` bytes on the file
    // system `device`. The first file on a file system lends a second handle to it, through
    // which it is flushed from then on; `shownPath` names the newest file of a round that
    // failed. Never waits.
    void add(FileHandle file, std::uint64_t device, std::int64_t bytes, const std::string& shownPath);
    // Flushes what is not flushed yet, in one last round, and waits for it. False when a
    // round failed: `failedPath` then names the newest file it covered and its error is
    // recorded. A round is counted as Writeback for fault injection, under that name.
    [[nodiscard]] bool finish(std::string& failedPath);

private:
    // One file system written to, with what reached it since its last round.
    struct FileSystem {
        std::uint64_t device = 0;
        FileHandle handle = kNoFile;  // a second handle to its first file
        std::string newestPath;
        std::int64_t newBytes = 0;
        std::size_t newFiles = 0;
    };
    // What one round flushes on one file system.
    struct RoundItem {
        FileHandle handle = kNoFile;
        std::string newestPath;
    };

    void run();
    // True when a file system has enough new data for a round (or any, when finishing).
    [[nodiscard]] bool roundDue() const;
    // Takes what every file system with new data needs for a round, and clears its counts.
    void takeRound(std::vector<RoundItem>& round);
    // Flushes one file system; notes the first failure.
    void flush(const RoundItem& item);

    std::mutex mutex_;
    std::condition_variable wake_;  // a round is due, or the end
    std::condition_variable done_;  // the last round is over
    std::vector<FileSystem> systems_;
    bool waiting_ = false;    // the thread sleeps until a round is due
    bool finishing_ = false;  // finish(): one last round, then end
    bool finished_ = false;
    bool stopping_ = false;   // the destructor: end after the round in hand
    std::string failedPath_;  // the newest file of the first round that failed ("" when none)
    int failedError_ = 0;
    std::thread thread_;
};

}  // namespace qlx::platform
