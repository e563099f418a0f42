// Encryption in one pass through the cipher gives, byte for byte, the .qlx file of the
// two-step way (the bundle written to a file, then encrypted in place), for bundles that end
// around the block, copy-buffer and chunk boundaries; decryption checks the password before
// it writes anything, also for data at an offset.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bundle/bundle_format.h"
#include "bundle/gathering.h"
#include "container/cipher_stream.h"
#include "container/crypt_file.h"
#include "jobs/decryption_job.h"
#include "jobs/encryption_job.h"
#include "platform/fault_injection.h"
#include "support/decrypt_fixtures.h"
#include "support/job_state.h"
#include "support/recording_ui.h"
#include "support/temp_folder.h"

namespace qlx {
namespace {

namespace fs = std::filesystem;

// The password used for both ways of encrypting and for the right-password decryption cases.
constexpr char kPassword[] = "one pass";
// Markers and count (16 bytes) and one entry record (263 bytes) before the contents.
constexpr std::size_t kOneEntryOverhead = 16 + 263;
// The cases put the bundle's end just before, on, and just after multiples of this size.
constexpr std::size_t kChunk = CipherStream::kChunkSize;

// dir holds the sources and outputs, while scratch holds the reference image and the temporary
// folder, so neither mixes with the sources.
class OnePassTest : public test::FreshJobState {
protected:
    // The .qlx file the two steps make from `sources` under the name `finalName`.
    std::string twoStepQlx(const std::vector<std::string>& sources, bool folderMode, const std::string& finalName) {
        // The bundle is built into scratch/reference.qlx, then its entry count and folder flag go
        // into the header. cryptFileInPlace encrypts it under finalName, so the stored name
        // matches the one-pass output. The file is removed after reading, so each case starts
        // without it.
        const std::string path = scratch / "reference.qlx";
        BuiltBundle built;
        EXPECT_EQ(buildBundle(test::jobContext(), sources, folderMode, path, built), StepResult::Done);
        QlxHeader header;
        header.entryCount = built.entryCount;
        header.fromFolder = built.fromFolder ? 1 : 0;
        EXPECT_EQ(cryptFileInPlace(test::jobContext(), path, kPassword, true, header, finalName), StepResult::Done);
        const std::string bytes = test::readTextFile(path);
        fs::remove(path);
        return bytes;
    }

    // Wraps runEncryption so that each case supplies only its sources, mode and output.
    EncryptOutcome encrypt(const std::vector<std::string>& sources, bool folderMode, const std::string& output) {
        EncryptRequest request;
        request.sources = sources;
        request.folderMode = folderMode;
        request.output = output;
        request.password = RequestPassword(kPassword);
        return runEncryption(test::jobContext(), request);
    }

