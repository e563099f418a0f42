/*
 * Exercises extractBundle, commitExtraction, rollbackExtraction and createFolderPath against a
 * real destination under a temporary folder. Each test writes a bundle with test::bundleBytes,
 * builds a QlxHeader that matches it and extracts into scratch/deep/dest/. It then checks the
 * resulting tree, the messages and overwrite prompts the recording UI captured, and the
 * ExtractionRecord. The fixture's single Extraction object is reused across calls, so tests settle
 * one extraction with a commit or a rollback before they start the next. Failures come from the
 * platform fault injector, which is keyed on an operation, its occurrence and a path fragment;
 * cancels come from a UI event hook that sets jobSettings.cancelRequested.
 */
#include "bundle/extraction.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <functional>

#include "format/qlx_header_layout.h"
#include "jobs/job_settings.h"
#include "platform/error_text.h"
#include "platform/fault_injection.h"
#include "support/decrypt_fixtures.h"
#include "support/job_state.h"
#include "support/recording_ui.h"
#include "support/temp_folder.h"

namespace qlx {
namespace {

namespace fs = std::filesystem;
using test::BundleItem;
using test::TreeSnapshot;
using ui::OverwriteAnswer;

// Fixture on a fresh job state. Every path it uses lies inside one temporary folder, so a test can
// snapshot the whole scratch tree and compare it before and after.
class ExtractionTest : public test::FreshJobState {
protected:
    // The job state is opened on the decryption page, the page whose status lines and prompts
    // these tests read back.
    ExtractionTest() : FreshJobState(ui::Page::Decryption) {}
    void SetUp() override {
        FreshJobState::SetUp();
        // The destination sits two levels down, so the scratch root holds only deep/ and
        // deep/dest/. CreateFolderPathRecordsOnlyTheFoldersItMade relies on this when it snapshots
        // the scratch root.
        fs::create_directories(destFolder);
    }

    // Writes the bundle, makes the header agree with it and extracts it into `dest`.
    ExtractResult extract(const std::vector<BundleItem>& items, bool fromFolder) {
        // The bundle file is rewritten on every call, so a loop can extract different items
        // through the same path.
        test::writeTextFile(bundlePath, test::bundleBytes(items));
        // The empty ExtractionSource leaves no file guarded as the one being decrypted. Only
        // TheArchiveIsNeverReplaced passes a real source.
        return extractBundle(test::jobContext(), bundlePath, dest, headerFor(items.size(), fromFolder), {}, extraction);
    }
    // Only entryCount and fromFolder are set. A count that differs from the bundle makes the open
    // fail (the "header count disagrees" case). fromFolder selects folder mode, in which
    // backslashes split a name into folders.
    static QlxHeader headerFor(std::size_t entryCount, bool fromFolder) {
        QlxHeader header;
        // The narrowing cast is harmless here, since the tests use at most a few entries.
        header.entryCount = static_cast<std::int32_t>(entryCount);
        header.fromFolder = fromFolder ? 1 : 0;
        return header;
    }
    // Replaces any answers still queued. The recording UI gives them to successive overwrite
    // prompts in order. The write happens under the UI's mutex, the same lock the event hooks
    // take.
    void answer(const std::vector<OverwriteAnswer>& answers) {
        auto& r = test::recordingUi();
        std::lock_guard lock(r.mutex);
        r.overwriteAnswers.assign(answers.begin(), answers.end());
    }
    // Requests a cancel as soon as the status line shows `status`.
    void cancelOnStatus(const std::string& status) {
        // The hook runs on every UI event. Because it looks only at the latest status, the cancel
        // is raised once the named entry's status appears, not earlier. `status` is captured by
        // value because the hook outlives this call.
        test::recordingUi().onEvent = [status] {
            auto& r = test::recordingUi();
            std::lock_guard lock(r.mutex);
            if (!r.statusHistory.empty() && r.statusHistory.back() == status)
                jobSettings.cancelRequested = true;
        };
    }
    // Holds at most `undoLogBytes` of the undo log and `tableWindowBytes` of the table in
    // memory, for this extraction and the ones after it.
    void limitMemory(std::size_t undoLogBytes, std::size_t tableWindowBytes) {
        // Assigning a new UndoLog drops every step held in the old one, so the tests call this
        // between extractions, after the previous one is committed or rolled back.
        extraction.undoLog = UndoLog(undoLogBytes);
        extraction.tableWindowBytes = tableWindowBytes;
    }
    // Returns a copy so the caller compares it without holding the lock.
    std::vector<std::string> prompts() {
        auto& r = test::recordingUi();
        std::lock_guard lock(r.mutex);
        return r.overwritePrompts;
    }

