// The cipher stream. The ring holds kRingSize chunk buffers: the caller fills the slot of
// chunk `handed_` while the cipher thread works on the chunks handed over before it and the
// writer thread writes the ones already ciphered, oldest first, so the file is written front
// to back. ECB blocks are independent, so each chunk is ciphered on its own and gives exactly
// the bytes a block-by-block pass would.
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

// Room for the filler that completes a short last block, kept to whole aligned pages.
constexpr std::size_t kSlotBytes = CipherStream::kChunkSize + platform::kDirectAlignment;
constexpr std::align_val_t kSlotAlignment{platform::kDirectAlignment};
// How often a wait for a free buffer looks at the cancel flag.
constexpr auto kCancelPoll = std::chrono::milliseconds(20);

static_assert(CipherStream::kChunkSize % platform::kDirectAlignment == 0);

}  // namespace

void CipherStream::AlignedDelete::operator()(std::uint8_t* data) const {
    ::operator delete[](data, kSlotAlignment);
}

CipherStream::CipherStream(const JobContext& ctx, const BlowfishCipher& cipher, const CipherStreamSetup& setup)
    : ctx_(ctx), cipher_(cipher), setup_(setup), nextOffset_(setup.offset) {
    slots_.resize(kRingSize);
    for (Slot& slot : slots_) {
        slot.data.reset(static_cast<std::uint8_t*>(::operator new[](kSlotBytes, kSlotAlignment, std::nothrow)));
        if (!slot.data) {
            return;
        }
    }
    ready_ = true;
    direct_ = setup_.directWrites && platform::enableDirectWrites(setup_.file);
    startThreads();
}

void CipherStream::startThreads() {
    try {
        cipherThread_ = std::thread([this] { cipherLoop(); });
        cipherThreaded_ = true;
        writerThread_ = std::thread([this] { writerLoop(); });
        writerThreaded_ = true;
    } catch (const std::system_error&) {
        // Fewer threads to be had: the cipher thread writes too, or without it each chunk is
        // ciphered and written when it is handed over.
        if (!cipherThreaded_) {
            inlineSplit_ = std::make_unique<SplitCipher>(cipher_);
        }
    }
}

CipherStream::~CipherStream() {
    stopThreads();
    if (direct_) {
        (void)platform::disableDirectWrites(setup_.file);
    }
    for (Slot& slot : slots_) {
        if (slot.data) {
            platform::secureClear(slot.data.get(), kSlotBytes);
        }
    }
}

void CipherStream::stopThreads() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    if (cipherThreaded_) {
        cipherThread_.join();
        cipherThreaded_ = false;
    }
    if (writerThreaded_) {
        writerThread_.join();
        writerThreaded_ = false;
    }
}

StreamEnd CipherStream::failure() {
    platform::setLastError(errorCode_);
    return StreamEnd::WriteFailed;
}

StreamEnd CipherStream::waitForSlot() {
    std::unique_lock lock(mutex_);
    while (!failed_ && handed_ - written_ == kRingSize) {
        if (ctx_.cancelled()) {
            return StreamEnd::Cancelled;
        }
        changed_.wait_for(lock, kCancelPoll);
    }
    return failed_ ? failure() : StreamEnd::Done;
}

StreamEnd CipherStream::space(std::span<std::uint8_t>& room) {
    if (!ready_) {
        errorCode_ = ENOMEM;
        return failure();
    }
    Slot& slot = slots_[handed_ % kRingSize];
    if (!holding_) {
        if (ctx_.cancelled()) {
            return StreamEnd::Cancelled;
        }
        if (const StreamEnd waited = waitForSlot(); waited != StreamEnd::Done) {
            return waited;
        }
        holding_ = true;
        slot.length = 0;
        slot.offset = nextOffset_;
    } else if (!cipherThreaded_ && failed_) {
        return failure();
    }
    room = std::span<std::uint8_t>(slot.data.get() + slot.length, kChunkSize - slot.length);
    return StreamEnd::Done;
}

