// The encryption job over the recording window operations: its messages and endings, the
// output names, the self-decrypting output, cancellation and the deletion of the sources.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <filesystem>
#include <functional>

#include "cipher/blowfish_cipher.h"
#include "container/crypt_file.h"
#include "container/self_decrypting.h"
#include "jobs/encryption_result.h"
#include "jobs/job_settings.h"
#include "jobs/job_worker.h"
#include "platform/fault_injection.h"
#include "resources/control_ids.h"
#include "support/decrypt_fixtures.h"
#include "support/job_state.h"
#include "support/recording_ui.h"
#include "support/temp_folder.h"

namespace qlx {
namespace {

namespace fs = std::filesystem;
using test::fileExists;
using test::readTextFile;
using test::writeTextFile;

// The password every run uses: run() and the table loop put it into jobSettings before jobWorker,
// and readQlxHeader needs it to check the headers of the outputs.
constexpr char kPassword[] = "secret";
// Each control is named by its page and its id, and the recording UI keys its texts, enabled flags
// and tooltips the same way; the tests write the two path fields and watch the status line to time
// faults and cancels.
constexpr ui::Control kSource{ui::Page::Encryption, ids::kEncSource};
constexpr ui::Control kOutput{ui::Page::Encryption, ids::kEncOutput};
constexpr ui::Control kStart{ui::Page::Encryption, ids::kEncStart};
constexpr ui::Control kStatus{ui::Page::Encryption, ids::kEncStatus};
// SetUp writes these bytes as the stub program, and the self-decrypting tests check that the built
// file begins with exactly them, so any recognizable content serves.
constexpr char kStub[] = "stub program\x01\x02\x03";

// Shown for a badly quoted list in either field; several rows of the ending table share it.
constexpr char kSyntax[] = "Please enter a filename inside quotes";
// The refusal for an output that equals a source or lies under the source folder; the ending table
// and the refusal test both expect it word for word.
constexpr char kOutputIsSource[] =
    "The encrypted file cannot be saved as one of the files to encrypt or inside the folder to encrypt. Please "
    "choose another name!";
// Only this prefix is compared, because the reason the system gives follows it and is not fixed.
constexpr char kReadBack[] =
    "The encrypted file could not be read back correctly, so the sources were not deleted.\nReason: ";

// One expected message box: `text` is a prefix when it ends in "Reason: " or "Reason:".
struct Expected {
    // Message text with each '@' still standing for the work folder; expectMessages expands it
    // before comparing.
    std::string text;
    // Compared exactly, even when the text is only a prefix.
    std::string caption;
    ui::Icon icon;
    bool prefix = false;  // the text continues with a name that is not known in advance
};

// Puts the folder in place of each '@'. The next search starts after the inserted folder, so an
// '@' inside the folder's own path is never replaced again. Example: "\"@/a.txt\"" with folder
// "/tmp/w" gives "\"/tmp/w/a.txt\"".
std::string replaceAll(std::string text, const std::string& folder) {
    for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + folder.size())) {
        text.replace(at, 1, folder);
    }
    return text;
}

// Table tests call SetUp again at the top of each row, so the job state and the stub are fresh per
// row, while each loop clears the work folder itself.
class EncryptionJobTest : public test::FreshJobState {
public:
    // The base SetUp runs first so the fresh job state is in place before the stub path is set.
    void SetUp() override {
        FreshJobState::SetUp();
        // The stub lives in its own folder, so the listings of the work folder never show it; one
        // row deletes it to make the stub copy fail.
        writeTextFile(stubDir / "qlxstub.exe", kStub);
        setStubPathForTesting(stubDir / "qlxstub.exe");
    }

    // Joins a relative path onto the work folder and gives it back as text for the helpers that
    // take strings.
    [[nodiscard]] std::string at(const std::string& relative) const { return dir / relative; }

    // Fills the two fields ('@' stands for the work folder) and runs the job.
    void run(const std::string& source, const std::string& output = "") {
        // The recording UI stands in for the two edit fields, so the job reads its paths from
        // these recorded texts.
        test::setRecordedText(kSource, replaceAll(source, dir.path()));
        test::setRecordedText(kOutput, replaceAll(output, dir.path()));
        // Set after the fields because the job clears the password on every ending; tests that
        // need another password set it themselves instead of calling run.
        jobSettings.password = kPassword;
        // The worker returns 0 for success and failure alike, so the outcome is checked through
        // messages and lastJobOutcome, not this value.
        EXPECT_EQ(jobWorker(0), 0);
    }

    // Compares the recorded message boxes in order against the expected ones.
    void expectMessages(const std::vector<Expected>& expected) const {
        const auto messages = test::recordedMessages();
        // The count is asserted first so the loop cannot index past the end; on a mismatch the
        // last message is printed, which is usually the unexpected one.
        ASSERT_EQ(messages.size(), expected.size()) << (messages.empty() ? "" : messages.back().text);
        for (std::size_t i = 0; i < expected.size(); ++i) {
            const std::string want = replaceAll(expected[i].text, dir.path());
            // A text ending in "Reason: " or "Reason:" is always a prefix, since the system's
            // reason follows; the flag covers texts that go on with a name instead.
            const bool prefix = expected[i].prefix || want.ends_with("Reason: ") || want.ends_with("Reason:");
            if (prefix) {
                // rfind at position 0 is a starts-with test: it returns 0 only when the message
                // begins with the wanted text.
                EXPECT_EQ(messages[i].text.rfind(want, 0), 0u) << messages[i].text;
            } else {
                EXPECT_EQ(messages[i].text, want);
            }
            EXPECT_EQ(messages[i].caption, expected[i].caption) << want;
            EXPECT_EQ(messages[i].icon, expected[i].icon) << want;
        }
    }

    // What every ending leaves: no job, no password, the page usable, no temporary files.
    void expectPageRestored(const std::vector<std::string>& hiddenSources = {}) const {
        // Each ending, success, failure or cancel, must clear the running flag and the password.
        EXPECT_FALSE(jobSettings.jobRunning);
        EXPECT_TRUE(jobSettings.password.empty());
        {
            test::RecordingUi& ui = test::recordingUi();
            // The recording UI's maps are read under its mutex. operator[] adds a false entry for
            // a control never touched, so a control the job never re-enabled fails the check.
            std::lock_guard lock(ui.mutex);
            EXPECT_TRUE((ui.enabled[{static_cast<int>(ui::Page::Encryption), ids::kEncSource}]));
            EXPECT_TRUE((ui.enabled[{static_cast<int>(ui::Page::Encryption), ids::kEncStart}]));
            EXPECT_TRUE((ui.enabled[{static_cast<int>(ui::Page::MainWindow), ids::kTabControl}]));
        }
        const std::string button = test::recordedText(kStart);
        // Empty is accepted when the job never relabelled the button; once it is relabelled it
        // must say "&Encrypt" again, with the matching tooltip.
        EXPECT_TRUE(button.empty() || button == "&Encrypt") << button;
        if (button == "&Encrypt") {
            test::RecordingUi& ui = test::recordingUi();
            std::lock_guard lock(ui.mutex);
            EXPECT_EQ((ui.tooltips[{static_cast<int>(ui::Page::Encryption), ids::kEncStart}]),
                      "Press this button to start the encryption process");
        }
        // Any name beginning with '.' is taken as a temporary file left behind, except the hidden
        // sources a caller passes in, such as .bashrc and its output.
        for (const std::string& file : test::listTree(dir.path())) {
            if (std::find(hiddenSources.begin(), hiddenSources.end(), file) != hiddenSources.end())
                continue;
            EXPECT_NE(fs::path(file).filename().string().front(), '.') << "left behind: " << file;
        }
    }

