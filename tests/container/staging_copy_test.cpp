/*
 * Tests staging copies: makeStagingCopy copies a byte range of the user's file into a private file
 * in the temporary folder, makeDecryptedCopy decrypts a .qlx body starting at any offset into such
 * a file, and removeStagingCopy deletes it. The fixture redirects the temporary folder to
 * scratch/tmp through ScopedTmpDir and keeps the source outside it, so an empty tmp after each row
 * shows nothing was left behind. An open in tmp failing with EOPNOTSUPP makes the copy fall back
 * from an unnamed file to a named one. Rows also check status lines, progress and exact error
 * texts.
 */
#include "container/staging_copy.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>

#include "cipher/blowfish_cipher.h"
#include "jobs/job_settings.h"
#include "platform/fault_injection.h"
#include "support/decrypt_fixtures.h"
#include "support/job_state.h"
#include "support/recording_ui.h"
#include "support/temp_folder.h"

namespace qlx {
namespace {

namespace fs = std::filesystem;

class StagingCopyTest : public test::FreshJobState {
protected:
    // The Decryption page is passed to the base fixture.
    StagingCopyTest() : FreshJobState(ui::Page::Decryption) {}
    void SetUp() override {
        FreshJobState::SetUp();
        // tmp must exist before any copy is made in it.
        fs::create_directories(tmp);
    }

    // A file holding `prefix`, then .qlx data whose body is `plain` encrypted (its header
    // record is filler: the copy takes the checked header as given), then `suffix`.
    // `header` gets the plain size and a stored name.
    void writeEncrypted(const std::string& prefix, const std::string& plain, const std::string& suffix,
                        QlxHeader& header) const {
        BlowfishCipher cipher;
        // The key length leaves out the terminating NUL of kKey.
        cipher.setKey(reinterpret_cast<const std::uint8_t*>(kKey), sizeof kKey - 1);
        // The body has the padded length, so 13 plain bytes take more than 13 bytes; plainSize in
        // the header tells the reader where the data ends.
        std::string body(BlowfishCipher::paddedLength(plain.size()), '\0');
        cipher.encryptBuffer(reinterpret_cast<const std::uint8_t*>(plain.data()),
                             reinterpret_cast<std::uint8_t*>(body.data()), plain.size());
        // Layout: prefix, encrypted body, header-sized filler, suffix; the body comes before the
        // header record.
        test::writeTextFile(source, prefix + body + std::string(kQlxHeaderSize, 'h') + suffix);
        header.plainSize = static_cast<std::int32_t>(plain.size());
        // Only the last component of this name appears in the status line, as "Decrypting file:
        // data.qlx".
        header.setStoredName("/far/away/data.qlx");
    }

