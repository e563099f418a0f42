// The decryption job: validates the decryption page, makes a temporary copy of the .qlx
// file, decrypts the copy in place with the password check, extracts it into the
// destination folder and undoes the extraction when it fails. The .qlx file itself is
// never modified; the copy is removed on every ending.
#include <string>
#include <vector>

#include "bundle/extraction.h"
#include "bundle/path_helpers.h"
#include "container/crypt_file.h"
#include "container/qlx_header.h"
#include "container/staging_copy.h"
#include "jobs/job_fields.h"
#include "jobs/job_settings.h"
#include "jobs/job_worker.h"
#include "platform/files.h"
#include "platform/secure_clear.h"
#include "platform/window_ops.h"
#include "resources/control_ids.h"

namespace qlx {

namespace {

constexpr ui::Page kPage = ui::Page::Decryption;
constexpr ui::Control kSourceField{kPage, ids::kDecSource};
constexpr ui::Control kDestinationField{kPage, ids::kDecDestination};
constexpr ui::Control kStartButton{kPage, ids::kDecStart};

// Field texts are read with the page's limit of 259 bytes including the terminator.
constexpr std::size_t kFieldLimit = 258;

constexpr char kStartTooltip[] = "Press this button to start the decryption process";
constexpr char kNotOnDisk[] =
    "%s could not be written safely to the disk, so the qlx file %s was not deleted.\nReason: %s";

void restoreStartButton() {
    ui::updateTooltip(kStartButton, kStartTooltip);
    ui::setControlText(kStartButton, "&Decrypt");
}

// Ends a job that never got past validation: the page was not locked.
void endUnstarted(JobOutcome outcome) {
    platform::secureClear(jobSettings.password);
    jobSettings.jobRunning = false;
    setLastJobOutcome(outcome);
}

void deleteStagingCopy(const std::string& stagingPath, std::string_view failurePattern) {
    if (stagingPath.empty())
        return;
    if (!platform::deleteFile(stagingPath))
        showSystemError(failurePattern, stagingPath);
}

// The destination folder, always ending in '/': the field's folder when it can be entered,
// else the .qlx file's own folder (the current folder for a bare file name).
std::string chooseDestination(const std::string& fieldText, const std::string& qlxPath) {
    std::string destination;
    if (!fieldText.empty()) {
        std::vector<std::string> slot(1);
        if (extractQuotedPaths(slot, fieldText, 1) == 0 && !slot[0].empty() && platform::canEnterFolder(slot[0])) {
            destination = slot[0];
        }
    }
    if (destination.empty()) {
        destination = folderOf(qlxPath);
        if (destination.empty())
            destination.push_back('.');  // a bare file name: the current folder
    }
    if (destination.back() != '/')
        destination += '/';
    return destination;
}

}  // namespace

void runDecryptionJob() {
    jobSettings.jobRunning = true;
    JobPassword password{jobSettings.password};

    if (!passwordUsable(password.text)) {
        endUnstarted(JobOutcome::Usage);
        return;
    }

    std::string source = ui::controlText(kSourceField, kFieldLimit);
    if (!source.empty() && source.back() == ' ')
        source.resize(source.rfind(' '));
    if (!isQuotedField(source)) {
        ui::showMessage("Please enter a filename inside quotes", "quillox Syntax Error", ui::Icon::Error);
        ui::setControlText(kSourceField, "");
        endUnstarted(JobOutcome::Usage);
        return;
    }
    std::vector<std::string> slot(1);
    (void)extractQuotedPaths(slot, source, 1);
    const std::string qlxPath = slot[0];

    if (endsWithExtension(qlxPath, ".qlx") != 1) {
        ui::showMessage("This is not a .qlx file, quillox cannot decrypt it!", "quillox Error", ui::Icon::Error);
        resetJobState(kPage);
        setLastJobOutcome(JobOutcome::Usage);
        return;
    }

    std::string destinationText = ui::controlText(kDestinationField, kFieldLimit);
    if (!destinationText.empty()) {
        if (destinationText.back() == ' ')
            destinationText.pop_back();
        if (!isQuotedField(destinationText)) {
            ui::showMessage("Please enter a path inside quotes", "quillox Syntax Error", ui::Icon::Error);
            ui::setControlText(kDestinationField, "");
            endUnstarted(JobOutcome::Usage);
            return;
        }
    }
    const std::string destination = chooseDestination(destinationText, qlxPath);

    jobProgressBar = {kPage, ids::kDecProgress};
    jobStatusLine = {kPage, ids::kDecStatus};
    setPageInputsEnabled(kPage, false);
    ui::setControlText(kStartButton, "Cancel");
    ui::updateTooltip(kStartButton, "Cancel operation...");
    ui::enableControl(kStartButton, true);

    std::string stagingPath;
    if (makeStagingCopy(qlxPath, stagingPath) != kDone) {
        showSystemError("Error creating temp file %s\nReason: %s", stagingPath);
        resetJobState(kPage);
        deleteStagingCopy(stagingPath, "Error cleaning up temp file %s\nReason: %s");
        restoreStartButton();
        setLastJobOutcome(JobOutcome::Failed);
        return;
    }

    // The header alone tells a wrong password (or a file that is not ours) from a failure
    // to read; the pass below shows the user its own message for either.
    QlxHeader probe;
    const int headerCheck = readQlxHeader(stagingPath, password.text, probe);
    const int decrypted = headerCheck == 1 ? kFailed : cryptFileInPlace(stagingPath, password.text, false);
    if (decrypted == kCancelled) {
        ui::showMessage("Operation canceled!", "quillox", ui::Icon::Warning);
        ui::enableControl(kStartButton, false);
        resetJobState(kPage);
        deleteStagingCopy(stagingPath, "Error deleting temp file %s\nReason: %s");
        restoreStartButton();
        jobSettings.jobRunning = false;
        setLastJobOutcome(JobOutcome::Cancelled);
        return;
    }
    if (decrypted != kDone) {
        ui::showMessage("Error decrypting the qlx file!", "quillox Error", ui::Icon::Error);
        ui::updateTooltip(kStartButton, kStartTooltip);
        deleteStagingCopy(stagingPath, "Error deleting temp file %s\nReason: %s");
        ui::setControlText(kStartButton, "&Decrypt");
        resetJobState(kPage);
        setLastJobOutcome(headerCheck == 2 ? JobOutcome::BadPassword : JobOutcome::Failed);
        return;
    }

    const int extracted = extractBundle(stagingPath, destination, qlxHeader.fromFolder == 1);
    if (extracted != kDone) {
        if (extracted == kCancelled) {
            ui::showMessage("Operation canceled!", "quillox", ui::Icon::Warning);
        } else {
            ui::showMessage("Error extracting qlx file!", "quillox Error", ui::Icon::Error);
        }
        rollbackExtraction();
        forgetExtractionRecords();
        deleteStagingCopy(stagingPath, "Error deleting temp file %s\nReason: %s");
        ui::enableControl(kStartButton, false);
        restoreStartButton();
        resetJobState(kPage);
        setLastJobOutcome(extracted == kCancelled ? JobOutcome::Cancelled : JobOutcome::Failed);
        return;
    }

    setJobStatus("Cleaning up...");
    // The .qlx file may go only once what came out of it is safely on the disk.
    std::string unsynced;
    const bool keepQlx = jobSettings.deleteAfterDecrypt && !syncExtraction(unsynced);
    if (keepQlx) {
        const std::string reason = systemErrorText();
        ui::showMessage(formatMessage(kNotOnDisk, {unsynced, qlxPath, reason}), "quillox Error", ui::Icon::Error);
    }
    commitExtraction();
    forgetExtractionRecords();
    if (!platform::deleteFile(stagingPath)) {
        showSystemError("Error deleting temp file %s\nReason: %s", stagingPath);
        restoreStartButton();
        resetJobState(kPage);
        setLastJobOutcome(JobOutcome::Failed);
        return;
    }
    if (keepQlx) {
        restoreStartButton();
        resetJobState(kPage);
        setLastJobOutcome(JobOutcome::Failed);
        return;
    }
    if (jobSettings.deleteAfterDecrypt && !platform::deleteFile(qlxPath)) {
        showSystemError("Error deleting qlx file %s\nReason: %s", qlxPath);
        restoreStartButton();
        resetJobState(kPage);
        setLastJobOutcome(JobOutcome::Failed);
        return;
    }
    restoreStartButton();
    resetJobState(kPage);
    ui::setControlText(kSourceField, "");
    ui::setControlText(kDestinationField, "");
    setLastJobOutcome(JobOutcome::Success);
    ui::showMessage("Decryption Successful!", "quillox", ui::Icon::Information);
}

}  // namespace qlx
