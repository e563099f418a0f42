// The cipher stream. The ring holds kRingSize chunk buffers: the caller fills slot
// `filling_` while the writer thread works through the chunks handed over before it, oldest
// first, so the file is written front to back. ECB blocks are independent, so each chunk is
// ciphered on its own and gives exactly the bytes a block-by-block pass would.
#include "container/cipher_stream.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>
#include <system_error>

#include "platform/error_text.h"
#include "platform/secure_clear.h"

namespace qlx {

namespace {

// Room for the filler that completes a short last block.
constexpr std::size_t kSlotBytes = CipherStream::kChunkSize + 8;
// How often a wait for a free buffer looks at the cancel flag.
constexpr auto kCancelPoll = std::chrono::milliseconds(20);

}  // namespace

CipherStream::CipherStream(const JobContext& ctx, const BlowfishCipher& cipher, const CipherStreamSetup& setup)
    : ctx_(ctx), cipher_(cipher), setup_(setup), nextOffset_(setup.offset) {
    slots_.resize(kRingSize);
    for (Slot& slot : slots_) {
        slot.data.reset(new (std::nothrow) std::uint8_t[kSlotBytes]);
        if (!slot.data) {
            return;
        }
    }
    ready_ = true;
    try {
        writer_ = std::thread([this] { writerLoop(); });
        threaded_ = true;
    } catch (const std::system_error&) {
        // No thread to be had: each chunk is ciphered and written when it is handed over.
        inlineSplit_ = std::make_unique<SplitCipher>(cipher_);
    }
}

CipherStream::~CipherStream() {
    stopWriter();
    for (Slot& slot : slots_) {
        if (slot.data) {
            platform::secureClear(slot.data.get(), kSlotBytes);
        }
    }
}

void CipherStream::stopWriter() {
    if (!threaded_) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    queued_.notify_one();
    writer_.join();
    threaded_ = false;
}

StreamEnd CipherStream::failure() {
    platform::setLastError(errorCode_);
    return StreamEnd::WriteFailed;
}

StreamEnd CipherStream::waitForSlot() {
    std::unique_lock lock(mutex_);
    while (!failed_ && pending_ == kRingSize) {
        if (ctx_.cancelled()) {
            return StreamEnd::Cancelled;
        }
        freed_.wait_for(lock, kCancelPoll);
    }
    return failed_ ? failure() : StreamEnd::Done;
}

StreamEnd CipherStream::space(std::span<std::uint8_t>& room) {
    if (!ready_) {
        errorCode_ = ENOMEM;
        return failure();
    }
    if (!holding_) {
        if (ctx_.cancelled()) {
            return StreamEnd::Cancelled;
        }
        if (const StreamEnd waited = waitForSlot(); waited != StreamEnd::Done) {
            return waited;
        }
        holding_ = true;
        slots_[filling_].length = 0;
        slots_[filling_].offset = nextOffset_;
    } else if (!threaded_ && failed_) {
        return failure();
    }
    Slot& slot = slots_[filling_];
    room = std::span<std::uint8_t>(slot.data.get() + slot.length, kChunkSize - slot.length);
    return StreamEnd::Done;
}

void CipherStream::commit(std::size_t count) {
    Slot& slot = slots_[filling_];
    slot.length += count;
    taken_ += static_cast<std::int64_t>(count);
    if (slot.length == kChunkSize) {
        handOver();
    }
}

StreamEnd CipherStream::write(const void* data, std::size_t size) {
    auto bytes = static_cast<const std::uint8_t*>(data);
    while (size != 0) {
        std::span<std::uint8_t> room;
        if (const StreamEnd got = space(room); got != StreamEnd::Done) {
            return got;
        }
        const std::size_t piece = std::min(size, room.size());
        std::memcpy(room.data(), bytes, piece);
        commit(piece);
        bytes += piece;
        size -= piece;
    }
    return StreamEnd::Done;
}

void CipherStream::handOver() {
    holding_ = false;
    Slot& slot = slots_[filling_];
    nextOffset_ += static_cast<std::int64_t>(slot.length);
    if (!threaded_) {
        if (!failed_ && !process(slot, *inlineSplit_)) {
            failed_ = true;
        }
        return;
    }
    {
        std::lock_guard lock(mutex_);
        filling_ = (filling_ + 1) % kRingSize;
        ++pending_;
    }
    queued_.notify_one();
}

StreamEnd CipherStream::finish() {
    if (!ready_) {
        errorCode_ = ENOMEM;
        return failure();
    }
    if (holding_ && slots_[filling_].length > 0) {
        handOver();
    }
    holding_ = false;
    std::unique_lock lock(mutex_);
    freed_.wait(lock, [this] { return pending_ == 0; });
    return failed_ ? failure() : StreamEnd::Done;
}

bool CipherStream::process(Slot& slot, SplitCipher& split) {
    std::size_t bytes = slot.length;
    if (setup_.direction == CipherDirection::Encrypt) {
        bytes = split.encryptInPlace(slot.data.get(), slot.length);
    } else {
        split.decryptInPlace(slot.data.get(), slot.length);
        if (setup_.keepBytes >= 0) {
            const std::int64_t left = setup_.offset + setup_.keepBytes - slot.offset;
            bytes = static_cast<std::size_t>(std::clamp<std::int64_t>(left, 0, static_cast<std::int64_t>(bytes)));
        }
    }
    if (bytes == 0 || platform::writeFileAt(setup_.file, slot.data.get(), bytes, slot.offset)) {
        return true;
    }
    errorCode_ = platform::lastError() != 0 ? platform::lastError() : EIO;
    return false;
}

void CipherStream::writerLoop() {
    SplitCipher split(cipher_);
    std::unique_lock lock(mutex_);
    for (;;) {
        queued_.wait(lock, [this] { return pending_ > 0 || stop_; });
        if (stop_) {
            return;
        }
        Slot& slot = slots_[head_];
        const bool skip = failed_;  // after a failure the rest is dropped, never written
        lock.unlock();
        const bool written = skip || process(slot, split);
        lock.lock();
        failed_ = failed_ || !written;
        head_ = (head_ + 1) % kRingSize;
        --pending_;
        freed_.notify_one();
    }
}

}  // namespace qlx
