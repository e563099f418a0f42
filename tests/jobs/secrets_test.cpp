// Secrets: the password is wiped however a job ends and never shown in any message, field
// or status line; files that hold plain contents while a job runs are private to the user.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "container/crypt_file.h"
#include "jobs/job_settings.h"
#include "jobs/job_worker.h"
#include "platform/secure_clear.h"
#include "resources/control_ids.h"
#include "support/decrypt_fixtures.h"
#include "support/job_state.h"
#include "support/recording_ui.h"
#include "support/temp_folder.h"

namespace qlx {
namespace {

namespace fs = std::filesystem;

// Longer than any small-string buffer, so it lives on the heap where a copy could linger.
const std::string kPassword = "a long and secret password of the secrets test, 0123456789";

constexpr ui::Control kEncSource{ui::Page::Encryption, ids::kEncSource};
constexpr ui::Control kEncOutput{ui::Page::Encryption, ids::kEncOutput};
constexpr ui::Control kEncStatus{ui::Page::Encryption, ids::kEncStatus};
constexpr ui::Control kDecSource{ui::Page::Decryption, ids::kDecSource};
constexpr ui::Control kDecDestination{ui::Page::Decryption, ids::kDecDestination};
constexpr ui::Control kDecStatus{ui::Page::Decryption, ids::kDecStatus};

std::string inQuotes(const std::string& path) {
    return "\"" + path + "\"";
}

class SecretsTest : public test::FreshJobState {
public:
    void SetUp() override {
        FreshJobState::SetUp();
        fs::create_directories(tmp);
        test::writeTextFile(folder / "a.txt", "alpha");
        // A .qlx file of the same password for the decryption rows.
        test::writeTextFile(qlxPath, test::bundleBytes({{"b.txt", "beta"}}));
        QlxHeader header;
        header.entryCount = 1;
        ASSERT_EQ(cryptFileInPlace(test::jobContext(), qlxPath, kPassword, true, header), StepResult::Done);
        fs::create_directories(folder / "dest");
        test::resetRecordingUi();
    }

    // Every text the user interface was given during the job.
    static std::vector<std::string> everythingShown() {
        std::vector<std::string> texts;
        test::RecordingUi& ui = test::recordingUi();
        std::lock_guard lock(ui.mutex);
        for (const auto& message : ui.messages) {
            texts.push_back(message.text);
            texts.push_back(message.caption);
        }
        for (const auto& [control, text] : ui.texts)
            texts.push_back(text);
        for (const auto& [control, text] : ui.tooltips)
            texts.push_back(text);
        texts.insert(texts.end(), ui.statusHistory.begin(), ui.statusHistory.end());
        texts.insert(texts.end(), ui.overwritePrompts.begin(), ui.overwritePrompts.end());
        return texts;
    }

