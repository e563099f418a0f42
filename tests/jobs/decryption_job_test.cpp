/*
 * Tests the decryption job end to end by running jobWorker(1) against the recording window layer,
 * with faults injected into file operations. Each test builds an encrypted .qlx file with makeQlx,
 * fills the source and destination fields, runs the job, and then checks the recorded message
 * boxes, the folder trees, the job outcome and the end state checked by expectJobEndedCleanly.
 * Tree snapshots taken before a run prove that refused, failed and cancelled jobs write nothing
 * and that they restore any file they had replaced.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>

#include "bundle/extraction.h"
#include "container/crypt_file.h"
#include "format/trailer_layout.h"
#include "jobs/job_settings.h"
#include "jobs/job_worker.h"
#include "platform/fault_injection.h"
#include "platform/secure_clear.h"
#include "resources/control_ids.h"
#include "support/decrypt_fixtures.h"
#include "support/job_state.h"
#include "support/recording_ui.h"
#include "support/temp_folder.h"

namespace qlx {
namespace {

namespace fs = std::filesystem;
using test::BundleItem;
using test::RecordedMessage;
using ui::Icon;
using ui::OverwriteAnswer;

// Controls of the decryption page that the tests fill in or inspect through the recording window
// layer.
constexpr ui::Control kSource{ui::Page::Decryption, ids::kDecSource};
constexpr ui::Control kDestination{ui::Page::Decryption, ids::kDecDestination};
constexpr ui::Control kStart{ui::Page::Decryption, ids::kDecStart};
// Every .qlx file is keyed with this password unless a test passes another key to makeQlx.
constexpr char kPassword[] = "correct horse";
// A wrong password first shows this box and then the general decryption error box.
constexpr char kInvalidFile[] =
    "Error, this is not a valid quillox file!\r\n Make sure your password is typed in correctly!";

// The page accepts paths only inside double quotes, so every path the tests type goes through this
// helper.
std::string inQuotes(const std::string& path) {
    return "\"" + path + "\"";
}

// Tests share one scratch tree holding tmp (the job's temporary folder), in (the folder that holds
// data.qlx) and out (the usual destination).
class DecryptionJobTest : public test::FreshJobState {
public:
    void SetUp() override {
        // The base class's SetUp runs first, and the folders are made only after that.
        FreshJobState::SetUp();
        fs::create_directories(tmp);
        fs::create_directories(qlxFolder);
        fs::create_directories(out);
    }

    // Encrypts a bundle of `items` into the .qlx file; `headerCount` overrides the entry
    // count recorded in its header; `key` the exact bytes it is keyed with.
    void makeQlx(const std::vector<BundleItem>& items, bool fromFolder, int headerCount = -1,
                 const std::string& key = kPassword) {
        // The plain bundle is written first and then encrypted in place with the header, so
        // qlxPath ends up holding the finished .qlx file.
        test::writeTextFile(qlxPath, test::bundleBytes(items));
        QlxHeader header;
        // A negative headerCount stores the true entry count; any other value is written as given,
        // which lets tests damage the count.
        header.entryCount = headerCount < 0 ? static_cast<std::int32_t>(items.size()) : headerCount;
        header.fromFolder = fromFolder ? 1 : 0;
        // If this assertion fails, only makeQlx returns; the test then goes on with the file it
        // has.
        ASSERT_EQ(cryptFileInPlace(test::jobContext(), qlxPath, key, true, header), StepResult::Done);
        // These bytes are what later checks compare against to show that the job never changed the
        // .qlx file.
        qlxBytes = test::readTextFile(qlxPath);
        // Anything recorded while the file was being made is forgotten, so each run starts with no
        // messages or status history.
        test::resetRecordingUi();
    }
    void runJob(const std::string& sourceText, const std::string& destinationText,
                const std::string& password = kPassword) {
        test::setRecordedText(kSource, sourceText);
        test::setRecordedText(kDestination, destinationText);
        jobSettings.password = password;
        // The job runs to its end on this thread before the checks that follow.
        EXPECT_EQ(jobWorker(1), 0);
    }
    void answer(const std::vector<OverwriteAnswer>& answers) {
        auto& r = test::recordingUi();
        std::lock_guard lock(r.mutex);
        // The queued answers go to the overwrite questions in order. The mutex is held because the
        // job reads them as it asks.
        r.overwriteAnswers.assign(answers.begin(), answers.end());
    }
    // Calls `action` once, as soon as a status text starting with `prefix` appears.
    void onStatus(const std::string& prefix, std::function<void()> action) {
        // The flag is shared, so the copy of the lambda stored in onEvent keeps it across events
        // and the action runs at most once.
        auto done = std::make_shared<bool>(false);
        test::recordingUi().onEvent = [prefix, action, done] {
            bool hit = false;
            {
                auto& r = test::recordingUi();
                std::lock_guard lock(r.mutex);
                // rfind with position 0 is a starts-with test on the newest status text only.
                hit = !*done && !r.statusHistory.empty() && r.statusHistory.back().rfind(prefix, 0) == 0;
            }
            // The action runs after the lock is released, because actions such as the one in the
            // success test take the same mutex themselves.
            if (hit) {
                *done = true;
                action();
            }
        };
    }
    // The state every ending leaves: job over, password gone, page usable, no temp file.
    void expectJobEndedCleanly() {
        EXPECT_FALSE(jobSettings.jobRunning);
        EXPECT_FALSE(jobSettings.cancelRequested);
        EXPECT_TRUE(jobSettings.password.empty());
        EXPECT_TRUE(fs::is_empty(tmp)) << "a temporary file was left behind";
        EXPECT_FALSE(jobStatusLine.valid());
        auto& r = test::recordingUi();
        std::lock_guard lock(r.mutex);
        for (int id : {ids::kDecSource, ids::kDecStart, ids::kDecDestination}) {
            // A control missing from the enabled map was never disabled, so it counts as usable.
            auto it = r.enabled.find({static_cast<int>(ui::Page::Decryption), id});
            EXPECT_TRUE(it == r.enabled.end() || it->second) << id;
        }
        // No copy of a replaced file is left kept aside.
        std::error_code ignored;
        for (auto it = fs::recursive_directory_iterator(out, ignored); it != fs::recursive_directory_iterator();
             it.increment(ignored)) {
            // A file whose name starts with ".qlx-kept-" is a replaced file set aside during
            // extraction, and none may remain below out.
            EXPECT_NE(it->path().filename().string().rfind(".qlx-kept-", 0), 0u) << it->path();
        }
    }
    void expectStartButtonRestored() {
        // After every run the Start button must read "&Decrypt" again, not "Cancel", with its
        // original tooltip.
        EXPECT_EQ(test::recordedText(kStart), "&Decrypt");
        auto& r = test::recordingUi();
        std::lock_guard lock(r.mutex);
        EXPECT_EQ((r.tooltips[{static_cast<int>(ui::Page::Decryption), ids::kDecStart}]),
                  "Press this button to start the decryption process");
    }

    test::TempFolder scratch;
    // Members are set up in declaration order, so scratch exists before tmp, and tmp before
    // tmpDir, which points the job's temporary files there.
    std::string tmp = scratch / "tmp";
    test::ScopedTmpDir tmpDir{tmp};
    std::string qlxFolder = scratch / "in";
    std::string qlxPath = qlxFolder + "/data.qlx";
    std::string out = scratch / "out";
    std::string qlxBytes;
};

// Restores the working folder when a test changed it.
struct WorkingFolder {
    // The member initialiser records the old folder before the constructor body changes to the new
    // one.
    fs::path old = fs::current_path();
    explicit WorkingFolder(const std::string& folder) { fs::current_path(folder); }
    ~WorkingFolder() { fs::current_path(old); }
};

TEST_F(DecryptionJobTest, SuccessExtractsIntoTheChosenFolder) {
    // Empty and Missing both make the job extract beside the .qlx file. BareSourceName passes a
    // name with no folder, which is resolved against the working folder.
    enum class Dest { Empty, Existing, Missing, BareSourceName };
    struct Case {
        const char* label;
        bool fromFolder;
        std::vector<BundleItem> items;
        Dest dest;
        bool deleteQlx;
        // The expected paths are in the sorted order listTree returns, and backslashes in entry
        // names become subfolders.
        std::vector<std::string> expectedFiles;  // below the folder that receives them
    };
    // When the receiving folder is the .qlx file's own folder, data.qlx itself appears in the
    // listing unless it is deleted.
    const std::vector<Case> cases = {
        {.label = "folder bundle, empty destination: beside the .qlx file",
         .fromFolder = true,
         .items = {{"photos\\2001\\b.txt", "B"}, {"photos\\a.txt", "A"}},
         .dest = Dest::Empty,
         .deleteQlx = false,
         .expectedFiles = {"data.qlx", "photos/2001/b.txt", "photos/a.txt"}},
        {.label = "list bundle into an existing folder, .qlx deleted",
         .fromFolder = false,
         .items = {{"a.txt", "A"}, {"b.txt", ""}},
         .dest = Dest::Existing,
         .deleteQlx = true,
         .expectedFiles = {"a.txt", "b.txt"}},
        {.label = "destination that does not exist: beside the .qlx file",
         .fromFolder = false,
         .items = {{"a.txt", "A"}},
         .dest = Dest::Missing,
         .deleteQlx = false,
         .expectedFiles = {"a.txt", "data.qlx"}},
        {.label = "bare source name: the current folder",
         .fromFolder = false,
         .items = {{"a.txt", "A"}},
         .dest = Dest::BareSourceName,
         .deleteQlx = false,
         .expectedFiles = {"a.txt", "data.qlx"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case starts from empty in and out folders, so files left by one case cannot appear
        // in the next case's listing.
        fs::remove_all(qlxFolder);
        fs::remove_all(out);
        fs::create_directories(qlxFolder);
        fs::create_directories(out);
        makeQlx(c.items, c.fromFolder);
        jobSettings.deleteAfterDecrypt = c.deleteQlx;
        bool lockedWhileWorking = false;
        // Records whether the source field was disabled and Start had become Cancel when the first
        // entry began extracting.
        onStatus("Extracting: ", [&] {
            auto& r = test::recordingUi();
            std::lock_guard lock(r.mutex);
            lockedWhileWorking = !r.enabled[{static_cast<int>(ui::Page::Decryption), ids::kDecSource}] &&
                                 r.texts[{static_cast<int>(ui::Page::Decryption), ids::kDecStart}] == "Cancel";
        });

        std::string receiving = qlxFolder;
        if (c.dest == Dest::BareSourceName) {
            // The working folder is changed only for this run and restored at the end of the
            // scope. The check after the run shows the job itself left it unchanged.
            WorkingFolder here(qlxFolder);
            runJob(inQuotes("data.qlx"), "");
            EXPECT_EQ(fs::current_path(), fs::path(qlxFolder));
        } else if (c.dest == Dest::Existing) {
            receiving = out;
            // The trailing spaces imitate a multiple selection; the job must still take each
            // single quoted path.
            runJob(inQuotes(qlxPath) + " ", inQuotes(out) + " ");
        } else {
            // A destination folder that does not exist sends the files beside the .qlx file, as
            // the expected listing shows.
            runJob(inQuotes(qlxPath), c.dest == Dest::Missing ? inQuotes(scratch / "nowhere") : "");
        }

        EXPECT_EQ(test::recordedMessages(),
                  (std::vector<RecordedMessage>{{"Decryption Successful!", "quillox", Icon::Information}}));
        EXPECT_EQ(test::listTree(receiving), c.expectedFiles);
        for (const auto& [name, contents] : c.items) {
            std::string relative = name;
            // Bundle names use backslashes, so they are turned into slashes to find each extracted
            // file on disk.
            std::replace(relative.begin(), relative.end(), '\\', '/');
            EXPECT_EQ(test::readTextFile(receiving + "/" + relative), contents);
        }
        EXPECT_EQ(test::fileExists(qlxPath), !c.deleteQlx);
        if (!c.deleteQlx) {
            EXPECT_EQ(test::readTextFile(qlxPath), qlxBytes);
        }
        EXPECT_TRUE(lockedWhileWorking);
        // A successful run clears both path fields.
        EXPECT_EQ(test::recordedText(kSource), "");
        EXPECT_EQ(test::recordedText(kDestination), "");
        expectStartButtonRestored();
        expectJobEndedCleanly();
        EXPECT_EQ(lastJobOutcome(), JobOutcome::Success);
    }
}

TEST_F(DecryptionJobTest, BadInputIsRefusedBeforeAnythingIsWritten) {
    struct Case {
        const char* label;
        std::string source;
        std::string destination;
        std::string password;
        RecordedMessage expected;
        std::string sourceAfter;
        std::string destinationAfter;
    };
    // One .qlx file serves every case, because no case may get far enough to read it.
    makeQlx({{"a.txt", "A"}}, false);
    const std::string goodSource = inQuotes(qlxPath);
    const RecordedMessage notQuoted{"Please enter a filename inside quotes", "quillox Syntax Error", Icon::Error};
    // The extension test is case-sensitive: "data.QLX" is refused like "data.txt".
    const RecordedMessage notQlx{"This is not a .qlx file, quillox cannot decrypt it!", "quillox Error", Icon::Error};
    const std::vector<Case> cases = {
        {.label = "source without quotes",
         .source = qlxPath,
         .destination = "",
         .password = kPassword,
         .expected = notQuoted,
         .sourceAfter = "",
         .destinationAfter = ""},
        {.label = "empty source",
         .source = "",
         .destination = "",
         .password = kPassword,
         .expected = notQuoted,
         .sourceAfter = "",
         .destinationAfter = ""},
        {.label = "upper-case extension",
         .source = inQuotes(qlxFolder + "/data.QLX"),
         .destination = "",
         .password = kPassword,
         .expected = notQlx,
         .sourceAfter = inQuotes(qlxFolder + "/data.QLX"),
         .destinationAfter = ""},
        {.label = "other extension",
         .source = inQuotes(qlxFolder + "/data.txt"),
         .destination = "",
         .password = kPassword,
         .expected = notQlx,
         .sourceAfter = inQuotes(qlxFolder + "/data.txt"),
         .destinationAfter = ""},
        {.label = "destination without quotes",
         .source = goodSource,
         .destination = out,
         .password = kPassword,
         .expected = {"Please enter a path inside quotes", "quillox Syntax Error", Icon::Error},
         .sourceAfter = goodSource,
         .destinationAfter = ""},
        {.label = "empty password",
         .source = goodSource,
         .destination = inQuotes(out),
         .password = "",
         .expected = {"Please enter a password", "quillox Error", Icon::Error},
         .sourceAfter = goodSource,
         .destinationAfter = inQuotes(out)},
    };
    // One snapshot taken before all cases must still match after each of them, so any file written
    // by any case shows up.
    const test::TreeSnapshot before = test::snapshotTree(scratch.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        test::resetRecordingUi();
        runJob(c.source, c.destination, c.password);
        EXPECT_EQ(test::recordedMessages(), std::vector<RecordedMessage>{c.expected});
        // An unquoted or empty source clears the source field, and an unquoted destination clears
        // the destination field; any other refusal leaves both fields as typed.
        EXPECT_EQ(test::recordedText(kSource), c.sourceAfter);
        EXPECT_EQ(test::recordedText(kDestination), c.destinationAfter);
        EXPECT_EQ(test::snapshotTree(scratch.path()), before);
        expectJobEndedCleanly();
        // All of these refusals end with the Usage outcome.
        EXPECT_EQ(lastJobOutcome(), JobOutcome::Usage);
    }
}

TEST_F(DecryptionJobTest, WrongPasswordChangesNothing) {
    makeQlx({{"a.txt", "A"}}, false);
    const test::TreeSnapshot before = test::snapshotTree(scratch.path());
    // An empty destination means the job would extract beside the .qlx file, so the tree snapshot
    // covers the place it would have written to.
    runJob(inQuotes(qlxPath), "", "wrong password");
    EXPECT_EQ(test::recordedMessages(),
              (std::vector<RecordedMessage>{{kInvalidFile, "quillox Error", Icon::Error},
                                            {"Error decrypting the qlx file!", "quillox Error", Icon::Error}}));
    EXPECT_EQ(test::snapshotTree(scratch.path()), before);
    EXPECT_EQ(test::readTextFile(qlxPath), qlxBytes);
    // The source field keeps its text after a wrong password, so the user can try again.
    EXPECT_EQ(test::recordedText(kSource), inQuotes(qlxPath));
    expectStartButtonRestored();
    expectJobEndedCleanly();
    EXPECT_EQ(lastJobOutcome(), JobOutcome::BadPassword);
}

// Every failure or cancellation leaves the destination exactly as it was (files that were
// there, also one the job had overwritten, stay; nothing new stays), leaves nothing in the
// temporary folder and keeps the .qlx file.
TEST_F(DecryptionJobTest, FailedAndCancelledJobsLeaveNoTrace) {
    struct Case {
        const char* label;
        // The true count is used unless a case damages it.
        int headerCount;  // -1: the true count
        std::function<void(DecryptionJobTest&)> arrange;
        RecordedMessage last;
        JobOutcome outcome;
    };
    const RecordedMessage canceled{"Operation canceled!", "quillox", Icon::Warning};
    const RecordedMessage extractFailed{"Error extracting qlx file!", "quillox Error", Icon::Error};
    const std::vector<Case> cases = {
        {.label = "a write fails during extraction",
         .headerCount = -1,
         .arrange = [](DecryptionJobTest&) { platform::injectFault(platform::FaultOp::Write, 1, ENOSPC, "out/c.txt"); },
         .last = extractFailed,
         .outcome = JobOutcome::Failed},
        {.label = "cancelled during extraction",
         .headerCount = -1,
         .arrange =
             [](DecryptionJobTest& t) { t.onStatus("Extracting: c.txt", [] { jobSettings.cancelRequested = true; }); },
         .last = canceled,
         .outcome = JobOutcome::Cancelled},
        {.label = "cancelled during decryption",
         .headerCount = -1,
         .arrange =
             [](DecryptionJobTest& t) { t.onStatus("Decrypting file: ", [] { jobSettings.cancelRequested = true; }); },
         .last = canceled,
         .outcome = JobOutcome::Cancelled},
        {.label = "damaged entry count",
         .headerCount = 5,
         .arrange = [](DecryptionJobTest&) {},
         .last = extractFailed,
         .outcome = JobOutcome::Failed},
        {.label = "hostile name",
         .headerCount = -1,
         .arrange = [](DecryptionJobTest&) {},
         .last = extractFailed,
         .outcome = JobOutcome::Failed},
        {.label = "the file cannot be opened again after its header was read",
         .headerCount = -1,
         .arrange = [](DecryptionJobTest& t) { platform::injectFault(platform::FaultOp::Open, 2, EACCES, t.qlxPath); },
         .last = {"Error decrypting the qlx file!", "quillox Error", Icon::Error},
         .outcome = JobOutcome::Failed},
        {.label = "the file cannot be read at all",
         .headerCount = -1,
         .arrange = [](DecryptionJobTest& t) { platform::injectFault(platform::FaultOp::Open, 1, EACCES, t.qlxPath); },
         .last = {"Error decrypting the qlx file!", "quillox Error", Icon::Error},
         .outcome = JobOutcome::Failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(out);
        // keep.txt must survive untouched, and a.txt holds "old" so the snapshot shows whether a
        // replaced file was put back.
        test::writeTextFile(out + "/keep.txt", "mine");
        test::writeTextFile(out + "/a.txt", "old");
        std::vector<BundleItem> items = {{"a.txt", "A"}, {"b.txt", "B"}, {"c.txt", "C"}};
        if (std::string(c.label) == "hostile name")
            items.push_back({"..", "evil"});
        makeQlx(items, false, c.headerCount);
        // The snapshot is taken after makeQlx, so the new .qlx file belongs to the expected tree.
        const test::TreeSnapshot before = test::snapshotTree(scratch.path());
        // Faults are cleared before arranging, so nothing left from the previous case can fire in
        // this run.
        platform::clearFaults();
        // The single Yes answers the question about the existing a.txt, so that file really gets
        // replaced before the failure.
        answer({OverwriteAnswer::Yes});
        c.arrange(*this);

        runJob(inQuotes(qlxPath), inQuotes(out));
        // Faults are cleared right after the run, so the checks that follow read the files
        // normally.
        platform::clearFaults();

        const auto messages = test::recordedMessages();
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(messages.back(), c.last);
        // An identical snapshot means every new file is gone and a.txt has its old contents back.
        EXPECT_EQ(test::snapshotTree(scratch.path()), before);
        EXPECT_EQ(test::readTextFile(qlxPath), qlxBytes);
        EXPECT_EQ(test::recordedText(kSource), inQuotes(qlxPath));
        expectStartButtonRestored();
        expectJobEndedCleanly();
        EXPECT_EQ(lastJobOutcome(), c.outcome);
    }
}

// Extraction reads the bundle straight from the user's file, which is never written, and no
// deciphered copy appears anywhere. A read of the file that fails while entries are being
// written undoes the extraction and names the file.
TEST_F(DecryptionJobTest, ExtractionReadsTheUsersFileOnly) {
    struct Case {
        const char* label;
        bool readFails;
        std::vector<RecordedMessage> messages;
        JobOutcome outcome;
    };
    const std::vector<Case> cases = {
        {.label = "whole extraction",
         .readFails = false,
         .messages = {{"Decryption Successful!", "quillox", Icon::Information}},
         .outcome = JobOutcome::Success},
        {.label = "the file cannot be read mid-extraction",
         .readFails = true,
         .messages = {{"Error reading from file " + qlxPath + "\nReason: Input/output error\n", "Error", Icon::Error},
                      {"Error extracting qlx file!", "quillox Error", Icon::Error}},
         .outcome = JobOutcome::Failed},
    };
    // The big entry is (3 << 20) + 5 = 3145733 bytes of pattern, so its extraction is still
    // running when the status for it appears.
    const std::string big = test::patternBytes((std::size_t{3} << 20) + 5, 7);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(out);
        test::writeTextFile(out + "/keep.txt", "mine");
        makeQlx({{"a.txt", "A"}, {"big.bin", big}, {"c.txt", "C"}}, false);
        // The file identity and the modification time together show that the .qlx file was neither
        // replaced nor rewritten.
        const auto identity = platform::fileIdentity(qlxPath, true);
        const auto modified = fs::last_write_time(qlxPath);
        const test::TreeSnapshot before = test::snapshotTree(scratch.path());
        bool tmpEmptyWhileWorking = false;
        onStatus("Extracting: big.bin", [&] {
            // The temporary folder must be empty in the middle of extraction, which shows that no
            // deciphered copy was made there.
            tmpEmptyWhileWorking = fs::is_empty(tmp);
            if (c.readFails)
                platform::injectPersistentFault(platform::FaultOp::Read, 1, EIO, qlxPath);
        });

        runJob(inQuotes(qlxPath), inQuotes(out));
        platform::clearFaults();

        EXPECT_EQ(test::recordedMessages(), c.messages);
        EXPECT_TRUE(tmpEmptyWhileWorking);
        // EXPECT_TRUE is used for these large comparisons, so a mismatch does not print megabytes
        // of file contents.
        EXPECT_TRUE(test::readTextFile(qlxPath) == qlxBytes);
        EXPECT_TRUE(platform::fileIdentity(qlxPath, true).sameFile(identity));
        EXPECT_EQ(fs::last_write_time(qlxPath), modified);
        if (c.readFails) {
            // A failed read leaves the tree as before: only keep.txt remains in out.
            EXPECT_EQ(test::snapshotTree(scratch.path()), before);
        } else {
            EXPECT_TRUE(test::readTextFile(out + "/big.bin") == big);
            EXPECT_EQ(test::readTextFile(out + "/c.txt"), "C");
        }
        expectJobEndedCleanly();
        EXPECT_EQ(lastJobOutcome(), c.outcome);
    }
}

// The .qlx file that cannot be deleted at the end, and extracted files
// that cannot be flushed before the .qlx file goes, are reported; the .qlx file stays and
// the job does not claim success.
TEST_F(DecryptionJobTest, DeletionFailuresAtTheEndAreReported) {
    struct Case {
        const char* label;
        std::function<void(DecryptionJobTest&)> arrange;
        std::string expectedStart;
    };
    const std::vector<Case> cases = {
        {.label = "qlx file",
         .arrange = [](DecryptionJobTest& t) { platform::injectFault(platform::FaultOp::Delete, 1, EBUSY, t.qlxPath); },
         .expectedStart = "Error deleting qlx file " + qlxPath + "\nReason: Device or resource busy\n"},
        {.label = "destination's file system not flushed",
         .arrange = [](DecryptionJobTest& t) { platform::injectFault(platform::FaultOp::Sync, 1, EIO, t.out); },
         .expectedStart =
             out + " could not be written safely to the disk, so the qlx file " + qlxPath + " was not deleted."},
        {.label = "extracted file whose early writeback failed",
         .arrange = [](DecryptionJobTest& t) { platform::injectFault(platform::FaultOp::Writeback, 1, EIO, t.out); },
         .expectedStart = out + "/a.txt could not be written safely to the disk, so the qlx file " + qlxPath +
                          " was not deleted.\nReason: Input/output error"},
        {.label = "extracted file not flushed where the file system cannot be flushed at once",
         .arrange =
             [](DecryptionJobTest& t) { platform::injectPersistentFault(platform::FaultOp::Sync, 1, ENOSYS, t.out); },
         .expectedStart =
             out + "/a.txt could not be written safely to the disk, so the qlx file " + qlxPath + " was not deleted."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(out);
        fs::create_directories(out);
        makeQlx({{"a.txt", "A"}}, false);
        jobSettings.deleteAfterDecrypt = true;
        c.arrange(*this);
        runJob(inQuotes(qlxPath), inQuotes(out));
        platform::clearFaults();
        const auto messages = test::recordedMessages();
        ASSERT_EQ(messages.size(), 1u);
        // Only the start of the message is compared; rfind at position 0 returns 0 only when the
        // text begins with it.
        EXPECT_EQ(messages[0].text.rfind(c.expectedStart, 0), 0u) << messages[0].text;
        EXPECT_EQ(test::readTextFile(out + "/a.txt"), "A");
        EXPECT_TRUE(test::fileExists(qlxPath));
        EXPECT_EQ(lastJobOutcome(), JobOutcome::Failed);
        EXPECT_FALSE(jobSettings.jobRunning);
        expectStartButtonRestored();
        // The temporary folder is emptied by hand before the next case, because this test does not
        // call expectJobEndedCleanly.
        for (const auto& entry : fs::directory_iterator(tmp))
            fs::remove(entry.path());
    }
}

// Before the .qlx file goes, what was extracted is flushed with one call for the file
// system, not file by file; where that call is not offered, each file and folder is flushed.
TEST_F(DecryptionJobTest, ExtractedFilesAreFlushedByFileSystemBeforeTheQlxFileGoes) {
    struct Row {
        const char* name;
        bool wholeFlushOffered;
    };
    for (const Row row : {Row{.name = "one flush for the file system", .wholeFlushOffered = true},
                          Row{.name = "file by file without it", .wholeFlushOffered = false}}) {
        SCOPED_TRACE(row.name);
        fs::remove_all(out);
        fs::create_directories(out);
        makeQlx({{"d\\a.txt", "A"}, {"d\\e\\b.txt", "B"}, {"c.txt", "C"}}, true);
        jobSettings.deleteAfterDecrypt = true;
        // With the whole flush offered, the syncs below out are only counted; without it, the
        // first sync reports "not supported", which makes the job flush item by item.
        if (row.wholeFlushOffered)
            platform::startCountingCalls(out);
        else
            platform::injectFault(platform::FaultOp::Sync, 1, ENOSYS, out);
        runJob(inQuotes(qlxPath), inQuotes(out));
        // The count is read before clearFaults, since clearing the faults also ends the counting.
        const int flushes = platform::faultCallCount(platform::FaultOp::Sync);
        platform::clearFaults();
        EXPECT_EQ(test::recordedMessages(),
                  (std::vector<RecordedMessage>{{"Decryption Successful!", "quillox", Icon::Information}}));
        EXPECT_EQ(test::listTree(out), (std::vector<std::string>{"c.txt", "d/a.txt", "d/e/b.txt"}));
        EXPECT_FALSE(test::fileExists(qlxPath));
        // Three files in three folders: one flush, or the refused one and then six.
        EXPECT_EQ(flushes, row.wholeFlushOffered ? 1 : 7);
    }
}

// The .qlx file goes only when every entry reached its target; entries kept, however they
// were kept, keep it too, and the user is told. Without deletion asked the desktop still
// shows its success box, but the outcome says not everything came out.
TEST_F(DecryptionJobTest, TheQlxFileIsDeletedOnlyWhenEveryEntryWasWritten) {
    struct Row {
        const char* name;
        bool deleteQlx;
        std::vector<OverwriteAnswer> answers;
        // The defaults leave the destination as out, make no open fail and use three entries.
        bool intoQlxFolder = false;         // the destination is the .qlx file's own folder
        const char* failingOpen = nullptr;  // creating this target fails (no inodes left)
        std::vector<BundleItem> items = {{"a.txt", "A"}, {"b.txt", "B"}, {"c.txt", "C"}};
        std::vector<RecordedMessage> expected;
        JobOutcome outcome;
        bool qlxKept;
    };
    // a.txt and b.txt already exist and both answers are No, so 2 of the 3 entries are kept back.
    const std::string kept =
        "2 of 3 files were not extracted (existing files were kept).\nThe qlx file " + qlxPath + " was kept.";
    const RecordedMessage success{"Decryption Successful!", "quillox", Icon::Information};
    const std::vector<Row> rows = {
        {.name = "kept-files-with-deletion-asked",
         .deleteQlx = true,
         .answers = {OverwriteAnswer::No, OverwriteAnswer::No},
         .expected = {{kept, "quillox", Icon::Warning}},
         .outcome = JobOutcome::Incomplete,
         .qlxKept = true},
        {.name = "kept-files-without-deletion",
         .deleteQlx = false,
         .answers = {OverwriteAnswer::No, OverwriteAnswer::No},
         .expected = {success},
         .outcome = JobOutcome::Incomplete,
         .qlxKept = true},
        {.name = "everything-replaced",
         .deleteQlx = true,
         .answers = {OverwriteAnswer::Yes, OverwriteAnswer::Yes},
         .expected = {success},
         .outcome = JobOutcome::Success,
         .qlxKept = false},
        {.name = "a-target-that-cannot-be-created",
         .deleteQlx = true,
         .answers = {OverwriteAnswer::Yes, OverwriteAnswer::Yes},
         .failingOpen = "out/c.txt",
         .expected = {{"Error creating file " + out + "/c.txt\nReason: No space left on device\n", "Error",
                       Icon::Error},
                      {"Error extracting qlx file!", "quillox Error", Icon::Error}},
         .outcome = JobOutcome::Failed,
         .qlxKept = true},
        {.name = "an-entry-named-like-the-qlx-file",
         .deleteQlx = true,
         .answers = {OverwriteAnswer::YesToAll},
         .intoQlxFolder = true,
         .items = {{"a.txt", "A"}, {"data.qlx", "not the archive"}},
         .expected = {{"Error creating file " + qlxPath +
                           "\nReason: It is the qlx file being decrypted, which is never replaced by a file it "
                           "holds.\n",
                       "Error", Icon::Error},
                      {"Error extracting qlx file!", "quillox Error", Icon::Error}},
         .outcome = JobOutcome::Failed,
         .qlxKept = true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(out);
        fs::remove_all(qlxFolder);
        fs::create_directories(out);
        fs::create_directories(qlxFolder);
        const std::string receiving = row.intoQlxFolder ? qlxFolder : out;
        // Old a.txt and b.txt in the receiving folder make the job ask exactly two overwrite
        // questions; the answers in each row are written for that.
        test::writeTextFile(receiving + "/a.txt", "old a");
        test::writeTextFile(receiving + "/b.txt", "old b");
        makeQlx(row.items, false);
        // The snapshot includes data.qlx when the receiving folder is the .qlx file's own folder.
        const test::TreeSnapshot before = test::snapshotTree(receiving);
        jobSettings.deleteAfterDecrypt = row.deleteQlx;
        answer(row.answers);
        if (row.failingOpen != nullptr)
            platform::injectPersistentFault(platform::FaultOp::Open, 1, ENOSPC, row.failingOpen);
        runJob(inQuotes(qlxPath), inQuotes(receiving));
        platform::clearFaults();
        EXPECT_EQ(test::recordedMessages(), row.expected);
        EXPECT_EQ(lastJobOutcome(), row.outcome);
        EXPECT_EQ(test::fileExists(qlxPath), row.qlxKept);
        if (row.qlxKept) {
            EXPECT_EQ(test::readTextFile(qlxPath), qlxBytes);
        }
        if (row.outcome == JobOutcome::Failed) {
            EXPECT_EQ(test::snapshotTree(receiving), before);
        }
        if (row.outcome == JobOutcome::Incomplete) {
            // Both Incomplete rows extract into out, where No kept the old a.txt.
            EXPECT_EQ(test::readTextFile(out + "/a.txt"), "old a");
        }
        expectJobEndedCleanly();
    }
}

// Cancel counts until the .qlx file starts being deleted: at the last entry's question and
// while everything is flushed to the disk it still undoes the whole extraction.
TEST_F(DecryptionJobTest, CancelIsHonouredUntilTheQlxFileIsDeleted) {
    struct Row {
        const char* name;
        bool atQuestion;  // else: when the flush before the deletion begins
    };
    for (const Row row : {Row{"at-the-last-question", true}, Row{"during-the-flush", false}}) {
        SCOPED_TRACE(row.name);
        fs::remove_all(out);
        fs::create_directories(out);
        test::writeTextFile(out + "/b.txt", "old b");
        // Only b.txt exists beforehand, so the single overwrite question, about the last entry, is
        // where cancel arrives in the first row.
        makeQlx({{"a.txt", "A"}, {"b.txt", "B"}}, false);
        const test::TreeSnapshot before = test::snapshotTree(out);
        jobSettings.deleteAfterDecrypt = true;
        answer({OverwriteAnswer::Yes});
        if (row.atQuestion) {
            // Cancel is asked for as soon as an overwrite question has been recorded, after a.txt
            // is already written.
            test::recordingUi().onEvent = [] {
                auto& r = test::recordingUi();
                std::lock_guard lock(r.mutex);
                if (!r.overwritePrompts.empty())
                    jobSettings.cancelRequested = true;
            };
        } else {
            // "Cleaning up..." appears when the flush before the deletion begins.
            onStatus("Cleaning up...", [] { jobSettings.cancelRequested = true; });
        }
        runJob(inQuotes(qlxPath), inQuotes(out));
        // The handler is removed so it cannot fire during later rows or checks.
        test::recordingUi().onEvent = nullptr;
        EXPECT_EQ(test::recordedMessages(),
                  (std::vector<RecordedMessage>{{"Operation canceled!", "quillox", Icon::Warning}}));
        EXPECT_EQ(lastJobOutcome(), JobOutcome::Cancelled);
        EXPECT_EQ(test::readTextFile(qlxPath), qlxBytes);
        // Matching the snapshot means the new a.txt is gone and b.txt has "old b" again.
        EXPECT_EQ(test::snapshotTree(out), before);
        expectJobEndedCleanly();
    }
}

// Each message names the user's file, never the working copy, and never says "Success" as
// a reason.
TEST_F(DecryptionJobTest, MessagesNameTheUsersFile) {
    struct Row {
        const char* name;
        std::function<void(DecryptionJobTest&)> arrange;
        std::string first;  // the first message
        JobOutcome outcome;
    };
    const std::vector<Row> rows = {
        {.name = "header-fields-damaged",
         .arrange =
             [](DecryptionJobTest& t) {
                 t.makeQlx({{"a.txt", "A"}}, false);
                 // Eight more bytes before the header: the header decrypts, but names a shorter body.
                 std::string bytes = t.qlxBytes;
                 // The header is the last kQlxHeaderSize bytes of the file. Eight zero bytes
                 // inserted just before it lengthen the body by 8 while the header stays readable.
                 bytes.insert(bytes.size() - kQlxHeaderSize, 8, '\0');
                 test::writeTextFile(t.qlxPath, bytes);
             },
         .first = "The qlx file " + qlxPath + " is damaged and cannot be decrypted.",
         .outcome = JobOutcome::Failed},
        {.name = "bundle-damaged",
         .arrange =
             [](DecryptionJobTest& t) {
                 // A header count of 4 against the one entry in the bundle damages the bundle.
                 t.makeQlx({{"a.txt", "A"}}, false, 4);
             },
         .first = "The qlx file " + qlxPath + " is damaged and cannot be decrypted.",
         .outcome = JobOutcome::Failed},
        {.name = "shorter-than-a-header",
         .arrange = [](DecryptionJobTest& t) { test::writeTextFile(t.qlxPath, std::string(100, 'x')); },
         .first = qlxPath + " is not a qlx file (too short).",
         .outcome = JobOutcome::BadPassword},
        {.name = "empty",
         .arrange = [](DecryptionJobTest& t) { test::writeTextFile(t.qlxPath, ""); },
         .first = qlxPath + " is not a qlx file (too short).",
         .outcome = JobOutcome::BadPassword},
        {.name = "a-folder",
         .arrange = [](DecryptionJobTest& t) { fs::create_directories(t.qlxPath); },
         .first = qlxPath + " is not a regular file.",
         .outcome = JobOutcome::Usage},
        {.name = "a-fifo",
         .arrange = [](DecryptionJobTest& t) { ASSERT_EQ(::mkfifo(t.qlxPath.c_str(), 0600), 0); },
         .first = qlxPath + " is not a regular file.",
         .outcome = JobOutcome::Usage},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(qlxFolder);
        fs::remove_all(out);
        fs::create_directories(qlxFolder);
        fs::create_directories(out);
        row.arrange(*this);
        // The recorded state is reset after arranging, because only some arrangements go through
        // makeQlx.
        test::resetRecordingUi();
        runJob(inQuotes(qlxPath), inQuotes(out));
        const auto messages = test::recordedMessages();
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(messages.front().text, row.first);
        EXPECT_EQ(messages.front().caption, "quillox Error");
        for (const RecordedMessage& message : messages) {
            // No message may give "Success" as a failure reason or name anything in the temporary
            // folder.
            EXPECT_EQ(message.text.find("Reason: Success"), std::string::npos) << message.text;
            EXPECT_EQ(message.text.find(tmp), std::string::npos) << message.text;
        }
        EXPECT_EQ(lastJobOutcome(), row.outcome);
        // None of these failures may leave anything in the destination.
        EXPECT_TRUE(test::listTree(out).empty());
        expectJobEndedCleanly();
    }
}

// No field limit: a .qlx path and a destination far over the old 256 bytes are taken whole.
TEST_F(DecryptionJobTest, LongPathsAreNeverCut) {
    std::string deep = scratch.path();
    // Each step adds a 61-byte component, so the folder path ends at 600 bytes or more whatever
    // the length of the scratch path.
    while (deep.size() < 600)
        deep += "/" + std::string(60, 'd');
    const std::string longQlx = deep + "/" + std::string(100, 'q') + ".qlx";
    const std::string longOut = deep + "/" + std::string(120, 'o');
    fs::create_directories(longOut);
    makeQlx({{"a.txt", "A"}}, false);
    // The .qlx file is moved to the long path, and the job must read it there.
    fs::rename(qlxPath, longQlx);
    runJob(inQuotes(longQlx), inQuotes(longOut));
    EXPECT_EQ(test::recordedMessages(),
              (std::vector<RecordedMessage>{{"Decryption Successful!", "quillox", Icon::Information}}));
    EXPECT_EQ(test::readTextFile(longOut + "/a.txt"), "A");
    expectJobEndedCleanly();
}

// A file keyed on Windows with the code page bytes of "Müller" opens with "Müller" typed
// here (UTF-8) through the encodings the settings name; a wrong one is still wrong.
TEST_F(DecryptionJobTest, AWindowsCodePagePasswordOpensTypedAsUtf8) {
    struct Case {
        const char* name;
        std::string typed;
        std::vector<std::string> encodings;
        JobOutcome outcome;
    };
    // The UTF-8 bytes of "Müller", which hold ü as two bytes.
    const std::string utf8 = "M\xc3\xbcller";
    const std::vector<Case> cases = {
        {.name = "default list", .typed = utf8, .encodings = {"WINDOWS-1252"}, .outcome = JobOutcome::Success},
        {.name = "unknown names are passed over",
         .typed = utf8,
         .encodings = {"NO-SUCH-CODE", "IBM850", "WINDOWS-1252"},
         .outcome = JobOutcome::Success},
        {.name = "no legacy encodings", .typed = utf8, .encodings = {}, .outcome = JobOutcome::BadPassword},
        {.name = "wrong non-ASCII password",
         .typed = "M\xc3\xa4ller",
         .encodings = {"WINDOWS-1252"},
         .outcome = JobOutcome::BadPassword},
    };
    // The legacy encoding list is global, so it is saved here and put back after all cases.
    const std::vector<std::string> saved = jobSettings.legacyEncodings;
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        startRow();
        test::resetRecordingUi();
        fs::remove_all(out);
        fs::create_directories(out);
        // The key holds ü as the single code page byte, as a Windows build would have used it.
        makeQlx({{"a.txt", "A"}}, false, -1, "M\xfcller");
        // The typed UTF-8 password opens the file only if an encoding in this list turns it into
        // the key bytes; an empty list leaves just the UTF-8 form, which does not match.
        jobSettings.legacyEncodings = row.encodings;
        runJob(inQuotes(qlxPath), inQuotes(out), row.typed);
        EXPECT_EQ(lastJobOutcome(), row.outcome);
        if (row.outcome == JobOutcome::Success) {
            EXPECT_EQ(test::readTextFile(out + "/a.txt"), "A");
        } else {
            EXPECT_EQ(test::recordedMessages(),
                      (std::vector<RecordedMessage>{{kInvalidFile, "quillox Error", Icon::Error},
                                                    {"Error decrypting the qlx file!", "quillox Error", Icon::Error}}));
            EXPECT_TRUE(fs::is_empty(out));
        }
        EXPECT_EQ(test::readTextFile(qlxPath), qlxBytes);
        expectJobEndedCleanly();
    }
    jobSettings.legacyEncodings = saved;
}

// The page takes a self-decrypting file (chosen or dropped: both fill the source field)
// whatever its name, and deletes it afterwards when asked; a file without a trailer is
// still no .qlx file.
TEST_F(DecryptionJobTest, ASelfDecryptingFileIsTakenWhateverItsName) {
    struct Case {
        const char* name;
        const char* fileName;
        bool trailer;
        bool deleteAfter;
    };
    const std::vector<Case> cases = {
        {.name = "as made", .fileName = "report.exe", .trailer = true, .deleteAfter = false},
        {.name = "renamed, deleted afterwards", .fileName = "report.dat", .trailer = true, .deleteAfter = true},
        {.name = "an executable without data", .fileName = "plain.exe", .trailer = false, .deleteAfter = false},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        startRow();
        test::resetRecordingUi();
        fs::remove_all(out);
        fs::create_directories(out);
        makeQlx({{"a.txt", "A"}, {"b.txt", "BB"}}, false);
        // These bytes stand in front of the .qlx data as the stub part of the file.
        std::string exeBytes =
            "\x7f"
            "ELF stand-in for the stub";
        if (row.trailer) {
            // The self-decrypting layout is stub bytes, then the whole .qlx file, then a trailer
            // that records the .qlx size.
            exeBytes += qlxBytes;
            SelfDecryptTrailer trailer;
            trailer.qlxSize = static_cast<std::int32_t>(qlxBytes.size());
            const auto bytes = writeTrailer(trailer);
            exeBytes.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        }
        const std::string exe = qlxFolder + "/" + row.fileName;
        test::writeTextFile(exe, exeBytes);
        jobSettings.deleteAfterDecrypt = row.deleteAfter;
        runJob(inQuotes(exe), inQuotes(out));
        // Without a trailer, the file is refused like any file that is not a .qlx file, whatever
        // its name.
        if (!row.trailer) {
            EXPECT_EQ(test::recordedMessages(),
                      (std::vector<RecordedMessage>{
                          {"This is not a .qlx file, quillox cannot decrypt it!", "quillox Error", Icon::Error}}));
            EXPECT_EQ(lastJobOutcome(), JobOutcome::Usage);
            EXPECT_TRUE(fs::is_empty(out));
        } else {
            EXPECT_EQ(test::recordedMessages(),
                      (std::vector<RecordedMessage>{{"Decryption Successful!", "quillox", Icon::Information}}));
            EXPECT_EQ(test::listTree(out), (std::vector<std::string>{"a.txt", "b.txt"}));
            EXPECT_EQ(test::readTextFile(out + "/b.txt"), "BB");
            // When deletion is asked, the self-decrypting file itself is deleted, as a .qlx file
            // would be.
            EXPECT_EQ(fs::exists(exe), !row.deleteAfter);
        }
        if (fs::exists(exe)) {
            // Whenever the file remains, its bytes must be exactly those written.
            EXPECT_EQ(test::readTextFile(exe), exeBytes);
        }
        // The file is removed so that the next row starts with an in folder that holds only the
        // new data.qlx.
        fs::remove(exe);
        expectJobEndedCleanly();
    }
}

}  // namespace
}  // namespace qlx
