// The cipher stream: the bytes of the block-by-block cipher in file order over many chunks,
// a short last block, a write that fails on the writer thread, and a cancel mid-stream, each
// through the page cache and with direct writes; a file system that refuses direct writes.
#include "container/cipher_stream.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "jobs/job_settings.h"
#include "platform/error_text.h"
#include "platform/fault_injection.h"
#include "platform/file.h"
#include "support/decrypt_fixtures.h"
#include "support/job_state.h"
#include "support/temp_folder.h"

namespace qlx {
namespace {

// The stream's chunk size. The cases below are built around multiples of it and sizes just off
// them.
constexpr std::size_t kChunk = CipherStream::kChunkSize;

// A cipher keyed with fixed bytes. Both the stream and the reference use this one object, so their
// outputs must match.
struct KeyedCipher : BlowfishCipher {
    KeyedCipher() {
        const std::string key = "stream key";
        setKey(reinterpret_cast<const std::uint8_t*>(key.data()), key.size());
    }
};

// The reference: the cipher's own pass over the whole buffer.
std::string encryptWhole(const BlowfishCipher& cipher, const std::string& plain) {
    // Sized to the padded length because encryptBuffer fills whole blocks, so 13 plain bytes give
    // 16 encrypted bytes.
    std::string out(BlowfishCipher::paddedLength(plain.size()), '\0');
    cipher.encryptBuffer(reinterpret_cast<const std::uint8_t*>(plain.data()),
                         reinterpret_cast<std::uint8_t*>(out.data()), plain.size());
    return out;
}

// The key and the temporary folder are shared by every case of a test. Each case rewrites the file
// before streaming into it.
class CipherStreamTest : public test::FreshJobState {
protected:
    // Streams `data` into the file at `path` from `offset` in pieces of `piece` bytes.
    StreamEnd stream(const std::string& path, const std::string& data, const CipherStreamSetup& base, std::size_t piece,
                     bool* wroteDirect = nullptr) {
        // The File is declared before the stream, so it is destroyed after it and the handle lent
        // through setup.file stays open while the stream uses it.
        platform::File file = platform::File::open(path, platform::OpenMode::ReadWrite);
        EXPECT_TRUE(file.isOpen());
        // A copy, so callers can pass one base setup and the handle is filled in here.
        CipherStreamSetup setup = base;
        setup.file = file.handle();
        // Declared before the stream, so the context outlives it.
        const JobContext ctx = test::jobContext();
        CipherStream cipherStream(ctx, cipher, setup);
        EXPECT_TRUE(cipherStream.ready());
        // Hands the data over in pieces of `piece` bytes, with substr clipping the last piece.
        // Empty data runs no iteration, so only finish writes anything.
        for (std::size_t at = 0; at < data.size(); at += piece) {
            const std::string part = data.substr(at, piece);
            // The first result other than Done returns at once, without finish. This is how
            // WriteFailed and Cancelled reach the caller.
            if (const StreamEnd end = cipherStream.write(part.data(), part.size()); end != StreamEnd::Done)
                return end;
        }
        // taken() counts the bytes handed in, not the padded bytes written.
        EXPECT_EQ(cipherStream.taken(), static_cast<std::int64_t>(data.size()));
        const StreamEnd end = cipherStream.finish();
        // Read after finish, so it covers every chunk, the short tail included.
        if (wroteDirect != nullptr)
            *wroteDirect = cipherStream.wroteDirect();
        if (end == StreamEnd::Done) {
            // The file writes through the page cache again: a write anywhere is taken.
            const std::int64_t size = platform::fileSize(file.handle());
            const char odd = 'x';
            // A 1-byte write at size + 3, an unaligned offset past the end, has to succeed after
            // finish. The truncate then restores the size, so the content checks still see only
            // the streamed bytes.
            EXPECT_TRUE(platform::writeFileAt(file.handle(), &odd, 1, size + 3));
            EXPECT_TRUE(platform::truncateFile(file.handle(), size));
        }
        return end;
    }