    // The work folder that '@' stands for in every path and message.
    test::TempFolder dir;
    test::TempFolder stubDir;
};

// Cancels the job as soon as the status line starts with `prefix`.
void cancelWhenStatus(const std::string& prefix) {
    // The hook runs on every UI event and keeps firing, so it sets the cancel flag again on later
    // events; the callers clear onEvent after the run.
    test::recordingUi().onEvent = [prefix] {
        if (test::recordedText(kStatus).rfind(prefix, 0) == 0)
            jobSettings.cancelRequested = true;
    };
}

// Makes every write fail once the status line starts with `prefix`.
void failWritesWhenStatus(const std::string& prefix) {
    // Once the status begins with the prefix, writes fail with ENOSPC from then on; clearFaults
    // removes the fault after the run.
    test::recordingUi().onEvent = [prefix] {
        if (test::recordedText(kStatus).rfind(prefix, 0) == 0) {
            platform::injectPersistentFault(platform::FaultOp::Write, 1, ENOSPC);
            // The hook removes itself so the persistent fault is injected only once.
            test::recordingUi().onEvent = nullptr;
        }
    };
}

TEST_F(EncryptionJobTest, EveryEndingShowsItsMessageAndLeavesTheFieldsAsDocumented) {
    // One ending: how the folder is arranged, the two field texts, the messages, whether the job
    // empties each field, and the outcome it records.
    struct Row {
        const char* what;
        std::function<void(EncryptionJobTest&)> arrange;
        std::string source;
        std::string output;
        std::vector<Expected> messages;
        // True when the job clears the source field on this ending; false means the text stays as
        // entered.
        bool sourceEmptied;
        bool outputEmptied;
        JobOutcome outcome;
    };
    using ui::Icon;
    // Two arrangements shared by rows: none writes nothing, and plainFile writes a.txt for rows
    // that only test the fields.
    const auto none = [](EncryptionJobTest&) {};
    const auto plainFile = [](EncryptionJobTest& t) { writeTextFile(t.at("a.txt"), "alpha"); };
    const Expected syntax{kSyntax, "quillox Syntax Error", Icon::Error};
    const Expected cannotCreate{"Error creating qlx file!", "quillox Error", Icon::Error};
    const Expected canceled{"Operation canceled!", "quillox", Icon::Warning};
    const std::vector<Row> rows = {
        {.what = "empty password",
         .arrange =
             [](EncryptionJobTest& t) {
                 // The loop sets the password before arrange runs, so clearing it here is what the
                 // job sees.
                 writeTextFile(t.at("a.txt"), "x");
                 jobSettings.password.clear();
             },
         .source = "\"@/a.txt\"",
         .output = "",
         .messages = {{"Please enter a password", "quillox Error", Icon::Error}},
         .sourceEmptied = false,
         .outputEmptied = false,
         .outcome = JobOutcome::Failed},
        {.what = "source empty",
         .arrange = none,
         .source = "",
         .output = "\"@/o.qlx\"",
         .messages = {syntax},
         .sourceEmptied = true,
         .outputEmptied = false,
         .outcome = JobOutcome::Failed},
        {.what = "source not quoted",
         .arrange = plainFile,
         .source = "@/a.txt",
         .output = "",
         .messages = {syntax},
         .sourceEmptied = true,
         .outputEmptied = false,
         .outcome = JobOutcome::Failed},
        {.what = "one trailing space is fine, two are not",
         .arrange = plainFile,
         .source = "\"@/a.txt\"  ",
         .output = "",
         .messages = {syntax},
         .sourceEmptied = true,
         .outputEmptied = false,
         .outcome = JobOutcome::Failed},
        {.what = "stray quote inside a path",
         .arrange =
             [](EncryptionJobTest& t) {
                 // A real file named "a" exists so that a parse stopping at the stray quote would
                 // find a file; the list must still be refused as a syntax error.
                 writeTextFile(t.at("a"), "not me");
                 writeTextFile(t.at("a\"b.txt"), "me");
             },
         .source = "\"@/a\"b.txt\"",
         .output = "",
         .messages = {syntax},
         .sourceEmptied = true,
         .outputEmptied = false,
         .outcome = JobOutcome::Failed},
        {.what = "line break in a path",
         .arrange = [](EncryptionJobTest& t) { writeTextFile(t.at("a\nb.txt"), "x"); },
         .source = "\"@/a\nb.txt\"",
         .output = "",
         .messages =
             {{"The path @/a\nb.txt holds a double quote or a line break, which a list of quoted paths cannot carry. "
               "Please rename it or choose another.",
               "quillox Error", Icon::Error}},
         .sourceEmptied = true,
         .outputEmptied = false,
         .outcome = JobOutcome::Failed},
        {.what = "listed file missing",
         .arrange = plainFile,
         .source = "\"@/a.txt\" \"@/missing.txt\"",
         .output = "",
         .messages = {{"Please choose a valid file to encrypt!", "quillox Error", Icon::Error}},
         .sourceEmptied = true,
         .outputEmptied = false,
         .outcome = JobOutcome::Failed},
        {.what = "output not quoted",
         .arrange = plainFile,
         .source = "\"@/a.txt\"",
         .output = "@/o.qlx",
         .messages = {syntax},
         .sourceEmptied = false,
         .outputEmptied = true,
         .outcome = JobOutcome::Failed},
        {.what = "working folder not enterable",
         .arrange = [](EncryptionJobTest&) { jobSettings.folderMode = true; },
         .source = "\"@/gone/photos\"",
         .output = "\"o.qlx\"",
         .messages = {{"Error setting current directory @/gone/photos\nReason: ", "quillox Error", Icon::Error}},
         .sourceEmptied = false,
         .outputEmptied = false,
         .outcome = JobOutcome::Failed},
        {.what = "extension letter case matters",
         .arrange = plainFile,
         .source = "\"@/a.txt\"",
         .output = "\"@/o.QLX\"",
         .messages = {{"Please select a valid qlx file to save!", "quillox Error", Icon::Error}},
         .sourceEmptied = false,
         .outputEmptied = false,
         .outcome = JobOutcome::Failed},
        {.what = "self-decrypting output without .exe",
         .arrange =
             [](EncryptionJobTest& t) {
                 // With the self-decrypting box on, a .qlx name is refused for not ending in .exe.
                 writeTextFile(t.at("a.txt"), "x");
                 jobSettings.selfDecrypting = true;
             },
         .source = "\"@/a.txt\"",
         .output = "\"@/o.qlx\"",
         .messages = {{"Please select a valid exe file to save as a self-decryptable!", "quillox Error", Icon::Error}},
         .sourceEmptied = false,
         .outputEmptied = false,
         .outcome = JobOutcome::Failed},
        {.what = "plain output not creatable",
         .arrange = plainFile,
         .source = "\"@/a.txt\"",
         .output = "\"@/nofolder/o.qlx\"",
         .messages = {{"Please select a valid filepath to save the encrypted file as", "quillox Error", Icon::Error}},
         .sourceEmptied = false,
         .outputEmptied = true,
         .outcome = JobOutcome::Failed},
        {.what = "plain output is a folder",
         .arrange =
             [](EncryptionJobTest& t) {
                 // A folder holds the output name, so the output cannot be created as a file
                 // there.
                 writeTextFile(t.at("a.txt"), "x");
                 fs::create_directory(t.at("o.qlx"));
             },
         .source = "\"@/a.txt\"",
         .output = "\"@/o.qlx\"",
         .messages = {{"Please select a valid filepath to save the encrypted file as", "quillox Error", Icon::Error}},
         .sourceEmptied = false,
         .outputEmptied = true,
         .outcome = JobOutcome::Failed},
        {.what = "self-decrypting output not creatable",
         .arrange =
             [](EncryptionJobTest& t) {
                 writeTextFile(t.at("a.txt"), "x");
                 jobSettings.selfDecrypting = true;
             },
         .source = "\"@/a.txt\"",
         .output = "\"@/nofolder/o.exe\"",
         .messages = {{"Please select a valid filepath to save the self-decrypting file as", "quillox Error",
                       Icon::Error}},
         .sourceEmptied = false,
         .outputEmptied = true,
         .outcome = JobOutcome::Failed},
        {.what = "output is a source",
         .arrange = [](EncryptionJobTest& t) { writeTextFile(t.at("a.qlx"), "x"); },
         .source = "\"@/a.qlx\"",
         .output = "\"@/a.qlx\"",
         .messages = {{kOutputIsSource, "quillox Error", Icon::Error}},
         .sourceEmptied = false,
         .outputEmptied = false,
         .outcome = JobOutcome::Failed},
        {.what = "bundle building fails",
         .arrange = [](EncryptionJobTest&) { jobSettings.folderMode = true; },
         .source = "\"@/nofolder\"",
         .output = "",
         .messages = {{"This is not a valid directory, double check your options in quillox", "quillox Error",
                       Icon::Error},
                      cannotCreate},
         .sourceEmptied = false,
         .outputEmptied = false,
         .outcome = JobOutcome::Failed},
        {.what = "encryption fails",
         .arrange =
             [](EncryptionJobTest& t) {
                 // 5000 bytes of pattern; once the status shows "Encrypting file:", writes fail,
                 // which gives the reason message with caption "Error" and then the job's own
                 // failure message.
                 writeTextFile(t.at("a.txt"), test::patternBytes(5000));
                 failWritesWhenStatus("Encrypting file:");
             },
         .source = "\"@/a.txt\"",
         .output = "",
         .messages = {{"Error Encrypting file @/a.qlx\nReason: ", "Error", Icon::Error, true},
                      {"Error encrypting the qlx file!", "quillox Error", Icon::Error}},
         .sourceEmptied = false,
         .outputEmptied = false,
         .outcome = JobOutcome::Failed},
        {.what = "self-decrypting stub missing",
         .arrange =
             [](EncryptionJobTest& t) {
                 // The stub SetUp wrote is removed, so copying it to the output fails and both
                 // errors are shown.
                 writeTextFile(t.at("a.txt"), "x");
                 jobSettings.selfDecrypting = true;
                 fs::remove(t.stubDir / "qlxstub.exe");
             },
         .source = "\"@/a.txt\"",
         .output = "",
         .messages =
             {{"Error copying the self-decrypting stub to the destination filename. Try Reinstalling quillox.\nReason:",
               "quillox Error", Icon::Error},
              {"Error creating the Self-decrypting archive!", "quillox Error", Icon::Error}},
         .sourceEmptied = false,
         .outputEmptied = false,
         .outcome = JobOutcome::Failed},
        {.what = "canceled while packing",
         .arrange =
             [](EncryptionJobTest& t) {
                 // The cancel comes while the bundle is being packed, before any encryption
                 // status.
                 writeTextFile(t.at("a.txt"), "x");
                 cancelWhenStatus("Adding file:");
             },
         .source = "\"@/a.txt\"",
         .output = "",
         .messages = {canceled},
         .sourceEmptied = false,
         .outputEmptied = false,
         .outcome = JobOutcome::Cancelled},
        {.what = "canceled while building the self-decrypting file",
         .arrange =
             [](EncryptionJobTest& t) {
                 // 3 << 20 is 3,145,728 bytes; the cancel is requested once the self-decrypting
                 // build status appears.
                 writeTextFile(t.at("a.txt"), test::patternBytes(3 << 20));
                 jobSettings.selfDecrypting = true;
                 cancelWhenStatus("Creating Self-decryptable archive...");
             },
         .source = "\"@/a.txt\"",
         .output = "",
         .messages = {canceled},
         .sourceEmptied = false,
         .outputEmptied = false,
         .outcome = JobOutcome::Cancelled},
        {.what = "success",
         .arrange = plainFile,
         .source = "\"@/a.txt\" ",
         .output = "",
         .messages = {{"Encryption Successful!", "quillox", Icon::Information}},
         .sourceEmptied = true,
         .outputEmptied = true,
         .outcome = JobOutcome::Success},
    };
    // Each row starts from SetUp, then the password, then its own arrangement, so an arrangement
    // can undo the password or turn on a mode.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        SetUp();
        jobSettings.password = kPassword;
        row.arrange(*this);
        // The expanded texts are kept so that a field the job leaves alone can be compared with
        // exactly what was entered.
        const std::string sourceText = replaceAll(row.source, dir.path());
        const std::string outputText = replaceAll(row.output, dir.path());
        test::setRecordedText(kSource, sourceText);
        test::setRecordedText(kOutput, outputText);
        EXPECT_EQ(jobWorker(0), 0);
        expectMessages(row.messages);
        // On the success row both fields are cleared; on the failures only the field at fault is
        // cleared, as each row states.
        EXPECT_EQ(test::recordedText(kSource), row.sourceEmptied ? "" : sourceText);
        EXPECT_EQ(test::recordedText(kOutput), row.outputEmptied ? "" : outputText);
        EXPECT_EQ(lastJobOutcome(), row.outcome);
        // Faults and hooks are cleared before the restore check so its own file listing runs
        // without injected errors.
        platform::clearFaults();
        test::recordingUi().onEvent = nullptr;
        expectPageRestored();
        // Only the success writes an output.
        EXPECT_EQ(fileExists(at("a.exe")) || (fileExists(at("a.qlx")) && row.source != "\"@/a.qlx\""),
                  row.outcome == JobOutcome::Success);
        // Clears the work folder so the next row starts empty; SetUp does not do this.
        for (const auto& entry : fs::directory_iterator(dir.path()))
            fs::remove_all(entry.path());
    }
}

