// Crafted files (tests/fixtures/hostile, made by make_hostile.py there), each named after
// the fault it shows. Each is decrypted into a fresh destination inside a sandbox folder:
// a refused file leaves a message and an empty destination, a file whose names are
// absolute lands wholly under the destination, and nothing ever appears outside it.
// Self-decrypting files whose trailer points outside them are not taken for ones.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "container/self_decrypting.h"
#include "jobs/decryption_job.h"
#include "jobs/job_settings.h"
#include "jobs/job_worker.h"
#include "platform/secure_clear.h"
#include "resources/control_ids.h"
#include "stub/stub_job.h"
#include "support/decrypt_fixtures.h"
#include "support/job_state.h"
#include "support/recording_ui.h"
#include "support/temp_folder.h"

namespace qlx {
namespace {

namespace fs = std::filesystem;

// Set as the job's password before each row and used for the stub's request; each row expects the
// job to wipe it from the settings again.
constexpr char kPassword[] = "hostile fixture";
// QUILLOX_SOURCE_DIR is joined to this literal at compile time, and the trailing slash lets a
// fixture's name be appended directly.
constexpr char kFixtures[] = QUILLOX_SOURCE_DIR "/tests/fixtures/hostile/";
constexpr ui::Control kSource{ui::Page::Decryption, ids::kDecSource};
constexpr ui::Control kDestination{ui::Page::Decryption, ids::kDecDestination};

// A refused row names one of these, or kTooShort, as its lastMessage, and expectRefusedOrContained
// compares it, formatted with the copied file's path, to the last message shown.
constexpr char kExtractFailed[] = "Error extracting qlx file!";
constexpr char kDecryptFailed[] = "Error decrypting the qlx file!";
// Names the file given (in the sandbox's in/ folder).
constexpr char kTooShort[] = "%s is not a qlx file (too short).";

// Refused rows are judged by their closing message and destination; Contained rows are judged by
// their outcome and file count.
enum class Expect {
    Refused,    // a message, the last one as given, and an empty destination
    Contained,  // extracted, every file under the destination
};

// The files field is read only for Contained rows. A prepare step runs after the fixture is copied
// and before the snapshots, so what it makes counts as the state before the job.
struct Row {
    const char* fixture;
    Expect expect;
    const char* lastMessage;  // Refused: the job's closing message
    int files = 0;            // Contained: files extracted
    // Prepares the destination (relative to the sandbox) before the job, when set.
    std::function<void(const std::string& sandbox)> prepare = nullptr;
};

class HostileFilesTest : public test::FreshJobState {
public:
    // in/ takes each copied fixture, and tmp/ becomes the job's temporary folder. outside/mine.txt
    // gives the outside snapshot a file that a name escaping the destination could overwrite.
    void SetUp() override {
        FreshJobState::SetUp();
        fs::create_directories(sandbox + "/in");
        fs::create_directories(sandbox + "/tmp");
        fs::create_directories(sandbox + "/outside");
        test::writeTextFile(sandbox + "/outside/mine.txt", "mine");
    }

    // A fresh destination, deep enough that a name climbing out of it stays in the sandbox.
    void freshDestination() {
        // Removing sandbox/a clears the whole a/b/dest chain, including a link left by a prepared
        // row. Resetting the recorded UI means each row sees only its own messages.
        fs::remove_all(sandbox + "/a");
        fs::create_directories(destination);
        test::resetRecordingUi();
    }

    // Everything in the sandbox but the destination.
    [[nodiscard]] test::TreeSnapshot outsideDestination() const {
        test::TreeSnapshot tree = test::snapshotTree(sandbox);
        // Only entries under the prefix "a/b/dest/" are dropped, so in/, tmp/ and outside/ are all
        // watched.
        std::erase_if(tree, [](const auto& item) { return item.first.rfind("a/b/dest/", 0) == 0; });
        return tree;
    }

