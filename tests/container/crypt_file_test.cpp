/*
 * Checks the .qlx container code end to end. cryptFileInPlace encrypts a file into a padded body
 * followed by a 216-byte header record, and decrypts it back, and the tests compare the result
 * with bytes rebuilt here by the cipher and a hand-laid header. Further tests cover refused input
 * (damaged headers, short files, empty passwords, 2 GiB plain files), cancellation at chunk
 * boundaries, and the message each injected file fault reports. They also cover one-pass
 * encryption through beginQlxEncryption and finishQlxEncryption, and readQlxHeader on plain and
 * embedded data. Messages, statuses and progress are read back from the recording UI under its
 * mutex.
 */
#include "container/crypt_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "cipher/blowfish_cipher.h"
#include "jobs/job_settings.h"
#include "platform/error_text.h"
#include "platform/fault_injection.h"
#include "support/job_state.h"
#include "support/recording_ui.h"
#include "support/temp_folder.h"

namespace qlx {
namespace {

// The password for every file made here. Only the refusal cases pass another one.
constexpr char kPassword[] = "s3cret pass";
// The one message every damaged file in InvalidFilesAreRefusedWithoutWritingAnything must produce.
constexpr char kInvalidFile[] =
    "Error, this is not a valid quillox file!\r\n Make sure your password is typed in correctly!";

// Deterministic test data. Byte 0 is 1 and byte 1 is 38, and the i >> 9 term raises every byte by
// one each 512 bytes, so the pattern does not repeat every 256 bytes through the whole file.
std::string patterned(std::size_t length) {
    std::string data(length, '\0');
    for (std::size_t i = 0; i < length; ++i) {
        data[i] = static_cast<char>(i * 37 + (i >> 9) + 1);
    }
    return data;
}

// Keyed with the raw password bytes. The round-trip tests expect cryptFileInPlace to produce the
// same blocks as this cipher.
struct KeyedCipher : BlowfishCipher {
    explicit KeyedCipher(const std::string& password) {
        setKey(reinterpret_cast<const std::uint8_t*>(password.data()), password.size());
    }
};

std::string encryptBytes(const BlowfishCipher& cipher, const std::string& plain) {
    // Padded to whole 8-byte blocks, so 13 bytes give 16.
    std::string out(BlowfishCipher::paddedLength(plain.size()), '\0');
    cipher.encryptBuffer(reinterpret_cast<const std::uint8_t*>(plain.data()),
                         reinterpret_cast<std::uint8_t*>(out.data()), plain.size());
    return out;
}

// Takes its string by value, so it decrypts a copy in place and leaves the caller's data
// untouched.
std::string decryptBytes(const BlowfishCipher& cipher, std::string data) {
    auto* bytes = reinterpret_cast<std::uint8_t*>(data.data());
    cipher.decryptBuffer(bytes, bytes, data.size());
    return data;
}

// Stores the value little-endian: 3 at offset 8 becomes bytes 03 00 00 00 at 8 to 11.
void putInt(std::string& record, std::size_t at, std::int32_t value) {
    for (int i = 0; i < 4; ++i) {
        record[at + i] = static_cast<char>(static_cast<std::uint32_t>(value) >> (8 * i));
    }
}

// The inverse of putInt. It starts from the highest byte and shifts each one down, so bytes 03 00
// 00 00 read as 3.
std::int32_t getInt(const std::string& record, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) {
        value = value << 8 | static_cast<std::uint8_t>(record[at + i]);
    }
    return static_cast<std::int32_t>(value);
}

// The 216-byte header laid out by hand, field by field.
std::string headerRecord(std::int32_t padCount, std::int32_t plainSize, std::int32_t entryCount,
                         const std::string& storedName, std::uint8_t fromFolder,
                         const char* magic = "quillox 2.x file") {
    // Unset bytes stay zero: 4 to 7, the rest of the magic area up to 84, and everything after the
    // name except the flag at 212.
    std::string record(216, '\0');
    // The leading int is 2.
    putInt(record, 0, 2);
    putInt(record, 8, padCount);
    putInt(record, 12, plainSize);
    putInt(record, 16, entryCount);
    // Copies the magic without its terminating NUL. The zero bytes already in the record end it.
    std::memcpy(&record[20], magic, std::strlen(magic));
    std::memcpy(&record[84], storedName.data(), storedName.size());
    record[212] = static_cast<char>(fromFolder);
    return record;
}

class CryptFileTest : public test::FreshJobState {
protected:
    // Each test starts with a fresh job on the encryption page.
    CryptFileTest() : FreshJobState(ui::Page::Encryption) {}

