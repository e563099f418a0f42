// One pass of data through the cipher into a file. The caller fills chunk buffers in order;
// a writer thread runs the cipher over each chunk on both cores and writes the chunks to the
// file in order, so reading, the cipher and writing overlap. A small ring of buffers keeps
// the memory used the same at any size; every buffer is wiped before it is freed.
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
};

class CipherStream {
public:
    // Chunk size of the ring's buffers (a multiple of the block size) and their number.
    static constexpr std::size_t kChunkSize = std::size_t{1} << 20;
    static constexpr std::size_t kRingSize = 4;

    // `cipher` is keyed and must outlive the stream; `ctx` is the job's (cancel flag).
    CipherStream(const JobContext& ctx, const BlowfishCipher& cipher, const CipherStreamSetup& setup);
    // Stops the writer (what was not finished is dropped) and wipes every buffer.
    ~CipherStream();
    CipherStream(const CipherStream&) = delete;
    CipherStream& operator=(const CipherStream&) = delete;

    // False when the buffers could not be allocated (nothing can be written).
    [[nodiscard]] bool ready() const { return ready_; }

    // Room for the next bytes: `room` is set to a non-empty span on Done. Beginning a chunk
    // looks at the cancel flag and waits for a free buffer while all are in the writer's hands.
    [[nodiscard]] StreamEnd space(std::span<std::uint8_t>& room);
    // The first `count` bytes of the room last given are the next data.
    void commit(std::size_t count);
    // space() and commit() over a copy of `size` bytes of `data`.
    [[nodiscard]] StreamEnd write(const void* data, std::size_t size);
    // Hands over the last, possibly short chunk (encrypting: padded with zero bytes to a
    // whole block) and waits until everything is written. Done when every write succeeded.
    [[nodiscard]] StreamEnd finish();

    // Bytes given to the stream so far.
    [[nodiscard]] std::int64_t taken() const { return taken_; }

private:
    struct Slot {
        std::unique_ptr<std::uint8_t[]> data;
        std::size_t length = 0;
        std::int64_t offset = 0;  // where the chunk's first byte goes in the file
    };

    [[nodiscard]] StreamEnd waitForSlot();
    void handOver();
    [[nodiscard]] StreamEnd failure();
    void writerLoop();
    // Runs the cipher over one chunk and writes it; false with `errorCode_` set on failure.
    bool process(Slot& slot, SplitCipher& split);
    void stopWriter();

    const JobContext& ctx_;
    const BlowfishCipher& cipher_;
    CipherStreamSetup setup_;
    std::vector<Slot> slots_;
    bool ready_ = false;
    std::int64_t taken_ = 0;
    std::int64_t nextOffset_ = 0;  // the file offset of the chunk being filled
    std::size_t filling_ = 0;      // index of the slot being filled
    bool holding_ = false;         // the caller holds slots_[filling_]

    std::thread writer_;
    bool threaded_ = false;
    std::unique_ptr<SplitCipher> inlineSplit_;  // without a writer thread
    std::mutex mutex_;
    std::condition_variable queued_;  // a chunk was handed over, or the writer must stop
    std::condition_variable freed_;   // the writer finished a chunk
    std::size_t head_ = 0;            // next slot the writer takes
    std::size_t pending_ = 0;         // chunks handed over and not yet written
    bool stop_ = false;
    bool failed_ = false;
    int errorCode_ = 0;
};

}  // namespace qlx