    KeyedCipher cipher;
    test::TempFolder dir;
};

TEST_F(CipherStreamTest, ChunksLandInOrderWithTheBytesOfTheWholePass) {
    struct Case {
        const char* name;
        std::size_t size;
        std::size_t piece;  // how the caller hands the data over
        std::int64_t offset;
    };
    // Piece sizes such as 65537, 4099 and 100003 don't divide the chunk, so pieces cross chunk
    // boundaries. The last case leaves 21 prefix bytes before the stream's offset.
    const Case cases[] = {
        {.name = "empty", .size = 0, .piece = 1, .offset = 0},
        {.name = "one short block", .size = 13, .piece = 5, .offset = 0},
        {.name = "whole blocks", .size = 16, .piece = 16, .offset = 0},
        {.name = "one byte short of a chunk", .size = kChunk - 1, .piece = 65537, .offset = 0},
        {.name = "exactly one chunk", .size = kChunk, .piece = kChunk, .offset = 0},
        {.name = "one block past a chunk", .size = kChunk + 8, .piece = 4099, .offset = 0},
        {.name = "more chunks than the ring, short end", .size = 9 * kChunk + 13, .piece = 3 * kChunk + 1, .offset = 0},
        {.name = "after a prefix that stays", .size = 2 * kChunk + 5, .piece = 100003, .offset = 21},
    };
    // Every case runs twice, first through the page cache and then with direct writes.
    for (const bool direct : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (direct ? ", direct" : ""));
            // Different pattern seeds for data and prefix, so a prefix overwritten by stream bytes
            // can't go unnoticed.
            const std::string plain = test::patternBytes(c.size, 3);
            const std::string prefix = test::patternBytes(static_cast<std::size_t>(c.offset), 9);
            const std::string path = dir / "stream.bin";
            // The prefix is written first. The stream starts at c.offset and must leave these
            // bytes as they are.
            test::writeTextFile(path, prefix);

            ASSERT_EQ(
                stream(path, plain, {.direction = CipherDirection::Encrypt, .offset = c.offset, .directWrites = direct},
                       c.piece),
                StreamEnd::Done);
            // The reference encryption of the whole buffer in one call. The chunked stream must
            // give exactly these bytes.
            const std::string encrypted = encryptWhole(cipher, plain);
            ASSERT_TRUE(test::readTextFile(path) == prefix + encrypted) << "encrypted bytes differ";

            // Back again: the filler of the last block is dropped.
            test::writeTextFile(path, prefix);
            // keepBytes is the plain size, so after decryption the file is cut to it. A 13-byte
            // case writes 16 decrypted bytes and keeps 13.
            const CipherStreamSetup decrypt{.direction = CipherDirection::Decrypt,
                                            .offset = c.offset,
                                            .keepBytes = static_cast<std::int64_t>(c.size),
                                            .directWrites = direct};
            ASSERT_EQ(stream(path, encrypted, decrypt, c.piece), StreamEnd::Done);
            EXPECT_TRUE(test::readTextFile(path) == prefix + plain) << "decrypted bytes differ";
        }
}

TEST_F(CipherStreamTest, AFailedWriteComesBackWithItsErrorAndNothingAfterItIsWritten) {
    struct Case {
        const char* name;
        // Which write to the file fails: 1 is the first write, 2 the second.
        int failingWrite;
        std::size_t size;
    };
    const Case cases[] = {
        {.name = "the last, short chunk (seen by finish)", .failingWrite = 1, .size = 100},
        {.name = "an early chunk (seen while more is handed over)", .failingWrite = 2, .size = 12 * kChunk},
    };
    for (const bool direct : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (direct ? ", direct" : ""));
            const std::string path = dir / "full.bin";
            test::writeTextFile(path, "");
            // Every later matching write to this path fails with ENOSPC, from its nth call on.
            platform::injectFault(platform::FaultOp::Write, c.failingWrite, ENOSPC, path);
            // Cleared first, so the ENOSPC checked below can only come from this run.
            platform::setLastError(0);
            EXPECT_EQ(stream(path, test::patternBytes(c.size), {.directWrites = direct}, kChunk / 2),
                      StreamEnd::WriteFailed);
            // The writer thread's error is the job thread's to report.
            EXPECT_EQ(platform::lastError(), ENOSPC);
            platform::clearFaults();
            // Only the chunks before the failing write are in the file. A failure at write 2
            // leaves one chunk, a failure at write 1 leaves an empty file.
            EXPECT_EQ(test::readTextFile(path).size(), (c.failingWrite - 1) * kChunk);
        }
}

// A file system may take the switch to direct writes and still refuse the writes (EINVAL):
// the refused chunk and all after it go through the page cache, with the same bytes.
TEST_F(CipherStreamTest, DirectWritesThatAreRefusedFallBackToThePageCache) {
    struct Case {
        const char* name;
        int refusedWrite;
        std::size_t size;
        // Whether the stream must report that at least one chunk went to disk direct.
        bool someDirect;
    };
    // A refusal at write 1 makes every chunk cached. At write 3 the first two chunks went direct.
    // With no refusal, 2 * kChunk + 4101 bytes send both whole chunks direct and the 4101-byte
    // tail through the cache.
    const Case cases[] = {
        {.name = "the first chunk", .refusedWrite = 1, .size = 3 * kChunk + 13, .someDirect = false},
        {.name = "a later chunk", .refusedWrite = 3, .size = 6 * kChunk + 13, .someDirect = true},
        {.name = "none: aligned chunks direct, the tail cached",
         .refusedWrite = 0,
         .size = 2 * kChunk + 4101,
         .someDirect = true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / "refusing.bin";
        test::writeTextFile(path, "");
        // A refusedWrite of 0 injects nothing.
        if (c.refusedWrite > 0)
            platform::injectFault(platform::FaultOp::Write, c.refusedWrite, EINVAL, path);
        const std::string plain = test::patternBytes(c.size, 5);
        bool wroteDirect = false;
        // Pieces of a third of a chunk, so each chunk is filled by several calls.
        ASSERT_EQ(stream(path, plain, {.directWrites = true}, kChunk / 3, &wroteDirect), StreamEnd::Done);
        platform::clearFaults();
        EXPECT_EQ(wroteDirect, c.someDirect);
        // However many chunks were refused, the file must hold the bytes of the whole-buffer
        // reference.
        EXPECT_TRUE(test::readTextFile(path) == encryptWhole(cipher, plain)) << "encrypted bytes differ";
    }
}

TEST_F(CipherStreamTest, ACancelIsSeenAtTheNextChunk) {
    const std::string path = dir / "cancelled.bin";
    test::writeTextFile(path, "");
    platform::File file = platform::File::open(path, platform::OpenMode::ReadWrite);
    const JobContext ctx = test::jobContext();
    // Only the file is set here. Every other setup field keeps its default.
    CipherStream cipherStream(ctx, cipher, {.file = file.handle()});
    const std::string chunk = test::patternBytes(kChunk);
    // The first whole chunk is taken before the cancel is requested.
    ASSERT_EQ(cipherStream.write(chunk.data(), chunk.size()), StreamEnd::Done);
    // The flag is set between writes, so it is the next write that sees it and returns Cancelled.
    jobSettings.cancelRequested = true;
    EXPECT_EQ(cipherStream.write(chunk.data(), chunk.size()), StreamEnd::Cancelled);
}

}  // namespace
}  // namespace qlx