    // Every file and folder the tests make lives here, including the destination and the bundle.
    test::TempFolder scratch;
    // The bundle lies outside the destination, so it never shows up in destination snapshots.
    // HostileNamesAreRefused deletes it after each case so that the scratch snapshot stays
    // comparable.
    std::string bundlePath = scratch / "bundle.bin";
    std::string destFolder = scratch / "deep/dest";
    // The trailing slash lets expected paths be written as dest + name, in the same form the
    // prompts and the record report them.
    std::string dest = destFolder + "/";
    // Carries overwriteAll, the tally, the undo log and the record from one extractBundle call to
    // the commit or rollback that follows it.
    Extraction extraction;
};

// Builds an expected TreeSnapshot. The text "dir" marks a folder; any other text becomes "file:"
// plus the bytes, the form test::snapshotTree reports. A file whose contents are literally dir
// therefore cannot be expressed this way.
TreeSnapshot files(std::initializer_list<std::pair<std::string, std::string>> list) {
    TreeSnapshot tree;
    for (const auto& [path, contents] : list) {
        tree[path] = contents == "dir" ? "dir" : "file:" + contents;
    }
    return tree;
}

// One row of the layout table: the bundle items, the mode, and the exact tree the destination must
// hold afterwards.
struct LayoutCase {
    const char* label;
    std::vector<BundleItem> items;
    bool fromFolder;
    TreeSnapshot expected;
};

TEST_F(ExtractionTest, EntriesLandAtTheirPlacesWithTheirContents) {
    // 1u << 20 is 1,048,576 bytes. `big` goes one byte past that size and `exact` ends on it,
    // which the case label calls the chunk boundaries.
    const std::string big = test::patternBytes((1u << 20) + 1);
    const std::string exact = test::patternBytes(1u << 20, 7);
    // Sizes that put entry boundaries inside pages and across the few-MiB release steps.
    const std::string large1 = test::patternBytes((5u << 20) + 3, 3);
    const std::string small = test::patternBytes(4099, 5);
    const std::string large2 = test::patternBytes((6u << 20) + 1, 11);
    // Large enough to be written direct: whole aligned buffers, with and without a tail.
    const std::string direct1 = test::patternBytes(8u << 20, 13);
    const std::string direct2 = test::patternBytes((9u << 20) + 4099, 17);
    // In the third case, "\\x\\y.txt" lands at x/y.txt, "C:\\z\\w.txt" at z/w.txt and "//v.txt" at
    // v.txt: leading separators and the drive prefix are dropped rather than leaving the
    // destination.
    const std::vector<LayoutCase> cases = {
        {.label = "folder with backslashes",
         .items = {{"photos\\2001\\b.txt", "B"}, {"photos\\a.txt", "A"}},
         .fromFolder = true,
         .expected =
             files({{"photos", "dir"}, {"photos/2001", "dir"}, {"photos/2001/b.txt", "B"}, {"photos/a.txt", "A"}})},
        {.label = "folder with forward slashes",
         .items = {{"photos/2001/b.txt", "B"}},
         .fromFolder = true,
         .expected = files({{"photos", "dir"}, {"photos/2001", "dir"}, {"photos/2001/b.txt", "B"}})},
        {.label = "leading separators and drive prefix stay below the destination",
         .items = {{"\\x\\y.txt", "Y"}, {"C:\\z\\w.txt", "W"}, {"//v.txt", "V"}},
         .fromFolder = true,
         .expected = files({{"x", "dir"}, {"x/y.txt", "Y"}, {"z", "dir"}, {"z/w.txt", "W"}, {"v.txt", "V"}})},
        {.label = "empty entry and chunk boundaries",
         .items = {{"e.txt", ""}, {"big.bin", big}, {"exact.bin", exact}},
         .fromFolder = false,
         .expected = files({{"e.txt", ""}, {"big.bin", big}, {"exact.bin", exact}})},
        {.label = "list mode keeps a backslash as a character",
         .items = {{"a\\b.txt", "AB"}},
         .fromFolder = false,
         .expected = files({{"a\\b.txt", "AB"}})},
        {.label = "entries across the pages given back while extracting",
         .items = {{"a.bin", large1}, {"b.bin", small}, {"c.bin", large2}},
         .fromFolder = false,
         .expected = files({{"a.bin", large1}, {"b.bin", small}, {"c.bin", large2}})},
        {.label = "large entries written direct beside small ones",
         .items = {{"d.bin", direct1}, {"s.txt", "S"}, {"e.bin", direct2}},
         .fromFolder = false,
         .expected = files({{"d.bin", direct1}, {"s.txt", "S"}, {"e.bin", direct2}})},
    };
    // Each case starts from an empty destination and a reset UI, so messages, prompts and status
    // history belong to that case alone.
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(destFolder);
        fs::create_directories(destFolder);
        test::resetRecordingUi();
        EXPECT_EQ(extract(c.items, c.fromFolder), ExtractResult::Done);
        EXPECT_EQ(test::snapshotTree(destFolder), c.expected);
        EXPECT_TRUE(test::recordedMessages().empty());
        EXPECT_TRUE(prompts().empty());
        // "Cleaning up..." is the last status on success, so it is checked after the extraction
        // returns.
        EXPECT_EQ(test::recordingUi().statusHistory.back(), "Cleaning up...");
        // The commit settles the record and the undo log before the next case reuses the same
        // Extraction.
        commitExtraction(extraction);
    }
}

// A bundle file opened by path is used up: what has been extracted no longer takes space or memory.
TEST_F(ExtractionTest, ExtractedDataIsGivenBack) {
    // 16 MiB gives enough space to measure what was released.
    const std::string data = test::patternBytes(16u << 20, 9);
    ASSERT_EQ(extract({{"a.bin", data}}, false), ExtractResult::Done);
    commitExtraction(extraction);
    EXPECT_EQ(test::snapshotTree(destFolder), files({{"a.bin", data}}));
    struct stat info {};
    ASSERT_EQ(::stat(bundlePath.c_str(), &info), 0);
    // The bundle keeps its length, but at most half of it stays allocated: st_blocks counts
    // 512-byte units. For 16 MiB (16,777,216 bytes), fewer than 16,384 blocks may remain.
    EXPECT_GE(info.st_size, static_cast<off_t>(data.size()));
    EXPECT_LT(info.st_blocks * 512, info.st_size / 2);
}

TEST_F(ExtractionTest, RecordsTheFoldersAndFilesItCreated) {
    // Folders are recorded parent first, in the order they were made; files are recorded in entry
    // order, with full paths under dest.
    ASSERT_EQ(extract({{"photos\\2001\\b.txt", "B"}, {"photos\\a.txt", "A"}}, true), ExtractResult::Done);
    EXPECT_EQ(extractionRecord(extraction).createdFolders,
              (std::vector<std::string>{dest + "photos", dest + "photos/2001"}));
    EXPECT_EQ(extractionRecord(extraction).createdFiles,
              (std::vector<std::string>{dest + "photos/2001/b.txt", dest + "photos/a.txt"}));
    commitExtraction(extraction);

    // In list mode no folder is made, so createdFolders stays empty while both files are recorded.
    ASSERT_EQ(extract({{"a.txt", "A"}, {"b.txt", "B"}}, false), ExtractResult::Done);
    EXPECT_TRUE(extractionRecord(extraction).createdFolders.empty());
    EXPECT_EQ(extractionRecord(extraction).createdFiles, (std::vector<std::string>{dest + "a.txt", dest + "b.txt"}));
}

// Entries are taken by position: two entries with one name each write their own bytes.
TEST_F(ExtractionTest, DuplicateNamesKeepTheirOwnContents) {
    // Only one answer is queued because only one prompt comes: the third entry meets the a.txt
    // made by the first. "A.TXT" is a different name on this case-sensitive file system, so it is
    // written without a question.
    answer({OverwriteAnswer::Yes});
    ASSERT_EQ(extract({{"a.txt", "first"}, {"A.TXT", "other"}, {"a.txt", "second"}}, false), ExtractResult::Done);
    commitExtraction(extraction);
    EXPECT_EQ(test::snapshotTree(destFolder), files({{"a.txt", "second"}, {"A.TXT", "other"}}));
    EXPECT_EQ(prompts(), std::vector<std::string>{dest + "a.txt"});
}

// The existing a.txt is answered No. It appears in neither list of the record, and the extraction
// still goes on to b.txt.
TEST_F(ExtractionTest, NoKeepsTheFileAndGoesOn) {
    test::writeTextFile(dest + "a.txt", "old");
    answer({OverwriteAnswer::No});
    ASSERT_EQ(extract({{"a.txt", "new"}, {"b.txt", "B"}}, false), ExtractResult::Done);
    EXPECT_EQ(extractionRecord(extraction).createdFiles, std::vector<std::string>{dest + "b.txt"});
    EXPECT_TRUE(extractionRecord(extraction).replacedFiles.empty());
    commitExtraction(extraction);
    EXPECT_EQ(test::snapshotTree(destFolder), files({{"a.txt", "old"}, {"b.txt", "B"}}));
    EXPECT_EQ(prompts(), std::vector<std::string>{dest + "a.txt"});
}

// Yes to All holds for the rest of one extraction only, however that extraction ends.
TEST_F(ExtractionTest, YesToAllLastsForOneExtraction) {
    // Each ending is run in turn against the same three existing files, and then checked with a
    // second, ordinary extraction.
    enum class Ending { Success, WriteFailure, Cancel };
    for (Ending ending : {Ending::Success, Ending::WriteFailure, Ending::Cancel}) {
        SCOPED_TRACE(static_cast<int>(ending));
        fs::remove_all(destFolder);
        for (const char* name : {"a.txt", "b.txt", "c.txt"})
            test::writeTextFile(dest + name, "old");
        test::resetRecordingUi();
        platform::clearFaults();
        answer({OverwriteAnswer::YesToAll});
        // The first write whose path contains "c.txt" fails with ENOSPC. By then a and b have
        // already been overwritten under Yes to All.
        if (ending == Ending::WriteFailure)
            platform::injectFault(platform::FaultOp::Write, 1, ENOSPC, "c.txt");
        if (ending == Ending::Cancel)
            cancelOnStatus("Extracting: c.txt");
        const std::vector<BundleItem> items = {{"a.txt", "1"}, {"b.txt", "2"}, {"c.txt", "3"}};
        const ExtractResult expected = ending == Ending::Success        ? ExtractResult::Done
                                       : ending == Ending::WriteFailure ? ExtractResult::Failed
                                                                        : ExtractResult::Cancelled;
        EXPECT_EQ(extract(items, false), expected);
        // Yes to All on a.txt covers b and c, so exactly one prompt is recorded whatever the
        // ending.
        EXPECT_EQ(prompts().size(), 1u);
        // overwriteAll is cleared before extractBundle returns on every ending, including failure
        // and cancel.
        EXPECT_FALSE(extraction.overwriteAll);
        if (ending == Ending::Success) {
            commitExtraction(extraction);
        } else {
            rollbackExtraction(extraction);
        }

        startRow();
        // After commit the files hold 1, 2 and 3; after rollback they hold "old" again. Either way
        // all three exist, so each one must prompt again; three prompts show that Yes to All did
        // not carry over.
        answer({OverwriteAnswer::No, OverwriteAnswer::No, OverwriteAnswer::No});
        EXPECT_EQ(extract(items, false), ExtractResult::Done);
        EXPECT_EQ(prompts().size(), 3u);
        commitExtraction(extraction);
    }
}

// A failed or cancelled extraction is undone exactly: the destination is left as it was
// before, with every file that was there (also the ones it overwrote) and nothing new.
struct UndoCase {
    // The label identifies the case in SCOPED_TRACE output.
    const char* label;
    TreeSnapshot before;  // files in the destination beforehand
    std::vector<BundleItem> items;
    bool fromFolder;
    std::vector<OverwriteAnswer> answers;
    const char* failingFile;   // a write to this file fails
    const char* cancelStatus;  // or: cancel when this status shows
    ExtractResult expectedResult;
    // The files the record names for the undo (relative): created ones, then replaced ones.
    std::vector<std::string> expectedRecorded;
};

TEST_F(ExtractionTest, UndoRestoresTheDestinationExactly) {
    // Case 1: a.txt is created, b.txt is kept by No and so not recorded, and the cancel at c.txt
    // stops before c is recorded. Case 4: a.txt is replaced twice and recorded twice, yet the undo
    // must still bring back "old", not "one".
    const std::vector<UndoCase> cases = {
        {.label = "list mode cancelled after two created and one skipped",
         .before = files({{"keep.txt", "mine"}, {"b.txt", "old"}}),
         .items = {{"a.txt", "A"}, {"b.txt", "B"}, {"c.txt", "C"}, {"d.txt", "D"}},
         .fromFolder = false,
         .answers = {OverwriteAnswer::No},
         .failingFile = nullptr,
         .cancelStatus = "Extracting: c.txt",
         .expectedResult = ExtractResult::Cancelled,
         .expectedRecorded = {"a.txt"}},
        {.label = "folder mode into a folder that already held files",
         .before = files({{"photos", "dir"}, {"photos/mine.txt", "mine"}, {"photos/old", "dir"}}),
         .items = {{"photos\\a.txt", "A"}, {"photos\\sub\\deeper\\b.txt", "B"}, {"photos\\c.txt", "C"}},
         .fromFolder = true,
         .answers = {},
         .failingFile = "c.txt",
         .cancelStatus = nullptr,
         .expectedResult = ExtractResult::Failed,
         .expectedRecorded = {"photos/a.txt", "photos/sub/deeper/b.txt"}},
        {.label = "an overwritten file comes back",
         .before = files({{"a.txt", "old"}}),
         .items = {{"a.txt", "new"}, {"b.txt", "B"}},
         .fromFolder = false,
         .answers = {OverwriteAnswer::Yes},
         .failingFile = "b.txt",
         .cancelStatus = nullptr,
         .expectedResult = ExtractResult::Failed,
         .expectedRecorded = {"a.txt"}},
        {.label = "a file overwritten twice comes back",
         .before = files({{"a.txt", "old"}}),
         .items = {{"a.txt", "one"}, {"a.txt", "two"}, {"b.txt", "B"}},
         .fromFolder = false,
         .answers = {OverwriteAnswer::Yes, OverwriteAnswer::Yes},
         .failingFile = nullptr,
         .cancelStatus = "Extracting: b.txt",
         .expectedResult = ExtractResult::Cancelled,
         .expectedRecorded = {"a.txt", "a.txt"}},
        {.label = "overwritten under Yes to All in folder mode",
         .before = files({{"p", "dir"}, {"p/a.txt", "old a"}, {"p/b.txt", "old b"}}),
         .items = {{"p\\a.txt", "A"}, {"p\\b.txt", "B"}, {"p\\q\\c.txt", "C"}},
         .fromFolder = true,
         .answers = {OverwriteAnswer::YesToAll},
         .failingFile = "c.txt",
         .cancelStatus = nullptr,
         .expectedResult = ExtractResult::Failed,
         .expectedRecorded = {"p/a.txt", "p/b.txt"}},
    };
    // With the default limits, and with an undo log that moves to its file at every step and
    // a table read again one entry at a time.
    struct Limits {
        const char* label;
        std::size_t undoLogBytes;
        std::size_t tableWindowBytes;
    };
    // Every undo case runs twice: once with the default limits and once with 1-byte limits.
    for (const Limits& limits :
         {Limits{"in memory", kUndoLogMemoryBytes, kTableWindowBytes}, Limits{"past the limits", 1, 1}})
        for (const UndoCase& c : cases) {
            SCOPED_TRACE(std::string(c.label) + ", " + limits.label);
            // The limits are set before the destination is rebuilt; the previous case's rollback
            // has already emptied the old log.
            limitMemory(limits.undoLogBytes, limits.tableWindowBytes);
            fs::remove_all(destFolder);
            fs::create_directories(destFolder);
            // Rebuilds the "before" tree from its snapshot form. substr(5) removes the five
            // characters of "file:".
            for (const auto& [path, what] : c.before) {
                if (what == "dir") {
                    fs::create_directories(dest + path);
                } else {
                    test::writeTextFile(dest + path, what.substr(5));
                }
            }
            startRow();
            answer(c.answers);
            if (c.failingFile != nullptr)
                platform::injectFault(platform::FaultOp::Write, 1, ENOSPC, c.failingFile);
            if (c.cancelStatus != nullptr)
                cancelOnStatus(c.cancelStatus);

            EXPECT_EQ(extract(c.items, c.fromFolder), c.expectedResult);
            // Paths are made relative by cutting off the dest prefix. Created files are listed
            // first, then replaced targets, matching expectedRecorded.
            std::vector<std::string> recorded;
            for (const std::string& path : extractionRecord(extraction).createdFiles)
                recorded.push_back(path.substr(dest.size()));
            for (const ExtractionRecord::Replaced& replaced : extractionRecord(extraction).replacedFiles)
                recorded.push_back(replaced.target.substr(dest.size()));
            EXPECT_EQ(recorded, c.expectedRecorded);

            // Faults are cleared before the rollback so that the undo's own writes are not hit by
            // the injected failure.
            platform::clearFaults();
            rollbackExtraction(extraction);
            EXPECT_EQ(test::snapshotTree(destFolder), c.before);
            if (c.failingFile != nullptr) {
                ASSERT_FALSE(test::recordedMessages().empty());
                // rfind(prefix, 0) == 0 tests that the text starts with the prefix. The failing
                // write is reported as an extraction error.
                EXPECT_EQ(test::recordedMessages().front().text.rfind("Error extracting file ", 0), 0u);
            }
        }
}

// Past its memory limit the undo log moves to an unnamed file of its own. Where that file
// cannot be made or written, the steps stay in memory and the undo is as exact as ever;
// where it cannot be read back, the undo says so and undoes every step it can read.
TEST_F(ExtractionTest, TheUndoLogsFileFailingKeepsItsStepsOrSaysWhatWasNotUndone) {
    // The path under which the fault injector and the error message name the undo log's file.
    const std::string undoLog = dest + "(undo log)";
    struct Case {
        const char* label;
        std::function<void()> whileExtracting;
        std::function<void()> beforeUndo;
        TreeSnapshot left;
        std::vector<test::RecordedMessage> messages;
    };
    // When the file cannot be made or written, the undo is complete: the tree is empty and no
    // message appears. When one read fails with EIO, b.txt is still undone but a.txt is left, and
    // one error message names the log.
    const std::vector<Case> cases = {
        {"cannot be made",
         [&] { platform::injectPersistentFault(platform::FaultOp::Open, 1, ENOSPC, undoLog); },
         [] {},
         {},
         {}},
        {"cannot be written",
         [&] { platform::injectPersistentFault(platform::FaultOp::Write, 1, ENOSPC, undoLog); },
         [] {},
         {},
         {}},
        {"cannot be read back",
         [] {},
         [&] { platform::injectFault(platform::FaultOp::Read, 1, EIO, undoLog); },
         files({{"a.txt", "A"}}),
         {{"Error reading from file " + undoLog + "\nReason: " + platform::errorText(EIO), "Error", ui::Icon::Error}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(destFolder);
        fs::create_directories(destFolder);
        // A 1-byte memory limit sends the undo log to its file from the first step.
        limitMemory(1, kTableWindowBytes);
        startRow();
        c.whileExtracting();
        cancelOnStatus("Extracting: c.txt");
        EXPECT_EQ(extract({{"a.txt", "A"}, {"b.txt", "B"}, {"c.txt", "C"}}, false), ExtractResult::Cancelled);
        // Faults from the extraction are cleared and the UI is reset, so the messages compared
        // afterwards come from the undo alone.
        platform::clearFaults();
        test::resetRecordingUi();
        // The read fault is armed only now, so it strikes while the log is read back during the
        // undo.
        c.beforeUndo();
        rollbackExtraction(extraction);
        // Cleared again so that a read fault the undo did not use cannot affect the next case.
        platform::clearFaults();
        EXPECT_EQ(test::snapshotTree(destFolder), c.left);
        EXPECT_EQ(test::recordedMessages(), c.messages);
    }
}

// A large entry is written direct where the file system takes it. A file system that takes
// the switch but refuses the writes (EINVAL) gets the rest through the page cache; any other
// failure of a direct write is reported and rolled back like any write, and so is a cancel.
TEST_F(ExtractionTest, LargeEntriesWrittenDirectFallBackOrEndCleanly) {
    // One direct-write scenario: which write to big.bin fails and with what errno, or which status
    // triggers a cancel, and the result expected.
    struct Case {
        const char* label;
        int failingWrite;  // 0: none
        int errorCode;
        const char* cancelStatus;
        ExtractResult expected;
    };
    const Case cases[] = {
        {.label = "the first direct write refused",
         .failingWrite = 1,
         .errorCode = EINVAL,
         .cancelStatus = nullptr,
         .expected = ExtractResult::Done},
        {.label = "a later direct write refused",
         .failingWrite = 4,
         .errorCode = EINVAL,
         .cancelStatus = nullptr,
         .expected = ExtractResult::Done},
        {.label = "a direct write failing",
         .failingWrite = 3,
         .errorCode = ENOSPC,
         .cancelStatus = nullptr,
         .expected = ExtractResult::Failed},
        {.label = "a cancel while writing direct",
         .failingWrite = 0,
         .errorCode = 0,
         .cancelStatus = "Extracting: big.bin",
         .expected = ExtractResult::Cancelled},
    };
    // 10 MiB + 13 bytes: large enough for direct writes, and with a tail that is not a whole
    // buffer.
    const std::string big = test::patternBytes((10u << 20) + 13, 19);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(destFolder);
        fs::create_directories(destFolder);
        startRow();
        if (c.failingWrite > 0)
            platform::injectFault(platform::FaultOp::Write, c.failingWrite, c.errorCode, "big.bin");
        if (c.cancelStatus != nullptr)
            cancelOnStatus(c.cancelStatus);

        EXPECT_EQ(extract({{"small.txt", "S"}, {"big.bin", big}}, false), c.expected);
        platform::clearFaults();
        // The hook and the cancel flag are reset by hand, because the cancel case leaves
        // cancelRequested set and the hook armed.
        test::recordingUi().onEvent = nullptr;
        jobSettings.cancelRequested = false;
        if (c.expected == ExtractResult::Done) {
            EXPECT_EQ(test::snapshotTree(destFolder), files({{"small.txt", "S"}, {"big.bin", big}}));
            EXPECT_TRUE(test::recordedMessages().empty());
            commitExtraction(extraction);
            continue;
        }
        if (c.errorCode != 0) {
            ASSERT_EQ(test::recordedMessages().size(), 1u);
            EXPECT_EQ(test::recordedMessages().front().text.rfind("Error extracting file ", 0), 0u);
            // The reason text is errorText(ENOSPC), checked by substring so that the rest of the
            // message may vary.
            EXPECT_NE(test::recordedMessages().front().text.find("No space left on device"), std::string::npos);
        }
        rollbackExtraction(extraction);
        // The rollback removes small.txt as well as the partly written big.bin, leaving the
        // destination empty.
        EXPECT_EQ(test::snapshotTree(destFolder), TreeSnapshot{});
    }
}

TEST_F(ExtractionTest, SuccessDropsTheKeptCopies) {
    test::writeTextFile(dest + "a.txt", "old");
    answer({OverwriteAnswer::Yes});
    ASSERT_EQ(extract({{"a.txt", "new"}}, false), ExtractResult::Done);
    commitExtraction(extraction);
    EXPECT_EQ(test::snapshotTree(destFolder), files({{"a.txt", "new"}}));
    // After the commit the record holds nothing, so this rollback must leave the new contents in
    // place.
    rollbackExtraction(extraction);  // nothing left to undo after the commit
    EXPECT_EQ(test::snapshotTree(destFolder), files({{"a.txt", "new"}}));
}

// Names that would reach outside the destination are refused, nothing is written outside
// it, and the undo removes what came before the refused entry.
TEST_F(ExtractionTest, HostileNamesAreRefused) {
    struct Case {
        const char* name;
        bool fromFolder;
    };
    // Folder mode refuses "a\\..\\b.txt" even though it would end inside the destination. List
    // mode refuses "/etc/x", whereas folder mode strips a leading separator. ".", ".." and the
    // empty name are refused as well.
    const std::vector<Case> cases = {
        {.name = "..\\..\\x", .fromFolder = true},
        {.name = "a/../../x", .fromFolder = true},
        {.name = "a\\..\\b.txt", .fromFolder = true},
        {.name = "..", .fromFolder = true},
        {.name = "a/../../x", .fromFolder = false},
        {.name = "/etc/x", .fromFolder = false},
        {.name = "..", .fromFolder = false},
        {.name = ".", .fromFolder = false},
        {.name = "", .fromFolder = false},
    };
    // Taken before the loop, when bundle.bin does not yet exist; each case deletes the bundle
    // again before it compares.
    const TreeSnapshot outsideBefore = test::snapshotTree(scratch.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.fromFolder ? " (folder)" : " (list)"));
        test::resetRecordingUi();
        // ok.txt comes first, so the undo has a created file to remove before the refused entry.
        EXPECT_EQ(extract({{"ok.txt", "fine"}, {c.name, "evil"}}, c.fromFolder), ExtractResult::Failed);
        const auto messages = test::recordedMessages();
        ASSERT_EQ(messages.size(), 1u);
        // The message quotes the entry's name exactly as stored in the bundle, before any mapping.
        EXPECT_EQ(messages[0].text.rfind("Error extracting file " + std::string(c.name) + "\nReason: ", 0), 0u);
        EXPECT_EQ(messages[0].caption, "Error");
        rollbackExtraction(extraction);
        fs::remove(bundlePath);
        EXPECT_EQ(test::snapshotTree(scratch.path()), outsideBefore);
    }
}

