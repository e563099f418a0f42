// The read-back check that guards the deletion of the sources.
#include "container/read_back.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>

#include "bundle/bundle_writer.h"
#include "container/crypt_file.h"
#include "container/self_decrypting.h"
#include "jobs/job_settings.h"
#include "platform/fault_injection.h"
#include "support/decrypt_fixtures.h"
#include "support/job_state.h"
#include "support/recording_ui.h"
#include "support/temp_folder.h"

namespace qlx {
namespace {

namespace fs = std::filesystem;
using test::readTextFile;
using test::writeTextFile;

constexpr char kPassword[] = "correct horse";

class ReadBackTest : public test::FreshJobState {
public:
    void SetUp() override {
        FreshJobState::SetUp();
        writeTextFile(dir / "a.txt", test::patternBytes(1000, 1));
        writeTextFile(dir / "b.txt", test::patternBytes(2500, 2));
        beginBundle(2);
        ASSERT_EQ(addBundleEntry(dir / "a.txt", "a.txt"), 0);
        ASSERT_EQ(addBundleEntry(dir / "b.txt", "b.txt"), 0);
        qlx = dir / "out.qlx";
        ASSERT_EQ(writeBundle(qlx), 0);
        endBundle();
        QlxHeader header;
        header.entryCount = 2;
        ASSERT_EQ(cryptFileInPlace(test::jobContext(), qlx, kPassword, true, header), StepResult::Done);
    }

    void flipByte(const std::string& path, std::size_t offset) {
        std::string bytes = readTextFile(path);
        bytes[offset] = static_cast<char>(bytes[offset] ^ 0x40);
        writeTextFile(path, bytes);
    }

    test::TempFolder dir;
    std::string qlx;
};

TEST_F(ReadBackTest, AcceptsOnlyTheBundleThatWasWritten) {
    struct Row {
        const char* what;
        std::function<void(ReadBackTest&)> damage;
        std::string password;
        std::string reasonPart;  // empty: the check passes
    };
    // The bundle: 13 + 2 x 263 bytes of markers and table, then 3500 bytes of contents.
    const std::vector<Row> rows = {
        {.what = "intact", .damage = [](ReadBackTest&) {}, .password = kPassword, .reasonPart = ""},
        {.what = "wrong password",
         .damage = [](ReadBackTest&) {},
         .password = "wrong horse",
         .reasonPart = "does not decrypt"},
        {.what = "entry name changed",
         .damage = [](ReadBackTest& t) { t.flipByte(t.qlx, 274); },
         .password = kPassword,
         .reasonPart = "entry b.txt"},
        {.what = "padding after a name changed",
         .damage = [](ReadBackTest& t) { t.flipByte(t.qlx, 20); },
         .password = kPassword,
         .reasonPart = "contents differ"},
        {.what = "contents changed",
         .damage = [](ReadBackTest& t) { t.flipByte(t.qlx, 2000); },
         .password = kPassword,
         .reasonPart = "contents differ"},
        {.what = "file cut short",
         .damage = [](ReadBackTest& t) { fs::resize_file(t.qlx, fs::file_size(t.qlx) - 8); },
         .password = kPassword,
         .reasonPart = "header"},
        {.what = "body unreadable",
         .damage = [](ReadBackTest&) { platform::injectFault(platform::FaultOp::Read, 2, EIO, "out.qlx"); },
         .password = kPassword,
         .reasonPart = "cannot be read"},
        {.what = "canceled",
         .damage = [](ReadBackTest&) { jobSettings.cancelRequested = true; },
         .password = kPassword,
         .reasonPart = "canceled"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string original = readTextFile(qlx);
        row.damage(*this);
        std::string reason = "stale";
        EXPECT_EQ(verifyOutputReadsBack(qlx, row.password, false, reason), row.reasonPart.empty());
        if (row.reasonPart.empty()) {
            EXPECT_EQ(reason, "");
        } else {
            EXPECT_NE(reason.find(row.reasonPart), std::string::npos) << reason;
        }
        platform::clearFaults();
        jobSettings.cancelRequested = false;
        writeTextFile(qlx, original);
    }
    // Reading back writes nothing.
    const std::string before = readTextFile(qlx);
    std::string reason;
    EXPECT_TRUE(verifyOutputReadsBack(qlx, kPassword, false, reason));
    EXPECT_EQ(readTextFile(qlx), before);
}

TEST_F(ReadBackTest, FindsTheDataInsideASelfDecryptingFile) {
    writeTextFile(dir / "qlxstub.exe", "stub bytes of any length");
    setStubPathForTesting(dir / "qlxstub.exe");
    std::string exe = dir / "out.exe";
    ASSERT_EQ(buildSelfDecryptingFile(test::jobContext(), qlx, exe), StepResult::Done);

    std::string reason;
    EXPECT_TRUE(verifyOutputReadsBack(exe, kPassword, true, reason)) << reason;

    flipByte(exe, fs::file_size(exe) - 50);  // inside the trailer's magic text
    EXPECT_FALSE(verifyOutputReadsBack(exe, kPassword, true, reason));
    EXPECT_NE(reason.find("trailer"), std::string::npos) << reason;
}

}  // namespace
}  // namespace qlx
