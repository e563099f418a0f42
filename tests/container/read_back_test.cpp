// The read-back check that guards the deletion of the sources.
#include "container/read_back.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>

#include "bundle/gathering.h"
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

// SetUp packs a.txt (1000 bytes) and b.txt (2500 bytes) into out.qlx and encrypts it in place with
// kPassword; packed keeps what the build reported, the entries and digest the read-back must
// match.
class ReadBackTest : public test::FreshJobState {
public:
    void SetUp() override {
        FreshJobState::SetUp();
        writeTextFile(dir / "a.txt", test::patternBytes(1000, 1));
        writeTextFile(dir / "b.txt", test::patternBytes(2500, 2));
        qlx = dir / "out.qlx";
        ASSERT_EQ(buildBundle(test::jobContext(), {dir / "a.txt", dir / "b.txt"}, false, qlx, packed),
                  StepResult::Done);
        QlxHeader header;
        // The header passed for encryption carries the bundle's entry count.
        header.entryCount = packed.entryCount;
        ASSERT_EQ(cryptFileInPlace(test::jobContext(), qlx, kPassword, true, header), StepResult::Done);
    }

    void flipByte(const std::string& path, std::size_t offset) {
        std::string bytes = readTextFile(path);
        // XOR with 0x40 always changes the byte, so each flip is a real change to the file.
        bytes[offset] = static_cast<char>(bytes[offset] ^ 0x40);
        writeTextFile(path, bytes);
    }

    // Whether the output reads back as the bundle packed into it.
    bool readsBack(const std::string& path, const std::string& password, bool selfDecrypting, std::string& reason) {
        return verifyOutputReadsBack(test::jobContext(), path, password, selfDecrypting, packed, reason);
    }

    test::TempFolder dir;
    std::string qlx;
    BuiltBundle packed;
};

TEST_F(ReadBackTest, AcceptsOnlyTheBundleThatWasWritten) {
    // Each row damages either the file or the expectation held in packed; reasonPart is text the
    // failure reason must contain.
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
        // The file is intact, but it is not what the job packed.
        {.what = "packed another name",
         .damage =
             [](ReadBackTest& t) {
                 // Rows that change packed leave the file intact, so the failure comes only from
                 // comparing it with what the job says it packed.
                 std::vector<BundleEntry> entries = listedEntries(t.packed.entries);
                 entries[0].name = "c.txt";
                 t.packed.entries = entryListOf(entries);
             },
         .password = kPassword,
         .reasonPart = "entry c.txt"},
        {.what = "packed fewer files",
         .damage =
             [](ReadBackTest& t) {
                 std::vector<BundleEntry> entries = listedEntries(t.packed.entries);
                 entries.pop_back();
                 t.packed.entries = entryListOf(entries);
             },
         .password = kPassword,
         .reasonPart = "different number of files"},
        {.what = "packed other contents",
         .damage = [](ReadBackTest& t) { t.packed.digest.update("x", 1); },
         .password = kPassword,
         .reasonPart = "contents differ"},
    };
    // The written entries and digest are kept so every row can restore the expectation.
    const std::vector<BundleEntry> writtenEntries = listedEntries(packed.entries);
    const BundleDigest writtenDigest = packed.digest;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Each row starts from the intact file and puts it back afterwards, so damage never
        // carries into the next row.
        const std::string original = readTextFile(qlx);
        row.damage(*this);
        // Starting from a non-empty reason shows that a passing check clears it.
        std::string reason = "stale";
        EXPECT_EQ(readsBack(qlx, row.password, false, reason), row.reasonPart.empty());
        if (row.reasonPart.empty()) {
            EXPECT_EQ(reason, "");
        } else {
            EXPECT_NE(reason.find(row.reasonPart), std::string::npos) << reason;
        }
        // Faults, the cancel request, the file and the expectation are all restored before the
        // next row.
        platform::clearFaults();
        jobSettings.cancelRequested = false;
        writeTextFile(qlx, original);
        packed.entries = entryListOf(writtenEntries);
        packed.digest = writtenDigest;
    }
    // Reading back writes nothing.
    const std::string before = readTextFile(qlx);
    std::string reason;
    EXPECT_TRUE(readsBack(qlx, kPassword, false, reason));
    EXPECT_EQ(readTextFile(qlx), before);
}

TEST_F(ReadBackTest, FindsTheDataInsideASelfDecryptingFile) {
    // The stub's contents are arbitrary; the check must find the data after it whatever its
    // length.
    writeTextFile(dir / "qlxstub.exe", "stub bytes of any length");
    setStubPathForTesting(dir / "qlxstub.exe");
    std::string exe = dir / "out.exe";
    // The self-decrypting file is built from the encrypted out.qlx.
    ASSERT_EQ(buildSelfDecryptingFile(test::jobContext(), qlx, exe), StepResult::Done);

    std::string reason;
    // With selfDecrypting set, the check must find the .qlx data inside the executable and read it
    // back as packed.
    EXPECT_TRUE(readsBack(exe, kPassword, true, reason)) << reason;

    flipByte(exe, fs::file_size(exe) - 50);  // inside the trailer's magic text
    // The same exe now fails, and the reason must name the trailer.
    EXPECT_FALSE(readsBack(exe, kPassword, true, reason));
    EXPECT_NE(reason.find("trailer"), std::string::npos) << reason;
}

}  // namespace
}  // namespace qlx