    // A fresh job on the encryption page.
    void resetAll() {
        // Resets the job and the UI record for the next case. The header is cleared so a
        // decryption can only report values read from the file.
        test::startJobOn(ui::Page::Encryption);
        header_ = QlxHeader{};
    }

    static std::vector<test::RecordedMessage> messages() { return test::recordedMessages(); }

    static std::vector<std::string> statuses() {
        auto& r = test::recordingUi();
        // Copies the history under the recorder's mutex.
        std::lock_guard lock(r.mutex);
        return r.statusHistory;
    }

    static std::vector<test::ProgressEvent> progress() {
        auto& r = test::recordingUi();
        std::lock_guard lock(r.mutex);
        return r.progress;
    }

    // A .qlx file made by hand from a body and a (plain) header record.
    std::string writeQlx(const std::string& name, const std::string& plainBody, const std::string& record) {
        // Body and record are padded and encrypted separately. 216 bytes are 27 whole blocks, so
        // the record gains no filler.
        const KeyedCipher cipher(kPassword);
        const std::string path = dir_ / name;
        // Body first, then the record: the layout cryptFileInPlace writes and reads.
        test::writeTextFile(path, encryptBytes(cipher, plainBody) + encryptBytes(cipher, record));
        return path;
    }

    test::TempFolder dir_;
    QlxHeader header_;  // the job's header record
};

TEST_F(CryptFileTest, RoundTripsGiveTheExactBlockBytesAndHeader) {
    // Empty, one short block, whole blocks, several blocks, and several 1 MiB chunks with a short end.
    for (std::size_t size :
         {std::size_t{0}, std::size_t{13}, std::size_t{16}, std::size_t{1001}, (std::size_t{3} << 20) + 5}) {
        SCOPED_TRACE(testing::Message() << "size " << size);
        resetAll();
        const std::string plain = patterned(size);
        const std::string path = dir_ / "bundle.qlx";
        test::writeTextFile(path, plain);
        // Set by the caller before encrypting and expected back, unchanged, in the stored record.
        header_.entryCount = 7;
        header_.fromFolder = 1;

        ASSERT_EQ(cryptFileInPlace(test::jobContext(), path, kPassword, true, header_), StepResult::Done);
        const std::string qlx = test::readTextFile(path);
        const std::size_t padded = BlowfishCipher::paddedLength(size);
        // Padded body plus the 216-byte record. 13 bytes give 16 + 216 = 232.
        ASSERT_EQ(qlx.size(), padded + 216);
        const KeyedCipher cipher(kPassword);
        EXPECT_TRUE(qlx.substr(0, padded) == encryptBytes(cipher, plain)) << "body differs";
        // The filler count: the padded length minus the plain size. 13 bytes give 3.
        const auto pad = static_cast<std::int32_t>(padded - size);
        EXPECT_EQ(decryptBytes(cipher, qlx.substr(padded)),
                  headerRecord(pad, static_cast<std::int32_t>(size), 7, "bundle.qlx", 1));
        EXPECT_EQ(statuses(), std::vector<std::string>{"Encrypting file: bundle.qlx"});

        // Cleared so every value checked after decryption comes from the file.
        header_ = QlxHeader{};
        ASSERT_EQ(cryptFileInPlace(test::jobContext(), path, kPassword, false, header_), StepResult::Done);
        EXPECT_TRUE(test::readTextFile(path) == plain) << "decrypted bytes differ";
        EXPECT_EQ(header_.plainSize, static_cast<std::int32_t>(size));
        EXPECT_EQ(header_.padCount, pad);
        EXPECT_EQ(header_.entryCount, 7);
        EXPECT_EQ(header_.fromFolder, 1);
        EXPECT_EQ(statuses().back(), "Decrypting file: bundle.qlx");
        EXPECT_TRUE(messages().empty());

        // Progress: range 0..size for each pass, ending at position 0.
        const auto events = progress();
        ASSERT_FALSE(events.empty());
        EXPECT_TRUE(events.front().isRange);
        EXPECT_EQ(events.front().value, static_cast<long long>(size));
        EXPECT_FALSE(events.back().isRange);
        EXPECT_EQ(events.back().value, 0);
    }
}

TEST_F(CryptFileTest, ThirteenBytesGiveA232ByteFileWithThreeZeroFillerBytes) {
    const std::string path = dir_ / "thirteen.bin";
    test::writeTextFile(path, "Hello, world!");
    ASSERT_EQ(cryptFileInPlace(test::jobContext(), path, kPassword, true, header_), StepResult::Done);
    const std::string qlx = test::readTextFile(path);
    ASSERT_EQ(qlx.size(), 232u);
    const KeyedCipher cipher(kPassword);
    // The three filler bytes after "Hello, world!" are zeros.
    EXPECT_EQ(decryptBytes(cipher, qlx.substr(0, 16)), std::string("Hello, world!\0\0\0", 16));
    // padCount, read little-endian at offset 8 of the decrypted record, is 3.
    EXPECT_EQ(getInt(decryptBytes(cipher, qlx.substr(16)), 8), 3);
}

TEST_F(CryptFileTest, StoredNameComesFromTheFinalNameAndSurvivesARename) {
    const std::string path = dir_ / "partial.tmp";
    test::writeTextFile(path, patterned(100));
    // Only the last component of the final name is stored and shown in the status. The working
    // name partial.tmp appears nowhere.
    ASSERT_EQ(cryptFileInPlace(test::jobContext(), path, kPassword, true, header_, "/somewhere/report.qlx"),
              StepResult::Done);
    const std::string renamed = dir_ / "renamed.qlx";
    // After the rename, decryption still reports report.qlx, so the name comes from the header,
    // not from the path.
    std::filesystem::rename(path, renamed);
    ASSERT_EQ(cryptFileInPlace(test::jobContext(), renamed, kPassword, false, header_), StepResult::Done);
    EXPECT_EQ(header_.storedNameText(), "report.qlx");
    EXPECT_EQ(statuses(), (std::vector<std::string>{"Encrypting file: report.qlx", "Decrypting file: report.qlx"}));
}

TEST_F(CryptFileTest, InvalidFilesAreRefusedWithoutWritingAnything) {
    const std::string body13 = patterned(13);
    struct Case {
        const char* name;
        std::string body;
        std::string record;
        const char* password;
    };
    // One fault per case: a wrong key, a different magic, padCount 9 or -1, padCount 0 where 13
    // bytes need 3, a negative plainSize, a body of 24 or 8 bytes where 13 need 16, and a
    // plainSize far beyond the 16-byte body.
    const Case cases[] = {
        {.name = "wrong password",
         .body = body13,
         .record = headerRecord(3, 13, 1, "a.qlx", 0),
         .password = "not the password"},
        {.name = "no magic",
         .body = body13,
         .record = headerRecord(3, 13, 1, "a.qlx", 0, "quillox 1.x file"),
         .password = kPassword},
        {.name = "padCount 9", .body = body13, .record = headerRecord(9, 13, 1, "a.qlx", 0), .password = kPassword},
        {.name = "padCount -1", .body = body13, .record = headerRecord(-1, 13, 1, "a.qlx", 0), .password = kPassword},
        {.name = "padCount not matching plainSize",
         .body = body13,
         .record = headerRecord(0, 13, 1, "a.qlx", 0),
         .password = kPassword},
        {.name = "negative plainSize",
         .body = body13,
         .record = headerRecord(0, -16, 1, "a.qlx", 0),
         .password = kPassword},
        {.name = "body one block too long",
         .body = patterned(24),
         .record = headerRecord(3, 13, 1, "a.qlx", 0),
         .password = kPassword},
        {.name = "body one block too short",
         .body = patterned(8),
         .record = headerRecord(3, 13, 1, "a.qlx", 0),
         .password = kPassword},
        {.name = "plainSize far beyond the body",
         .body = body13,
         .record = headerRecord(0, 0x7FFFFFF8, 1, "a.qlx", 0),
         .password = kPassword},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetAll();
        const std::string path = writeQlx("damaged.qlx", c.body, c.record);
        // Snapshot, so a refused file can be shown to be byte for byte unchanged.
        const std::string before = test::readTextFile(path);
        EXPECT_EQ(cryptFileInPlace(test::jobContext(), path, c.password, false, header_), StepResult::Failed);
        EXPECT_TRUE(test::readTextFile(path) == before) << "the file was changed";
        // Exactly one message, with the same text, caption and icon, whatever the fault.
        EXPECT_EQ(messages(), (std::vector<test::RecordedMessage>{{kInvalidFile, "quillox Error", ui::Icon::Error}}));
    }
}

TEST_F(CryptFileTest, FileTooShortForAHeaderFailsWithoutAMessage) {
    // 215 bytes are one short of a header, and 0 is an empty file. Both fail without a message and
    // keep their size.
    for (std::size_t size : {std::size_t{0}, std::size_t{215}}) {
        resetAll();
        const std::string path = dir_ / "short.qlx";
        test::writeTextFile(path, patterned(size));
        EXPECT_EQ(cryptFileInPlace(test::jobContext(), path, kPassword, false, header_), StepResult::Failed);
        EXPECT_EQ(test::readTextFile(path).size(), size);
        EXPECT_TRUE(messages().empty());
    }
}

TEST_F(CryptFileTest, EmptyPasswordIsRefusedBeforeTheFileIsTouched) {
    for (bool encrypt : {true, false}) {
        resetAll();
        // For decryption, a hand-made .qlx whose 1-byte body pads to 8 bytes with 7 filler bytes.
        const std::string path = encrypt ? dir_ / "plain.bin" : writeQlx("e.qlx", "x", headerRecord(7, 1, 1, "e", 0));
        if (encrypt) {
            test::writeTextFile(path, "plain");
        }
        const std::string before = test::readTextFile(path);
        // An empty password fails in both directions, with one "quillox Error" message and the
        // file unchanged.
        EXPECT_EQ(cryptFileInPlace(test::jobContext(), path, "", encrypt, header_), StepResult::Failed);
        EXPECT_TRUE(test::readTextFile(path) == before);
        ASSERT_EQ(messages().size(), 1u);
        EXPECT_EQ(messages()[0].caption, "quillox Error");
    }
}

TEST_F(CryptFileTest, PlainFilesOf2GiBAreRefused) {
    const std::string path = dir_ / "huge.bin";
    test::writeTextFile(path, "");
    // 2^31 bytes, one more than the largest 32-bit signed value.
    std::filesystem::resize_file(path, std::uintmax_t{1} << 31);  // sparse: no disk space used
    EXPECT_EQ(cryptFileInPlace(test::jobContext(), path, kPassword, true, header_), StepResult::Failed);
    EXPECT_EQ(std::filesystem::file_size(path), std::uintmax_t{1} << 31);
    // The message names the full path.
    EXPECT_EQ(messages(), (std::vector<test::RecordedMessage>{
                              {"File " + path + " is too large to encrypt: quillox files hold less than 2 GiB.",
                               "quillox Error", ui::Icon::Error}}));
}

TEST_F(CryptFileTest, CancellationStopsAtTheNextCheck) {
    // 2 MiB + 3 bytes, so a pass has more than one 1 MiB chunk and a cancel can land between
    // chunks.
    const std::size_t big = (std::size_t{2} << 20) + 3;
    struct Case {
        const char* name;
        bool encrypt;
        std::size_t size;
        // Checks the file left on disk against the original plain bytes.
        bool atStatus;  // cancel when the status line appears, else before the call
        std::function<void(const std::string& file, const std::string& plain)> expect;
    };
    const KeyedCipher cipher(kPassword);
    const Case cases[] = {
        {.name = "encrypt, before the pass",
         .encrypt = true,
         .size = 13,
         .atStatus = false,
         .expect = [](const std::string& file, const std::string& plain) { EXPECT_TRUE(file == plain); }},
        // Seen after the last block: fully encrypted body, no header appended.
        {.name = "encrypt, after the last block",
         .encrypt = true,
         .size = 13,
         .atStatus = true,
         .expect = [&](const std::string& file,
                       const std::string& plain) { EXPECT_TRUE(file == encryptBytes(cipher, plain)); }},
        // Seen after the first chunk: that chunk encrypted, the rest untouched.
        {.name = "encrypt, after the first chunk",
         .encrypt = true,
         .size = big,
         .atStatus = true,
         .expect =
             [&](const std::string& file, const std::string& plain) {
                 ASSERT_EQ(file.size(), plain.size());
                 // Only the first 1 MiB chunk is encrypted. The rest keeps its plain bytes, and
                 // the size is unchanged.
                 EXPECT_TRUE(file.substr(0, 1 << 20) == encryptBytes(cipher, plain.substr(0, 1 << 20)));
                 EXPECT_TRUE(file.substr(1 << 20) == plain.substr(1 << 20));
             }},
        // Seen after the header was cut off, before any block.
        {.name = "decrypt, before the body",
         .encrypt = false,
         .size = 13,
         .atStatus = false,
         .expect = [&](const std::string& file,
                       const std::string& plain) { EXPECT_TRUE(file == encryptBytes(cipher, plain)); }},
        {.name = "decrypt, after the first chunk",
         .encrypt = false,
         .size = big,
         .atStatus = true,
         .expect =
             [&](const std::string& file, const std::string& plain) {
                 const std::string body = encryptBytes(cipher, plain);
                 ASSERT_EQ(file.size(), body.size());
                 // The first chunk is decrypted and the rest is still cipher text. The length is
                 // the padded body's, since the header is already cut off.
                 EXPECT_TRUE(file.substr(0, 1 << 20) == plain.substr(0, 1 << 20));
                 EXPECT_TRUE(file.substr(1 << 20) == body.substr(1 << 20));
             }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetAll();
        const std::string plain = patterned(c.size);
        const std::string path = dir_ / "cancel.qlx";
        test::writeTextFile(path, plain);
        // Decryption cases first encrypt cleanly, then reset, so the cancel applies only to the
        // decryption pass.
        if (!c.encrypt) {
            ASSERT_EQ(cryptFileInPlace(test::jobContext(), path, kPassword, true, header_), StepResult::Done);
            resetAll();
        }
        if (c.atStatus) {
            // Runs on every UI event. Once any status has been recorded (the status line of this
            // pass), it requests the cancel, and the next check sees it.
            test::recordingUi().onEvent = [] {
                if (!statuses().empty()) {
                    jobSettings.cancelRequested = true;
                }
            };
        } else {
            // Set before the call, so the pass stops at its first check.
            jobSettings.cancelRequested = true;
        }
        EXPECT_EQ(cryptFileInPlace(test::jobContext(), path, kPassword, c.encrypt, header_), StepResult::Cancelled);
        // Removes the hook, so later cases and resetAll don't request a cancel.
        test::recordingUi().onEvent = nullptr;
        c.expect(test::readTextFile(path), plain);
        // A cancel reports no message.
        EXPECT_TRUE(messages().empty());
    }
}

TEST_F(CryptFileTest, FailedFileOperationsReportTheirMessage) {
    // 1 MiB + 77 bytes, two chunks, so there is a second read and write to fail.
    const std::size_t size = (std::size_t{1} << 20) + 77;  // two chunks
    struct Case {
        const char* name;
        bool encrypt;
        platform::FaultOp op;
        // A positive value fails that call, counted from 1.
        int nth;  // 0: the last call of a clean run
        const char* pattern;
    };
    const Case cases[] = {
        {.name = "open",
         .encrypt = true,
         .op = platform::FaultOp::Open,
         .nth = 1,
         .pattern = "Error opening file %s\nReason: %s"},
        {.name = "read of a chunk",
         .encrypt = true,
         .op = platform::FaultOp::Read,
         .nth = 2,
         .pattern = "Error reading from file %s\nReason: %s"},
        {.name = "write of a chunk",
         .encrypt = true,
         .op = platform::FaultOp::Write,
         .nth = 1,
         .pattern = "Error Encrypting file %s\nReason: %s"},
        {.name = "write of the header",
         .encrypt = true,
         .op = platform::FaultOp::Write,
         .nth = 0,
         .pattern = "Error Encrypting file %s\nReason: %s"},
        {.name = "open for decryption",
         .encrypt = false,
         .op = platform::FaultOp::Open,
         .nth = 1,
         .pattern = "Error opening file %s\nReason: %s"},
        {.name = "cutting the header off",
         .encrypt = false,
         .op = platform::FaultOp::Truncate,
         .nth = 1,
         .pattern = "Error Decrypting file %s\nReason: %s"},
        {.name = "read of a chunk when decrypting",
         .encrypt = false,
         .op = platform::FaultOp::Read,
         .nth = 0,
         .pattern = "Error reading from file %s\nReason: %s"},
        {.name = "write when decrypting",
         .encrypt = false,
         .op = platform::FaultOp::Write,
         .nth = 2,
         .pattern = "Error Decrypting file %s\nReason: %s"},
        {.name = "cutting off the filler",
         .encrypt = false,
         .op = platform::FaultOp::Truncate,
         .nth = 0,
         .pattern = "Error Decrypting file %s\nReason: %s"},
    };
    const std::string plain = patterned(size);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir_ / "fault.qlx";
        auto prepare = [&] {
            resetAll();
            test::writeTextFile(path, plain);
            if (!c.encrypt) {
                ASSERT_EQ(cryptFileInPlace(test::jobContext(), path, kPassword, true, header_), StepResult::Done);
                resetAll();
            }
        };
        int nth = c.nth;
        // Counts the calls of a clean run and takes the count, that is the last call of the
        // operation, as the one to fail.
        if (nth == 0) {
            prepare();
            platform::startCountingCalls(path);
            ASSERT_EQ(cryptFileInPlace(test::jobContext(), path, kPassword, c.encrypt, header_), StepResult::Done);
            nth = platform::faultCallCount(c.op);
            ASSERT_GT(nth, 0);
        }
        // Prepares the file again, since the counting run changed it.
        prepare();
        platform::injectFault(c.op, nth, ENOSPC, path);
        EXPECT_EQ(cryptFileInPlace(test::jobContext(), path, kPassword, c.encrypt, header_), StepResult::Failed);
        // The expected text fills the pattern with the path and the error text for ENOSPC. These
        // messages use the caption "Error", not "quillox Error".
        const std::string expected = formatMessage(c.pattern, {path, platform::errorText(ENOSPC)});
        EXPECT_EQ(messages(), (std::vector<test::RecordedMessage>{{expected, "Error", ui::Icon::Error}}));
    }
}

// A .qlx file written in one pass goes to the disk direct, unless it is to be read again at
// once; either way it is the same file, and the header after the body is written.
TEST_F(CryptFileTest, OnePassWritesDirectUnlessTheFileIsReadAgain) {
    struct Case {
        const char* name;
        QlxWrites writes;
        bool direct;
    };
    const Case cases[] = {
        {.name = "direct", .writes = QlxWrites::Direct, .direct = true},
        {.name = "cached", .writes = QlxWrites::Cached, .direct = false},
    };
    // Three whole chunks and a 5-byte tail.
    const std::string body = patterned(3 * CipherStream::kChunkSize + 5);
    std::string first;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetAll();
        const std::string path = dir_ / (std::string(c.name) + ".qlx");
        test::writeTextFile(path, "");
        // The stream looks at the job's context until it is finished.
        const JobContext ctx = test::jobContext();
        QlxEncryption encryption;
        // Opens the file and sets up encryption.stream. The body is written through that stream,
        // and finishQlxEncryption adds the header with the final name.
        ASSERT_EQ(beginQlxEncryption(ctx, path, kPassword, encryption, c.writes), StepResult::Done);
        ASSERT_EQ(encryption.stream->write(body.data(), body.size()), StreamEnd::Done);
        ASSERT_EQ(finishQlxEncryption(ctx, encryption, header_, dir_ / "final.qlx"), StepResult::Done);
        // The direct case comes first. If the file system took no direct write, the test is
        // skipped, so the cached case never runs.
        if (c.direct && !encryption.stream->wroteDirect())
            GTEST_SKIP() << "the test folder's file system takes no direct writes";
        EXPECT_EQ(encryption.stream->wroteDirect(), c.direct);
        const std::string written = test::readTextFile(path);
        // Padded body plus header, whichever way it was written.
        EXPECT_EQ(written.size(), BlowfishCipher::paddedLength(body.size()) + kQlxHeaderSize);
        // Keeps the direct case's file, so the cached case must produce the same bytes.
        if (first.empty())
            first = written;
        EXPECT_TRUE(written == first) << "the two ways give different files";
    }
}

