// The self-decrypting file builder, its trailer, the free-name search and the file probe.
#include "container/self_decrypting.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>

#include "jobs/job_settings.h"
#include "platform/fault_injection.h"
#include "resources/control_ids.h"
#include "support/decrypt_fixtures.h"
#include "support/job_state.h"
#include "support/recording_ui.h"
#include "support/temp_folder.h"

namespace qlx {
namespace {

namespace fs = std::filesystem;
using test::readTextFile;
using test::writeTextFile;

// Bytes written as the stub; the built file must begin with exactly these, including the bytes
// after the text.
constexpr char kStubBytes[] = "#!stub program bytes\x7f\x01\x02";

class SelfDecryptingTest : public test::FreshJobState {
public:
    // The Encryption page is passed to the base fixture.
    SelfDecryptingTest() : FreshJobState(ui::Page::Encryption) {}
    void SetUp() override {
        FreshJobState::SetUp();
        stub = dir / "qlxstub.exe";
        writeTextFile(stub, kStubBytes);
        // Builds read the stub from this path for the default system; other tests point the
        // Windows stub elsewhere.
        setStubPathForTesting(stub);
        // The .qlx input has a hidden temporary name in the same folder, so leftovers() reports it
        // whenever it survives.
        qlx = dir / ".report.qlx.tmp";
    }

    // Files left in the folder apart from the stub.
    [[nodiscard]] std::vector<std::string> leftovers() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir.path())) {
            const std::string name = entry.path().filename().string();
            if (name != "qlxstub.exe")
                names.push_back(name);
        }
        // directory_iterator yields entries in no fixed order; sorting lets the result compare
        // equal to a literal vector.
        std::sort(names.begin(), names.end());
        return names;
    }

    test::TempFolder dir;
    std::string stub;
    std::string qlx;
};

// toBytes puts the size first, least significant byte first (0x01020304 gives 0x04 at byte 0 and
// 0x01 at byte 3), then 24 bytes of magic text at 4..27, then a zero byte at 28.
TEST(SelfDecryptTrailerTest, LayoutIsSizeMagicTerminatorAndFiller) {
    SelfDecryptTrailer trailer;
    trailer.qlxSize = 0x01020304;
    const auto bytes = trailer.toBytes();
    EXPECT_EQ(bytes[0], 0x04);
    EXPECT_EQ(bytes[3], 0x01);
    EXPECT_EQ(std::memcmp(bytes.data() + 4, "quillox 2.x self-decrypt", 24), 0);
    EXPECT_EQ(bytes[28], 0);

    SelfDecryptTrailer read;
    ASSERT_TRUE(SelfDecryptTrailer::fromBytes(bytes.data(), read));
    EXPECT_EQ(read.qlxSize, 0x01020304);
    auto damaged = bytes;
    // Flipping one bit inside the magic text makes fromBytes refuse the trailer.
    damaged[10] ^= 1;
    EXPECT_FALSE(SelfDecryptTrailer::fromBytes(damaged.data(), read));
}

// probeFile returns true only for the readable regular file; a missing path, a folder and a
// dangling link all give false.
TEST_F(SelfDecryptingTest, ProbeTellsReadableFilesAndProposesTheAlternativeName) {
    writeTextFile(dir / "report.exe", "x");
    fs::create_directory(dir / "folder.exe");
    fs::create_symlink(dir / "nowhere", dir / "dangling.exe");
    struct Row {
        std::string path;
        bool result;
    };
    for (const Row& row : {Row{dir / "report.exe", true}, Row{dir / "missing.exe", false},
                           Row{dir / "folder.exe", false}, Row{dir / "dangling.exe", false}}) {
        std::string alt = "untouched";
        // With the third argument true, a true result also writes the alternative name into alt;
        // on false alt keeps its old value.
        EXPECT_EQ(probeFile(row.path, &alt, true), row.result) << row.path;
        EXPECT_EQ(alt, row.result ? dir / "report_qlx.exe" : "untouched") << row.path;
    }
    std::string alt = "untouched";
    // With false the alternative name is not written, even for a readable file.
    EXPECT_TRUE(probeFile(dir / "report.exe", &alt, false));
    EXPECT_EQ(alt, "untouched");

    // Only the last component's final ".exe" is replaced: a dot in a folder name doesn't count,
    // "report.v2.exe" keeps ".v2", and a name that is only ".exe" is kept whole as the base.
    EXPECT_EQ(alternativeExeName("/a.b/report"), "/a.b/report_qlx.exe");
    EXPECT_EQ(alternativeExeName("/a/report.v2.exe"), "/a/report.v2_qlx.exe");
    EXPECT_EQ(alternativeExeName("/a/.exe"), "/a/.exe_qlx.exe");
}

