// The decryption job of the desktop page: reads the file and destination fields with their
// quoting rules, builds the request, runs the decryption pipeline (locking the page once the
// file is accepted) and gives the page back as the outcome says.
#include <string>
#include <vector>

#include "bundle/path_helpers.h"
#include "jobs/decryption_job.h"
#include "jobs/job_fields.h"
#include "jobs/job_settings.h"
#include "jobs/job_worker.h"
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

void showSyntaxError(std::string_view text) {
    ui::showMessage(text, "quillox Syntax Error", ui::Icon::Error);
}

void restoreStartButton() {
    ui::updateTooltip(kStartButton, "Press this button to start the decryption process");
    ui::setControlText(kStartButton, "&Decrypt");
}

void lockPage() {
    jobProgressBar = {kPage, ids::kDecProgress};
    jobStatusLine = {kPage, ids::kDecStatus};
    setPageInputsEnabled(kPage, false);
    ui::setControlText(kStartButton, "Cancel");
    ui::updateTooltip(kStartButton, "Cancel operation...");
    ui::enableControl(kStartButton, true);
}

// The .qlx file: the text between the first pair of quotes of the field (one trailing space
// and what follows the last space before it goes). False when the field is not quoted
// (message shown, field emptied).
bool readSourceField(std::string& file) {
    std::string text = ui::controlText(kSourceField, kFieldLimit);
    if (!text.empty() && text.back() == ' ')
        text.resize(text.rfind(' '));
    if (!isQuotedField(text)) {
        showSyntaxError("Please enter a filename inside quotes");
        ui::setControlText(kSourceField, "");
        return false;
    }
    std::vector<std::string> slot(1);
    (void)extractQuotedPaths(slot, text, 1);
    file = slot[0];
    return true;
}

// The destination folder in the field ("" when empty or not taken). False when the field is
// not quoted (message shown, field emptied).
bool readDestinationField(std::string& destination) {
    std::string text = ui::controlText(kDestinationField, kFieldLimit);
    if (text.empty())
        return true;
    if (text.back() == ' ')
        text.pop_back();
    if (!isQuotedField(text)) {
        showSyntaxError("Please enter a path inside quotes");
        ui::setControlText(kDestinationField, "");
        return false;
    }
    std::vector<std::string> slot(1);
    if (extractQuotedPaths(slot, text, 1) == 0)
        destination = slot[0];
    return true;
}

// The job from the page's fields to its outcome.
DecryptOutcome decryptFromPage(DecryptRequest& request) {
    if (!passwordUsable(request.password.text) || !readSourceField(request.file))
        return endedAt<DecryptOutcome>(JobOutcome::Usage, DecryptEnd::Unstarted);
    if (auto unreadable = takeSelfDecryptingFile(request))
        return *unreadable;
    if (auto refused = refuseFile(request))
        return *refused;
    if (!readDestinationField(request.destination))
        return endedAt<DecryptOutcome>(JobOutcome::Usage, DecryptEnd::Unstarted);
    const std::string destination = settleDestination(request);
    lockPage();
    return decryptAcceptedFile(currentJobContext(), request, destination);
}

// Gives the page back: a refusal before anything only lets the password go; otherwise the
// job-end reset (with the start button once the page was locked), and both fields emptied
// after success.
void applyToPage(DecryptEnd end) {
    switch (end) {
        case DecryptEnd::Unstarted:
            platform::secureClear(jobSettings.password);
            jobSettings.jobRunning = false;
            break;
        case DecryptEnd::BeforeLock:
            resetJobState(kPage);
            break;
        case DecryptEnd::AfterLock:
        case DecryptEnd::Finished:
            restoreStartButton();
            resetJobState(kPage);
            break;
    }
    if (end == DecryptEnd::Finished) {
        ui::setControlText(kSourceField, "");
        ui::setControlText(kDestinationField, "");
    }
}

}  // namespace

void runDecryptionJob() {
    jobSettings.jobRunning = true;
    DecryptRequest request;
    request.password.text = jobSettings.password;
    request.deleteQlx = jobSettings.deleteAfterDecrypt;
    request.legacyEncodings = jobSettings.legacyEncodings;

    const DecryptOutcome outcome = decryptFromPage(request);
    applyToPage(outcome.end);
    setLastJobOutcome(outcome.outcome);
    if (outcome.closing)
        ui::showMessage(outcome.closing->text, outcome.closing->caption, outcome.closing->icon);
}

}  // namespace qlx
