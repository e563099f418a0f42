#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "platform/error_text.h"
#include "platform/fault_injection.h"
#include "platform/files.h"
#include "platform/secure_clear.h"
#include "platform/writeback.h"
#include "support/temp_folder.h"

namespace qlx::platform {
namespace {

using test::TempFolder;
using test::writeTextFile;

class PlatformTest : public ::testing::Test {
protected:
    void TearDown() override { clearFaults(); }
    TempFolder temp;
};

TEST_F(PlatformTest, ErrorTextEndsInLineBreak) {
    EXPECT_EQ(errorText(ENOENT), "No such file or directory\n");
    EXPECT_EQ(errorText(987654), "Unknown error 987654\n");
    EXPECT_EQ(openFile(temp / "missing", OpenMode::Read), kNoFile);
    EXPECT_EQ(lastError(), ENOENT);
}

TEST_F(PlatformTest, NthCallFailsOnlyForMatchingPath) {
    writeTextFile(temp / "a", "aaaa");
    writeTextFile(temp / "b", "bbbb");
    injectFault(FaultOp::Open, 2, ENOSPC, "/b");
    FileHandle a1 = openFile(temp / "a", OpenMode::Read);
    FileHandle b1 = openFile(temp / "b", OpenMode::Read);
    FileHandle b2 = openFile(temp / "b", OpenMode::Read);
    FileHandle b3 = openFile(temp / "b", OpenMode::Read);
    EXPECT_NE(a1, kNoFile);
    EXPECT_NE(b1, kNoFile);
    EXPECT_EQ(b2, kNoFile);
    EXPECT_EQ(lastError(), ENOSPC);
    EXPECT_NE(b3, kNoFile);
    EXPECT_EQ(faultCallCount(FaultOp::Open), 3);
    for (FileHandle f : {a1, b1, b3}) {
        EXPECT_TRUE(closeFile(f));
    }
}

TEST_F(PlatformTest, PersistentFaultKeepsFailingAndHandlesKeepTheirPath) {
    FileHandle f = openFile(temp / "out", OpenMode::CreateTruncate);
    ASSERT_NE(f, kNoFile);
    injectPersistentFault(FaultOp::Write, 2, ENOSPC, "/out");
    EXPECT_TRUE(writeFile(f, "x", 1));
    EXPECT_FALSE(writeFile(f, "y", 1));
    EXPECT_FALSE(writeFileAt(f, "z", 1, 0));
    clearFaults();
    EXPECT_TRUE(writeFile(f, "y", 1));
    EXPECT_EQ(fileSize(f), 2);
    EXPECT_TRUE(closeFile(f));
}

TEST_F(PlatformTest, PathKindsAndListingDoNotFollowLinks) {
    writeTextFile(temp / "dir/file", "x");
    ASSERT_EQ(::symlink((temp / "dir").c_str(), (temp / "dir/loop").c_str()), 0);
    ASSERT_EQ(::symlink((temp / "dir/file").c_str(), (temp / "dir/link").c_str()), 0);
    ASSERT_EQ(::symlink((temp / "nowhere").c_str(), (temp / "dir/broken").c_str()), 0);
    ASSERT_EQ(::mkfifo((temp / "dir/fifo").c_str(), 0600), 0);

    std::vector<FolderEntry> entries;
    ASSERT_TRUE(listFolder(temp / "dir", entries));
    std::map<std::string, PathKind> kinds;
    for (const auto& e : entries) {
        kinds[e.name] = e.kind;
    }
    EXPECT_EQ(kinds, (std::map<std::string, PathKind>{{"file", PathKind::File},
                                                      {"loop", PathKind::SymlinkToFolder},
                                                      {"link", PathKind::SymlinkToFile},
                                                      {"broken", PathKind::BrokenSymlink},
                                                      {"fifo", PathKind::Special}}));
    // A FIFO is refused at once instead of waiting for a writer.
    EXPECT_EQ(openFile(temp / "dir/fifo", OpenMode::Read), kNoFile);
    EXPECT_TRUE(canEnterFolder(temp / "dir/loop"));
    EXPECT_FALSE(canEnterFolder(temp / "dir/file"));
    EXPECT_TRUE(pathExists(temp / "dir/broken"));
}

TEST_F(PlatformTest, CreateNewRefusesExistingAndTempFilesAreUnique) {
    writeTextFile(temp / "there", "keep");
    EXPECT_EQ(openFile(temp / "there", OpenMode::CreateNew), kNoFile);
    EXPECT_EQ(lastError(), EEXIST);
    EXPECT_EQ(test::readTextFile(temp / "there"), "keep");

    ::setenv("TMPDIR", temp.path().c_str(), 1);
    const std::string a = makeTempFile("qlx");
    const std::string b = makeTempFile("qlx");
    ::unsetenv("TMPDIR");
    EXPECT_EQ(a.rfind(temp / "qlx", 0), 0u);
    EXPECT_NE(a, b);
    EXPECT_TRUE(test::fileExists(a));
}

TEST_F(PlatformTest, UnnamedFileAppearsOnlyWhenLinkedAndNeverReplaces) {
    writeTextFile(temp / "taken", "keep");
    const FileHandle file = openUnnamedFile(temp.path());
    ASSERT_NE(file, kNoFile) << "this test folder's file system makes unnamed files";
    ASSERT_TRUE(writeFile(file, "whole", 5));
    std::vector<FolderEntry> entries;
    ASSERT_TRUE(listFolder(temp.path(), entries));
    EXPECT_EQ(entries.size(), 1u) << "the unnamed file has no entry before it is linked";

    EXPECT_FALSE(linkUnnamedFile(file, temp / "taken"));
    EXPECT_EQ(lastError(), EEXIST);
    EXPECT_EQ(test::readTextFile(temp / "taken"), "keep");
    ASSERT_TRUE(linkUnnamedFile(file, temp / "made"));
    EXPECT_TRUE(closeFile(file));
    EXPECT_EQ(test::readTextFile(temp / "made"), "whole");
    struct stat st {};
    ASSERT_EQ(::stat((temp / "made").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Direct writes take aligned memory at aligned offsets; anything else is refused (not a
// failure), and once switched back the file takes any write again.
TEST_F(PlatformTest, DirectWritesTakeAlignedRangesAndRefuseTheRest) {
    const std::string path = temp / "direct.bin";
    const FileHandle file = openFile(path, OpenMode::CreateNew, 0600);
    ASSERT_NE(file, kNoFile);
    if (!enableDirectWrites(file)) {
        EXPECT_TRUE(closeFile(file));
        GTEST_SKIP() << "the test folder's file system takes no direct writes";
    }
    constexpr std::size_t kPage = kDirectAlignment;
    auto* memory = static_cast<char*>(::operator new[](3 * kPage, std::align_val_t{kPage}));
    for (std::size_t i = 0; i < 3 * kPage; ++i)
        memory[i] = static_cast<char>('a' + i % 26);
    struct Case {
        const char* name;
        std::size_t from;  // offset into the aligned memory
        std::size_t count;
        std::int64_t offset;
        DirectWrite expected;
    };
    const Case cases[] = {
        {.name = "aligned", .from = 0, .count = 2 * kPage, .offset = 0, .expected = DirectWrite::Written},
        {.name = "misaligned memory", .from = 1, .count = kPage, .offset = 2 * kPage, .expected = DirectWrite::Refused},
        {.name = "misaligned offset", .from = 0, .count = kPage, .offset = 5, .expected = DirectWrite::Refused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(writeFileDirectAt(file, memory + c.from, c.count, c.offset), c.expected);
        if (c.expected == DirectWrite::Refused) {
            EXPECT_EQ(lastError(), EINVAL);
        }
    }
    injectFault(FaultOp::Write, 1, ENOSPC, "direct.bin");
    EXPECT_EQ(writeFileDirectAt(file, memory, kPage, 0), DirectWrite::Failed);
    EXPECT_EQ(lastError(), ENOSPC);

    ASSERT_TRUE(disableDirectWrites(file));
    EXPECT_TRUE(writeFileAt(file, "!", 1, 2 * kPage));
    EXPECT_TRUE(closeFile(file));
    EXPECT_EQ(test::readTextFile(path), std::string(memory, 2 * kPage) + "!");
    ::operator delete[](memory, std::align_val_t{kPage});
}

TEST_F(PlatformTest, IdentityTellsTheSameFileAndChangedContents) {
    writeTextFile(temp / "a", "one");
    const FileIdentity before = fileIdentity(temp / "a");
    ASSERT_TRUE(before.known());
    ASSERT_EQ(::symlink((temp / "a").c_str(), (temp / "link").c_str()), 0);
    EXPECT_FALSE(fileIdentity(temp / "link").sameFile(before));
    EXPECT_TRUE(fileIdentity(temp / "link", true).unchangedFrom(before));
    writeTextFile(temp / "a", "three");
    EXPECT_TRUE(fileIdentity(temp / "a").sameFile(before));
    EXPECT_FALSE(fileIdentity(temp / "a").unchangedFrom(before));
    EXPECT_FALSE(fileIdentity(temp / "missing").known());
}

TEST_F(PlatformTest, SecureClearWipesTheWholeBuffer) {
    std::string secret = "a fairly long secret that outgrows the small-string buffer";
    const char* data = secret.data();
    const std::size_t size = secret.size();
    secureClear(secret);
    EXPECT_TRUE(secret.empty());
    EXPECT_EQ(std::string(data, size), std::string(size, '\0'));
}

// The early writeback flushes by file system, in rounds; a round that fails is reported by
// finish() under the newest file it covered, since the later flush may not see it.
TEST_F(PlatformTest, EarlyWritebackReportsTheRoundThatFailed) {
    struct Row {
        const char* name;
        std::vector<std::string> files;
        bool roundFails;
        int expectedRounds;
    };
    const std::vector<Row> rows = {
        {.name = "nothing written, nothing flushed", .files = {}, .roundFails = false, .expectedRounds = 0},
        {.name = "a few small files, one last round", .files = {"a", "b"}, .roundFails = false, .expectedRounds = 1},
        {.name = "a failed round names its newest file", .files = {"a", "b"}, .roundFails = true, .expectedRounds = 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        clearFaults();
        if (row.roundFails)
            injectFault(FaultOp::Writeback, 1, EIO, temp.path());
        else
            startCountingCalls(temp.path());
        EarlyWriteback writeback;
        for (const std::string& name : row.files) {
            const FileHandle file = openFile(temp / name, OpenMode::CreateTruncate);
            ASSERT_NE(file, kNoFile);
            ASSERT_TRUE(writeFile(file, "data", 4));
            writeback.add(file, fileIdentity(file).device, 4, temp / name);
            ASSERT_TRUE(closeFile(file));
        }
        std::string failedPath;
        EXPECT_EQ(writeback.finish(failedPath), !row.roundFails);
        EXPECT_EQ(faultCallCount(FaultOp::Writeback), row.expectedRounds);
        if (row.roundFails) {
            EXPECT_EQ(failedPath, temp / "b");
            EXPECT_EQ(lastError(), EIO);
        } else {
            EXPECT_EQ(failedPath, "");
        }
    }
}

}  // namespace
}  // namespace qlx::platform