    // A Refused row needs a non-success outcome, at least one message, and a last message that is
    // an error with the expected text.
    void expectRefusedOrContained(const Row& row, JobOutcome outcome, const std::string& qlxPath) const {
        const auto messages = test::recordedMessages();
        if (row.expect == Expect::Refused) {
            EXPECT_NE(outcome, JobOutcome::Success);
            ASSERT_FALSE(messages.empty());
            EXPECT_EQ(messages.back().text, formatMessage(row.lastMessage, {qlxPath}));
            EXPECT_EQ(messages.back().icon, ui::Icon::Error);
            // A prepared destination already holds the link, so it is compared to its earlier
            // listing by the caller instead.
            if (!row.prepare) {
                EXPECT_TRUE(test::listTree(destination).empty()) << "the refused file left files in the destination";
            }
        } else {
            EXPECT_EQ(outcome, JobOutcome::Success) << (messages.empty() ? "" : messages.back().text);
            // The count of files listed under the destination after a successful job; for
            // absolute-name.qlx, 3 files here and no change outside mean every entry landed below
            // the destination.
            EXPECT_EQ(static_cast<int>(test::listTree(destination).size()), row.files);
        }
    }

    // Members initialize in declaration order, so scratch must come before sandbox and
    // destination, which are built from its path.
    test::TempFolder scratch;
    std::string sandbox = scratch / "sandbox";
    std::string destination = sandbox + "/a/b/dest";
};

TEST_F(HostileFilesTest, DecryptionRefusesOrContainsEveryCraftedFile) {
    // Makes dest/photos a directory link to outside/, so an extraction that followed the link
    // would write into the watched outside snapshot.
    const auto linkOut = [](const std::string& box) {
        fs::create_directory_symlink(box + "/outside", box + "/a/b/dest/photos");
    };
    // The rows run in order within one test. sound-folder.qlx appears twice: once plain with 2
    // files, and once with linkOut, where it must be refused and leave the destination as it was.
    const std::vector<Row> rows = {
        {.fixture = "sound-folder.qlx", .expect = Expect::Contained, .lastMessage = "", .files = 2},
        {.fixture = "dotdot-name.qlx", .expect = Expect::Refused, .lastMessage = kExtractFailed},
        {.fixture = "dotdot-slash-name.qlx", .expect = Expect::Refused, .lastMessage = kExtractFailed},
        {.fixture = "dotdot-first-name.qlx", .expect = Expect::Refused, .lastMessage = kExtractFailed},
        {.fixture = "list-dotdot-name.qlx", .expect = Expect::Refused, .lastMessage = kExtractFailed},
        {.fixture = "list-dot-name.qlx", .expect = Expect::Refused, .lastMessage = kExtractFailed},
        {.fixture = "list-slash-name.qlx", .expect = Expect::Refused, .lastMessage = kExtractFailed},
        {.fixture = "absolute-name.qlx", .expect = Expect::Contained, .lastMessage = "", .files = 3},
        {.fixture = "name-259-no-terminator.qlx", .expect = Expect::Contained, .lastMessage = "", .files = 1},
        {.fixture = "negative-count.qlx", .expect = Expect::Refused, .lastMessage = kExtractFailed},
        {.fixture = "huge-count.qlx", .expect = Expect::Refused, .lastMessage = kExtractFailed},
        {.fixture = "negative-size.qlx", .expect = Expect::Refused, .lastMessage = kExtractFailed},
        {.fixture = "sizes-do-not-add-up.qlx", .expect = Expect::Refused, .lastMessage = kExtractFailed},
        {.fixture = "sizes-short-of-data.qlx", .expect = Expect::Refused, .lastMessage = kExtractFailed},
        {.fixture = "no-end-marker.qlx", .expect = Expect::Refused, .lastMessage = kExtractFailed},
        {.fixture = "entry-count-differs.qlx", .expect = Expect::Refused, .lastMessage = kExtractFailed},
        {.fixture = "entry-count-smaller.qlx", .expect = Expect::Refused, .lastMessage = kExtractFailed},
        {.fixture = "padcount-9.qlx", .expect = Expect::Refused, .lastMessage = kDecryptFailed},
        {.fixture = "padcount-wrong.qlx", .expect = Expect::Refused, .lastMessage = kDecryptFailed},
        {.fixture = "negative-plainsize.qlx", .expect = Expect::Refused, .lastMessage = kDecryptFailed},
        {.fixture = "plainsize-larger-than-body.qlx", .expect = Expect::Refused, .lastMessage = kDecryptFailed},
        {.fixture = "magic-without-terminator.qlx", .expect = Expect::Refused, .lastMessage = kDecryptFailed},
        {.fixture = "truncated-body.qlx", .expect = Expect::Refused, .lastMessage = kDecryptFailed},
        {.fixture = "shorter-than-header.qlx", .expect = Expect::Refused, .lastMessage = kTooShort},
        // A sound file into a destination whose folder is a link out of it.
        {.fixture = "sound-folder.qlx",
         .expect = Expect::Refused,
         .lastMessage = kExtractFailed,
         .files = 0,
         .prepare = linkOut},
    };
    // The temporary folder lies inside the sandbox for the whole loop, so a temporary file a job
    // leaves behind shows up as a change outside the destination.
    test::ScopedTmpDir tmpDir{sandbox + "/tmp"};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.fixture);
        freshDestination();
        const std::string qlxPath = sandbox + "/in/" + row.fixture;
        // overwrite_existing makes the copy succeed even if the file is still in in/.
        fs::copy_file(std::string(kFixtures) + row.fixture, qlxPath, fs::copy_options::overwrite_existing);
        if (row.prepare)
            row.prepare(sandbox);
        // This snapshot follows the copy and the prepare step. With deleteAfterDecrypt off, the
        // fixture in in/ must also survive unchanged.
        const test::TreeSnapshot before = outsideDestination();
        const auto destinationBefore = test::listTree(destination);