    test::TempFolder folder;
    std::string tmp = folder / "tmp";
    test::ScopedTmpDir tmpDir{tmp};
    std::string qlxPath = folder / "data.qlx";
};

TEST_F(SecretsTest, PasswordIsWipedAndNeverShownHoweverAJobEnds) {
    struct Row {
        const char* ending;
        int worker;
        std::function<void(SecretsTest&)> fill;
    };
    const std::vector<Row> rows = {
        {.ending = "encryption succeeds",
         .worker = 0,
         .fill =
             [](SecretsTest& t) {
                 test::setRecordedText(kEncSource, inQuotes(t.folder / "a.txt"));
                 test::setRecordedText(kEncOutput, inQuotes(t.folder / "out.qlx"));
             }},
        {.ending = "encryption refuses the source field",
         .worker = 0,
         .fill = [](SecretsTest&) { test::setRecordedText(kEncSource, "a.txt"); }},
        {.ending = "encryption refuses the output name",
         .worker = 0,
         .fill =
             [](SecretsTest& t) {
                 test::setRecordedText(kEncSource, inQuotes(t.folder / "a.txt"));
                 test::setRecordedText(kEncOutput, inQuotes(t.folder / "out.QLX"));
             }},
        {.ending = "encryption is cancelled",
         .worker = 0,
         .fill =
             [](SecretsTest& t) {
                 test::setRecordedText(kEncSource, inQuotes(t.folder / "a.txt"));
                 test::setRecordedText(kEncOutput, inQuotes(t.folder / "cancelled.qlx"));
                 jobSettings.cancelRequested = true;
             }},
        {.ending = "decryption succeeds",
         .worker = 1,
         .fill =
             [](SecretsTest& t) {
                 test::setRecordedText(kDecSource, inQuotes(t.qlxPath));
                 test::setRecordedText(kDecDestination, inQuotes(t.folder / "dest"));
             }},
        {.ending = "decryption with a wrong password",
         .worker = 1,
         .fill =
             [](SecretsTest& t) {
                 test::setRecordedText(kDecSource, inQuotes(t.qlxPath));
                 test::setRecordedText(kDecDestination, inQuotes(t.folder / "dest"));
                 jobSettings.password = kPassword + "!";
             }},
        {.ending = "decryption refuses the file",
         .worker = 1,
         .fill = [](SecretsTest& t) { test::setRecordedText(kDecSource, inQuotes(t.folder / "a.txt")); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.ending);
        test::resetRecordingUi();
        jobSettings.password = kPassword;
        row.fill(*this);
        const std::string password = jobSettings.password;
        const char* buffer = jobSettings.password.data();
        const std::size_t capacity = jobSettings.password.capacity();

        EXPECT_EQ(jobWorker(row.worker), 0);
        jobSettings.cancelRequested = false;

        EXPECT_TRUE(jobSettings.password.empty());
        // When the string kept its buffer, every byte of it must be zero now. (A buffer the
        // string let go of cannot be inspected.)
        if (jobSettings.password.data() == buffer) {
            for (std::size_t i = 0; i < capacity; ++i)
                ASSERT_EQ(buffer[i], '\0') << "byte " << i << " of the password buffer";
        }
        for (const std::string& text : everythingShown())
            EXPECT_EQ(text.find(password), std::string::npos) << "the password was shown: " << text;
    }
}

// Mode bits of the first file in `folder` whose name starts with `prefix`; -1 when none.
int modeOfFileStartingWith(const std::string& folder, const std::string& prefix) {
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder, ignored)) {
        if (entry.path().filename().string().rfind(prefix, 0) == 0) {
            struct stat info {};
            if (::stat(entry.path().c_str(), &info) == 0)
                return static_cast<int>(info.st_mode & 0777);
        }
    }
    return -1;
}

// Mode bits of a file the process holds open in `folder` without a name (an unnamed
// temporary file); else of the first file there whose name starts with `prefix` (-1 when
// there is none, or no prefix is given).
int modeOfUnnamedOrStartingWith(const std::string& folder, const std::string& prefix = {}) {
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd", ignored)) {
        const std::string target = fs::read_symlink(entry.path(), ignored).string();
        if (target.rfind(folder + "/", 0) == 0 && target.ends_with(" (deleted)")) {
            struct stat info {};
            if (::stat(entry.path().c_str(), &info) == 0)
                return static_cast<int>(info.st_mode & 0777);
        }
    }
    return prefix.empty() ? -1 : modeOfFileStartingWith(folder, prefix);
}

TEST_F(SecretsTest, FilesHoldingPlainContentsDuringAJobArePrivate) {
    struct Row {
        const char* file;
        int worker;
        ui::Control status;
        const char* statusPrefix;  // the moment the plain contents are in the file
        std::function<void(SecretsTest&)> fill;
        std::function<int(SecretsTest&)> mode;
    };
    const std::vector<Row> rows = {
        {.file = "the bundle assembled in the output's folder",
         .worker = 0,
         .status = kEncStatus,
         .statusPrefix = "Adding file: ",
         .fill =
             [](SecretsTest& t) {
                 test::setRecordedText(kEncSource, inQuotes(t.folder / "a.txt"));
                 test::setRecordedText(kEncOutput, inQuotes(t.folder / "out.qlx"));
             },
         .mode = [](SecretsTest& t) { return modeOfUnnamedOrStartingWith(t.folder.path(), ".out.qlx."); }},
        {.file = "an extracted file being written",
         .worker = 1,
         .status = kDecStatus,
         .statusPrefix = "Extracting: ",
         .fill =
             [](SecretsTest& t) {
                 fs::remove_all(t.folder / "dest");
                 fs::create_directories(t.folder / "dest");
                 test::setRecordedText(kDecSource, inQuotes(t.qlxPath));
                 test::setRecordedText(kDecDestination, inQuotes(t.folder / "dest"));
             },
         .mode = [](SecretsTest& t) { return modeOfUnnamedOrStartingWith(t.folder / "dest"); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        test::resetRecordingUi();
        jobSettings.password = kPassword;
        row.fill(*this);
        int mode = -1;
        test::recordingUi().onEvent = [&] {
            if (mode < 0 && test::recordedText(row.status).rfind(row.statusPrefix, 0) == 0)
                mode = row.mode(*this);
        };
        EXPECT_EQ(jobWorker(row.worker), 0);
        test::recordingUi().onEvent = nullptr;
        ASSERT_GE(mode, 0) << "the file was not found while the job ran";
        EXPECT_EQ(mode & 077, 0) << "mode " << std::oct << mode;
    }
}

}  // namespace
}  // namespace qlx
