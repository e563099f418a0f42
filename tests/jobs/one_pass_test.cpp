// Encryption in one pass through the cipher gives, byte for byte, the .qlx file of the
// two-step way (the bundle written to a file, then encrypted in place), for bundles that end
// around the block, copy-buffer and chunk boundaries.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bundle/bundle_format.h"
#include "bundle/gathering.h"
#include "container/cipher_stream.h"
#include "container/crypt_file.h"
#include "jobs/encryption_job.h"
#include "support/decrypt_fixtures.h"
#include "support/job_state.h"
#include "support/recording_ui.h"
#include "support/temp_folder.h"

namespace qlx {
namespace {

namespace fs = std::filesystem;

constexpr char kPassword[] = "one pass";
// Markers and count (16 bytes) and one entry record (263 bytes) before the contents.
constexpr std::size_t kOneEntryOverhead = 16 + 263;
constexpr std::size_t kChunk = CipherStream::kChunkSize;

class OnePassTest : public test::FreshJobState {
protected:
    // The .qlx file the two steps make from `sources` under the name `finalName`.
    std::string twoStepQlx(const std::vector<std::string>& sources, bool folderMode, const std::string& finalName) {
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
        EXPECT_EQ(onePass.size(), BlowfishCipher::paddedLength(c.plainSize) + kQlxHeaderSize);
        EXPECT_TRUE(onePass == twoStepQlx(sources, c.folderMode, output)) << "the bytes differ";
    }
}

}  // namespace
}  // namespace qlx
