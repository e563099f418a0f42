// Open files as values: a File's close is reported when asked for and quiet otherwise; an
// AtomicOutput appears under its final name whole or not at all, with or without unnamed
// files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "platform/atomic_output.h"
#include "platform/error_text.h"
#include "platform/fault_injection.h"
#include "platform/file.h"
#include "platform/files.h"
#include "support/temp_folder.h"

namespace qlx::platform {
namespace {

using test::TempFolder;

class FileValuesTest : public ::testing::Test {
protected:
    void TearDown() override { clearFaults(); }
    TempFolder temp;
};

bool descriptorOpen(FileHandle handle) {
    return ::fcntl(handle, F_GETFD) != -1;
}

TEST_F(FileValuesTest, FileCloseIsReportedWhenAskedAndQuietOtherwise) {
    struct Row {
        const char* name;
        int closeFault;  // errno of a failing close, 0 for none
        bool explicitClose;
        bool expectClosed;  // what close() answers
        int expectError;    // the last error afterwards
    };
    const std::vector<Row> rows = {
        {.name = "clean close", .closeFault = 0, .explicitClose = true, .expectClosed = true, .expectError = 0},
        {.name = "failing close is reported",
         .closeFault = EIO,
         .explicitClose = true,
         .expectClosed = false,
         .expectError = EIO},
        // The destructor's close keeps the error that made the caller give up.
        {.name = "destructor closes quietly",
         .closeFault = EIO,
         .explicitClose = false,
         .expectClosed = true,
         .expectError = ENOSPC},
    };
    test::writeTextFile(temp / "f", "data");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        clearFaults();
        if (row.closeFault != 0)
            injectFault(FaultOp::Close, 1, row.closeFault, temp / "f");
        FileHandle handle = kNoFile;
        bool closed = true;
        {
            File file = File::open(temp / "f", OpenMode::Read);
            ASSERT_TRUE(file.isOpen());
            handle = file.handle();
            setLastError(row.explicitClose ? 0 : ENOSPC);
            if (row.explicitClose) {
                closed = file.close();
                EXPECT_FALSE(file.isOpen());
                EXPECT_TRUE(file.close()) << "a second close has nothing to close";
                if (!closed) {
                    EXPECT_EQ(lastError(), row.expectError);
                }
            }
        }
        EXPECT_EQ(closed, row.expectClosed);
        if (closed) {
            EXPECT_EQ(lastError(), row.expectError);
        }
        EXPECT_FALSE(descriptorOpen(handle)) << "the descriptor is closed either way";
    }
}

TEST_F(FileValuesTest, FileMovesItsDescriptorAndClosesItOnce) {
    test::writeTextFile(temp / "f", "data");
    File first = File::open(temp / "f", OpenMode::Read);
    const FileHandle handle = first.handle();
    File second = std::move(first);
    EXPECT_FALSE(first.isOpen());  // NOLINT(bugprone-use-after-move): moved-from holds nothing
    EXPECT_EQ(second.handle(), handle);
    File third;
    third = std::move(second);
    EXPECT_TRUE(descriptorOpen(handle));
    EXPECT_TRUE(third.close());
    EXPECT_FALSE(descriptorOpen(handle));
    EXPECT_FALSE(File::open(temp / "missing", OpenMode::Read).isOpen());
    EXPECT_EQ(lastError(), ENOENT);
}

// One output's life: made (unnamed, or under a hidden name where unnamed files are
// refused), written, then committed or dropped, beside an existing file or not.
TEST_F(FileValuesTest, AtomicOutputAppearsWholeOrNotAtAll) {
    struct Row {
        const char* name;
        bool unnamedFiles = true;
        std::optional<std::string> existing;  // contents of a file already at the final name
        bool commit = true;
        ExistingOutput existingOutput = ExistingOutput::Keep;
        std::optional<FaultOp> fault;  // the first such call fails
        bool expectCommitted = true;
        std::string expectFinal;  // what stands at the final name afterwards ("" nothing)
    };
    const std::vector<Row> rows = {
        {.name = "commit makes the file appear",
         .unnamedFiles = true,
         .existing = std::nullopt,
         .commit = true,
         .existingOutput = ExistingOutput::Keep,
         .fault = std::nullopt,
         .expectCommitted = true,
         .expectFinal = "new contents"},
        {.name = "commit without unnamed files",
         .unnamedFiles = false,
         .existing = std::nullopt,
         .commit = true,
         .existingOutput = ExistingOutput::Keep,
         .fault = std::nullopt,
         .expectCommitted = true,
         .expectFinal = "new contents"},
        {.name = "discard leaves nothing",
         .unnamedFiles = true,
         .existing = std::nullopt,
         .commit = false,
         .existingOutput = ExistingOutput::Keep,
         .fault = std::nullopt,
         .expectCommitted = false,
         .expectFinal = ""},
        {.name = "discard without unnamed files leaves nothing",
         .unnamedFiles = false,
         .existing = std::nullopt,
         .commit = false,
         .existingOutput = ExistingOutput::Keep,
         .fault = std::nullopt,
         .expectCommitted = false,
         .expectFinal = ""},
        {.name = "existing file kept unless asked",
         .unnamedFiles = true,
         .existing = "old contents",
         .commit = true,
         .existingOutput = ExistingOutput::Keep,
         .fault = std::nullopt,
         .expectCommitted = false,
         .expectFinal = "old contents"},
        {.name = "existing file kept unless asked, without unnamed files",
         .unnamedFiles = false,
         .existing = "old contents",
         .commit = true,
         .existingOutput = ExistingOutput::Keep,
         .fault = std::nullopt,
         .expectCommitted = false,
         .expectFinal = "old contents"},
        {.name = "existing file replaced when asked",
         .unnamedFiles = true,
         .existing = "old contents",
         .commit = true,
         .existingOutput = ExistingOutput::Replace,
         .fault = std::nullopt,
         .expectCommitted = true,
         .expectFinal = "new contents"},
        {.name = "existing file replaced when asked, without unnamed files",
         .unnamedFiles = false,
         .existing = "old contents",
         .commit = true,
         .existingOutput = ExistingOutput::Replace,
         .fault = std::nullopt,
         .expectCommitted = true,
         .expectFinal = "new contents"},
        {.name = "failed flush leaves nothing",
         .unnamedFiles = true,
         .existing = std::nullopt,
         .commit = true,
         .existingOutput = ExistingOutput::Keep,
         .fault = FaultOp::Sync,
         .expectCommitted = false,
         .expectFinal = ""},
        {.name = "failed flush without unnamed files leaves nothing",
         .unnamedFiles = false,
         .existing = std::nullopt,
         .commit = true,
         .existingOutput = ExistingOutput::Keep,
         .fault = FaultOp::Sync,
         .expectCommitted = false,
         .expectFinal = ""},
        {.name = "failed naming keeps the existing file",
         .unnamedFiles = true,
         .existing = "old contents",
         .commit = true,
         .existingOutput = ExistingOutput::Replace,
         .fault = FaultOp::Rename,
         .expectCommitted = false,
         .expectFinal = "old contents"},
        {.name = "failed close before the rename leaves nothing",
         .unnamedFiles = false,
         .existing = std::nullopt,
         .commit = true,
         .existingOutput = ExistingOutput::Keep,
         .fault = FaultOp::Close,
         .expectCommitted = false,
         .expectFinal = ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        clearFaults();
        const std::string folder = temp / row.name;
        ASSERT_TRUE(makeFolder(folder));
        const std::string target = folder + "/out";
        if (row.existing)
            test::writeTextFile(target, *row.existing);
        if (!row.unnamedFiles)  // the folder's file system makes no unnamed files
            injectFault(FaultOp::Open, 1, EOPNOTSUPP, folder);
        {
            AtomicOutput output;
            ASSERT_TRUE(output.open(target, 0644));
            EXPECT_EQ(output.isUnnamed(), row.unnamedFiles);
            EXPECT_EQ(output.finalPath(), target);
            const std::string contents = "new contents";
            ASSERT_TRUE(writeFile(output.handle(), contents.data(), contents.size()));
            EXPECT_EQ(test::readTextFile(output.path()), contents) << "the output opens again by its path";
            EXPECT_EQ(test::readTextFile(target), row.existing.value_or(""))
                << "nothing at the final name changes before the commit";
            if (row.fault)
                injectFault(*row.fault, 1, EIO);
            if (row.commit) {
                EXPECT_EQ(output.commit(row.existingOutput), row.expectCommitted);
            }
            if (row.commit && !row.expectCommitted && row.existing && !row.fault) {
                EXPECT_EQ(lastError(), EEXIST);
            }
        }
        clearFaults();
        const std::vector<std::string> expectTree =
            row.expectFinal.empty() ? std::vector<std::string>{} : std::vector<std::string>{"out"};
        EXPECT_EQ(test::listTree(folder), expectTree) << "no temporary file stays";
        if (!row.expectFinal.empty()) {
            EXPECT_EQ(test::readTextFile(target), row.expectFinal);
        }
    }
}

TEST_F(FileValuesTest, AtomicOutputGetsItsPermissionsAndReportsATempItCannotRemove) {
    const mode_t mask = ::umask(022);
    AtomicOutput exe;
    ASSERT_TRUE(exe.open(temp / "tool", 0755));
    ASSERT_TRUE(exe.commit());
    struct stat st {};
    ASSERT_EQ(::stat((temp / "tool").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    ::umask(mask);

    // Without unnamed files, a hidden temporary file that cannot be removed is named.
    injectFault(FaultOp::Open, 1, EOPNOTSUPP, temp.path());
    injectFault(FaultOp::Delete, 1, EBUSY, temp.path());
    AtomicOutput output;
    ASSERT_TRUE(output.open(temp / "left", 0600));
    EXPECT_FALSE(output.discard());
    EXPECT_EQ(lastError(), EBUSY);
    EXPECT_EQ(output.path().rfind(temp / ".left.", 0), 0u) << output.path();
    EXPECT_TRUE(test::fileExists(output.path()));
    clearFaults();
    EXPECT_TRUE(output.discard());
    EXPECT_EQ(test::listTree(temp.path()), std::vector<std::string>{"tool"});
}

}  // namespace
}  // namespace qlx::platform