TEST_F(CryptFileTest, ReadQlxHeaderChecksOnlyTheHeader) {
    const std::string plain = patterned(300);
    const std::string qlxPath = dir_ / "h.qlx";
    test::writeTextFile(qlxPath, plain);
    header_.entryCount = 4;
    ASSERT_EQ(cryptFileInPlace(test::jobContext(), qlxPath, kPassword, true, header_), StepResult::Done);
    const std::string qlx = test::readTextFile(qlxPath);
    // The same data inside a larger file, as in a self-decrypting file.
    const std::string embedded = dir_ / "h.exe";
    // 1000 bytes before the .qlx data and 64 after, so the data sits inside a larger file.
    test::writeTextFile(embedded, std::string(1000, 'S') + qlx + std::string(64, 'T'));
    // The offset where the .qlx data ends, passed as endOffset to read the header just before it.
    const auto end = static_cast<long long>(1000 + qlx.size());

    struct Case {
        const char* name;
        std::string path;
        const char* password;
        // -1 reads up to the end of the file.
        long long endOffset;
        HeaderCheck result;
    };
    // Read to the file's end, the last 216 bytes of the embedded file include the 64 trailing
    // bytes, so it is no .qlx. An end of 215 leaves room for less than a header, and an end past
    // the file is refused too.
    const Case cases[] = {
        {.name = "plain .qlx", .path = qlxPath, .password = kPassword, .endOffset = -1, .result = HeaderCheck::Valid},
        {.name = "embedded", .path = embedded, .password = kPassword, .endOffset = end, .result = HeaderCheck::Valid},
        {.name = "embedded, read to the file's end",
         .path = embedded,
         .password = kPassword,
         .endOffset = -1,
         .result = HeaderCheck::NotQlx},
        {.name = "wrong password",
         .path = qlxPath,
         .password = "wrong",
         .endOffset = -1,
         .result = HeaderCheck::NotQlx},
        {.name = "empty password", .path = qlxPath, .password = "", .endOffset = -1, .result = HeaderCheck::NotQlx},
        {.name = "end before a whole header",
         .path = embedded,
         .password = kPassword,
         .endOffset = 215,
         .result = HeaderCheck::NotQlx},
        {.name = "end past the file",
         .path = embedded,
         .password = kPassword,
         .endOffset = end + 1000,
         .result = HeaderCheck::NotQlx},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QlxHeader header;
        EXPECT_EQ(readQlxHeader(c.path, c.password, header, c.endOffset), c.result);
        if (c.result == HeaderCheck::Valid) {
            EXPECT_EQ(header.plainSize, 300);
            EXPECT_EQ(header.entryCount, 4);
            EXPECT_EQ(header.storedNameText(), "h.qlx");
        }
    }
    EXPECT_TRUE(messages().empty());
    // readQlxHeader only reads. The file is unchanged and no message is shown for NotQlx.
    EXPECT_TRUE(test::readTextFile(qlxPath) == qlx);

    QlxHeader header;
    const std::string missing = dir_ / "missing.qlx";
    // A missing file is Unreadable, which, unlike NotQlx, shows one message with the opening
    // error.
    EXPECT_EQ(readQlxHeader(missing, kPassword, header), HeaderCheck::Unreadable);
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_EQ(messages()[0].text,
              formatMessage("Error opening file %s\nReason: %s", {missing, platform::errorText(ENOENT)}));
}

}  // namespace
}  // namespace qlx
