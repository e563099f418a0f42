// The deciphering view. A read of any range rounds it out to whole blocks of the body, reads
// them from the file, deciphers them on both cores (for large pieces) and copies out the
// bytes asked for. A large read is taken as part of a front-to-back pass: the piece after it
// is read and deciphered ahead, on the read-ahead thread alone while the reader is busy
// with the piece before, and served from there when it is asked for. Every buffer is
// wiped when the view goes.
#include "container/deciphering_view.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>

#include "platform/error_text.h"
#include "platform/files.h"
#include "platform/messages.h"
#include "platform/secure_clear.h"
#include "platform/window_ops.h"

namespace qlx {

namespace {

constexpr char kReadError[] = "Error reading from file %s\nReason: %s";
constexpr std::int64_t kBlock = 8;
// Room for a whole piece plus up to one block either side, because rounding the start down and the
// end up to whole blocks can add at most 7 bytes at each end. For example, offset 5 and count 1
// MiB give first 0 and end 1048584, a span of 1048584 bytes, which fits in 1048592.
constexpr std::size_t kScratchSize = DecipheringView::kPieceSize + 2 * kBlock;
// Reads at least this large are taken as a front-to-back pass worth reading ahead for.
constexpr std::size_t kAheadThreshold = std::size_t{256} << 10;
// The share of a piece read ahead that one thread deciphers at a time (whole blocks).
constexpr std::size_t kAheadChunk = std::size_t{64} << 10;

void reportShortSource(const std::string& path) {
    ui::showMessage(formatMessage(kReadError, {path, "The file ended before all of its data could be read.\n"}),
                    "Error", ui::Icon::Error);
}

// Returns null instead of throwing on failure, so open() can report the lack of memory as a read
// error.
std::unique_ptr<std::uint8_t[]> allocate(std::size_t size) {
    return std::unique_ptr<std::uint8_t[]>(new (std::nothrow) std::uint8_t[size]);
}

// Skips buffers that were never allocated (open failed or never called).
void wipe(std::unique_ptr<std::uint8_t[]>& buffer, std::size_t size) {
    if (buffer)
        platform::secureClear(buffer.get(), size);
}

}  // namespace

// bodyLength_ is the padded, block-aligned length the body takes in the file, which can be more
// than plainSize.
DecipheringView::DecipheringView(std::string path, long long offset, const std::string& password,
                                 const QlxHeader& header)
    : path_(std::move(path)),
      dataOffset_(offset),
      plainSize_(header.plainSize),
      bodyLength_(static_cast<std::int64_t>(BlowfishCipher::paddedLength(header.plainSize))) {
    // The key is set once here; split_ and the read-ahead chunks both decipher through this same
    // cipher_.
    cipher_.setKey(reinterpret_cast<const std::uint8_t*>(password.data()), password.size());
}

DecipheringView::~DecipheringView() {
    // The thread must be stopped and joined before the buffers are wiped, since it may still be
    // reading or deciphering into one of them. stop_ is set under the mutex so the wait predicate
    // in aheadLoop sees it.
    if (aheadRunning_) {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        aheadThread_.join();
    }
    split_.reset();
    for (auto& blocks : blocks_)
        wipe(blocks, kScratchSize);
}

ViewOpen DecipheringView::open() {
    file_ = platform::File::open(path_, platform::OpenMode::Read);
    if (!file_) {
        showSystemError("Error opening file %s\nReason: %s", path_);
        return ViewOpen::CannotOpen;
    }
    const std::int64_t size = platform::fileSize(file_.handle());
    if (size < 0) {
        showSystemError(kReadError, path_);
        return ViewOpen::CannotOpen;
    }
    // The file must hold the whole padded body from dataOffset_; a header that names more than the
    // file has is reported as a short file.
    if (dataOffset_ < 0 || dataOffset_ + bodyLength_ > size) {
        reportShortSource(path_);
        return ViewOpen::CannotOpen;
    }
    blocks_[0] = allocate(kScratchSize);
    blocks_[1] = allocate(kScratchSize);
    if (!blocks_[0] || !blocks_[1]) {
        // Sets the error so that showSystemError gives a reason for the failed allocation.
        platform::setLastError(ENOMEM);
        showSystemError(kReadError, path_);
        return ViewOpen::CannotOpen;
    }
    split_ = std::make_unique<SplitCipher>(cipher_);
    return ViewOpen::Opened;
}

BundleSource DecipheringView::source() {
    return BundleSource{
        .readAt = [this](void* buffer, std::size_t count,
                         std::int64_t offset) { return readAt(buffer, count, offset); },
        .borrowAt =
            [this](const char*& data, std::size_t count, std::int64_t offset) {
                // The reader takes char data, while lend hands out bytes; the pointer is only
                // reinterpreted, not copied.
                const std::uint8_t* bytes = nullptr;
                const std::int64_t got = lend(bytes, count, offset);
                data = reinterpret_cast<const char*>(bytes);
                return got;
            },
        .length = plainSize_,
        .reportsFailures = true,
    };
}

std::int64_t DecipheringView::readAt(void* buffer, std::size_t count, std::int64_t offset) {
    auto out = static_cast<std::uint8_t*>(buffer);
    std::size_t done = 0;
    // lend returns at most one piece per call, so a large read loops. For example, 3 MiB from
    // offset 0 takes three lends of 1 MiB each, and a return of 0 means the bundle's end.
    while (done < count) {
        const std::uint8_t* piece = nullptr;
        const std::int64_t got = lend(piece, count - done, offset + static_cast<std::int64_t>(done));
        if (got < 0)
            return -1;
        if (got == 0)
            break;  // the bundle's end
        std::memcpy(out + done, piece, static_cast<std::size_t>(got));
        done += static_cast<std::size_t>(got);
    }
    return static_cast<std::int64_t>(done);
}

std::int64_t DecipheringView::lend(const std::uint8_t*& data, std::size_t count, std::int64_t offset) {
    if (!file_ || !blocks_[0] || offset < 0) {
        platform::setLastError(EBADF);
        return -1;
    }
    // Cut to what is left of the bundle and to one piece. For example, plainSize 100, offset 96
    // and count 10 give total 4; an offset at or past the end gives 0.
    const auto total = static_cast<std::size_t>(
        std::clamp<std::int64_t>(plainSize_ - offset, 0, static_cast<std::int64_t>(std::min(count, kPieceSize))));
    int slot = 0;
    std::int64_t first = offset;
    switch (total == 0 ? Taken::Miss : takeAhead(total, offset, slot, first)) {
        case Taken::Failed:
            return -1;
        case Taken::Done:
            break;
        case Taken::Miss:
            if (total == 0)
                break;
            // On a miss, slot is still 0. takeAhead has left any read-ahead finished and Idle, so
            // that buffer is not in use.
            if (const PieceRead read = readBlocks(blocks_[slot].get(), total, offset, first); read != PieceRead::Done) {
                reportFailure(read);
                return -1;
            }
            break;
    }
    data = blocks_[slot].get() + (offset - first);
    // Only large reads that leave bundle bytes after them start a read-ahead. It goes into the
    // other buffer, so the bytes just lent stay intact.
    if (total >= kAheadThreshold && offset + static_cast<std::int64_t>(total) < plainSize_)
        scheduleAhead(offset + static_cast<std::int64_t>(total), 1 - slot);
    return static_cast<std::int64_t>(total);
}

PieceRead DecipheringView::readSpan(std::uint8_t* blocks, std::size_t count, std::int64_t offset, std::int64_t& first,
                                    std::size_t& span) const {
    // Rounds out to whole blocks. For example, offset 13 and count 20 give first 8, end 40 and
    // span 32.
    first = offset / kBlock * kBlock;
    const std::int64_t end =
        std::min(bodyLength_, (offset + static_cast<std::int64_t>(count) + kBlock - 1) / kBlock * kBlock);
    span = static_cast<std::size_t>(end - first);
    const std::int64_t got = platform::readFileAt(file_.handle(), blocks, span, dataOffset_ + first);
    if (got < 0)
        return PieceRead::Failed;
    if (got != static_cast<std::int64_t>(span)) {
        // A short read sets a last error so that later code that reads the error has a reason to
        // give.
        platform::setLastError(EIO);
        return PieceRead::Short;
    }
    return PieceRead::Done;
}

PieceRead DecipheringView::readBlocks(std::uint8_t* blocks, std::size_t count, std::int64_t offset,
                                      std::int64_t& first) {
    std::size_t span = 0;
    const PieceRead read = readSpan(blocks, count, offset, first, span);
    // Deciphers only when the whole span arrived; on Failed or Short the buffer holds no usable
    // plain bytes.
    if (read == PieceRead::Done)
        split_->decryptInPlace(blocks, span);
    return read;
}

void DecipheringView::reportFailure(PieceRead result) const {
    if (result == PieceRead::Short) {
        reportShortSource(path_);
    } else {
        showSystemError(kReadError, path_);
    }
}

DecipheringView::Taken DecipheringView::takeAhead(std::size_t count, std::int64_t offset, int& slot,
                                                  std::int64_t& first) {
    std::unique_lock lock(mutex_);
    // Nothing is queued or in flight, so the caller reads directly.
    if (ahead_.state == Ahead::State::Idle)
        return Taken::Miss;
    const bool holds = offset >= ahead_.offset && offset + static_cast<std::int64_t>(count) <=
                                                      ahead_.offset + static_cast<std::int64_t>(ahead_.length);
    // Reading cannot be shared, so the caller waits for it to finish. Once it is Deciphering, the
    // fields are copied under the lock and the caller claims chunks without it, alongside the
    // thread.
    changed_.wait(lock,
                  [this] { return ahead_.state == Ahead::State::Deciphering || ahead_.state == Ahead::State::Ready; });
    // Its buffer is free again only once it is whole, whether it is wanted or not.
    if (ahead_.state == Ahead::State::Deciphering) {
        std::uint8_t* const blocks = blocks_[ahead_.slot].get();
        const std::size_t span = ahead_.span;
        const std::size_t chunks = ahead_.chunks;
        lock.unlock();
        decipherAheadChunks(blocks, span, chunks);
        lock.lock();
    }
    // The thread may still be on the chunk it claimed last, so the caller waits for Ready even
    // after finding no chunk left.
    changed_.wait(lock, [this] { return ahead_.state == Ahead::State::Ready; });
    ahead_.state = Ahead::State::Idle;
    if (!holds)
        return Taken::Miss;
    if (ahead_.result != PieceRead::Done) {
        // reportFailure uses the calling thread's last error, so the error saved by the read-ahead
        // thread is restored here first. A failed piece that is not wanted is dropped without a
        // message.
        platform::setLastError(ahead_.error);
        reportFailure(ahead_.result);
        return Taken::Failed;
    }
    slot = ahead_.slot;
    first = ahead_.first;
    return Taken::Done;
}

void DecipheringView::scheduleAhead(std::int64_t offset, int slot) {
    // The thread is started on the first large read. If it cannot be created, the state stays Idle
    // and every read stays direct. aheadRunning_ is set only after the thread starts, so the
    // destructor joins only a running thread.
    if (!aheadRunning_) {
        try {
            aheadThread_ = std::thread([this] { aheadLoop(); });
        } catch (const std::system_error&) {
            return;
        }
        aheadRunning_ = true;
    }
    {
        std::lock_guard lock(mutex_);
        ahead_.offset = offset;
        // Called only after takeAhead has left the read-ahead Idle. The length is cut to a piece
        // and to the bundle's end.
        ahead_.length = static_cast<std::size_t>(std::min<std::int64_t>(plainSize_ - offset, kPieceSize));
        ahead_.slot = slot;
        ahead_.state = Ahead::State::Queued;
    }
    changed_.notify_all();
}

void DecipheringView::decipherAheadChunks(std::uint8_t* blocks, std::size_t span, std::size_t chunks) {
    std::size_t done = 0;
    // fetch_add hands each chunk index to one thread only, so every chunk is deciphered exactly
    // once across both threads. Chunks start on block boundaries because kAheadChunk is a multiple
    // of 8.
    for (std::size_t chunk = ahead_.nextChunk.fetch_add(1); chunk < chunks; chunk = ahead_.nextChunk.fetch_add(1)) {
        const std::size_t start = chunk * kAheadChunk;
        cipher_.decryptBuffer(blocks + start, blocks + start, std::min(kAheadChunk, span - start));
        ++done;
    }
    std::lock_guard lock(mutex_);
    ahead_.chunksDone += done;
    // Whichever thread's count completes the total marks the piece Ready and wakes any waiter.
    if (ahead_.state == Ahead::State::Deciphering && ahead_.chunksDone == chunks) {
        ahead_.state = Ahead::State::Ready;
        changed_.notify_all();
    }
}

void DecipheringView::aheadLoop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stop_ || ahead_.state == Ahead::State::Queued; });
        if (stop_)
            return;
        // The lock is released for the file read so that lend can see the Reading state and wait.
        ahead_.state = Ahead::State::Reading;
        const std::int64_t offset = ahead_.offset;
        const std::size_t length = ahead_.length;
        std::uint8_t* blocks = blocks_[ahead_.slot].get();
        lock.unlock();
        std::int64_t first = 0;
        std::size_t span = 0;
        const PieceRead result = readSpan(blocks, length, offset, first, span);
        // Captured on this thread, where the failure happened, for takeAhead to pass on to the
        // reader's thread.
        const int error = result == PieceRead::Done ? 0 : platform::lastError();
        lock.lock();
        ahead_.first = first;
        ahead_.span = span;
        ahead_.result = result;
        ahead_.error = error;
        // A failed read is Ready at once, with nothing to decipher.
        if (result != PieceRead::Done) {
            ahead_.state = Ahead::State::Ready;
            changed_.notify_all();
            continue;
        }
        // Rounds up to whole chunks. For example, a span of 1 MiB plus 8 gives 17 chunks, the last
        // one 8 bytes.
        const std::size_t chunks = (span + kAheadChunk - 1) / kAheadChunk;
        ahead_.chunks = chunks;
        // The counters are reset before Deciphering is published, so a helping reader claims
        // chunks starting from 0.
        ahead_.nextChunk.store(0);
        ahead_.chunksDone = 0;
        ahead_.state = Ahead::State::Deciphering;
        changed_.notify_all();
        lock.unlock();
        // The thread deciphers its share too, then goes back to wait for the next queued piece or
        // for stop_.
        decipherAheadChunks(blocks, span, chunks);
        lock.lock();
    }
}

}  // namespace qlx