TEST_F(SelfDecryptingTest, FinishedFileIsStubThenQlxDataThenTrailer) {
    // Sizes around the copy chunk, and the smallest .qlx file.
    for (std::size_t size : {std::size_t{216}, std::size_t{5000}, std::size_t{(1u << 20) * 2 + 13}}) {
        SCOPED_TRACE(size);
        const std::string data = test::patternBytes(size, static_cast<unsigned>(size));
        writeTextFile(qlx, data);
        std::string exe = dir / "report.exe";

        ASSERT_EQ(buildSelfDecryptingFile(test::jobContext(), qlx, exe), StepResult::Done);
        // When report.exe is free, the name passed in is left as it was.
        EXPECT_EQ(exe, dir / "report.exe");
        // The .qlx input is consumed on success.
        EXPECT_FALSE(test::fileExists(qlx));
        const std::string built = readTextFile(exe);
        const std::string stubText = kStubBytes;
        // Stub, then the .qlx bytes unchanged, then a trailer; for size 5000 the file is stub
        // length + 5000 + kTrailerSize bytes.
        ASSERT_EQ(built.size(), stubText.size() + size + kTrailerSize);
        EXPECT_EQ(built.substr(0, stubText.size()), stubText);
        EXPECT_TRUE(built.compare(stubText.size(), size, data) == 0);
        SelfDecryptTrailer trailer;
        // The trailer is the last kTrailerSize bytes and records the .qlx length.
        ASSERT_TRUE(SelfDecryptTrailer::fromBytes(
            reinterpret_cast<const std::uint8_t*>(built.data() + built.size() - kTrailerSize), trailer));
        EXPECT_EQ(trailer.qlxSize, static_cast<std::int32_t>(size));

        long long offset = 0;
        long long length = 0;
        // locateEmbeddedQlx reads the same layout back: the data starts right after the stub and
        // spans exactly size bytes.
        ASSERT_EQ(locateEmbeddedQlx(exe, offset, length), EmbeddedLookup::Found);
        EXPECT_EQ(offset, static_cast<long long>(stubText.size()));
        EXPECT_EQ(length, static_cast<long long>(size));

        struct stat info {};
        ASSERT_EQ(::stat(exe.c_str(), &info), 0);
        // The result gets the owner execute bit.
        EXPECT_TRUE(info.st_mode & S_IXUSR);
        // Only report.exe remains, so no temporary file from the build survives.
        EXPECT_EQ(leftovers(), std::vector<std::string>{"report.exe"});
        EXPECT_TRUE(test::recordedMessages().empty());
        fs::remove(exe);
    }
}

