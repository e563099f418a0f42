/*
 * Runs one in-place cipher pass over a buffer on two threads. run posts the first half as task_
 * with pending_ set under mutex_ and wakes the helper, does the rest itself, then waits on
 * finished_ until the helper clears pending_. The helper is started on the first large call and
 * lives until the destructor sets stop_ and joins it.
 */
#include "cipher/split_cipher.h"

#include <system_error>

namespace qlx {

SplitCipher::~SplitCipher() {
    if (helper_.joinable()) {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_one();
        helper_.join();
    }
}

std::size_t SplitCipher::encryptInPlace(std::uint8_t* data, std::size_t length) {
    return run(data, length, true);
}

void SplitCipher::decryptInPlace(std::uint8_t* data, std::size_t length) {
    run(data, length, false);
}

void SplitCipher::apply(const Task& task) const {
    if (task.encrypt) {
        cipher_.encryptBuffer(task.data, task.data, task.length);
    } else {
        cipher_.decryptBuffer(task.data, task.data, task.length);
    }
}

bool SplitCipher::startHelper() {
    if (helper_.joinable()) {
        return true;
    }
    // After one failed thread start, no start is tried again and every later call runs on the
    // caller's thread.
    if (helperFailed_ || std::thread::hardware_concurrency() < 2) {
        return false;
    }
    try {
        helper_ = std::thread([this] { helperLoop(); });
    } catch (const std::system_error&) {
        // No second thread to be had: the caller's thread does all the work.
        helperFailed_ = true;
        return false;
    }
    return true;
}

void SplitCipher::helperLoop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return pending_ || stop_; });
        if (stop_) {
            return;
        }
        // Copied so the work runs with the lock released; run posts no new task until pending_ is
        // cleared.
        const Task task = task_;
        lock.unlock();
        apply(task);
        lock.lock();
        pending_ = false;
        finished_.notify_one();
    }
}

std::size_t SplitCipher::run(std::uint8_t* data, std::size_t length, bool encrypt) {
    const std::size_t padded = static_cast<std::size_t>(BlowfishCipher::paddedLength(length));
    if (length < kSplitThreshold || !startHelper()) {
        apply(Task{data, length, encrypt});
        return padded;
    }
    // Rounded down to whole blocks: 200,003 bytes gives 100,000 for the helper and 100,003, short
    // block included, for the caller.
    const std::size_t half = (length / 2) & ~std::size_t{7};
    {
        std::lock_guard lock(mutex_);
        task_ = Task{data, half, encrypt};
        pending_ = true;
    }
    wake_.notify_one();
    apply(Task{data + half, length - half, encrypt});
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [this] { return !pending_; });
    return padded;
}

}  // namespace qlx