// Nothing is created through a symbolic link, wherever it stands on the way. A link at the
// target itself counts as something there: Yes replaces the link, never what it points to.
TEST_F(ExtractionTest, SymbolicLinksAreNotFollowed) {
    const std::string outside = scratch / "outside";
    fs::create_directories(outside);
    test::writeTextFile(outside + "/a.txt", "precious");
    struct Case {
        const char* name;
        bool fromFolder;
        ExtractResult expectedResult;
    };
    const std::vector<Case> cases = {
        {.name = "linkdir\\x.txt", .fromFolder = true, .expectedResult = ExtractResult::TargetRefused},
        {.name = "linkdir\\sub\\x.txt", .fromFolder = true, .expectedResult = ExtractResult::TargetRefused},
        {.name = "a.txt", .fromFolder = false, .expectedResult = ExtractResult::Done},
        {.name = "a.txt", .fromFolder = true, .expectedResult = ExtractResult::Done},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(destFolder);
        fs::create_directories(destFolder);
        // Two links are made for every case: linkdir points at a folder outside, and a.txt at a
        // file outside.
        fs::create_symlink(outside, dest + "linkdir");
        fs::create_symlink(outside + "/a.txt", dest + "a.txt");
        test::resetRecordingUi();
        answer({OverwriteAnswer::Yes});
        EXPECT_EQ(extract({{c.name, "evil"}}, c.fromFolder), c.expectedResult);
        const auto messages = test::recordedMessages();
        if (c.expectedResult == ExtractResult::TargetRefused) {
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_EQ(messages[0].text.rfind("Error creating file ", 0), 0u);
            rollbackExtraction(extraction);
            EXPECT_TRUE(fs::is_symlink(dest + "a.txt"));
        } else {
            EXPECT_TRUE(messages.empty());
            EXPECT_EQ(prompts(), std::vector<std::string>{dest + "a.txt"});
            EXPECT_FALSE(fs::is_symlink(dest + "a.txt"));
            EXPECT_EQ(test::readTextFile(dest + "a.txt"), "evil");
            rollbackExtraction(extraction);  // the link comes back as it was
            EXPECT_TRUE(fs::is_symlink(dest + "a.txt"));
            EXPECT_EQ(fs::read_symlink(dest + "a.txt"), fs::path(outside + "/a.txt"));
        }
        EXPECT_EQ(test::snapshotTree(outside), files({{"a.txt", "precious"}}));
        // Two entries remain in the destination, the two links; nothing new is left behind.
        EXPECT_EQ(test::snapshotTree(destFolder).size(), 2u) << "something was left in the destination";
    }
}