TEST_F(SelfDecryptingTest, FreeNameSearchNeverReplacesAnythingThatExists) {
    struct Row {
        const char* what;
        std::function<void(const std::string&)> place;  // puts something at a path
    };
    // Three kinds of occupant at report.exe; the dangling link counts as taken here even though
    // probeFile reports it unreadable.
    const std::vector<Row> rows = {
        {.what = "file", .place = [](const std::string& p) { writeTextFile(p, "keep me"); }},
        {.what = "folder", .place = [](const std::string& p) { fs::create_directory(p); }},
        {.what = "dangling link", .place = [this](const std::string& p) { fs::create_symlink(dir / "nowhere", p); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        row.place(dir / "report.exe");
        // The first alternative is taken as well, so the search appends "_qlx" again, giving
        // report_qlx_qlx.exe.
        writeTextFile(dir / "report_qlx.exe", "keep me too");
        writeTextFile(qlx, test::patternBytes(300));
        std::string exe = dir / "report.exe";

        ASSERT_EQ(buildSelfDecryptingFile(test::jobContext(), qlx, exe), StepResult::Done);
        EXPECT_EQ(exe, dir / "report_qlx_qlx.exe");
        EXPECT_EQ(readTextFile(dir / "report_qlx.exe"), "keep me too");
        if (std::string(row.what) == "file") {
            EXPECT_EQ(readTextFile(dir / "report.exe"), "keep me");
        }
        // exists follows links and is false for a dangling one, hence is_symlink; either way the
        // occupant is still in place.
        EXPECT_TRUE(fs::is_symlink(dir / "report.exe") || fs::exists(dir / "report.exe"));
        // remove_all because the occupant may be a folder.
        fs::remove_all(dir / "report.exe");
        fs::remove(dir / "report_qlx.exe");
        fs::remove(exe);
    }
}

// Every failure shows its message, leaves no executable (final or temporary), and
// consumes the .qlx file or keeps it as documented.
TEST_F(SelfDecryptingTest, FailuresLeaveNoExecutable) {
    struct Row {
        const char* what;
        std::function<void(SelfDecryptingTest&)> arrange;
        std::string text;  // expected start of the first message
        std::string caption;
        bool qlxKept;
    };
    // Rows follow the order of the build; those up to opening the .qlx expect it removed, those
    // from the append on expect it kept, and at the same point the caption changes from "quillox
    // Error" to "Error".
    const std::vector<Row> rows = {
        {.what = "stub missing",
         .arrange = [](SelfDecryptingTest& t) { fs::remove(t.stub); },
         .text =
             "Error copying the self-decrypting stub to the destination filename. Try Reinstalling quillox.\nReason:",
         .caption = "quillox Error",
         .qlxKept = false},
        // Neither an unnamed file nor a hidden named one can be made in the folder.
        {.what = "target not creatable",
         .arrange =
             [](SelfDecryptingTest& t) {
                 // Every open in the folder fails with EACCES, so neither way of creating the
                 // executable can succeed.
                 platform::injectPersistentFault(platform::FaultOp::Open, 1, EACCES, t.dir.path());
             },
         .text = "Error creating self-decrypting stub.\nReason: ",
         .caption = "quillox Error",
         .qlxKept = false},
        {.what = "stub not copied",
         .arrange =
             [](SelfDecryptingTest& t) { platform::injectFault(platform::FaultOp::Write, 1, ENOSPC, t.dir / ""); },
         .text =
             "Error copying the self-decrypting stub to the destination filename. Try Reinstalling quillox.\nReason:",
         .caption = "quillox Error",
         .qlxKept = false},
        {.what = "qlx not openable",
         .arrange =
             [](SelfDecryptingTest&) { platform::injectFault(platform::FaultOp::Open, 1, EACCES, ".report.qlx.tmp"); },
         .text = "Error opening the qlx file for input/output.\nReason:",
         .caption = "quillox Error",
         .qlxKept = false},
        // Writes in the folder all go to the executable: the stub, the .qlx data, the trailer.
        {.what = "append fails",
         .arrange =
             [](SelfDecryptingTest& t) { platform::injectFault(platform::FaultOp::Write, 2, ENOSPC, t.dir / ""); },
         .text = "Error writing self-decryptable file ",
         .caption = "Error",
         .qlxKept = true},
        {.what = "trailer write fails",
         .arrange =
             [](SelfDecryptingTest& t) { platform::injectFault(platform::FaultOp::Write, 3, ENOSPC, t.dir / ""); },
         .text = "Error writing self-decryptable file ",
         .caption = "Error",
         .qlxKept = true},
        {.what = "flush fails",
         .arrange = [](SelfDecryptingTest&) { platform::injectFault(platform::FaultOp::Sync, 1, EIO); },
         .text = "Error writing self-decryptable file ",
         .caption = "Error",
         .qlxKept = true},
        {.what = "rename fails",
         .arrange = [](SelfDecryptingTest&) { platform::injectFault(platform::FaultOp::Rename, 1, EXDEV); },
         .text = "Error writing self-decryptable file ",
         .caption = "Error",
         .qlxKept = true},
    };
    // Each row starts from a clean UI and no faults, and rewrites the stub because the "stub
    // missing" row deletes it.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        test::resetRecordingUi();
        platform::clearFaults();
        writeTextFile(stub, kStubBytes);
        writeTextFile(qlx, test::patternBytes(700));
        row.arrange(*this);
        std::string exe = dir / "report.exe";

        EXPECT_EQ(buildSelfDecryptingFile(test::jobContext(), qlx, exe), StepResult::Failed);
        const auto messages = test::recordedMessages();
        ASSERT_EQ(messages.size(), 1u);
        // rfind(prefix, 0) == 0 checks that the message starts with the row's text; the Reason
        // part after it depends on the error.
        EXPECT_EQ(messages[0].text.rfind(row.text, 0), 0u) << messages[0].text;
        EXPECT_EQ(messages[0].caption, row.caption);
        EXPECT_EQ(messages[0].icon, ui::Icon::Error);
        EXPECT_EQ(test::fileExists(qlx), row.qlxKept);
        EXPECT_FALSE(test::fileExists(dir / "report.exe"));
        // Faults are cleared before cleanup; once the .qlx is removed, an empty folder shows no
        // executable was left, final or temporary.
        platform::clearFaults();
        fs::remove(qlx);
        EXPECT_EQ(leftovers(), std::vector<std::string>{});
    }
}

// A failed delete of the consumed .qlx is reported once under its own caption, but the build still
// returns Done and keeps the executable.
TEST_F(SelfDecryptingTest, QlxThatCannotBeDeletedIsReportedButTheFileIsDone) {
    writeTextFile(qlx, test::patternBytes(400));
    platform::injectFault(platform::FaultOp::Delete, 1, EBUSY, ".report.qlx.tmp");
    std::string exe = dir / "report.exe";
    EXPECT_EQ(buildSelfDecryptingFile(test::jobContext(), qlx, exe), StepResult::Done);
    const auto messages = test::recordedMessages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text.rfind("Error deleting file " + qlx + "\nReason: ", 0), 0u);
    EXPECT_EQ(messages[0].caption, "quillox Self-decryptable creation Error");
    EXPECT_TRUE(test::fileExists(exe));
}

