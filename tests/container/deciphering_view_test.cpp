/*
 * Tests DecipheringView, which serves the plain bytes of an encrypted .qlx body lying at some
 * offset inside a file, as a readable range of known length. The fixture writes such a file and
 * returns a header whose plainSize alone tells the view how long the plain data is. Each test
 * builds a view from the path, the data's offset, the key and that header, and calls open() before
 * any readAt. Each read range is compared with the plain text. Failures are checked through the
 * messages the recording UI collects, and the tests also check that nothing is left in the
 * temporary folder.
 */
#include "container/deciphering_view.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>

#include "cipher/blowfish_cipher.h"
#include "platform/fault_injection.h"
#include "support/decrypt_fixtures.h"
#include "support/job_state.h"
#include "support/recording_ui.h"
#include "support/temp_folder.h"

namespace qlx {
namespace {

namespace fs = std::filesystem;

// Each test starts from a fresh job state on the Decryption page, with its own scratch folder
// holding the source file and a tmp subfolder handed to a ScopedTmpDir.
class DecipheringViewTest : public test::FreshJobState {
public:
    DecipheringViewTest() : FreshJobState(ui::Page::Decryption) {}
    void SetUp() override {
        FreshJobState::SetUp();
        // The tmp folder must exist because the tests call fs::is_empty on it, which throws for a
        // missing path.
        fs::create_directories(tmp);
    }

    // A file holding `prefix`, then .qlx data whose body is `plain` encrypted (its header
    // record is filler: the view takes the checked header as given), then `suffix`.
    QlxHeader writeEncrypted(const std::string& prefix, const std::string& plain, const std::string& suffix) const {
        BlowfishCipher cipher;
        // sizeof counts the closing NUL, so subtracting one keeps the key to its eight visible
        // characters.
        cipher.setKey(reinterpret_cast<const std::uint8_t*>(kKey), sizeof kKey - 1);
        // Blowfish encrypts whole 8-byte blocks, so the body can be longer than plain; the view
        // must stop at plainSize, not at the body's end.
        std::string body(BlowfishCipher::paddedLength(plain.size()), '\0');
        cipher.encryptBuffer(reinterpret_cast<const std::uint8_t*>(plain.data()),
                             reinterpret_cast<std::uint8_t*>(body.data()), plain.size());
        // Filler and suffix follow the body directly, so a read that ran past the plain data would
        // pick up these bytes and fail the comparison.
        test::writeTextFile(source, prefix + body + std::string(kQlxHeaderSize, 'h') + suffix);
        QlxHeader header;
        // Only plainSize is set; the other header fields keep their defaults.
        header.plainSize = static_cast<std::int32_t>(plain.size());
        return header;
    }

