#include "container/staging_copy.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>

#include "jobs/job_settings.h"
#include "platform/fault_injection.h"
#include "support/decrypt_fixtures.h"
#include "support/recording_ui.h"
#include "support/temp_folder.h"

namespace qlx {
namespace {

namespace fs = std::filesystem;

class StagingCopyTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(tmp);
        test::resetRecordingUi();
        platform::clearFaults();
        jobStatusLine = {ui::Page::Decryption, 1074};
        jobProgressBar = {ui::Page::Decryption, 1063};
    }
    void TearDown() override {
        platform::clearFaults();
        test::resetRecordingUi();
        jobStatusLine = {};
        jobProgressBar = {};
    }

    test::TempFolder scratch;
    std::string tmp = scratch / "tmp";
    test::ScopedTmpDir tmpDir{tmp};
    std::string source = scratch / "data.qlx";
};

TEST_F(StagingCopyTest, CopiesTheRequestedBytesIntoAPrivateTempFile) {
    struct Case {
        std::size_t size;
        long long offset;
        long long length;
    };
    const std::vector<Case> cases = {
        {0, 0, -1},      {100, 0, -1},    {8192, 0, -1},    {(5u << 20) + 3, 0, -1},
        {1000, 10, 100}, {1000, 900, -1}, {1000, 1000, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " from " + std::to_string(c.offset));
        test::resetRecordingUi();
        const std::string bytes = test::patternBytes(c.size, static_cast<unsigned>(c.size));
        test::writeTextFile(source, bytes);
        std::string copy;
        ASSERT_EQ(makeStagingCopy(source, copy, c.offset, c.length), 0);
        const std::size_t length =
            c.length < 0 ? c.size - static_cast<std::size_t>(c.offset) : static_cast<std::size_t>(c.length);
        EXPECT_EQ(test::readTextFile(copy), bytes.substr(static_cast<std::size_t>(c.offset), length));
        EXPECT_EQ(test::readTextFile(source), bytes);
        EXPECT_EQ(fs::path(copy).parent_path(), fs::path(tmp));
        EXPECT_EQ(fs::path(copy).filename().string().rfind("qlx", 0), 0u);
        EXPECT_EQ((fs::status(copy).permissions() & fs::perms::all), fs::perms::owner_read | fs::perms::owner_write);
        // The status line names the temporary file itself.
        EXPECT_EQ(test::recordingUi().statusHistory,
                  std::vector<std::string>{"Creating temp file: " + fs::path(copy).filename().string()});
        const auto& progress = test::recordingUi().progress;
        ASSERT_FALSE(progress.empty());
        EXPECT_TRUE(progress.front().isRange);
        EXPECT_EQ(progress.front().value, static_cast<long long>(length));
        EXPECT_FALSE(progress.back().isRange);
        EXPECT_EQ(progress.back().value, 0);
        EXPECT_TRUE(test::recordedMessages().empty());
        fs::remove(copy);
    }
}

TEST_F(StagingCopyTest, FailuresNameTheFileConcerned) {
    struct Case {
        const char* label;
        std::function<void()> arrange;
        long long length;
        std::function<std::string(const std::string& copy)> expected;
        bool copyNamed;
    };
    const std::vector<Case> cases = {
        {"missing source", [&] { fs::remove(source); }, -1,
         [&](const std::string&) { return "Error opening file " + source + "\nReason: No such file or directory\n"; },
         true},
        {"read fails", [&] { platform::injectPersistentFault(platform::FaultOp::Read, 1, EIO, source); }, -1,
         [&](const std::string&) { return "Error reading from file " + source + "\nReason: Input/output error\n"; },
         true},
        {"source shorter than expected", [] {}, 5000,
         [&](const std::string&) {
             return "Error reading from file " + source +
                    "\nReason: The file ended before all of its data could be read.\n";
         },
         true},
        {"write fails", [&] { platform::injectPersistentFault(platform::FaultOp::Write, 1, ENOSPC, tmp); }, -1,
         [&](const std::string&) {
             return "Error writing temp file " + source + "\nReason: No space left on device\n";
         },
         true},
        {"no temp file name", [&] { platform::injectFault(platform::FaultOp::Open, 1, EMFILE, tmp); }, -1,
         [&](const std::string&) { return "Error creating temp file " + tmp + "/\nReason: Too many open files\n"; },
         false},
        {"temp file cannot be opened", [&] { platform::injectFault(platform::FaultOp::Open, 2, EACCES, tmp); }, -1,
         [&](const std::string& copy) { return "Error creating temp file " + copy + "\nReason: Permission denied\n"; },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        test::resetRecordingUi();
        platform::clearFaults();
        test::writeTextFile(source, test::patternBytes(3000));
        c.arrange();
        std::string copy;
        EXPECT_EQ(makeStagingCopy(source, copy, 0, c.length), 1);
        platform::clearFaults();
        const auto messages = test::recordedMessages();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].text, c.expected(copy));
        EXPECT_EQ(messages[0].caption, "Error");
        EXPECT_EQ(messages[0].icon, ui::Icon::Error);
        // The copy's name is handed back as soon as the file exists, so the caller can remove it.
        EXPECT_EQ(!copy.empty(), c.copyNamed);
        if (!copy.empty()) {
            EXPECT_TRUE(test::fileExists(copy));
            fs::remove(copy);
        }
        EXPECT_TRUE(fs::is_empty(tmp));
    }
}

}  // namespace
}  // namespace qlx