// 128 characters is one over the limit of 127 named in the message.
TEST_F(EncryptionJobTest, RefusesPasswordsTheFormatCannotTake) {
    writeTextFile(at("a.txt"), "x");
    test::setRecordedText(kSource, "\"" + at("a.txt") + "\"");
    jobSettings.password = std::string(128, 'p');
    EXPECT_EQ(jobWorker(0), 0);
    expectMessages(
        {{"The password is too long: at most 127 characters are allowed", "quillox Error", ui::Icon::Error}});
    // The password is cleared even when it is refused.
    EXPECT_TRUE(jobSettings.password.empty());
    // Nothing besides the source is written when the password is refused.
    EXPECT_EQ(test::listTree(dir.path()), std::vector<std::string>{"a.txt"});
}

// Where the output goes when the field is empty or holds only a name, and that a dot in a folder
// name is never taken as an extension.
TEST_F(EncryptionJobTest, DefaultAndRelativeOutputNames) {
    struct Row {
        const char* what;
        bool folderMode;
        bool selfDecrypting;
        // The expected output name is also relative to the work folder; an empty one marks a row
        // that must be refused.
        std::string source;  // relative to the work folder; a trailing '/' makes a folder
        std::string output;  // the output field
        std::string expected;
    };
    const std::vector<Row> rows = {
        {.what = "file",
         .folderMode = false,
         .selfDecrypting = false,
         .source = "a/report.txt",
         .output = "",
         .expected = "a/report.qlx"},
        {.what = "folder with slash",
         .folderMode = true,
         .selfDecrypting = false,
         .source = "a/photos/",
         .output = "",
         .expected = "a/photos.qlx"},
        {.what = "folder without slash",
         .folderMode = true,
         .selfDecrypting = false,
         .source = "a/photos",
         .output = "",
         .expected = "a/photos.qlx"},
        {.what = "self-decrypting",
         .folderMode = false,
         .selfDecrypting = true,
         .source = "a/report.txt",
         .output = "",
         .expected = "a/report.exe"},
        {.what = "relative name lies beside the first source",
         .folderMode = false,
         .selfDecrypting = false,
         .source = "a/x.txt",
         .output = "\"backup.qlx\"",
         .expected = "a/backup.qlx"},
        {.what = "relative self-decrypting name",
         .folderMode = false,
         .selfDecrypting = true,
         .source = "a/x.txt",
         .output = "\"tool.exe\"",
         .expected = "a/tool.exe"},
        {.what = "a dot in a folder's name is no extension",
         .folderMode = false,
         .selfDecrypting = false,
         .source = "my.docs/README",
         .output = "",
         .expected = "my.docs/README.qlx"},
        {.what = "nor in the folder of a self-decrypting file",
         .folderMode = false,
         .selfDecrypting = true,
         .source = "run.3/report",
         .output = "",
         .expected = "run.3/report.exe"},
        {.what = "a leading dot is no extension",
         .folderMode = false,
         .selfDecrypting = false,
         .source = "a/.bashrc",
         .output = "",
         .expected = "a/.bashrc.qlx"},
        {.what = "named self-decrypting file in a dotted folder",
         .folderMode = false,
         .selfDecrypting = true,
         .source = "v1.2/x.txt",
         .output = "\"@/v1.2/tool\"",
         .expected = ""},
    };
    // Each row starts from SetUp and the loop clears the work folder at the end, except for the
    // refused row, which cleans up for itself.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        SetUp();
        jobSettings.folderMode = row.folderMode;
        jobSettings.selfDecrypting = row.selfDecrypting;
        // Folder mode always builds a/photos with two files in two levels, whatever the row's
        // source says, which is why the header later expects two entries.
        if (row.folderMode) {
            writeTextFile(at("a/photos/2001/b.txt"), "bee");
            writeTextFile(at("a/photos/a.txt"), "ay");
        } else {
            // In file mode the named source itself is written, folders included.
            writeTextFile(at(row.source), "contents");
        }
        run("\"@/" + row.source + "\"", row.output);
        if (row.expected.empty()) {
            // Refused for its missing .exe, not cut at the folder's dot.
            expectMessages(
                {{"Please select a valid exe file to save as a self-decryptable!", "quillox Error", ui::Icon::Error}});
            // Nothing is written for the refused name, so the folder holds only the source; it is
            // removed here because continue skips the cleanup at the loop's end.
            EXPECT_EQ(test::listTree(dir.path()), std::vector<std::string>{"v1.2/x.txt"});
            fs::remove_all(at("v1.2"));
            continue;
        }
        expectMessages({{"Encryption Successful!", "quillox", ui::Icon::Information}});
        EXPECT_TRUE(fileExists(at(row.expected)));
        // A self-decrypting output leaves no .qlx file beside it.
        EXPECT_FALSE(row.selfDecrypting && fileExists(at("a/report.qlx")));
        EXPECT_FALSE(row.selfDecrypting && fileExists(at("a/tool.qlx")));
        // .bashrc and its output are hidden names the job made on purpose, so the leftover check
        // skips them.
        expectPageRestored({"a/.bashrc", "a/.bashrc.qlx"});
        // The job leaves the source count at 0 after it ends.
        EXPECT_EQ(jobSettings.sourceCount, 0);

        // The header names the final file, not the temporary one it was built under.
        long long offset = 0;
        long long size = 0;
        // -1 is passed for a plain .qlx file; for a self-decrypting one the header is read only up
        // to the end of the embedded .qlx.
        long long end = -1;
        if (row.selfDecrypting) {
            // Finds where the .qlx sits inside the self-decrypting file: its offset and size.
            ASSERT_EQ(locateEmbeddedQlx(at(row.expected), offset, size), EmbeddedLookup::Found);
            end = offset + size;
        }
        QlxHeader header;
        ASSERT_EQ(readQlxHeader(at(row.expected), kPassword, header, end), HeaderCheck::Valid);
        // Example: "a/report.exe" gives "report.qlx", "a/.bashrc.qlx" stays ".bashrc.qlx", and
        // "my.docs/README.qlx" gives "README.qlx".
        const std::string finalQlx = fs::path(row.expected).replace_extension(".qlx").filename().string();
        EXPECT_EQ(header.storedNameText(), finalQlx);
        // Folder mode packs the two files written above; file mode packs the one source.
        EXPECT_EQ(header.entryCount, row.folderMode ? 2 : 1);
        for (const auto& entry : fs::directory_iterator(dir.path()))
            fs::remove_all(entry.path());
    }
}