    static constexpr char kKey[] = "view key";
    test::TempFolder scratch;
    std::string tmp = scratch / "tmp";
    test::ScopedTmpDir tmpDir{tmp};
    std::string source = scratch / "data.qlx";
};

// Any range of the view holds the plain bytes at that place, wherever the .qlx data starts;
// reads never go past the bundle's end. The file is only read and nothing is written anywhere.
TEST_F(DecipheringViewTest, RangesHoldThePlainBytes) {
    struct Range {
        std::int64_t offset;
        std::size_t count;
    };
    // Each case writes `size` plain bytes after `prefix` stub bytes and reads every range in turn
    // from one open view.
    struct Case {
        const char* name;
        std::size_t size;
        std::size_t prefix;  // bytes before the .qlx data (a stub)
        std::vector<Range> ranges;
    };
    constexpr std::size_t kMiB = std::size_t{1} << 20;
    // Ranges start inside blocks, cross block boundaries, end in the short last block, run past
    // the end, and walk front to back in large steps where the view can read the next piece ahead.
    const std::vector<Case> cases = {
        {.name = "aligned blocks", .size = 4096, .prefix = 0, .ranges = {{0, 8}, {8, 64}, {4088, 8}, {0, 4096}}},
        {.name = "unaligned, inside one block", .size = 100, .prefix = 0, .ranges = {{1, 1}, {3, 4}, {9, 6}}},
        {.name = "unaligned, across blocks", .size = 100, .prefix = 0, .ranges = {{5, 7}, {7, 2}, {13, 70}}},
        {.name = "the short last block", .size = 13, .prefix = 0, .ranges = {{0, 13}, {8, 5}, {12, 1}, {10, 100}}},
        {.name = "embedded at an odd offset", .size = 1000, .prefix = 4097, .ranges = {{0, 1000}, {3, 17}, {995, 5}}},
        {.name = "larger than one piece, short end",
         .size = 3 * kMiB + 5,
         .prefix = 7,
         .ranges = {{0, 3 * kMiB + 5}, {kMiB - 3, kMiB + 9}, {3 * kMiB, 5}}},
        {.name = "front to back in pieces, read ahead",
         .size = 3 * kMiB + 5,
         .prefix = 3,
         .ranges = {{0, kMiB}, {kMiB, kMiB}, {2 * kMiB, kMiB}, {3 * kMiB, 5}}},
        {.name = "front to back from an odd start, read ahead",
         .size = 3 * kMiB,
         .prefix = 0,
         .ranges = {{5, kMiB}, {kMiB + 5, kMiB}, {2 * kMiB + 5, 300}, {7, 9}}},
        {.name = "past the end", .size = 20, .prefix = 0, .ranges = {{20, 4}, {25, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startRow();
        const std::string plain = test::patternBytes(c.size, 11);
        const QlxHeader header = writeEncrypted(test::patternBytes(c.prefix, 12), plain, "trailer");
        // The file's bytes and identity are taken before the view exists and compared after it has
        // closed, to show the view only reads.
        const std::string before = test::readTextFile(source);
        const auto identity = platform::fileIdentity(source, true);
        {
            // The view lives in its own block, so it is destroyed and its file released before the
            // checks that follow.
            DecipheringView view(source, static_cast<long long>(c.prefix), kKey, header);
            ASSERT_EQ(view.open(), ViewOpen::Opened);
            // The length is the plain size, not the padded body's size or the rest of the file.
            EXPECT_EQ(view.source().length, static_cast<std::int64_t>(c.size));
            for (const Range& r : c.ranges) {
                SCOPED_TRACE(std::to_string(r.offset) + "+" + std::to_string(r.count));
                std::string got(r.count, '\0');
                const std::int64_t read = view.source().readAt(got.data(), r.count, r.offset);
                // Clamping the offset to the plain size makes a range starting at or past the end
                // expect nothing: with 20 bytes, {25, 1} expects 0 bytes, while with 13 bytes,
                // {10, 100} expects the 3 that are left.
                const std::size_t start = std::min(plain.size(), static_cast<std::size_t>(r.offset));
                const std::string expected = plain.substr(start, r.count);
                ASSERT_EQ(read, static_cast<std::int64_t>(expected.size()));
                got.resize(expected.size());
                // Comparing with == inside EXPECT_TRUE keeps a failure from printing strings that
                // can run to megabytes.
                EXPECT_TRUE(got == expected) << "the view's bytes differ";
            }
        }
        EXPECT_TRUE(test::readTextFile(source) == before);
        EXPECT_TRUE(platform::fileIdentity(source, true).sameFile(identity));
        // An empty tmp shows the view deciphers without writing a temporary copy.
        EXPECT_TRUE(fs::is_empty(tmp));
        EXPECT_TRUE(test::recordedMessages().empty());
    }
}

// Every failure names the user's file; the view reports it where it happens.
TEST_F(DecipheringViewTest, FailuresNameTheUsersFile) {
    // Each case sets up one failure, which must produce exactly one message naming the source
    // path.
    struct Case {
        const char* label;
        std::function<void(DecipheringViewTest&)> arrange;
        std::size_t claimed;  // the plain size the header names
        bool opens;           // the failure comes with a read, not with the open
        std::string reason;
    };
    const std::vector<Case> cases = {
        {.label = "missing file",
         .arrange = [](DecipheringViewTest& t) { fs::remove(t.source); },
         .claimed = 3000,
         .opens = false,
         .reason = "No such file or directory\n"},
        {.label = "data shorter than its header says",
         .arrange = [](DecipheringViewTest&) {},
         .claimed = 5000,
         .opens = false,
         .reason = "The file ended before all of its data could be read.\n"},
        {.label = "read fails",
         .arrange =
             [](DecipheringViewTest& t) { platform::injectPersistentFault(platform::FaultOp::Read, 1, EIO, t.source); },
         .claimed = 3000,
         .opens = true,
         .reason = "Input/output error\n"},
        {.label = "file cut after it was opened",
         .arrange = [](DecipheringViewTest&) {},
         .claimed = 3000,
         .opens = true,
         .reason = "The file ended before all of its data could be read.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        startRow();
        // 3000 plain bytes are written, then plainSize is overwritten with the claim, so a claim
        // of 5000 asks for more data than the file holds.
        QlxHeader header = writeEncrypted("", test::patternBytes(3000), "");
        header.plainSize = static_cast<std::int32_t>(c.claimed);
        // arrange runs after the file exists, so "missing file" can delete it and the fault can
        // target its path.
        c.arrange(*this);
        DecipheringView view(source, 0, kKey, header);
        const ViewOpen opened = view.open();
        EXPECT_EQ(opened == ViewOpen::Opened, c.opens);
        if (opened == ViewOpen::Opened) {
            // The file is cut only after a successful open; at 1000 bytes nothing is left at
            // offset 2000, so the read below must fail.
            if (std::string(c.label) == "file cut after it was opened")
                fs::resize_file(source, 1000);
            std::string buffer(100, '\0');
            // A failed read returns -1 rather than a short count.
            EXPECT_EQ(view.readAt(buffer.data(), buffer.size(), 2000), -1);
        }
        // The persistent fault is cleared so it cannot reach the next row.
        platform::clearFaults();
        const auto messages = test::recordedMessages();
        ASSERT_EQ(messages.size(), 1u);
        // Traced through the rows: the missing file gives "opening"; the 5000 claim fails at open
        // yet gives "reading from" because it exceeds 3000; both rows that open give "reading
        // from".
        const std::string verb = c.opens || c.claimed > 3000 ? "reading from" : "opening";
        EXPECT_EQ(messages[0].text, "Error " + verb + " file " + source + "\nReason: " + c.reason);
        EXPECT_EQ(messages[0].caption, "Error");
        EXPECT_EQ(messages[0].icon, ui::Icon::Error);
        EXPECT_TRUE(fs::is_empty(tmp));
    }
}

// A piece read ahead whose read fails is reported when the reader asks for it, naming the
// user's file, and nothing of it is handed out.
TEST_F(DecipheringViewTest, AFailedReadAheadIsReportedWhenItsPieceIsTaken) {
    constexpr std::size_t kPiece = DecipheringView::kPieceSize;
    // Three pieces of plain data, so the first read has a following piece to read ahead.
    const std::string plain = test::patternBytes(3 * kPiece, 13);
    const QlxHeader header = writeEncrypted("", plain, "");
    DecipheringView view(source, 0, kKey, header);
    ASSERT_EQ(view.open(), ViewOpen::Opened);
    // The first read is the reader's own; the second is the piece after it, read ahead.
    platform::injectFault(platform::FaultOp::Read, 2, EIO, source);
    std::string got(kPiece, '\0');
    // The reader's own piece comes back whole, even though the read ahead behind it has already
    // failed.
    ASSERT_EQ(view.readAt(got.data(), kPiece, 0), static_cast<std::int64_t>(kPiece));
    EXPECT_TRUE(got == plain.substr(0, kPiece));
    // The failed read ahead is held, not reported, until its piece is asked for.
    EXPECT_TRUE(test::recordedMessages().empty());
    // Asking for the failed piece returns -1 and hands out none of its bytes.
    EXPECT_EQ(view.readAt(got.data(), kPiece, kPiece), -1);
    platform::clearFaults();
    // Exactly one message, reported at the second readAt.
    EXPECT_EQ(test::recordedMessages(),
              (std::vector<test::RecordedMessage>{
                  {"Error reading from file " + source + "\nReason: Input/output error\n", "Error", ui::Icon::Error}}));
}

}  // namespace
}  // namespace qlx
