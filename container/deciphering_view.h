// The plain bundle inside .qlx data, read straight from the user's file: any byte range is
// read as the whole cipher blocks that hold it and deciphered on the way (Blowfish ECB
// deciphers each block on its own), so no deciphered copy is ever written anywhere. While
// the reader works on what it got (writes it out), the next piece of a front-to-back read is
// read and deciphered ahead on a thread of the view's own, on one core, so the reader keeps
// the other; a reader that asks for that piece before it is ready deciphers the rest of it
// alongside the thread instead of waiting.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "bundle/bundle_reader.h"
#include "cipher/blowfish_cipher.h"
#include "cipher/split_cipher.h"
#include "format/qlx_header_layout.h"
#include "platform/file.h"

namespace qlx {

// How opening the view ended. CannotOpen: the file cannot be opened or holds less than the
// body the header names (message shown).
enum class ViewOpen { Opened, CannotOpen };

// How reading and deciphering one piece went. Short: the file ended before the body did.
enum class PieceRead { Done, Failed, Short };

class DecipheringView {
public:
    // The largest piece read and deciphered at once (a multiple of the block size).
    static constexpr std::size_t kPieceSize = std::size_t{1} << 20;

    // The .qlx data starting at `offset` in `path`, whose header has been checked under
    // `password` and fits the body.
    DecipheringView(std::string path, long long offset, const std::string& password, const QlxHeader& header);
    // Stops the read-ahead and wipes every buffer that held plain bytes.
    ~DecipheringView();
    DecipheringView(const DecipheringView&) = delete;
    DecipheringView& operator=(const DecipheringView&) = delete;

    // Opens the file for reading only.
    [[nodiscard]] ViewOpen open();
    // The bundle as a source for the reader; the view must outlive it. A failed read is
    // reported here ("Error reading from file ...") before -1 is returned.
    [[nodiscard]] BundleSource source();
    // Reads `count` bytes of the plain bundle at `offset` (cut where the bundle ends);
    // returns the count, or -1 with the message shown.
    [[nodiscard]] std::int64_t readAt(void* buffer, std::size_t count, std::int64_t offset);
    // Like readAt, but lends up to `count` bytes (at most a piece) from the view's own buffer
    // instead of copying them: valid until the view is used again.
    [[nodiscard]] std::int64_t lend(const std::uint8_t*& data, std::size_t count, std::int64_t offset);

private:
    // One piece read and deciphered ahead. Once read (Deciphering), its blocks are
    // deciphered in chunks that the read-ahead thread and a reader waiting for the piece
    // claim one at a time; it is Ready when every chunk is done (or the read failed).
    struct Ahead {
        enum class State { Idle, Queued, Reading, Deciphering, Ready } state = State::Idle;
        std::int64_t offset = 0;
        std::size_t length = 0;
        PieceRead result = PieceRead::Done;
        int error = 0;
        std::int64_t first = 0;  // the offset of the first block read
        std::size_t span = 0;    // the bytes of whole blocks read
        int slot = 0;            // the buffer it goes to
        std::size_t chunks = 0;
        std::atomic<std::size_t> nextChunk{0};  // the next chunk to be claimed
        std::size_t chunksDone = 0;
    };
    enum class Taken { Miss, Done, Failed };

    // Reads the whole blocks holding [offset, offset + count) into `blocks` (room for a piece
    // and a block either side), still enciphered; `first` and `span` receive where they
    // begin and how many bytes they are.
    [[nodiscard]] PieceRead readSpan(std::uint8_t* blocks, std::size_t count, std::int64_t offset, std::int64_t& first,
                                     std::size_t& span) const;
    // The same, deciphered on both cores.
    [[nodiscard]] PieceRead readBlocks(std::uint8_t* blocks, std::size_t count, std::int64_t offset,
                                       std::int64_t& first);
    // Deciphers chunks of the piece ahead (`span` bytes of blocks in `blocks`, taken while
    // it was Deciphering) until none is left to claim; the last one done makes it Ready.
    void decipherAheadChunks(std::uint8_t* blocks, std::size_t span, std::size_t chunks);
    // Shows the message for a failed piece (the error is the calling thread's last one).
    void reportFailure(PieceRead result) const;
    // Takes the piece read ahead when it holds [offset, offset + count), helping to
    // decipher what is left of it: `slot` and `first` then say where its blocks are. Drops
    // it otherwise; the read-ahead is idle afterwards.
    [[nodiscard]] Taken takeAhead(std::size_t count, std::int64_t offset, int& slot, std::int64_t& first);
    // Starts reading the piece at `offset` ahead into the buffer `slot`.
    void scheduleAhead(std::int64_t offset, int slot);
    void aheadLoop();

    std::string path_;
    std::int64_t dataOffset_;
    std::int64_t plainSize_;
    std::int64_t bodyLength_;
    BlowfishCipher cipher_;
    std::unique_ptr<SplitCipher> split_;
    platform::File file_;
    // Two buffers of whole deciphered blocks (a piece and one block either side): one lent to
    // the reader, the other filled ahead.
    std::unique_ptr<std::uint8_t[]> blocks_[2];

    Ahead ahead_;
    std::thread aheadThread_;
    bool aheadRunning_ = false;
    bool stop_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
};

}  // namespace qlx