TEST_F(ExtractionTest, FailuresReportAndReturnTheirCodes) {
    struct Case {
        const char* label;
        std::function<void()> arrange;
        ExtractResult expectedResult;
        std::string expectedStart;
    };
    QlxHeader header;
    const std::vector<Case> cases = {
        {.label = "not a bundle",
         .arrange = [&] { test::writeTextFile(bundlePath, "garbage that is long enough"); },
         .expectedResult = ExtractResult::Failed,
         .expectedStart = "Error opening encrypted file " + bundlePath + "\nReason: "},
        {.label = "the bundle cannot be read",
         .arrange = [&] { platform::injectFault(platform::FaultOp::Read, 1, EIO, "bundle.bin"); },
         .expectedResult = ExtractResult::Failed,
         .expectedStart = "Error opening encrypted file " + bundlePath + "\nReason: Input/output error\n"},
        {.label = "header count disagrees",
         .arrange = [&] { header.entryCount = 3; },
         .expectedResult = ExtractResult::Failed,
         .expectedStart = "Error opening encrypted file " + bundlePath + "\nReason: "},
        {.label = "a file stands where a folder is needed",
         .arrange =
             [&] {
                 test::writeTextFile(dest + "photos", "file");
                 answer({OverwriteAnswer::Yes});
             },
         .expectedResult = ExtractResult::TargetRefused,
         .expectedStart = "Error creating file " + dest + "photos/a.txt\nReason: "},
        {.label = "target cannot be created",
         .arrange =
             [&] {
                 platform::injectPersistentFault(platform::FaultOp::Open, 1, EACCES, "photos/a.txt");
                 answer({OverwriteAnswer::Yes});
             },
         .expectedResult = ExtractResult::TargetRefused,
         .expectedStart = "Error creating file " + dest + "photos/a.txt\nReason: Permission denied\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(destFolder);
        fs::create_directories(destFolder);
        startRow();
        test::writeTextFile(bundlePath, test::bundleBytes({{"photos\\a.txt", "A"}}));
        // The header is reset for each case before arrange runs, so the altered count in one case
        // does not leak into the next.
        header = headerFor(1, true);
        c.arrange();
        EXPECT_EQ(extractBundle(test::jobContext(), bundlePath, dest, header, {}, extraction), c.expectedResult);
        const auto messages = test::recordedMessages();
        ASSERT_FALSE(messages.empty());
        // The last message is checked because a failure may report more than one; each report must
        // start with its case's prefix.
        EXPECT_EQ(messages.back().text.rfind(c.expectedStart, 0), 0u) << messages.back().text;
        EXPECT_EQ(messages.back().caption, "Error");
        platform::clearFaults();
        rollbackExtraction(extraction);
        // The bundle is closed on every ending, so the job can delete it.
        EXPECT_TRUE(fs::remove(bundlePath));
    }
}

TEST_F(ExtractionTest, CreateFolderPathRecordsOnlyTheFoldersItMade) {
    fs::create_directories(scratch / "a");
    // "a" already exists, so the first call makes a/b and a/b/c; the second makes only a/b/d,
    // since a/b now exists.
    createFolderPath(extraction, scratch / "a/b/c");
    createFolderPath(extraction, scratch / "a/b/d");
    EXPECT_TRUE(fs::is_directory(scratch / "a/b/c"));
    EXPECT_EQ(extractionRecord(extraction).createdFolders,
              (std::vector<std::string>{scratch / "a/b", scratch / "a/b/c", scratch / "a/b/d"}));
    rollbackExtraction(extraction);
    // The rollback removes the three recorded folders and keeps a, which was there before. No
    // bundle was written in this test, so only deep/dest remains besides a.
    EXPECT_EQ(test::snapshotTree(scratch.path()), files({{"a", "dir"}, {"deep", "dir"}, {"deep/dest", "dir"}}));
}

}  // namespace
}  // namespace qlx