// With report.exe and report_qlx.exe both already there, the job picks report_qlx_qlx.exe, and
// none of the three older files is touched.
TEST_F(EncryptionJobTest, SelfDecryptingOutputIsStubQlxAndTrailerAndReplacesNothing) {
    writeTextFile(at("report.txt"), test::patternBytes(10000));
    writeTextFile(at("report.exe"), "an older program");
    writeTextFile(at("report_qlx.exe"), "another one");
    writeTextFile(at("report.qlx"), "an unrelated qlx file");
    jobSettings.selfDecrypting = true;
    run("\"@/report.txt\"");
    // The name taken instead of the one asked for is shown.
    expectMessages({{"Encryption Successful!\nSaved as @/report_qlx_qlx.exe", "quillox", ui::Icon::Information}});
    // The recorded result names the file actually written, matching the message.
    EXPECT_EQ(lastEncryptionResult().written, at("report_qlx_qlx.exe"));

    EXPECT_EQ(readTextFile(at("report.exe")), "an older program");
    EXPECT_EQ(readTextFile(at("report_qlx.exe")), "another one");
    EXPECT_EQ(readTextFile(at("report.qlx")), "an unrelated qlx file");
    const std::string built = readTextFile(at("report_qlx_qlx.exe"));
    const std::string stub = kStub;
    // Bundle: 16 bytes of markers and count, one 263-byte record, 10000 bytes of contents.
    const std::size_t qlxSize = BlowfishCipher::paddedLength(16 + 263 + 10000) + 216;
    // Nothing else is in the file: stub, then the .qlx, then the trailer.
    ASSERT_EQ(built.size(), stub.size() + qlxSize + kTrailerSize);
    EXPECT_EQ(built.substr(0, stub.size()), stub);
    long long offset = 0;
    long long size = 0;
    ASSERT_EQ(locateEmbeddedQlx(at("report_qlx_qlx.exe"), offset, size), EmbeddedLookup::Found);
    // The .qlx starts right after the stub bytes.
    EXPECT_EQ(offset, static_cast<long long>(stub.size()));
    EXPECT_EQ(size, static_cast<long long>(qlxSize));
    expectPageRestored();
}

