// The copy between two open files behind the self-decrypting builder.
#include "container/file_bytes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>

#include "platform/fault_injection.h"
#include "platform/file.h"
#include "support/decrypt_fixtures.h"
#include "support/job_state.h"
#include "support/temp_folder.h"

namespace qlx {
namespace {

// Each test starts from a fresh job state, with a scratch folder holding the source and target
// paths.
class FileCopyTest : public test::FreshJobState {
protected:
    test::TempFolder dir_;
    const std::string source_ = dir_ / "source.bin";
    const std::string target_ = dir_ / "target.bin";
};

TEST_F(FileCopyTest, CopiesTheSpanOrReportsWhereItStopped) {
    constexpr std::size_t kSourceSize = 1000;
    // 1000 bytes in 64-byte chunks makes 15 full chunks and a last one of 40.
    constexpr std::size_t kChunk = 64;  // many chunks and a short last one
    struct Case {
        const char* name;
        std::int64_t fromOffset = 0;
        std::int64_t toOffset = 0;
        // -1 asks for everything from fromOffset to the source's end, as in the first case, which
        // copies all 1000 bytes.
        std::int64_t count = -1;
        bool kernel = false;
        platform::FaultOp fault = platform::FaultOp::Count;  // Count: none
        bool cancel = false;
        CopyEnd expected = CopyEnd::Done;
        std::int64_t expectedDone = 0;
    };
    // When the source ends early, 900 + 200 asks for 100 bytes more than exist: the buffered copy
    // counts 64, one full chunk, while the kernel copy counts all 100 bytes that were there. A
    // zero count finishes as Done even with cancel set, while a cancel with 500 bytes to copy
    // stops before the first chunk.
    const Case cases[] = {
        {.name = "to the source's end, after a prefix", .toOffset = 10, .expectedDone = 1000},
        {.name = "a middle part", .fromOffset = 100, .count = 300, .expectedDone = 300},
        {.name = "a middle part by the kernel", .fromOffset = 100, .count = 300, .kernel = true, .expectedDone = 300},
        {.name = "nothing to copy", .count = 0, .cancel = true, .expectedDone = 0},
        {.name = "source ends early",
         .fromOffset = 900,
         .count = 200,
         .expected = CopyEnd::SourceEnded,
         .expectedDone = 64},
        {.name = "source ends early, kernel",
         .fromOffset = 900,
         .count = 200,
         .kernel = true,
         .expected = CopyEnd::SourceEnded,
         .expectedDone = 100},
        {.name = "read fails", .count = 500, .fault = platform::FaultOp::Read, .expected = CopyEnd::ReadFailed},
        {.name = "read fails, kernel",
         .count = 500,
         .kernel = true,
         .fault = platform::FaultOp::Read,
         .expected = CopyEnd::ReadFailed},
        {.name = "write fails", .fault = platform::FaultOp::Write, .expected = CopyEnd::WriteFailed},
        {.name = "cancelled before a chunk", .count = 500, .cancel = true, .expected = CopyEnd::Cancelled},
    };
    const std::string bytes = test::patternBytes(kSourceSize, 7);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startRow();
        test::writeTextFile(source_, bytes);
        // Filling the target up to toOffset with 'p' lets the check below show the copy leaves the
        // bytes before toOffset alone.
        test::writeTextFile(target_, std::string(static_cast<std::size_t>(c.toOffset), 'p'));
        const platform::File from = platform::File::open(source_, platform::OpenMode::Read);
        const platform::File to = platform::File::open(target_, platform::OpenMode::ReadWrite);
        ASSERT_TRUE(from && to);
        if (c.fault != platform::FaultOp::Count) {
            // The fault is injected only after both files are open, so only the copy's reads or
            // writes meet it.
            platform::injectPersistentFault(c.fault, 1, EIO);
        }
        const std::atomic<bool> cancelFlag{c.cancel};
        JobContext ctx = test::jobContext();
        ctx.cancelFlag = &cancelFlag;

        std::vector<std::uint8_t> buffer(kChunk);
        // The watch's done field counts the bytes the copy reports as copied, checked against
        // expectedDone below.
        CopyWatch watch{.ctx = &ctx, .cancellable = true, .kernelCopy = c.kernel};
        const CopySpan span{.from = from.handle(),
                            .fromOffset = c.fromOffset,
                            .to = to.handle(),
                            .toOffset = c.toOffset,
                            .count = c.count};
        EXPECT_EQ(copyBytes(span, buffer, watch), c.expected);
        platform::clearFaults();
        EXPECT_EQ(watch.done, c.expectedDone);
        const std::string copied = test::readTextFile(target_);
        EXPECT_EQ(copied.substr(0, static_cast<std::size_t>(c.toOffset)),
                  std::string(static_cast<std::size_t>(c.toOffset), 'p'));
        // The rest of the target must equal exactly expectedDone source bytes from fromOffset, so
        // the copy may write nothing past what it counts: with the source ending early, the target
        // holds just 64 bytes.
        EXPECT_TRUE(copied.substr(static_cast<std::size_t>(c.toOffset)) ==
                    bytes.substr(static_cast<std::size_t>(c.fromOffset), static_cast<std::size_t>(c.expectedDone)));
    }
}

}  // namespace
}  // namespace qlx