TEST_F(SelfDecryptingTest, CancelLeavesNoExecutableAndKeepsTheQlxFile) {
    // Cancel before anything, and during the copy of the .qlx data.
    for (const bool midCopy : {false, true}) {
        SCOPED_TRACE(midCopy);
        test::resetRecordingUi();
        // First row: the flag is already set when the build starts; second row: the event hook
        // sets it once the status line says the archive is being created.
        jobSettings.cancelRequested = !midCopy;
        if (midCopy) {
            test::recordingUi().onEvent = [] {
                if (test::recordedText({ui::Page::Encryption, ids::kEncStatus}) ==
                    "Creating Self-decryptable archive...") {
                    jobSettings.cancelRequested = true;
                }
            };
        }
        // 3 MiB of data, so the copy is still under way when the hook sets the flag.
        writeTextFile(qlx, test::patternBytes(3 << 20));
        std::string exe = dir / "report.exe";
        EXPECT_EQ(buildSelfDecryptingFile(test::jobContext(), qlx, exe), StepResult::Cancelled);
        EXPECT_TRUE(test::recordedMessages().empty());
        EXPECT_TRUE(test::fileExists(qlx));
        // Only the hidden .qlx is left: cancelling keeps it and leaves no executable behind.
        EXPECT_EQ(leftovers(), std::vector<std::string>{".report.qlx.tmp"});
        // jobSettings is global, so the flag is cleared before the next row.
        jobSettings.cancelRequested = false;
    }
}

TEST_F(SelfDecryptingTest, LocateRejectsTrailersThatDoNotFit) {
    SelfDecryptTrailer trailer;
    // Returns `before` filler bytes followed by a trailer naming `size`.
    auto withTrailer = [&](std::size_t before, std::int32_t size) {
        trailer.qlxSize = size;
        const auto bytes = trailer.toBytes();
        return std::string(before, 'x') + std::string(bytes.begin(), bytes.end());
    };
    struct Row {
        const char* what;
        std::string contents;
        EmbeddedLookup result;
    };
    // With 300 filler bytes a size of 216 fits; 301 would reach past the file start, 215 is below
    // the smallest .qlx size and -1 is negative, so those come back as NoTrailer; 216 also fits
    // with no stub at offset 0.
    const std::vector<Row> rows = {
        {.what = "fits after a stub", .contents = withTrailer(300, 216), .result = EmbeddedLookup::Found},
        {.what = "no stub at all", .contents = withTrailer(216, 216), .result = EmbeddedLookup::Found},
        {.what = "shorter than a trailer", .contents = std::string(40, 'x'), .result = EmbeddedLookup::NoTrailer},
        {.what = "no magic", .contents = std::string(400, 'x'), .result = EmbeddedLookup::NoTrailer},
        {.what = "size larger than the file", .contents = withTrailer(300, 301), .result = EmbeddedLookup::NoTrailer},
        {.what = "size below a header", .contents = withTrailer(300, 215), .result = EmbeddedLookup::NoTrailer},
        {.what = "negative size", .contents = withTrailer(300, -1), .result = EmbeddedLookup::NoTrailer},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        writeTextFile(dir / "file.exe", row.contents);
        long long offset = -1;
        long long size = -1;
        EXPECT_EQ(locateEmbeddedQlx(dir / "file.exe", offset, size), row.result);
        if (row.result == EmbeddedLookup::Found) {
            // For a found trailer the data ends exactly where the trailer begins.
            EXPECT_EQ(offset + size + static_cast<long long>(kTrailerSize),
                      static_cast<long long>(row.contents.size()));
            EXPECT_EQ(size, 216);
        }
    }
    long long offset = 0;
    long long size = 0;
    // A missing file gives Unreadable and the only UI message; the NoTrailer rows above add none.
    EXPECT_EQ(locateEmbeddedQlx(dir / "missing.exe", offset, size), EmbeddedLookup::Unreadable);
    ASSERT_EQ(test::recordedMessages().size(), 1u);
    EXPECT_EQ(test::recordedMessages()[0].text.rfind("Error opening file ", 0), 0u);
}

