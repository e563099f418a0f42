// The self-decrypting file's own decryption job.

#include "stub/stub_job.h"

#include "bundle/extraction.h"
#include "container/crypt_file.h"
#include "container/qlx_header.h"
#include "container/staging_copy.h"
#include "jobs/job_settings.h"
#include "platform/files.h"
#include "platform/secure_clear.h"
#include "platform/window_ops.h"
#include "resources/control_ids.h"

namespace qlx::stub {
namespace {

constexpr ui::Page kPage = ui::Page::Decryption;
constexpr char kNotQuillox[] =
    "Error, this is not a valid quillox file!\r\n Make sure your password is typed in correctly!";

void showError(std::string_view text) {
    ui::showMessage(text, "quillox Error", ui::Icon::Error);
}

// Deletes the staging copy; false (message shown) when it stays.
bool deleteStaging(const std::string& stagingPath, std::string_view pattern) {
    if (stagingPath.empty() || platform::deleteFile(stagingPath)) {
        return true;
    }
    showSystemError(pattern, stagingPath);
    return false;
}

JobOutcome finish(JobOutcome outcome) {
    resetJobState(kPage);
    setLastJobOutcome(outcome);
    return outcome;
}

}  // namespace

JobOutcome runEmbeddedExtraction(const std::string& executable, long long offset, long long size,
                                 const std::string& destination) {
    jobSettings.jobRunning = true;
    std::string password = jobSettings.password;
    jobProgressBar = {kPage, ids::kDecProgress};
    jobStatusLine = {kPage, ids::kDecStatus};

    // The password check first, on the header alone: a wrong password copies nothing.
    QlxHeader header;
    const int headerResult = readQlxHeader(executable, password, header, offset + size);
    if (headerResult != 0) {
        if (headerResult == 2) {
            showError(kNotQuillox);
        }
        showError("Error decrypting the qlx file!");
        platform::secureClear(password);
        return finish(headerResult == 2 ? JobOutcome::BadPassword : JobOutcome::Failed);
    }

    std::string stagingPath;
    if (makeStagingCopy(executable, stagingPath, offset, size) != kDone) {
        showSystemError("Error creating temp file %s\nReason: %s", stagingPath);
        platform::secureClear(password);
        (void)deleteStaging(stagingPath, "Error cleaning up temp file %s\nReason: %s");
        return finish(JobOutcome::Failed);
    }

    const int decrypted = cryptFileInPlace(stagingPath, password, false);
    platform::secureClear(password);
    if (decrypted != kDone) {
        if (decrypted == kCancelled) {
            ui::showMessage("Operation canceled!", "quillox", ui::Icon::Warning);
        } else {
            showError("Error decrypting the qlx file!");
        }
        (void)deleteStaging(stagingPath, "Error deleting temp file %s\nReason: %s");
        return finish(decrypted == kCancelled ? JobOutcome::Cancelled : JobOutcome::Failed);
    }

    const int extracted = extractBundle(stagingPath, destination, qlxHeader.fromFolder == 1);
    if (extracted != kDone) {
        if (extracted == kCancelled) {
            ui::showMessage("Operation canceled!", "quillox", ui::Icon::Warning);
        } else {
            showError("Error extracting qlx file!");
        }
        rollbackExtraction();
        (void)deleteStaging(stagingPath, "Error deleting temp file %s\nReason: %s");
        return finish(extracted == kCancelled ? JobOutcome::Cancelled : JobOutcome::Failed);
    }
    commitExtraction();

    setJobStatus("Cleaning up...");
    if (!deleteStaging(stagingPath, "Error deleting temp file %s\nReason: %s")) {
        return finish(JobOutcome::Failed);
    }
    resetJobState(kPage);
    ui::showMessage("Decryption Successful!", "quillox", ui::Icon::Information);
    setLastJobOutcome(JobOutcome::Success);
    return JobOutcome::Success;
}

}  // namespace qlx::stub
