// The self-decrypting file's own decryption job.

#include "stub/stub_job.h"

#include <algorithm>

#include "bundle/extraction.h"
#include "container/crypt_file.h"
#include "container/self_decrypting.h"
#include "container/staging_copy.h"
#include "format/little_endian.h"
#include "format/trailer_layout.h"
#include "jobs/job_settings.h"
#include "platform/error_text.h"
#include "platform/file.h"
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

constexpr char kDamaged[] = "The qlx file %s is damaged and cannot be decrypted.";

// Deletes the staging copy; false (message shown) when it stays.
bool deleteStaging(StagingCopy& staging, std::string_view pattern) {
    const std::string shown = staging.shownName();
    if (removeStagingCopy(staging)) {
        return true;
    }
    showSystemError(pattern, shown);
    return false;
}

JobOutcome finish(JobOutcome outcome) {
    resetJobState(kPage);
    setLastJobOutcome(outcome);
    return outcome;
}

void reportDamaged(const std::string& executable) {
    showError(formatMessage(kDamaged, {ui::shownName(executable)}));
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
    const HeaderCheck headerResult = readQlxHeader(executable, password, header, offset + size);
    if (headerResult != HeaderCheck::Valid) {
        if (headerResult == HeaderCheck::NotQlx) {
            showError(kNotQuillox);
        } else if (headerResult == HeaderCheck::Damaged) {
            reportDamaged(executable);
        }
        showError("Error decrypting the qlx file!");
        platform::secureClear(password);
        return finish(headerResult == HeaderCheck::NotQlx ? JobOutcome::BadPassword : JobOutcome::Failed);
    }

    StagingCopy staging;
    if (makeStagingCopy(currentJobContext(), executable, staging, offset, size) != StepResult::Done) {
        showSystemError("Error creating temp file %s\nReason: %s", staging.shownName());
        platform::secureClear(password);
        (void)deleteStaging(staging, "Error cleaning up temp file %s\nReason: %s");
        return finish(JobOutcome::Failed);
    }

    const StepResult decrypted = cryptFileInPlace(currentJobContext(), staging.path, password, false, header);
    platform::secureClear(password);
    if (decrypted != StepResult::Done) {
        if (decrypted == StepResult::Cancelled) {
            ui::showMessage("Operation canceled!", "quillox", ui::Icon::Warning);
        } else {
            showError("Error decrypting the qlx file!");
        }
        (void)deleteStaging(staging, "Error deleting temp file %s\nReason: %s");
        return finish(decrypted == StepResult::Cancelled ? JobOutcome::Cancelled : JobOutcome::Failed);
    }

    // The stub's own file is never replaced by an entry.
    const ExtractionSource source{executable, platform::fileIdentity(executable, true)};
    Extraction extraction;
    ExtractResult extracted =
        extractBundle(currentJobContext(), staging.path, destination, header, source, extraction);
    setLastExtractionTally(extraction.tally);
    if (extracted == ExtractResult::Done && cancelSeen()) {
        extracted = ExtractResult::Cancelled;
    }
    if (extracted != ExtractResult::Done) {
        if (extracted == ExtractResult::Cancelled) {
            ui::showMessage("Operation canceled!", "quillox", ui::Icon::Warning);
        } else {
            showError("Error extracting qlx file!");
        }
        rollbackExtraction(extraction);
        (void)deleteStaging(staging, "Error deleting temp file %s\nReason: %s");
        return finish(extracted == ExtractResult::Cancelled ? JobOutcome::Cancelled : JobOutcome::Failed);
    }
    commitExtraction(extraction);

    setJobStatus("Cleaning up...");
    if (!deleteStaging(staging, "Error deleting temp file %s\nReason: %s")) {
        return finish(JobOutcome::Failed);
    }
    resetJobState(kPage);
    ui::showMessage("Decryption Successful!", "quillox", ui::Icon::Information);
    const JobOutcome outcome = extraction.tally.notExtracted == 0 ? JobOutcome::Success : JobOutcome::Incomplete;
    setLastJobOutcome(outcome);
    return outcome;
}

bool trailerLooksCut(const std::string& executable) {
    const platform::File file = platform::File::open(executable, platform::OpenMode::Read);
    if (!file) {
        return false;
    }
    const std::int64_t total = platform::fileSize(file.handle());
    const std::int64_t span = std::min<std::int64_t>(total, 2 * static_cast<std::int64_t>(kTrailerSize));
    std::string tail(static_cast<std::size_t>(std::max<std::int64_t>(span, 0)), '\0');
    const bool read = span > 0 && platform::readFileAt(file.handle(), tail.data(), tail.size(), total - span) == span;
    return read && holdsTrailerMagic(byteView(tail.data(), tail.size()));
}

void reportDamagedFile(const std::string& executable) {
    reportDamaged(executable);
}

}  // namespace qlx::stub