// Empty paths reset both overrides, after which stubPath names files beside the running program,
// found through /proc/self/exe.
TEST(StubPathTest, LiesBesideTheRunningProgram) {
    setStubPathForTesting("");
    setStubPathForTesting("", StubSystem::Windows);
    const std::string folder = fs::read_symlink("/proc/self/exe").parent_path().string();
    EXPECT_EQ(stubPath(), folder + "/qlxstub.exe");
    EXPECT_EQ(stubPath(StubSystem::Windows), folder + "/qlxstub-windows.exe");
}

// Each system gets its own stub in front; the .qlx data and the trailer after it are the
// same bytes whichever stub it is.
TEST_F(SelfDecryptingTest, EachSystemGetsItsOwnStubInFrontOfTheSameData) {
    const std::string windowsStub = dir / "qlxstub-windows.exe";
    const std::string windowsBytes = std::string("MZ\x90\0windows stub bytes, longer than the other one") + '\0';
    writeTextFile(windowsStub, windowsBytes);
    setStubPathForTesting(windowsStub, StubSystem::Windows);
    const std::string data = test::patternBytes(5000, 7);
    struct Row {
        const char* name;
        StubSystem system;
        std::string stubBytes;
    };
    const std::vector<Row> rows = {
        {.name = "linux", .system = StubSystem::Linux, .stubBytes = kStubBytes},
        {.name = "windows", .system = StubSystem::Windows, .stubBytes = windowsBytes},
    };
    std::vector<std::string> tails;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        writeTextFile(qlx, data);
        // A separate name per system, so the second build doesn't find the first result and switch
        // to an alternative name.
        std::string exe = dir / (std::string(row.name) + ".exe");
        ASSERT_EQ(buildSelfDecryptingFile(test::jobContext(), qlx, exe, true, row.system), StepResult::Done);
        const std::string built = readTextFile(exe);
        ASSERT_EQ(built.size(), row.stubBytes.size() + data.size() + kTrailerSize);
        EXPECT_EQ(built.substr(0, row.stubBytes.size()), row.stubBytes);
        tails.push_back(built.substr(row.stubBytes.size()));
        long long offset = 0;
        long long length = 0;
        ASSERT_EQ(locateEmbeddedQlx(exe, offset, length), EmbeddedLookup::Found);
        EXPECT_EQ(offset, static_cast<long long>(row.stubBytes.size()));
        EXPECT_EQ(length, static_cast<long long>(data.size()));
    }
    ASSERT_EQ(tails.size(), 2u);
    // Everything after the stub, data and trailer, is byte-identical between the two builds.
    EXPECT_EQ(tails[0], tails[1]);
    EXPECT_TRUE(test::recordedMessages().empty());
}

// Without the Windows stub the build fails as it does without the Linux one, even while the
// Linux stub is there.
TEST_F(SelfDecryptingTest, MissingWindowsStubFailsLikeAMissingLinuxStub) {
    // The Windows stub path names a file that doesn't exist, while the Linux stub is present.
    setStubPathForTesting(dir / "qlxstub-windows.exe", StubSystem::Windows);
    writeTextFile(qlx, test::patternBytes(300));
    std::string exe = dir / "report.exe";
    EXPECT_EQ(buildSelfDecryptingFile(test::jobContext(), qlx, exe, true, StubSystem::Windows), StepResult::Failed);
    ASSERT_EQ(test::recordedMessages().size(), 1u);
    EXPECT_EQ(
        test::recordedMessages()[0].text.rfind(
            "Error copying the self-decrypting stub to the destination filename. Try Reinstalling quillox.\nReason:",
            0),
        0u);
    EXPECT_EQ(test::recordedMessages()[0].caption, "quillox Error");
    // Nothing is left, the .qlx input included, as in the "stub missing" row of
    // FailuresLeaveNoExecutable.
    EXPECT_TRUE(leftovers().empty());
}

}  // namespace
}  // namespace qlx