namespace qlx {
namespace {

// The overwrite question is asked only for something that is there; anything else that
// keeps a target from being made is "Error creating file" and result 2, without a question.
TEST_F(ExtractionTest, OnlyAnExistingEntryIsAskedAbout) {
    // Fields left out of a row keep their defaults: list mode, no answers, result Done, no
    // prompts.
    struct Row {
        const char* name;
        std::function<void(const std::string& dest)> arrange;
        std::vector<BundleItem> items;
        bool fromFolder = false;
        std::vector<OverwriteAnswer> answers = {};
        ExtractResult expectedResult = ExtractResult::Done;
        std::size_t expectedPrompts = 0;
        std::string expectedReason = {};  // "Error creating file <dest>a.txt\nReason: " + this
    };
    const std::vector<Row> rows = {
        {.name = "folder-at-target",
         .arrange = [](const std::string& d) { fs::create_directories(d + "a.txt/inner"); },
         .items = {{"a.txt", "new"}},
         .expectedResult = ExtractResult::TargetRefused,
         .expectedReason = "A folder stands at this place; it is never replaced by a file.\n"},
        {.name = "file-where-a-folder-goes",
         .arrange = [](const std::string& d) { test::writeTextFile(d + "a.txt", "file"); },
         .items = {{"a.txt\\b.txt", "new"}},
         .fromFolder = true,
         .expectedResult = ExtractResult::TargetRefused,
         .expectedReason = "Not a directory\n"},
        {.name = "name-too-long-for-the-file-system",
         .arrange = [](const std::string&) {},
         .items = {{"ok.txt", "fine"}, {std::string(258, 'n'), "new"}},
         .expectedResult = ExtractResult::TargetRefused,
         .expectedReason = "File name too long\n"},
        {.name = "fifo-at-target-replaced-itself",
         .arrange = [](const std::string& d) { ASSERT_EQ(::mkfifo((d + "a.txt").c_str(), 0600), 0); },
         .items = {{"a.txt", "new"}},
         .answers = {OverwriteAnswer::Yes},
         .expectedPrompts = 1},
        {.name = "kept-file-is-counted",
         .arrange = [](const std::string& d) { test::writeTextFile(d + "a.txt", "old"); },
         .items = {{"a.txt", "new"}, {"b.txt", "B"}},
         .answers = {OverwriteAnswer::No},
         .expectedPrompts = 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(destFolder);
        fs::create_directories(destFolder);
        row.arrange(dest);
        const TreeSnapshot before = test::snapshotTree(destFolder);
        test::resetRecordingUi();
        answer(row.answers);
        EXPECT_EQ(extract(row.items, row.fromFolder), row.expectedResult);
        EXPECT_EQ(prompts().size(), row.expectedPrompts);
        const auto messages = test::recordedMessages();
        if (row.expectedResult == ExtractResult::TargetRefused) {
            ASSERT_EQ(messages.size(), 1u);
            // The backslash row runs in folder mode, where "a.txt\\b.txt" maps to a.txt/b.txt;
            // every other row names the last item itself.
            const std::string target =
                dest + (row.items.back().first.find('\\') != std::string::npos ? std::string("a.txt/b.txt")
                                                                               : row.items.back().first);
            EXPECT_EQ(messages[0].text, "Error creating file " + target + "\nReason: " + row.expectedReason);
            EXPECT_EQ(messages[0].caption, "Error");
        } else {
            EXPECT_TRUE(messages.empty());
            // answers.front() is only reached in rows that are not refused, and every such row
            // queues at least one answer.
            EXPECT_EQ(test::readTextFile(dest + "a.txt"), row.answers.front() == OverwriteAnswer::No ? "old" : "new");
            // entries counts every item, including one kept by No; notExtracted counts only the
            // kept ones.
            EXPECT_EQ(extraction.tally.entries, static_cast<int>(row.items.size()));
            EXPECT_EQ(extraction.tally.notExtracted, row.answers.front() == OverwriteAnswer::No ? 1 : 0);
        }
        rollbackExtraction(extraction);
        EXPECT_EQ(test::snapshotTree(destFolder), before);
        // The row name is compared as a string, not by pointer.
        if (row.name == std::string("fifo-at-target-replaced-itself")) {
            EXPECT_TRUE(fs::is_fifo(dest + "a.txt")) << "the undo puts the special file back";
        }
    }
}

// The file being decrypted is never replaced by an entry of its own, Yes or not.
TEST_F(ExtractionTest, TheArchiveIsNeverReplaced) {
    const std::string archivePath = dest + "data.qlx";
    test::writeTextFile(archivePath, "the only copy");
    // A hard link gives the same file a second name, so the guard must go by file identity, not by
    // name.
    fs::create_hard_link(archivePath, dest + "other-name.qlx");
    for (const char* name : {"data.qlx", "other-name.qlx"}) {
        SCOPED_TRACE(name);
        test::resetRecordingUi();
        answer({OverwriteAnswer::YesToAll});
        test::writeTextFile(bundlePath, test::bundleBytes({{"a.txt", "A"}, {name, "evil"}}));
        // The identity is taken from the archive's path; the entry named other-name.qlx must still
        // match it through the link.
        const ExtractionSource source{archivePath, platform::fileIdentity(archivePath)};
        EXPECT_EQ(extractBundle(test::jobContext(), bundlePath, dest, headerFor(2, false), source, extraction),
                  ExtractResult::TargetRefused);
        const auto messages = test::recordedMessages();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].text, "Error creating file " + dest + name +
                                        "\nReason: It is the qlx file being decrypted, which is never replaced by a "
                                        "file it holds.\n");
        // Undoing removes the a.txt the first entry made; both names still hold the original
        // contents.
        rollbackExtraction(extraction);
        EXPECT_EQ(test::snapshotTree(destFolder),
                  files({{"data.qlx", "the only copy"}, {"other-name.qlx", "the only copy"}}));
    }
}

// The clean-up after success deletes only the kept copies, found in the job's own folder,
// never an extracted file whose name looks like one.
TEST_F(ExtractionTest, KeptCopiesAreNeverFoundByName) {
    test::writeTextFile(dest + "f", "old f");
    answer({OverwriteAnswer::Yes});
    const std::vector<BundleItem> items = {
        {"f", "new f"}, {".qlx-kept-1", "entry one"}, {"f.qlx-kept-1", "entry two"}, {"1-f", "entry three"}};
    ASSERT_EQ(extract(items, false), ExtractResult::Done);
    ASSERT_EQ(extractionRecord(extraction).replacedFiles.size(), 1u);
    const std::string keptFolder = extractionRecord(extraction).keptFolder;
    // The kept folder's name starts with ".qlx-kept-", and inside it f's old contents sit under
    // "1-f".
    EXPECT_EQ(fs::path(keptFolder).filename().string().rfind(".qlx-kept-", 0), 0u);
    EXPECT_EQ(test::readTextFile(keptFolder + "/1-f"), "old f");
    // The commit deletes only the kept folder; the extracted entries with look-alike names remain.
    commitExtraction(extraction);
    EXPECT_EQ(
        test::snapshotTree(destFolder),
        files({{"f", "new f"}, {".qlx-kept-1", "entry one"}, {"f.qlx-kept-1", "entry two"}, {"1-f", "entry three"}}));
}

// New files are private (0600) and new folders too (0700), whatever the umask lets through;
// a replaced file keeps its own mode.
TEST_F(ExtractionTest, NewFilesAndFoldersArePrivate) {
    // Umask 022 alone would allow 0644 files and 0755 folders, so finding 0600 and 0700 shows that
    // the modes were set explicitly.
    const mode_t oldMask = ::umask(022);
    test::writeTextFile(dest + "shared.txt", "old");
    fs::permissions(dest + "shared.txt", fs::perms(0644));
    answer({OverwriteAnswer::Yes});
    ASSERT_EQ(extract({{"p\\q\\key.pem", "secret"}, {"shared.txt", "new"}}, true), ExtractResult::Done);
    commitExtraction(extraction);
    ::umask(oldMask);
    struct Row {
        const char* path;
        unsigned mode;
    };
    for (const Row row : {Row{"p", 0700}, Row{"p/q", 0700}, Row{"p/q/key.pem", 0600}, Row{"shared.txt", 0644}}) {
        SCOPED_TRACE(row.path);
        struct stat info {};
        // lstat reports the entry itself; masking with 07777 keeps the permission, setuid, setgid
        // and sticky bits.
        ASSERT_EQ(::lstat((dest + row.path).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, row.mode);
    }
}

// A folder the extraction made and then found swapped for a link to elsewhere: the later
// entries still go where the folder handle leads, never through the link.
TEST_F(ExtractionTest, ASwappedFolderCannotRedirectLaterEntries) {
    const std::string outside = scratch / "outside";
    fs::create_directories(outside);
    // When b.txt's status first appears, the hook moves the real folder p aside and puts a link to
    // outside under its name. The is_symlink check makes the swap happen only once.
    test::recordingUi().onEvent = [this, outside] {
        bool swap = false;
        {
            auto& r = test::recordingUi();
            std::lock_guard lock(r.mutex);
            swap = !r.statusHistory.empty() && r.statusHistory.back() == "Extracting: p\\b.txt" &&
                   !fs::is_symlink(dest + "p");
        }
        // The swap runs after the lock is released, so the file system calls do not hold the UI
        // mutex.
        if (swap) {
            fs::rename(dest + "p", dest + "p.moved");
            fs::create_directory_symlink(outside, dest + "p");
        }
    };
    const ExtractResult result = extract({{"p\\a.txt", "A"}, {"p\\b.txt", "B"}, {"p\\c.txt", "C"}}, true);
    test::recordingUi().onEvent = nullptr;
    EXPECT_EQ(result, ExtractResult::Done);
    EXPECT_TRUE(fs::is_empty(outside)) << "an entry went through the link";
    // c.txt is found in the moved folder, the one the extraction opened.
    EXPECT_EQ(test::readTextFile(dest + "p.moved/c.txt"), "C");
    commitExtraction(extraction);
}

// A file put, while its entry is being written, at the entry's name in a folder the
// extraction made is found when the entry is to get its name: the user is asked like for
// any file that was there, and it is replaced (and given back by the undo) or kept.
TEST_F(ExtractionTest, AFileAppearingInAFolderTheExtractionMadeIsAskedAbout) {
    struct Row {
        const char* name;
        OverwriteAnswer answer;
        const char* afterwards;
        int notExtracted;
    };
    for (const Row& row :
         {Row{.name = "replaced", .answer = OverwriteAnswer::Yes, .afterwards = "B", .notExtracted = 0},
          Row{.name = "kept", .answer = OverwriteAnswer::No, .afterwards = "theirs", .notExtracted = 1}}) {
        SCOPED_TRACE(row.name);
        fs::remove_all(destFolder);
        fs::create_directories(destFolder);
        startRow();
        answer({row.answer});
        // When b.txt's status appears and p/b.txt does not yet exist, the hook writes "theirs"
        // there, after the extraction has checked the name.
        test::recordingUi().onEvent = [this] {
            bool put = false;
            {
                auto& r = test::recordingUi();
                std::lock_guard lock(r.mutex);
                put = !r.statusHistory.empty() && r.statusHistory.back() == "Extracting: p\\b.txt" &&
                      !fs::exists(dest + "p/b.txt");
            }
            if (put)
                test::writeTextFile(dest + "p/b.txt", "theirs");
        };
        const ExtractResult result = extract({{"p\\a.txt", "A"}, {"p\\b.txt", "B"}, {"p\\c.txt", "C"}}, true);
        test::recordingUi().onEvent = nullptr;
        EXPECT_EQ(result, ExtractResult::Done);
        // The prompt comes from the file that appeared, so exactly one prompt is recorded, for
        // p/b.txt.
        EXPECT_EQ(prompts(), (std::vector<std::string>{dest + "p/b.txt"}));
        EXPECT_EQ(extraction.tally.notExtracted, row.notExtracted);
        EXPECT_EQ(test::readTextFile(dest + "p/b.txt"), row.afterwards);
        EXPECT_EQ(test::readTextFile(dest + "p/c.txt"), "C");
        rollbackExtraction(extraction);
        // Either way the undo removes a.txt and c.txt and leaves "theirs" at p/b.txt; p stays
        // because it is not empty.
        EXPECT_EQ(test::snapshotTree(destFolder), files({{"p", "dir"}, {"p/b.txt", "theirs"}}));
    }
}

// A cancel given while the last entry's question is open is honoured.
TEST_F(ExtractionTest, CancelAtTheLastQuestionIsHonoured) {
    test::writeTextFile(dest + "b.txt", "old");
    answer({OverwriteAnswer::Yes});
    // prompts() takes the UI lock itself, so the hook must not hold it while calling it. The
    // cancel is raised once b.txt's question has been asked.
    test::recordingUi().onEvent = [this] {
        if (!prompts().empty())
            jobSettings.cancelRequested = true;
    };
    // Although Yes was given to the last entry, the result is Cancelled, and the undo brings back
    // b.txt's old contents.
    EXPECT_EQ(extract({{"a.txt", "A"}, {"b.txt", "B"}}, false), ExtractResult::Cancelled);
    test::recordingUi().onEvent = nullptr;
    rollbackExtraction(extraction);
    EXPECT_EQ(test::snapshotTree(destFolder), files({{"b.txt", "old"}}));
}

// Where the file system has no unnamed files, or cannot swap two names in one step, the
// extraction takes the longer way and ends the same: whole files under their names, the old
// ones kept until the end, and an undo that restores everything.
TEST_F(ExtractionTest, FileSystemsOfferingLessEndTheSame) {
    struct Row {
        const char* name;
        platform::FaultOp op;
        int nth;
        int errorCode;
    };
    // The first open of a path containing "dest/a.txt" fails with EOPNOTSUPP, or its second rename
    // fails with EINVAL; each should force the longer way for a.txt alone.
    const std::vector<Row> rows = {
        {.name = "no-unnamed-files", .op = platform::FaultOp::Open, .nth = 1, .errorCode = EOPNOTSUPP},
        {.name = "no-exchange", .op = platform::FaultOp::Rename, .nth = 2, .errorCode = EINVAL},
    };
    for (const Row& row : rows) {
        for (const bool undo : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (undo ? ", undone" : ", kept"));
            fs::remove_all(destFolder);
            fs::create_directories(destFolder);
            test::writeTextFile(dest + "a.txt", "old a");
            const TreeSnapshot before = test::snapshotTree(destFolder);
            startRow();
            answer({OverwriteAnswer::Yes});
            platform::injectFault(row.op, row.nth, row.errorCode, "dest/a.txt");
            EXPECT_EQ(extract({{"a.txt", "new a"}, {"b.txt", "B"}}, false), ExtractResult::Done);
            platform::clearFaults();
            EXPECT_TRUE(test::recordedMessages().empty());
            EXPECT_EQ(test::readTextFile(dest + "a.txt"), "new a");
            // Even on the longer way a kept copy of the old a.txt exists until the end, and the
            // record points to it.
            EXPECT_EQ(test::readTextFile(extractionRecord(extraction).replacedFiles.at(0).keptCopy), "old a");
            if (undo) {
                rollbackExtraction(extraction);
                EXPECT_EQ(test::snapshotTree(destFolder), before);
            } else {
                commitExtraction(extraction);
                EXPECT_EQ(test::snapshotTree(destFolder), files({{"a.txt", "new a"}, {"b.txt", "B"}}));
            }
        }
    }
}

}  // namespace
}  // namespace qlx
