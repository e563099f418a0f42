// The pipelines on their own: typed requests in, typed outcomes out, no page fields read
// and the closing box left to the front end.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "jobs/decryption_job.h"
#include "jobs/encryption_job.h"
#include "resources/control_ids.h"
#include "support/job_state.h"
#include "support/recording_ui.h"
#include "support/temp_folder.h"

namespace qlx {
namespace {

namespace fs = std::filesystem;

constexpr char kPassword[] = "pipeline words";

class PipelineTest : public test::FreshJobState {
protected:
    PipelineTest() : FreshJobState(ui::Page::None) {}
};

struct RoundTripRow {
    const char* name;
    std::vector<std::string> files;  // relative to the source folder
};

// Names a quoted path list could not carry and paths longer than any page field took.
TEST_F(PipelineTest, RequestsWithAnyPathRoundTripAndLeaveTheClosingBoxToTheFrontEnd) {
    const std::string deep = std::string(120, 'd') + "/" + std::string(120, 'e') + "/" + std::string(40, 'f');
    const std::vector<RoundTripRow> rows = {
        {.name = "quoteInName", .files = {"a\"b.txt"}},
        {.name = "lineBreakInName", .files = {"x\ny.txt", "z.txt"}},
        {.name = "pathOver256Bytes", .files = {deep + "/deep.txt"}},
    };
    for (const RoundTripRow& row : rows) {
        SCOPED_TRACE(row.name);
        startRow();
        test::TempFolder temp;
        EncryptRequest encrypt;
        std::map<std::string, std::string> expected;
        for (const std::string& name : row.files) {
            const fs::path path = temp.fsPath() / "src" / name;
            fs::create_directories(path.parent_path());
            test::writeBytes(path, "bytes of " + name);
            expected[path.filename().string()] = "bytes of " + name;
            encrypt.sources.push_back(path.string());
        }
        encrypt.output = temp / "out.qlx";
        encrypt.password.text = kPassword;

        const EncryptOutcome made = runEncryption(test::jobContext(), encrypt);
        EXPECT_EQ(made.outcome, JobOutcome::Success);
        EXPECT_EQ(made.end, EncryptEnd::Finished);
        EXPECT_EQ(made.requested, temp / "out.qlx");
        EXPECT_EQ(made.written, temp / "out.qlx");
        ASSERT_TRUE(made.closing.has_value());
        EXPECT_EQ(made.closing->text, "Encryption Successful!");
        EXPECT_TRUE(test::recordedMessages().empty());

        DecryptRequest decrypt;
        decrypt.file = made.written;
        decrypt.destination = temp / "dest";
        fs::create_directories(decrypt.destination);
        decrypt.password.text = kPassword;
        const DecryptOutcome opened = runDecryption(test::jobContext(), decrypt);
        EXPECT_EQ(opened.outcome, JobOutcome::Success);
        EXPECT_EQ(opened.end, DecryptEnd::Finished);
        EXPECT_EQ(opened.entries, static_cast<int>(row.files.size()));
        EXPECT_EQ(opened.notExtracted, 0);
        ASSERT_TRUE(opened.closing.has_value());
        EXPECT_EQ(opened.closing->text, "Decryption Successful!");
        EXPECT_TRUE(test::recordedMessages().empty());
        const auto extracted = test::treeContents(temp.fsPath() / "dest");
        EXPECT_TRUE(extracted == expected) << test::treeDifference(extracted, expected);
        EXPECT_EQ(test::recordedText({ui::Page::Encryption, ids::kEncSource}), "");
    }
}

struct RefusalRow {
    const char* name;
    std::vector<std::string> sources;  // "@" stands for the temp folder
    std::string output;
    JobOutcome outcome;
    EncryptEnd end;
    const char* message;
};

// Where a refused request ends tells the desktop page what to give back.
TEST_F(PipelineTest, RefusedEncryptionsSayWhereTheyEnded) {
    const std::vector<RefusalRow> rows = {
        {.name = "noSources",
         .sources = {},
         .output = "",
         .outcome = JobOutcome::Failed,
         .end = EncryptEnd::SourceInvalid,
         .message = "Please choose a valid file to encrypt!"},
        {.name = "missingFile",
         .sources = {"@/gone.txt"},
         .output = "",
         .outcome = JobOutcome::Failed,
         .end = EncryptEnd::SourceInvalid,
         .message = "Please choose a valid file to encrypt!"},
        {.name = "sameNameIgnoringCase",
         .sources = {"@/a.txt", "@/sub/A.TXT"},
         .output = "",
         .outcome = JobOutcome::Usage,
         .end = EncryptEnd::BeforeLock,
         .message = nullptr},
        {.name = "outputWithoutQlxExtension",
         .sources = {"@/a.txt"},
         .output = "@/out.QLX",
         .outcome = JobOutcome::Failed,
         .end = EncryptEnd::AfterLock,
         .message = "Please select a valid qlx file to save!"},
        {.name = "outputInMissingFolder",
         .sources = {"@/a.txt"},
         .output = "@/nowhere/out.qlx",
         .outcome = JobOutcome::Failed,
         .end = EncryptEnd::OutputRefused,
         .message = "Please select a valid filepath to save the encrypted file as"},
    };
    for (const RefusalRow& row : rows) {
        SCOPED_TRACE(row.name);
        startRow();
        test::TempFolder temp;
        test::writeTextFile(temp / "a.txt", "a");
        test::writeTextFile(temp / "sub/A.TXT", "A");
        const auto placed = [&](std::string text) {
            if (!text.empty() && text.front() == '@')
                text.replace(0, 1, temp.path());
            return text;
        };
        EncryptRequest request;
        for (const std::string& source : row.sources)
            request.sources.push_back(placed(source));
        request.output = placed(row.output);
        request.password.text = kPassword;

        const EncryptOutcome outcome = runEncryption(test::jobContext(), request);
        EXPECT_EQ(outcome.outcome, row.outcome);
        EXPECT_EQ(outcome.end, row.end);
        EXPECT_EQ(outcome.written, "");
        EXPECT_FALSE(outcome.closing.has_value());
        const auto messages = test::recordedMessages();
        ASSERT_EQ(messages.size(), 1u);
        if (row.message != nullptr) {
            EXPECT_EQ(messages.front().text, row.message);
        }
        EXPECT_EQ(test::listTree(temp.path()), (std::vector<std::string>{"a.txt", "sub/A.TXT"}));
    }
}

}  // namespace
}  // namespace qlx