        test::setRecordedText(kSource, "\"" + qlxPath + "\"");
        test::setRecordedText(kDestination, "\"" + destination + "\"");
        jobSettings.password = kPassword;
        jobSettings.deleteAfterDecrypt = false;
        // The worker is expected to return 0 even for refused files; the result is read afterwards
        // from lastJobOutcome.
        EXPECT_EQ(jobWorker(1), 0);

        EXPECT_EQ(outsideDestination(), before) << "something changed outside the destination";
        if (row.prepare) {
            EXPECT_EQ(test::listTree(destination), destinationBefore);
        }
        expectRefusedOrContained(row, lastJobOutcome(), qlxPath);
        EXPECT_TRUE(jobSettings.password.empty());
        // Removes the copy so the next row's in/ holds only its own fixture.
        fs::remove(qlxPath);
    }
}

// For trailers that are bad, and for plain .qlx files or a too-short file, the lookup must answer
// NoTrailer without showing any message; offset and size start at -1.
TEST_F(HostileFilesTest, TrailersThatPointOutsideTheFileAreNotTakenForSelfDecryptingFiles) {
    for (const char* fixture : {"trailer-outside.exe", "trailer-negative-size.exe", "trailer-size-past-start.exe",
                                "sound-folder.qlx", "shorter-than-header.qlx"}) {
        SCOPED_TRACE(fixture);
        long long offset = -1;
        long long size = -1;
        EXPECT_EQ(locateEmbeddedQlx(std::string(kFixtures) + fixture, offset, size), EmbeddedLookup::NoTrailer);
        EXPECT_TRUE(test::recordedMessages().empty());
    }
}

// The trailer here is sound, so the lookup finds the data; the decryption built from it must still
// refuse what is inside, leaving the outside unchanged and the destination empty, with a message.
TEST_F(HostileFilesTest, StubRefusesHostileDataBehindASoundTrailer) {
    test::ScopedTmpDir tmpDir{sandbox + "/tmp"};
    freshDestination();
    const std::string exe = sandbox + "/in/selfdecrypt-dotdot-name.exe";
    fs::copy_file(std::string(kFixtures) + "selfdecrypt-dotdot-name.exe", exe);
    long long offset = -1;
    long long size = -1;
    ASSERT_EQ(locateEmbeddedQlx(exe, offset, size), EmbeddedLookup::Found);
    const test::TreeSnapshot before = outsideDestination();

    // The decryption runs directly on the stub's request rather than through jobWorker, with the
    // destination given with a trailing slash.
    const DecryptRequest request = stub::embeddedRequest(exe, offset, size, destination + "/", kPassword);
    const JobOutcome outcome = runDecryption(test::jobContext(), request).outcome;

    EXPECT_EQ(outsideDestination(), before);
    EXPECT_NE(outcome, JobOutcome::Success);
    EXPECT_FALSE(test::recordedMessages().empty());
    EXPECT_TRUE(test::listTree(destination).empty());
}

}  // namespace
}  // namespace qlx