// The page's choice of system picks the stub; the list of systems is usable again after the
// job exactly while the self-decrypting box is checked.
TEST_F(EncryptionJobTest, ThePagesSystemChoicePicksTheStub) {
    constexpr char kWindowsStub[] = "MZ windows stub stand-in";
    writeTextFile(stubDir / "qlxstub-windows.exe", kWindowsStub);
    // A second stub is registered for Windows, while the Linux one stays the stub SetUp wrote.
    setStubPathForTesting(stubDir / "qlxstub-windows.exe", StubSystem::Windows);
    struct Row {
        const char* name;
        bool selfDecrypting;
        StubSystem system;
        std::string output;
        std::string startsWith;
    };
    const std::vector<Row> rows = {
        {.name = "linux", .selfDecrypting = true, .system = StubSystem::Linux, .output = "a.exe", .startsWith = kStub},
        {.name = "windows",
         .selfDecrypting = true,
         .system = StubSystem::Windows,
         .output = "a.exe",
         .startsWith = kWindowsStub},
        {.name = "plain output: the list stays off",
         .selfDecrypting = false,
         .system = StubSystem::Windows,
         .output = "a.qlx",
         .startsWith = ""},
    };
    // This loop does not call SetUp; each row clears the folder and resets the recording UI at its
    // end instead.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        writeTextFile(at("a.txt"), test::patternBytes(3000));
        jobSettings.selfDecrypting = row.selfDecrypting;
        jobSettings.selfDecryptingFor = row.system;
        run("\"@/a.txt\"");
        ASSERT_TRUE(fileExists(at(row.output)));
        const std::string built = readTextFile(at(row.output));
        // An empty startsWith always matches, so the plain row only checks that a.qlx exists.
        EXPECT_EQ(built.rfind(row.startsWith, 0), 0u);
        test::RecordingUi& ui = test::recordingUi();
        {
            std::lock_guard lock(ui.mutex);
            // After the job the list of systems is enabled exactly when the self-decrypting box is
            // on.
            EXPECT_EQ((ui.enabled[{static_cast<int>(ui::Page::Encryption), ids::kEncSelfDecryptingFor}]),
                      row.selfDecrypting);
        }
        for (const auto& entry : fs::directory_iterator(dir.path()))
            fs::remove_all(entry.path());
        test::resetRecordingUi();
    }
}

TEST_F(EncryptionJobTest, CancelDuringThePassKeepsAnExistingOutputUntouched) {
    // 4 << 20 is 4,194,304 bytes of pattern, so the job is still encrypting when the cancel comes.
    writeTextFile(at("a.txt"), test::patternBytes(4 << 20));
    writeTextFile(at("out.qlx"), "the previous backup");
    cancelWhenStatus("Encrypting file:");
    // Answers Yes to the replace question, so the job goes on to encrypt and is then cancelled.
    test::recordingUi().yesNoAnswers.push_back(true);
    run("\"@/a.txt\"", "\"@/out.qlx\"");
    expectMessages({{"The file @/out.qlx already exists. Do you want to replace it?", "quillox", ui::Icon::Question},
                    {"Operation canceled!", "quillox", ui::Icon::Warning}});
    // The existing output is left as it was, so the new content is not written over it while the
    // job runs.
    EXPECT_EQ(readTextFile(at("out.qlx")), "the previous backup");
    // Only the two starting files remain, so whatever the job wrote during the pass is gone after
    // the cancel.
    EXPECT_EQ(test::listTree(dir.path()), (std::vector<std::string>{"a.txt", "out.qlx"}));
    expectPageRestored();
}

TEST_F(EncryptionJobTest, WhereNoUnnamedFileCanBeMadeAHiddenOneIsUsedAndRemoved) {
    writeTextFile(at("src/a.txt"), "x");
    fs::create_directories(at("out"));
    // The first open in out/ is the unnamed file: a file system without them.
    platform::injectFault(platform::FaultOp::Open, 1, EOPNOTSUPP, "/out");
    // The cancel comes after the file has been opened, so the hidden file exists and must be
    // removed.
    cancelWhenStatus("Encrypting file:");
    run("\"@/src/a.txt\"", "\"@/out/o.qlx\"");
    expectMessages({{"Operation canceled!", "quillox", ui::Icon::Warning}});
    // The hidden file was removed on cancel, so out/ is empty.
    EXPECT_TRUE(test::listTree(at("out")).empty());

    // The hidden file that cannot be removed is reported.
    SetUp();
    platform::injectFault(platform::FaultOp::Open, 1, EOPNOTSUPP, "/out");
    // The delete of the hidden file fails once with EBUSY, so it is reported after the cancel
    // message.
    platform::injectFault(platform::FaultOp::Delete, 1, EBUSY, "/out/.o.qlx.");
    cancelWhenStatus("Encrypting file:");
    run("\"@/src/a.txt\"", "\"@/out/o.qlx\"");
    expectMessages({{"Operation canceled!", "quillox", ui::Icon::Warning},
                    {"Error deleting file @/out/.o.qlx.", "quillox Error", ui::Icon::Error, true}});
    const auto messages = test::recordedMessages();
    ASSERT_EQ(messages.size(), 2u);
    // The delete error carries a reason line too.
    EXPECT_NE(messages[1].text.find("\nReason: "), std::string::npos);
}

TEST_F(EncryptionJobTest, TheBundleHasNoNameWhileItIsAssembled) {
    writeTextFile(at("a.txt"), test::patternBytes(5000));
    std::vector<std::string> seen;
    // Lists the folder at the first "Adding file:" status only; seen.empty() keeps later events
    // from overwriting it.
    test::recordingUi().onEvent = [&] {
        if (test::recordedText(kStatus).rfind("Adding file:", 0) == 0 && seen.empty())
            seen = test::listTree(dir.path());
    };
    run("\"@/a.txt\"");
    test::recordingUi().onEvent = nullptr;
    // While packing, only the source is listed, so the bundle being assembled has no name in the
    // folder.
    EXPECT_EQ(seen, std::vector<std::string>{"a.txt"});
    expectMessages({{"Encryption Successful!", "quillox", ui::Icon::Information}});
    EXPECT_TRUE(fileExists(at("a.qlx")));
}