    test::TempFolder dir;
    test::TempFolder scratch;
};

TEST_F(OnePassTest, GivesTheBytesOfTheTwoStepWay) {
    struct Case {
        const char* name;
        std::size_t plainSize;  // of the whole bundle
        bool folderMode;
    };
    // plainSize covers the whole bundle, so a list's file holds plainSize - 279 bytes: 6 for the
    // short last block, and 17 for 296, which is 37 Blowfish blocks of 8 bytes.
    const Case cases[] = {
        {.name = "no contents", .plainSize = kOneEntryOverhead, .folderMode = false},
        {.name = "short last block", .plainSize = kOneEntryOverhead + 6, .folderMode = false},
        {.name = "whole blocks", .plainSize = 296, .folderMode = false},
        {.name = "one byte short of a chunk", .plainSize = kChunk - 1, .folderMode = false},
        {.name = "exactly a chunk", .plainSize = kChunk, .folderMode = false},
        {.name = "one byte past a chunk", .plainSize = kChunk + 1, .folderMode = false},
        {.name = "more chunks than the ring", .plainSize = 6 * kChunk + 3, .folderMode = false},
        {.name = "a folder", .plainSize = 2 * kChunk + 11, .folderMode = true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startRow();
        // Clearing dir drops the sources and out.qlx of the previous case.
        fs::remove_all(dir.path());
        fs::create_directories(dir / "tree/sub");
        std::vector<std::string> sources;
        if (c.folderMode) {
            // Two entries with names of 8 and 12 bytes: records of 263 bytes each.
            const std::size_t contents = c.plainSize - 16 - 2 * 263;
            test::writeTextFile(dir / "tree/sub/a.bin", test::patternBytes(contents / 3, 5));
            test::writeTextFile(dir / "tree/b.bin", test::patternBytes(contents - contents / 3, 6));
            sources = {dir / "tree"};
        } else {
            test::writeTextFile(dir / "a.bin", test::patternBytes(c.plainSize - kOneEntryOverhead, 4));
            sources = {dir / "a.bin"};
        }
        const std::string output = dir / "out.qlx";
        const EncryptOutcome made = encrypt(sources, c.folderMode, output);
        ASSERT_EQ(made.outcome, JobOutcome::Success);
        const std::string onePass = test::readTextFile(output);
        // The image is the padded bundle followed by the header, so this length holds only if the
        // bundle really was plainSize bytes.
        EXPECT_EQ(onePass.size(), BlowfishCipher::paddedLength(c.plainSize) + kQlxHeaderSize);
        // EXPECT_TRUE on == reports only that the images differ, rather than printing both of
        // them.
        EXPECT_TRUE(onePass == twoStepQlx(sources, c.folderMode, output)) << "the bytes differ";
    }
}

TEST_F(OnePassTest, DecryptionChecksThePasswordBeforeWritingAnything) {
    // 3 MiB plus 5 bytes, which spans several chunks.
    const std::string plain = test::patternBytes((3u << 20) + 5, 8);
    test::writeTextFile(dir / "a.bin", plain);
    ASSERT_EQ(encrypt({dir / "a.bin"}, false, dir / "a.qlx").outcome, JobOutcome::Success);
    const std::string qlx = test::readTextFile(dir / "a.qlx");
    // The same data behind a stub and before a trailer, as in a self-decrypting file.
    const std::string stub = "#!a stub of 27 bytes, say.\n";
    test::writeTextFile(dir / "tool.exe", stub + qlx + "trailer");
    const std::string tmp = scratch / "tmp";
    fs::create_directories(tmp);
    const test::ScopedTmpDir tmpDir{tmp};

    struct Case {
        const char* name;
        bool embedded;
        const char* password;
        JobOutcome outcome;
    };
    const Case cases[] = {
        {.name = "a .qlx file", .embedded = false, .password = kPassword, .outcome = JobOutcome::Success},
        {.name = "embedded data", .embedded = true, .password = kPassword, .outcome = JobOutcome::Success},
        {.name = "a .qlx file, wrong password",
         .embedded = false,
         .password = "no",
         .outcome = JobOutcome::BadPassword},
        {.name = "embedded data, wrong password",
         .embedded = true,
         .password = "no",
         .outcome = JobOutcome::BadPassword},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startRow();
        fs::remove_all(dir / "out");
        fs::create_directories(dir / "out");
        DecryptRequest request;
        request.file = c.embedded ? dir / "tool.exe" : dir / "a.qlx";
        if (c.embedded)
            request.embedded =
                EmbeddedData{.offset = static_cast<long long>(stub.size()), .size = static_cast<long long>(qlx.size())};
        request.destination = dir / "out";
        request.password = RequestPassword(c.password);
        // Counting starts here, so the writes counted belong to runDecryption alone; a wrong
        // password must give zero writes and an empty out/.
        platform::startCountingCalls();
        EXPECT_EQ(runDecryption(test::jobContext(), request).outcome, c.outcome);
        const int writes = platform::faultCallCount(platform::FaultOp::Write);
        platform::clearFaults();
        if (c.outcome == JobOutcome::Success) {
            EXPECT_TRUE(test::readTextFile(dir / "out/a.bin") == plain) << "extracted bytes differ";
        } else {
            EXPECT_EQ(writes, 0) << "written before the password was checked";
            EXPECT_TRUE(fs::is_empty(dir / "out"));
        }
        // In every case, whether it succeeds or is refused, no temporary file may stay in tmp.
        EXPECT_TRUE(fs::is_empty(tmp));
    }
}

}  // namespace
}  // namespace qlx
