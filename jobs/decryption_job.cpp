// The decryption job: validates the decryption page, makes a temporary copy of the .qlx
// file, decrypts the copy in place with the password check, extracts it into the
// destination folder and undoes the extraction when it fails. The .qlx file itself is
// never modified; the copy is removed on every ending.
#include <string>
#include <vector>

#include "bundle/extraction.h"
#include "bundle/path_helpers.h"
#include "container/crypt_file.h"
#include "container/staging_copy.h"
#include "jobs/job_fields.h"
#include "jobs/job_settings.h"
#include "jobs/job_worker.h"
#include "platform/error_text.h"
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

// Field texts are read whole: no path is ever cut.
constexpr std::size_t kFieldLimit = std::string::npos;

constexpr char kStartTooltip[] = "Press this button to start the decryption process";
constexpr char kNotOnDisk[] =
    "%s could not be written safely to the disk, so the qlx file %s was not deleted.\nReason: %s";
constexpr char kDamaged[] = "The qlx file %s is damaged and cannot be decrypted.";
constexpr char kTooShort[] = "%s is not a qlx file (too short).";
constexpr char kNotRegular[] = "%s is not a regular file.";
constexpr char kQlxKept[] = "%s\nThe qlx file %s was kept.";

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

void deleteStagingCopy(StagingCopy& copy, std::string_view failurePattern) {
    const std::string shown = copy.shownName();
    if (!removeStagingCopy(copy))
        showSystemError(failurePattern, shown);
}

void showNamed(std::string_view pattern, const std::string& path) {
    ui::showMessage(formatMessage(pattern, {ui::shownName(path)}), "quillox Error", ui::Icon::Error);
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

    // What stands at the path decides what can be said about it before anything is copied.
    const platform::PathKind kind = platform::pathKind(qlxPath);
    if (kind != platform::PathKind::Missing && kind != platform::PathKind::File &&
        kind != platform::PathKind::SymlinkToFile) {
        showNamed(kNotRegular, qlxPath);
        restoreStartButton();
        resetJobState(kPage);
        setLastJobOutcome(JobOutcome::Usage);
        return;
    }
    const platform::FileIdentity archive = platform::fileIdentity(qlxPath, true);
    if (archive.known() && archive.size < static_cast<std::int64_t>(kQlxHeaderSize)) {
        showNamed(kTooShort, qlxPath);
        restoreStartButton();
        resetJobState(kPage);
        setLastJobOutcome(JobOutcome::BadPassword);
        return;
    }

    StagingCopy staging;
    if (makeStagingCopy(currentJobContext(), qlxPath, staging) != StepResult::Done) {
        showSystemError("Error creating temp file %s\nReason: %s", staging.shownName());
        resetJobState(kPage);
        deleteStagingCopy(staging, "Error cleaning up temp file %s\nReason: %s");
        restoreStartButton();
        setLastJobOutcome(JobOutcome::Failed);
        return;
    }

    // The header alone tells a wrong password (or a file that is not ours) and a damaged
    // file from a failure to read; the pass below shows the user its own message for a
    // wrong password.
    QlxHeader probe;
    const HeaderCheck headerCheck = readQlxHeader(staging.path, password.text, probe);
    if (headerCheck == HeaderCheck::Damaged) {
        showNamed(kDamaged, qlxPath);
    }
    QlxHeader header;
    const StepResult decrypted =
        headerCheck == HeaderCheck::Unreadable || headerCheck == HeaderCheck::Damaged
            ? StepResult::Failed
            : cryptFileInPlace(currentJobContext(), staging.path, password.text, false, header);
    if (decrypted == StepResult::Cancelled) {
        ui::showMessage("Operation canceled!", "quillox", ui::Icon::Warning);
        ui::enableControl(kStartButton, false);
        resetJobState(kPage);
        deleteStagingCopy(staging, "Error deleting temp file %s\nReason: %s");
        restoreStartButton();
        jobSettings.jobRunning = false;
        setLastJobOutcome(JobOutcome::Cancelled);
        return;
    }
    if (decrypted != StepResult::Done) {
        ui::showMessage("Error decrypting the qlx file!", "quillox Error", ui::Icon::Error);
        ui::updateTooltip(kStartButton, kStartTooltip);
        deleteStagingCopy(staging, "Error deleting temp file %s\nReason: %s");
        ui::setControlText(kStartButton, "&Decrypt");
        resetJobState(kPage);
        setLastJobOutcome(headerCheck == HeaderCheck::NotQlx ? JobOutcome::BadPassword : JobOutcome::Failed);
        return;
    }

    const ExtractionSource archiveSource{qlxPath, archive};
    Extraction extraction;
    ExtractResult extracted =
        extractBundle(currentJobContext(), staging.path, destination, header, archiveSource, extraction);
    setLastExtractionTally(extraction.tally);

    // The .qlx file may go only when every entry was written and all of it is safely on
    // the disk; until its deletion starts a cancel still undoes everything.
    const bool everyEntryWritten = extraction.tally.notExtracted == 0;
    const bool deleteQlx = jobSettings.deleteAfterDecrypt && everyEntryWritten;
    std::string unsynced;
    bool synced = true;
    if (extracted == ExtractResult::Done) {
        setJobStatus("Cleaning up...");
        synced = !deleteQlx || syncExtraction(extraction, unsynced);
        if (cancelSeen())
            extracted = ExtractResult::Cancelled;
    }
    if (extracted != ExtractResult::Done) {
        if (extracted == ExtractResult::Cancelled) {
            ui::showMessage("Operation canceled!", "quillox", ui::Icon::Warning);
        } else {
            ui::showMessage("Error extracting qlx file!", "quillox Error", ui::Icon::Error);
        }
        rollbackExtraction(extraction);
        deleteStagingCopy(staging, "Error deleting temp file %s\nReason: %s");
        ui::enableControl(kStartButton, false);
        restoreStartButton();
        resetJobState(kPage);
        setLastJobOutcome(extracted == ExtractResult::Cancelled ? JobOutcome::Cancelled : JobOutcome::Failed);
        return;
    }

    if (!synced) {
        const std::string reason = systemErrorText();
        ui::showMessage(formatMessage(kNotOnDisk, {ui::shownName(unsynced), ui::shownName(qlxPath), reason}),
                        "quillox Error", ui::Icon::Error);
    }
    commitExtraction(extraction);
    const std::string stagingName = staging.shownName();
    if (!removeStagingCopy(staging)) {
        showSystemError("Error deleting temp file %s\nReason: %s", stagingName);
        restoreStartButton();
        resetJobState(kPage);
        setLastJobOutcome(JobOutcome::Failed);
        return;
    }
    if (!synced) {
        restoreStartButton();
        resetJobState(kPage);
        setLastJobOutcome(JobOutcome::Failed);
        return;
    }
    if (jobSettings.deleteAfterDecrypt && !everyEntryWritten) {
        restoreStartButton();
        resetJobState(kPage);
        setLastJobOutcome(JobOutcome::Incomplete);
        ui::showMessage(formatMessage(kQlxKept, {notExtractedText(extraction.tally), ui::shownName(qlxPath)}),
                        "quillox", ui::Icon::Warning);
        return;
    }
    if (deleteQlx && !platform::deleteFile(qlxPath)) {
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
    setLastJobOutcome(everyEntryWritten ? JobOutcome::Success : JobOutcome::Incomplete);
    ui::showMessage("Decryption Successful!", "quillox", ui::Icon::Information);
}

}  // namespace qlx