    static constexpr char kKey[] = "copy key";
    test::TempFolder scratch;
    std::string tmp = scratch / "tmp";
    // tmp is declared before tmpDir, so the path is built before ScopedTmpDir is given it.
    test::ScopedTmpDir tmpDir{tmp};
    // The source lives outside tmp, so emptiness checks of tmp see only copies.
    std::string source = scratch / "data.qlx";
};

// The working copy has no name where the file system allows: a kill at any moment leaves
// nothing in the temporary folder. Elsewhere it is a named owner-only file there.
TEST_F(StagingCopyTest, CopiesTheRequestedBytesIntoAPrivateTempFile) {
    struct Case {
        const char* name;
        std::size_t size;
        long long offset;
        long long length;
        bool unnamedOffered;
    };
    // A length of -1 means up to the end of the file.
    const std::vector<Case> cases = {
        {.name = "empty", .size = 0, .offset = 0, .length = -1, .unnamedOffered = true},
        {.name = "small", .size = 100, .offset = 0, .length = -1, .unnamedOffered = true},
        {.name = "two pages", .size = 8192, .offset = 0, .length = -1, .unnamedOffered = true},
        {.name = "several chunks", .size = (5u << 20) + 3, .offset = 0, .length = -1, .unnamedOffered = true},
        {.name = "a middle part", .size = 1000, .offset = 10, .length = 100, .unnamedOffered = true},
        {.name = "the tail", .size = 1000, .offset = 900, .length = -1, .unnamedOffered = true},
        {.name = "nothing at the end", .size = 1000, .offset = 1000, .length = -1, .unnamedOffered = true},
        {.name = "named where unnamed files are not offered",
         .size = 5000,
         .offset = 0,
         .length = -1,
         .unnamedOffered = false},
        {.name = "named, a middle part", .size = 1000, .offset = 10, .length = 100, .unnamedOffered = false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startRow();
        if (!c.unnamedOffered)
            platform::injectFault(platform::FaultOp::Open, 1, EOPNOTSUPP, tmp);
        const std::string bytes = test::patternBytes(c.size, static_cast<unsigned>(c.size));
        test::writeTextFile(source, bytes);
        StagingCopy copy;
        ASSERT_EQ(makeStagingCopy(test::jobContext(), source, copy, c.offset, c.length), StepResult::Done);
        // Worked values: "the tail" copies 1000 - 900 = 100 bytes, "nothing at the end" copies 0,
        // and "a middle part" takes bytes 10 to 109.
        const std::size_t length =
            c.length < 0 ? c.size - static_cast<std::size_t>(c.offset) : static_cast<std::size_t>(c.length);
        EXPECT_EQ(test::readTextFile(copy.path), bytes.substr(static_cast<std::size_t>(c.offset), length));
        EXPECT_EQ(test::readTextFile(source), bytes);
        EXPECT_EQ(copy.unnamed, c.unnamedOffered);
        if (c.unnamedOffered) {
            // An unnamed copy leaves no entry in tmp, and its shown name is the folder with a
            // trailing slash.
            EXPECT_TRUE(fs::is_empty(tmp)) << "the copy has a name";
            EXPECT_EQ(copy.shownName(), tmp + "/");
            // The status line names the temporary folder the copy lives in.
            EXPECT_EQ(test::recordingUi().statusHistory, std::vector<std::string>{"Creating temp file: " + tmp});
        } else {
            EXPECT_EQ(fs::path(copy.path).parent_path(), fs::path(tmp));
            // A named copy sits directly in tmp under a name beginning with "qlx".
            EXPECT_EQ(fs::path(copy.path).filename().string().rfind("qlx", 0), 0u);
            EXPECT_EQ(copy.shownName(), copy.path);
            EXPECT_EQ(test::recordingUi().statusHistory,
                      std::vector<std::string>{"Creating temp file: " + fs::path(copy.path).filename().string()});
        }
        // Both kinds of copy are readable and writable by the owner only.
        EXPECT_EQ((fs::status(copy.path).permissions() & fs::perms::all),
                  fs::perms::owner_read | fs::perms::owner_write);
        const auto& progress = test::recordingUi().progress;
        ASSERT_FALSE(progress.empty());
        // Progress starts as a range of the copied length and ends reset to 0.
        EXPECT_TRUE(progress.front().isRange);
        EXPECT_EQ(progress.front().value, static_cast<long long>(length));
        EXPECT_FALSE(progress.back().isRange);
        EXPECT_EQ(progress.back().value, 0);
        EXPECT_TRUE(test::recordedMessages().empty());
        // Removal succeeds and leaves tmp empty.
        EXPECT_TRUE(removeStagingCopy(copy));
        EXPECT_TRUE(fs::is_empty(tmp));
    }
}

// The decrypted copy holds exactly the plain bundle, also of data inside a larger file
// (a self-decrypting one), and the user's file is only read.
TEST_F(StagingCopyTest, DecryptedCopyHoldsThePlainDataWhereverTheDataStarts) {
    struct Case {
        const char* name;
        std::size_t size;
        std::size_t prefix;  // bytes before the .qlx data (a stub)
        bool unnamedOffered;
    };
    // 13 bytes leave a short final block; the 4097-byte prefix puts the data at an unaligned
    // offset.
    const std::vector<Case> cases = {
        {.name = "empty", .size = 0, .prefix = 0, .unnamedOffered = true},
        {.name = "short last block", .size = 13, .prefix = 0, .unnamedOffered = true},
        {.name = "several chunks, short end", .size = (5u << 20) + 3, .prefix = 0, .unnamedOffered = true},
        {.name = "embedded after a stub", .size = (2u << 20) + 9, .prefix = 4097, .unnamedOffered = true},
        {.name = "named copy", .size = 5000, .prefix = 7, .unnamedOffered = false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startRow();
        if (!c.unnamedOffered)
            platform::injectFault(platform::FaultOp::Open, 1, EOPNOTSUPP, tmp);
        const std::string plain = test::patternBytes(c.size, 11);
        QlxHeader header;
        writeEncrypted(test::patternBytes(c.prefix, 12), plain, "trailer", header);
        const std::string before = test::readTextFile(source);

        StagingCopy copy;
        // The offset is the prefix length; the filler header and the "trailer" suffix never reach
        // the output.
        ASSERT_EQ(makeDecryptedCopy(test::jobContext(), source, static_cast<long long>(c.prefix), kKey, header, copy),
                  DecryptedCopy::Done);
        EXPECT_TRUE(test::readTextFile(copy.path) == plain) << "the copy's bytes differ";
        // The source is compared with its earlier bytes, so decryption must not write into it.
        EXPECT_TRUE(test::readTextFile(source) == before);
        EXPECT_EQ(copy.unnamed, c.unnamedOffered);
        // The status names tmp for an unnamed copy and the bare file name for a named one.
        const std::string copyName = c.unnamedOffered ? tmp : fs::path(copy.path).filename().string();
        EXPECT_EQ(test::recordingUi().statusHistory,
                  (std::vector<std::string>{"Creating temp file: " + copyName, "Decrypting file: data.qlx"}));
        const auto& progress = test::recordingUi().progress;
        ASSERT_FALSE(progress.empty());
        // The progress range is the plain size, not the padded body size.
        EXPECT_EQ(progress.front().value, static_cast<long long>(c.size));
        EXPECT_EQ(progress.back().value, 0);
        EXPECT_TRUE(test::recordedMessages().empty());
        EXPECT_TRUE(removeStagingCopy(copy));
        EXPECT_TRUE(fs::is_empty(tmp));
    }
}

TEST_F(StagingCopyTest, DecryptedCopyFailuresNameTheFileConcerned) {
    struct Case {
        const char* label;
        std::function<void()> arrange;
        std::size_t claimed;  // the plain size the header names
        DecryptedCopy result;
        std::function<std::string()> expected;  // "": no message
    };
    const std::vector<Case> cases = {
        {.label = "read fails",
         .arrange = [&] { platform::injectPersistentFault(platform::FaultOp::Read, 2, EIO, source); },
         .claimed = 3u << 20,
         .result = DecryptedCopy::CopyFailed,
         .expected = [&] { return "Error reading from file " + source + "\nReason: Input/output error\n"; }},
        {.label = "data shorter than its header says",
         .arrange = [] {},
         .claimed = 4u << 20,
         .result = DecryptedCopy::CopyFailed,
         .expected =
             [&] {
                 return "Error reading from file " + source +
                        "\nReason: The file ended before all of its data could be read.\n";
             }},
        {.label = "temporary folder full",
         .arrange = [&] { platform::injectPersistentFault(platform::FaultOp::Write, 2, ENOSPC, tmp); },
         .claimed = 3u << 20,
         .result = DecryptedCopy::DecryptFailed,
         .expected = [&] { return "Error Decrypting file " + tmp + "/\nReason: No space left on device\n"; }},
        {.label = "cancelled",
         .arrange =
             [] {
                 // Sets the flag as soon as progress has been shown, so the run stops partway and
                 // shows no message.
                 test::recordingUi().onEvent = [] {
                     if (!test::recordingUi().progress.empty())
                         jobSettings.cancelRequested = true;
                 };
             },
         .claimed = 3u << 20,
         .result = DecryptedCopy::Cancelled,
         .expected = [] { return std::string(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        startRow();
        QlxHeader header;
        writeEncrypted("", test::patternBytes(3u << 20), "", header);
        // The claimed size replaces the true one after the file is written.
        header.plainSize = static_cast<std::int32_t>(c.claimed);
        c.arrange();
        StagingCopy copy;
        EXPECT_EQ(makeDecryptedCopy(test::jobContext(), source, 0, kKey, header, copy), c.result);
        // Faults and the hook are cleared before messages are checked and the copy is removed, so
        // cleanup runs without them.
        platform::clearFaults();
        test::recordingUi().onEvent = nullptr;
        const auto messages = test::recordedMessages();
        if (c.expected().empty()) {
            EXPECT_TRUE(messages.empty());
        } else {
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_EQ(messages[0].text, c.expected());
            EXPECT_EQ(messages[0].caption, "Error");
        }
        // removeStagingCopy returns true after every failure too, and tmp ends empty.
        EXPECT_TRUE(removeStagingCopy(copy));
        EXPECT_TRUE(fs::is_empty(tmp));
    }
}

TEST_F(StagingCopyTest, FailuresNameTheFileConcerned) {
    struct Case {
        const char* label;
        std::function<void()> arrange;
        long long length;
        std::function<std::string()> expected;
    };
    const std::vector<Case> cases = {
        {.label = "missing source",
         .arrange = [&] { fs::remove(source); },
         .length = -1,
         .expected = [&] { return "Error opening file " + source + "\nReason: No such file or directory\n"; }},
        {.label = "read fails",
         .arrange = [&] { platform::injectPersistentFault(platform::FaultOp::Read, 1, EIO, source); },
         .length = -1,
         .expected = [&] { return "Error reading from file " + source + "\nReason: Input/output error\n"; }},
        {.label = "source shorter than expected",
         .arrange = [] {},
         .length = 5000,
         .expected =
             [&] {
                 return "Error reading from file " + source +
                        "\nReason: The file ended before all of its data could be read.\n";
             }},
        // A full temporary folder is named as such, never as a fault of the user's file.
        {.label = "temporary folder full",
         .arrange = [&] { platform::injectPersistentFault(platform::FaultOp::Write, 1, ENOSPC, tmp); },
         .length = -1,
         .expected = [&] { return "Error writing temp file " + tmp + "/\nReason: No space left on device\n"; }},
        {.label = "no temp file at all",
         .arrange = [&] { platform::injectPersistentFault(platform::FaultOp::Open, 1, EMFILE, tmp); },
         .length = -1,
         .expected = [&] { return "Error creating temp file " + tmp + "/\nReason: Too many open files\n"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        startRow();
        test::writeTextFile(source, test::patternBytes(3000));
        c.arrange();
        StagingCopy copy;
        // Every case returns Failed with exactly one message, captioned "Error" with the Error
        // icon.
        EXPECT_EQ(makeStagingCopy(test::jobContext(), source, copy, 0, c.length), StepResult::Failed);
        platform::clearFaults();
        const auto messages = test::recordedMessages();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].text, c.expected());
        EXPECT_EQ(messages[0].caption, "Error");
        EXPECT_EQ(messages[0].icon, ui::Icon::Error);
        EXPECT_TRUE(removeStagingCopy(copy));
        EXPECT_TRUE(fs::is_empty(tmp));
    }
}

}  // namespace
}  // namespace qlx