void CipherStream::commit(std::size_t count) {
    Slot& slot = slots_[handed_ % kRingSize];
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
    Slot& slot = slots_[handed_ % kRingSize];
    nextOffset_ += static_cast<std::int64_t>(slot.length);
    if (!cipherThreaded_) {
        cipherSlot(slot, *inlineSplit_);
        failed_ = failed_ || !writeSlot(slot);
        ++handed_;
        ++ciphered_;
        ++written_;
        return;
    }
    {
        std::lock_guard lock(mutex_);
        ++handed_;
    }
    changed_.notify_all();
}

StreamEnd CipherStream::finish() {
    if (!ready_) {
        errorCode_ = ENOMEM;
        return failure();
    }
    if (holding_ && slots_[handed_ % kRingSize].length > 0) {
        handOver();
    }
    holding_ = false;
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return written_ == handed_; });
    }
    if (!failed_ && direct_ && !leaveDirect()) {
        failed_ = true;
    }
    return failed_ ? failure() : StreamEnd::Done;
}

void CipherStream::cipherSlot(Slot& slot, SplitCipher& split) const {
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
    slot.writing = bytes;
}

bool CipherStream::fail() {
    errorCode_ = platform::lastError() != 0 ? platform::lastError() : EIO;
    return false;
}

bool CipherStream::leaveDirect() {
    direct_ = false;
    return platform::disableDirectWrites(setup_.file) || fail();
}

bool CipherStream::writeDirectPart(const Slot& slot, std::size_t& written) {
    written = 0;
    const std::size_t aligned = slot.writing / platform::kDirectAlignment * platform::kDirectAlignment;
    if (slot.offset % static_cast<std::int64_t>(platform::kDirectAlignment) != 0 || aligned == 0) {
        return true;
    }
    switch (platform::writeFileDirectAt(setup_.file, slot.data.get(), aligned, slot.offset)) {
        case platform::DirectWrite::Written:
            written = aligned;
            wroteDirect_ = true;
            return true;
        case platform::DirectWrite::Refused:
            // Not taken here after all: this chunk and the rest go through the page cache.
            return leaveDirect();
        case platform::DirectWrite::Failed:
            break;
    }
    return fail();
}

bool CipherStream::writeSlot(const Slot& slot) {
    std::size_t done = 0;
    if (direct_ && !writeDirectPart(slot, done)) {
        return false;
    }
    if (done == slot.writing) {
        return true;
    }
    // A part that cannot go direct: it and everything after it go through the page cache.
    if (direct_ && !leaveDirect()) {
        return false;
    }
    return platform::writeFileAt(setup_.file, slot.data.get() + done, slot.writing - done,
                                 slot.offset + static_cast<std::int64_t>(done)) ||
           fail();
}

void CipherStream::cipherLoop() {
    SplitCipher split(cipher_);
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return ciphered_ < handed_ || stop_; });
        if (stop_) {
            return;
        }
        Slot& slot = slots_[ciphered_ % kRingSize];
        const bool writes = !writerThreaded_;
        const bool skip = failed_;  // after a failure the rest is dropped, never written
        lock.unlock();
        if (!skip) {
            cipherSlot(slot, split);
        }
        const bool written = skip || !writes || writeSlot(slot);
        lock.lock();
        failed_ = failed_ || !written;
        ++ciphered_;
        if (writes) {
            ++written_;
        }
        changed_.notify_all();
    }
}

void CipherStream::writerLoop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return written_ < ciphered_ || stop_; });
        if (stop_) {
            return;
        }
        const Slot& slot = slots_[written_ % kRingSize];
        const bool skip = failed_;
        lock.unlock();
        const bool written = skip || writeSlot(slot);
        lock.lock();
        failed_ = failed_ || !written;
        ++written_;
        changed_.notify_all();
    }
}

}  // namespace qlx
