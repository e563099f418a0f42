// One pass of data through the cipher into a file. The caller fills chunk buffers in order;
// a cipher thread runs the cipher over each chunk on both cores and a writer thread writes
// the ciphered chunks to the file in order, so reading, the cipher and writing overlap: while
// chunk N is written, chunk N+1 is ciphered. A small ring of buffers keeps the memory used
// the same at any size; every buffer is wiped before it is freed.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "cipher/blowfish_cipher.h"
#include "cipher/split_cipher.h"
#include "platform/files.h"
#include "platform/job_context.h"

namespace qlx {

enum class CipherDirection { Encrypt, Decrypt };

// How a step of the stream ended. WriteFailed: the calling thread's last error is the one
// the failing write recorded (on the writer thread). Cancelled: the job's cancel flag was
// seen before a new chunk was begun or while waiting for a free buffer.
enum class StreamEnd { Done, WriteFailed, Cancelled };

struct CipherStreamSetup {
    CipherDirection direction = CipherDirection::Encrypt;
    platform::FileHandle file = platform::kNoFile;  // written from `offset` on, in order
    std::int64_t offset = 0;
    // Decrypting: the number of bytes to write; the filler of the last block beyond them is
    // dropped. -1: everything. Encrypting always writes whole (padded) blocks.
    std::int64_t keepBytes = -1;
    // Writes whole aligned chunks direct (past the page cache) where the file system takes
    // that; the rest, and everything after a refusal, goes through the page cache. The file's
    // status flags are the stream's until finish() or its end, which leave them as they were.
    bool directWrites = false;
};

class CipherStream {
public:
    // Chunk size of the ring's buffers (a multiple of the block size and of the alignment of
    // direct writes) and their number.
    static constexpr std::size_t kChunkSize = std::size_t{1} << 20;
    static constexpr std::size_t kRingSize = 4;

    // `cipher` is keyed and must outlive the stream; `ctx` is the job's (cancel flag).
    CipherStream(const JobContext& ctx, const BlowfishCipher& cipher, const CipherStreamSetup& setup);
    // Stops the threads (what was not finished is dropped) and wipes every buffer.
    ~CipherStream();
    CipherStream(const CipherStream&) = delete;
    CipherStream& operator=(const CipherStream&) = delete;

    // False when the buffers could not be allocated (nothing can be written).
    [[nodiscard]] bool ready() const { return ready_; }

    // Room for the next bytes: `room` is set to a non-empty span on Done. Beginning a chunk
    // looks at the cancel flag and waits for a free buffer while all are in the threads' hands.
    [[nodiscard]] StreamEnd space(std::span<std::uint8_t>& room);
    // The first `count` bytes of the room last given are the next data.
    void commit(std::size_t count);
    // space() and commit() over a copy of `size` bytes of `data`.
    [[nodiscard]] StreamEnd write(const void* data, std::size_t size);
    // Hands over the last, possibly short chunk (encrypting: padded with zero bytes to a
    // whole block) and waits until everything is written. Done when every write succeeded;
    // the file then writes through the page cache again.
    [[nodiscard]] StreamEnd finish();

    // Bytes given to the stream so far.
    [[nodiscard]] std::int64_t taken() const { return taken_; }
    // After finish(): true when some chunk was written direct.
    [[nodiscard]] bool wroteDirect() const { return wroteDirect_; }

private:
    struct AlignedDelete {
        void operator()(std::uint8_t* data) const;
    };
    struct Slot {
        std::unique_ptr<std::uint8_t[], AlignedDelete> data;
        std::size_t length = 0;   // bytes the caller put in
        std::size_t writing = 0;  // bytes to write once ciphered
        std::int64_t offset = 0;  // where the chunk's first byte goes in the file
    };

    [[nodiscard]] StreamEnd waitForSlot();
    void handOver();
    [[nodiscard]] StreamEnd failure();
    void startThreads();
    void cipherLoop();
    void writerLoop();
    // Runs the cipher over one chunk and sets how much of it is written.
    void cipherSlot(Slot& slot, SplitCipher& split) const;
    // Writes one ciphered chunk; false with `errorCode_` set on failure.
    bool writeSlot(const Slot& slot);
    // The aligned front of a chunk, direct; `written` tells how much of it went.
    bool writeDirectPart(const Slot& slot, std::size_t& written);
    // Everything from here on through the page cache; false with `errorCode_` set.
    bool leaveDirect();
    bool fail();
    void stopThreads();

    const JobContext& ctx_;
    const BlowfishCipher& cipher_;
    CipherStreamSetup setup_;
    std::vector<Slot> slots_;
    bool ready_ = false;
    std::int64_t taken_ = 0;
    std::int64_t nextOffset_ = 0;  // the file offset of the chunk being filled
    bool holding_ = false;         // the caller holds the slot of chunk `handed_`
    bool direct_ = false;          // the file writes direct now (the writing thread's)
    bool wroteDirect_ = false;

    // Chunk n lives in slots_[n % kRingSize]. Counted from the start, each ahead of the
    // next: handed over >= ciphered >= written (or dropped after a failure).
    std::uint64_t handed_ = 0;
    std::uint64_t ciphered_ = 0;
    std::uint64_t written_ = 0;

    std::thread cipherThread_;
    std::thread writerThread_;
    bool cipherThreaded_ = false;
    bool writerThreaded_ = false;
    std::unique_ptr<SplitCipher> inlineSplit_;  // without a cipher thread
    std::mutex mutex_;
    std::condition_variable changed_;  // a count moved, or the threads must stop
    bool stop_ = false;
    bool failed_ = false;
    int errorCode_ = 0;
};

}  // namespace qlx