TEST_F(EncryptionJobTest, AnExistingOutputIsReplacedOnlyWhenTheUserAgreed) {
    struct Row {
        const char* what;
        bool exists;
        // Set beforehand, it must skip the question and allow the replace.
        bool confirmed;            // agreed before (the save chooser, --force)
        std::deque<bool> answers;  // to the question
        bool asked;
        bool replaced;
    };
    const std::vector<Row> rows = {
        {.what = "no file there", .exists = false, .confirmed = false, .answers = {}, .asked = false, .replaced = true},
        {.what = "No keeps it",
         .exists = true,
         .confirmed = false,
         .answers = {false},
         .asked = true,
         .replaced = false},
        {.what = "Yes replaces it",
         .exists = true,
         .confirmed = false,
         .answers = {true},
         .asked = true,
         .replaced = true},
        {.what = "confirmed before",
         .exists = true,
         .confirmed = true,
         .answers = {},
         .asked = false,
         .replaced = true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        SetUp();
        writeTextFile(at("report.txt"), "new contents");
        if (row.exists)
            writeTextFile(at("report.qlx"), "last year's report");
        jobSettings.replaceConfirmed = row.confirmed;
        test::recordingUi().yesNoAnswers = row.answers;
        run("\"@/report.txt\"");
        // The job clears the earlier agreement on each ending, so it does not carry over to the
        // next run.
        EXPECT_FALSE(jobSettings.replaceConfirmed);
        std::vector<Expected> expected;
        // The question appears only when the file exists and nothing agreed beforehand.
        if (row.asked)
            expected.push_back(
                {"The file @/report.qlx already exists. Do you want to replace it?", "quillox", ui::Icon::Question});
        if (row.replaced)
            expected.push_back({"Encryption Successful!", "quillox", ui::Icon::Information});
        expectMessages(expected);
        if (row.replaced) {
            QlxHeader header;
            EXPECT_EQ(readQlxHeader(at("report.qlx"), kPassword, header), HeaderCheck::Valid);
            EXPECT_EQ(lastJobOutcome(), JobOutcome::Success);
        } else {
            EXPECT_EQ(readTextFile(at("report.qlx")), "last year's report");
            // Refusing the replace ends as Usage, not Failed.
            EXPECT_EQ(lastJobOutcome(), JobOutcome::Usage);
            // The page is given back as it was.
            EXPECT_EQ(test::recordedText(kSource), "\"" + at("report.txt") + "\"");
        }
        // Both files and nothing else remain in each case, so no temporary file stays behind.
        EXPECT_EQ(test::listTree(dir.path()), (std::vector<std::string>{"report.qlx", "report.txt"}));
        expectPageRestored();
        // Removed so the next row decides for itself whether the old output exists.
        fs::remove(at("report.qlx"));
    }
}

TEST_F(EncryptionJobTest, TwoSourcesWithOneNameAreRefusedBeforeWriting) {
    struct Row {
        const char* what;
        std::vector<std::string> files;
        std::string first;
        std::string second;
    };
    const std::vector<Row> rows = {
        {.what = "same name",
         .files = {"jan/totals.csv", "feb/totals.csv"},
         .first = "jan/totals.csv",
         .second = "feb/totals.csv"},
        {.what = "names differing in letter case only",
         .files = {"a/x.txt", "b/Report.TXT", "c/report.txt"},
         .first = "b/Report.TXT",
         .second = "c/report.txt"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        SetUp();
        std::string list;
        for (const std::string& file : row.files) {
            writeTextFile(at(file), file);
            list += "\"@/" + file + "\" ";
        }
        // Deletion is on, yet the snapshot must stay the same, so the check comes before any write
        // or delete.
        jobSettings.deleteAfterEncrypt = true;
        const test::TreeSnapshot before = test::snapshotTree(dir.path());
        run(list);
        expectMessages({{"Two of the files to encrypt have the same name: @/" + row.first + " and @/" + row.second +
                             ". Rename one first.",
                         "quillox Error", ui::Icon::Error}});
        // A clash of names ends as Usage.
        EXPECT_EQ(lastJobOutcome(), JobOutcome::Usage);
        EXPECT_EQ(test::snapshotTree(dir.path()), before);
        expectPageRestored();
        for (const auto& entry : fs::directory_iterator(dir.path()))
            fs::remove_all(entry.path());
    }
}

TEST_F(EncryptionJobTest, ASelfDecryptingFileOverTheLimitIsRefusedBeforePacking) {
    // Fits a .qlx file, but not a self-decrypting one with the stub and the trailer around it.
    const std::string big = at("big.bin");
    writeTextFile(big, "");
    // (1 << 31) - 400 is 2,147,483,248 bytes, under 2 GiB alone but over it once the stub and the
    // trailer are added.
    fs::resize_file(big, (std::uintmax_t{1} << 31) - 400);
    jobSettings.selfDecrypting = true;
    std::vector<std::string> statuses;
    run("\"@/big.bin\"");
    expectMessages({{"Adding file @/big.bin would make the self-decrypting file 2 GiB or larger: a self-decrypting "
                     "file holds less than 2 GiB",
                     "quillox Error", ui::Icon::Error},
                    {"Error creating qlx file!", "quillox Error", ui::Icon::Error}});
    // No "Adding file:" status was ever shown, so the size was checked before packing began.
    for (const std::string& status : test::recordingUi().statusHistory)
        EXPECT_NE(status.rfind("Adding file:", 0), 0u) << "packing began";
    // Only the big source remains, so no output was written.
    EXPECT_EQ(test::listTree(dir.path()), std::vector<std::string>{"big.bin"});
    expectPageRestored();
}

TEST_F(EncryptionJobTest, OutputThatWouldReplaceOrLieInsideTheSourcesIsRefusedBeforeWriting) {
    struct Row {
        const char* what;
        bool folderMode;
        std::string source;
        std::string output;
    };
    const std::vector<Row> rows = {
        {.what = "named output is a source",
         .folderMode = false,
         .source = "\"@/x.txt\" \"@/a.qlx\"",
         .output = "\"@/a.qlx\""},
        {.what = "default output is the source", .folderMode = false, .source = "\"@/a.qlx\"", .output = ""},
        {.what = "output through a link to a source",
         .folderMode = false,
         .source = "\"@/x.txt\" \"@/a.qlx\"",
         .output = "\"@/link/a.qlx\""},
        {.what = "output inside the source folder",
         .folderMode = true,
         .source = "\"@/photos\"",
         .output = "\"@/photos/sub/out.qlx\""},
        {.what = "relative output beside a folder given with a slash",
         .folderMode = true,
         .source = "\"@/photos/\"",
         .output = "\"out.qlx\""},
        {.what = "self-decrypting output inside the folder",
         .folderMode = true,
         .source = "\"@/photos\"",
         .output = "\"@/photos/out.exe\""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        SetUp();
        writeTextFile(at("x.txt"), "x");
        writeTextFile(at("a.qlx"), "a");
        writeTextFile(at("x.qlx"), "old x");
        writeTextFile(at("photos/sub/p.txt"), "p");
        // create_directory_symlink throws if the link exists, so the loop removes it before the
        // next row's SetUp, which does not clear the folder.
        fs::create_directory_symlink(dir.path(), at("link"));
        jobSettings.folderMode = row.folderMode;
        // Rows whose output ends in .exe turn the self-decrypting mode on, so the .exe name is not
        // refused for its extension first.
        jobSettings.selfDecrypting = row.output.ends_with(".exe\"");
        const test::TreeSnapshot before = test::snapshotTree(dir.path());
        run(row.source, row.output);
        expectMessages({{kOutputIsSource, "quillox Error", ui::Icon::Error}});
        // Nothing in the tree changed, including x.qlx and a.qlx.
        EXPECT_EQ(test::snapshotTree(dir.path()), before);
        fs::remove(at("link"));
        expectPageRestored();
        // photos is removed so the next row writes it again from scratch.
        fs::remove_all(at("photos"));
    }
}

TEST_F(EncryptionJobTest, FilesModeCountsThePathsInTheField) {
    // A count left behind by an earlier fill, smaller and larger than the list.
    for (const int staleCount : {1, 0, 7}) {
        SCOPED_TRACE(staleCount);
        SetUp();
        writeTextFile(at("a.txt"), "a");
        writeTextFile(at("b.txt"), "b");
        writeTextFile(at("c.txt"), "c");
        // The count from an earlier fill; the job must count the paths in the field instead.
        jobSettings.sourceCount = staleCount;
        // The trailing space after the last quoted path is accepted.
        run("\"@/a.txt\" \"@/b.txt\" \"@/c.txt\" ");
        expectMessages({{"Encryption Successful!", "quillox", ui::Icon::Information}});
        QlxHeader header;
        ASSERT_EQ(readQlxHeader(at("a.qlx"), kPassword, header), HeaderCheck::Valid);
        // Three entries for three paths, whatever the stale count was.
        EXPECT_EQ(header.entryCount, 3);
        fs::remove(at("a.qlx"));
    }
}

TEST_F(EncryptionJobTest, FolderModeTakesOnlyTheFirstPath) {
    writeTextFile(at("photos/a.txt"), "a");
    writeTextFile(at("other/b.txt"), "b");
    jobSettings.folderMode = true;
    run("\"@/photos\" \"@/other\"");
    expectMessages({{"Encryption Successful!", "quillox", ui::Icon::Information}});
    QlxHeader header;
    ASSERT_EQ(readQlxHeader(at("photos.qlx"), kPassword, header), HeaderCheck::Valid);
    // Only photos is packed; other is ignored.
    EXPECT_EQ(header.entryCount, 1);
    EXPECT_EQ(header.fromFolder, 1);
}

TEST_F(EncryptionJobTest, SourcesAreDeletedOnlyWhenTheOutputReadsBack) {
    struct Row {
        const char* what;
        bool selfDecrypting;
        bool folderMode;
        // The fault the row injects before the run; null means deletion goes ahead.
        std::function<void()> fault;  // none: the deletion goes ahead
    };
    const std::vector<Row> rows = {
        {.what = "files deleted", .selfDecrypting = false, .folderMode = false, .fault = nullptr},
        {.what = "self-decrypting, files deleted", .selfDecrypting = true, .folderMode = false, .fault = nullptr},
        {.what = "folder deleted", .selfDecrypting = false, .folderMode = true, .fault = nullptr},
        {.what = "output unreadable",
         .selfDecrypting = false,
         .folderMode = false,
         .fault = [] { platform::injectFault(platform::FaultOp::Read, 1, EIO, "/out.qlx"); }},
        {.what = "self-decrypting output unreadable",
         .selfDecrypting = true,
         .folderMode = false,
         .fault = [] { platform::injectFault(platform::FaultOp::Read, 2, EIO, "/out.exe"); }},
        {.what = "output not flushed",
         .selfDecrypting = false,
         .folderMode = false,
         .fault = [] { platform::injectFault(platform::FaultOp::Sync, 1, EIO, "/out.qlx"); }},
        {.what = "folder kept when the output is unreadable",
         .selfDecrypting = false,
         .folderMode = true,
         .fault = [] { platform::injectFault(platform::FaultOp::Read, 1, EIO, "/out.qlx"); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        SetUp();
        std::string source;
        if (row.folderMode) {
            writeTextFile(at("src/photos/a.txt"), "a");
            writeTextFile(at("src/photos/deep/b.txt"), "b");
            source = "\"@/src/photos\"";
        } else {
            writeTextFile(at("src/a.txt"), "a");
            writeTextFile(at("src/b.txt"), test::patternBytes(3000));
            source = "\"@/src/a.txt\" \"@/src/b.txt\"";
        }
        // Deletion after encrypting is on for every row; only the read-back decides whether it
        // happens.
        jobSettings.deleteAfterEncrypt = true;
        jobSettings.folderMode = row.folderMode;
        jobSettings.selfDecrypting = row.selfDecrypting;
        if (row.fault)
            row.fault();
        const std::string output = row.selfDecrypting ? "out.exe" : "out.qlx";
        run(source, "\"@/" + output + "\"");
        // Faults are cleared before the checks below so their own reads succeed.
        platform::clearFaults();

        const auto messages = test::recordedMessages();
        ASSERT_FALSE(messages.empty());
        if (row.fault) {
            // With the read-back failed, the last message begins with kReadBack, the outcome is
            // Failed and both source files are still there.
            EXPECT_EQ(messages.back().text.rfind(kReadBack, 0), 0u) << messages.back().text;
            EXPECT_EQ(messages.back().caption, "quillox Error");
            EXPECT_EQ(lastJobOutcome(), JobOutcome::Failed);
            EXPECT_FALSE(test::listTree(at("src")).empty());
            // Two files in each mode: a.txt and b.txt, or photos/a.txt and photos/deep/b.txt.
            EXPECT_EQ(test::listTree(at("src")).size(), 2u);
        } else {
            expectMessages({{"Encryption Successful!", "quillox", ui::Icon::Information}});
            // The sources are deleted, and in folder mode the folder itself too.
            EXPECT_TRUE(test::listTree(at("src")).empty());
            EXPECT_EQ(fileExists(at("src/photos")), false);
        }
        // In every row the output is kept, even when the sources are not deleted.
        EXPECT_TRUE(fileExists(at(output)));
        expectPageRestored();
        fs::remove_all(at("src"));
        fs::remove(at(output));
    }
}

TEST_F(EncryptionJobTest, DeletingTheSourcesDeletesOnlyWhatIsProvablyInTheOutput) {
    struct Row {
        const char* what;
        bool folderMode;
        std::function<void(EncryptionJobTest&)> arrange;  // the sources below src/
        std::string source;
        std::vector<std::string> remaining;  // below src/ afterwards
        // The start of the last message, with '@' for the work folder; an empty value means the
        // job must succeed.
        std::string warning;                 // "" when the job succeeds
    };
    // Rewrites a source once the "Encrypting file:" status appears, after it was packed, so it no
    // longer matches the output; the hook removes itself after one write.
    const auto touchWhenEncrypting = [](const std::string& path) {
        test::recordingUi().onEvent = [path] {
            if (test::recordedText(kStatus).rfind("Encrypting file:", 0) == 0) {
                writeTextFile(path, "edited after packing");
                test::recordingUi().onEvent = nullptr;
            }
        };
    };
    const std::vector<Row> rows = {
        {.what = "links and special files in a folder stay with the folders that hold them",
         .folderMode = true,
         .arrange =
             [](EncryptionJobTest& t) {
                 writeTextFile(t.at("src/photos/a.txt"), "a");
                 writeTextFile(t.at("src/photos/sub/b.txt"), "b");
                 writeTextFile(t.at("src/photos/gone/c.txt"), "c");
                 writeTextFile(t.at("elsewhere/kept.txt"), "kept");
                 // A folder link, a file link and a named pipe are not packed as files, so they
                 // stay, and so do the folders holding them.
                 fs::create_directory_symlink(t.at("elsewhere"), t.at("src/photos/sub/away"));
                 fs::create_symlink(t.at("elsewhere/kept.txt"), t.at("src/photos/link.txt"));
                 ASSERT_EQ(::mkfifo(t.at("src/photos/sub/pipe").c_str(), 0600), 0);
             },
         .source = "\"@/src/photos\"",
         .remaining = {"photos/link.txt", "photos/sub/away", "photos/sub/pipe"},
         .warning = "The encrypted file @/out.qlx was made, but:\n3 items were not deleted: "},
        {.what = "a file left out stops all deletion",
         .folderMode = true,
         .arrange =
             [](EncryptionJobTest& t) {
                 writeTextFile(t.at("src/photos/a.txt"), "a");
                 writeTextFile(t.at("src/photos/secret.txt"), "s");
                 // Opening secret.txt always fails with EACCES, so it is left out of the output;
                 // then nothing in photos is deleted, and the folder is the one item reported.
                 platform::injectPersistentFault(platform::FaultOp::Open, 1, EACCES, "/secret.txt");
             },
         .source = "\"@/src/photos\"",
         .remaining = {"photos/a.txt", "photos/secret.txt"},
         .warning = "The encrypted file @/out.qlx was made, but:\n1 files could not be read and are not in it\n1 "
                    "items were not deleted: @/src/photos"},
        {.what = "a file edited after packing stays",
         .folderMode = false,
         .arrange =
             [touchWhenEncrypting](EncryptionJobTest& t) {
                 writeTextFile(t.at("src/a.txt"), "a");
                 writeTextFile(t.at("src/b.txt"), "b");
                 // a.txt changes after packing, so only it stays; b.txt is deleted.
                 touchWhenEncrypting(t.at("src/a.txt"));
             },
         .source = "\"@/src/a.txt\" \"@/src/b.txt\"",
         .remaining = {"a.txt"},
         .warning = "The encrypted file @/out.qlx was made, but:\n1 items were not deleted: @/src/a.txt"},
        {.what = "a file that cannot be deleted does not stop the others",
         .folderMode = false,
         .arrange =
             [](EncryptionJobTest& t) {
                 for (const char* name : {"a.txt", "b.txt", "c.txt"})
                     writeTextFile(t.at(std::string("src/") + name), name);
                 // Deleting b.txt fails once with EBUSY; a.txt and c.txt are still deleted.
                 platform::injectFault(platform::FaultOp::Delete, 1, EBUSY, "/b.txt");
             },
         .source = "\"@/src/a.txt\" \"@/src/b.txt\" \"@/src/c.txt\"",
         .remaining = {"b.txt"},
         .warning = "The encrypted file @/out.qlx was made, but:\n1 items were not deleted: @/src/b.txt"},
        {.what = "a link named as a source goes, its target stays",
         .folderMode = false,
         .arrange =
             [](EncryptionJobTest& t) {
                 writeTextFile(t.at("target.txt"), "the contents");
                 fs::create_directories(t.at("src"));
                 // The link is the named source: it is deleted and the target stays, named in the
                 // warning.
                 fs::create_symlink(t.at("target.txt"), t.at("src/link.txt"));
             },
         .source = "\"@/src/link.txt\"",
         .remaining = {},
         .warning = "The encrypted file @/out.qlx was made, but:\n1 items were not deleted: @/target.txt"},
        {.what = "everything packed goes",
         .folderMode = true,
         .arrange =
             [](EncryptionJobTest& t) {
                 writeTextFile(t.at("src/photos/a.txt"), "a");
                 writeTextFile(t.at("src/photos/deep/er/b.txt"), "b");
                 // An empty folder counts as packed, so it goes too, and src/photos is gone.
                 fs::create_directories(t.at("src/photos/empty"));
             },
         .source = "\"@/src/photos\"",
         .remaining = {},
         .warning = ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        SetUp();
        jobSettings.deleteAfterEncrypt = true;
        jobSettings.folderMode = row.folderMode;
        // Arranged after the modes are set, so a fault or hook the row injects is in place when
        // run starts.
        row.arrange(*this);
        run(row.source, "\"@/out.qlx\"");
        platform::clearFaults();
        test::recordingUi().onEvent = nullptr;
        const auto messages = test::recordedMessages();
        ASSERT_FALSE(messages.empty());
        // A success ends Success; any warning ends Incomplete, with caption "quillox" and a
        // Warning icon.
        if (row.warning.empty()) {
            expectMessages({{"Encryption Successful!", "quillox", ui::Icon::Information}});
            EXPECT_EQ(lastJobOutcome(), JobOutcome::Success);
            EXPECT_FALSE(fileExists(at("src/photos")));
        } else {
            EXPECT_EQ(messages.back().text.rfind(replaceAll(row.warning, dir.path()), 0), 0u) << messages.back().text;
            EXPECT_EQ(messages.back().caption, "quillox");
            EXPECT_EQ(messages.back().icon, ui::Icon::Warning);
            EXPECT_EQ(lastJobOutcome(), JobOutcome::Incomplete);
        }
        std::vector<std::string> remaining;
        if (fileExists(at("src"))) {
            // Directory links are not followed while walking, so elsewhere/ is never walked
            // through sub/away.
            for (const auto& entry : fs::recursive_directory_iterator(at("src"))) {
                // Keeps files, pipes and every link, including links to folders, which
                // is_directory alone would report as folders.
                if (!entry.is_directory() || entry.is_symlink())
                    remaining.push_back(entry.path().lexically_relative(at("src")).string());
            }
        }
        std::sort(remaining.begin(), remaining.end());
        EXPECT_EQ(remaining, row.remaining);
        EXPECT_TRUE(fileExists(at("out.qlx")));
        // Whatever a link pointed at outside src/ keeps its content.
        EXPECT_TRUE(!fileExists(at("elsewhere")) || readTextFile(at("elsewhere/kept.txt")) == "kept");
        EXPECT_TRUE(!fileExists(at("target.txt")) || readTextFile(at("target.txt")) == "the contents");
        expectPageRestored();
        for (const auto& entry : fs::directory_iterator(dir.path()))
            fs::remove_all(entry.path());
    }
}

TEST_F(EncryptionJobTest, CancelDuringTheReadBackIsACancel) {
    // 3 << 20 is 3,145,728 bytes, and the cancel comes once the read-back status appears.
    writeTextFile(at("src/a.txt"), test::patternBytes(3 << 20));
    jobSettings.deleteAfterEncrypt = true;
    cancelWhenStatus("Checking the encrypted file...");
    run("\"@/src/a.txt\"", "\"@/out.qlx\"");
    expectMessages({{"Operation canceled!", "quillox", ui::Icon::Warning}});
    EXPECT_EQ(lastJobOutcome(), JobOutcome::Cancelled);
    // A cancel during the read-back deletes no source, though deletion was on.
    EXPECT_TRUE(fileExists(at("src/a.txt")));
    expectPageRestored();
}

TEST_F(EncryptionJobTest, WorkerIgnoresUnknownParameters) {
    // A preset outcome shows whether the worker recorded anything.
    setLastJobOutcome(JobOutcome::Usage);
    // Parameter 2 starts no job: the worker returns 0, shows no message and leaves the outcome as
    // set.
    EXPECT_EQ(jobWorker(2), 0);
    EXPECT_EQ(lastJobOutcome(), JobOutcome::Usage);
    EXPECT_TRUE(test::recordedMessages().empty());
}

}  // namespace
}  // namespace qlx
