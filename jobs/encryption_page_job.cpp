// The encryption job of the desktop page: reads the source and output fields with their
// quoting rules, builds the request, runs the encryption pipeline (locking the page once the
// sources are checked) and gives the page back as the outcome says.
#include <string>
#include <vector>

#include "bundle/path_helpers.h"
#include "jobs/encryption_job.h"
#include "jobs/job_fields.h"
#include "jobs/job_settings.h"
#include "jobs/job_worker.h"
#include "platform/secure_clear.h"
#include "platform/window_ops.h"
#include "resources/control_ids.h"

namespace qlx {

namespace {

constexpr ui::Page kPage = ui::Page::Encryption;
constexpr ui::Control kSourceField{kPage, ids::kEncSource};
constexpr ui::Control kOutputField{kPage, ids::kEncOutput};
constexpr ui::Control kStartButton{kPage, ids::kEncStart};

// A quoted path list is at most 8191 bytes; reading one byte more tells a longer one.
constexpr std::size_t kListLimit = 8192;
constexpr std::size_t kOutputLimit = 8192;

// Refuses a field that is not a list of quoted paths.
bool notQuoted() {
    ui::showMessage("Please enter a filename inside quotes", "quillox Syntax Error", ui::Icon::Error);
    return false;
}

// Refuses a path that a quoted path list cannot carry.
bool unquotable(const std::string& path) {
    showUnquotablePath(path);
    return false;
}

void dropOneTrailingSpace(std::string& text) {
    if (!text.empty() && text.back() == ' ')
        text.pop_back();
}

void restoreStartButton() {
    ui::setControlText(kStartButton, "&Encrypt");
    ui::updateTooltip(kStartButton, "Press this button to start the encryption process");
}

// The page is locked; the start button becomes the Cancel button (its only live input).
void lockPage() {
    setPageInputsEnabled(kPage, false);
    ui::setControlText(kStartButton, "Cancel");
    ui::updateTooltip(kStartButton, "Cancel operation...");
    ui::enableControl(kStartButton, true);
}

// The sources in the field: the first path in folder mode; in file(s) mode the paths
// actually in the field, whatever count was left behind by an earlier fill. In file(s) mode
// the list must consist of exactly these quoted paths, so a stray quote can never make the
// parser pick a different file. False when the field was refused (message shown).
bool readSourceField(EncryptRequest& request) {
    std::string text = ui::controlText(kSourceField, kListLimit);
    if (text.size() >= kListLimit)
        return notQuoted();
    dropOneTrailingSpace(text);
    if (!isQuotedField(text))
        return notQuoted();
    int count = 1;
    if (!request.folderMode) {
        count = countQuotedPaths(text);
        if (count < 1)
            return notQuoted();
    }
    jobSettings.sourceCount = count;
    request.sources.assign(static_cast<std::size_t>(count), std::string{});
    (void)extractQuotedPaths(request.sources, text, count);
    std::string rebuilt;
    for (const std::string& source : request.sources)
        rebuilt += (rebuilt.empty() ? "" : " ") + quotePath(source);
    if (!request.folderMode && rebuilt != text)
        return notQuoted();
    for (const std::string& source : request.sources) {
        if (!quotablePath(source))
            return unquotable(source);
    }
    return true;
}

// The output name in the field ("" when the field is empty): exactly one quoted path.
// False when the field was refused (message shown).
bool readOutputField(std::string& output) {
    std::string text = ui::controlText(kOutputField, kOutputLimit);
    if (text.empty())
        return true;
    dropOneTrailingSpace(text);
    if (!isQuotedField(text))
        return notQuoted();
    std::vector<std::string> slot(1);
    if (extractQuotedPaths(slot, text, 1) == 0)
        output = slot.front();
    if (quotePath(output) != text)
        return notQuoted();
    if (!quotablePath(output))
        return unquotable(output);
    return true;
}

// The job from the page's fields to its outcome.
EncryptOutcome encryptFromPage(EncryptRequest& request) {
    if (!passwordUsable(request.password.text))
        return endedAt<EncryptOutcome>(JobOutcome::Failed, EncryptEnd::BeforeLock);
    if (!readSourceField(request))
        return endedAt<EncryptOutcome>(JobOutcome::Failed, EncryptEnd::SourceRefused);
    if (auto refused = refuseSources(request))
        return *refused;
    lockPage();
    if (!readOutputField(request.output))
        return endedAt<EncryptOutcome>(JobOutcome::Failed, EncryptEnd::OutputRefused);
    return encryptCheckedSources(currentJobContext(), request);
}

// Gives the page back: before the lock the inputs come back on; once locked, the start
// button and the job-end reset; the field that was refused, or both after success, emptied.
void applyToPage(EncryptEnd end) {
    switch (end) {
        case EncryptEnd::SourceRefused:
            ui::setControlText(kSourceField, "");
            [[fallthrough]];
        case EncryptEnd::BeforeLock:
            setPageInputsEnabled(kPage, true);
            platform::secureClear(jobSettings.password);
            jobSettings.jobRunning = false;
            break;
        case EncryptEnd::SourceInvalid:
            resetJobState(kPage);
            ui::setControlText(kSourceField, "");
            ui::focusControl(kSourceField);
            break;
        case EncryptEnd::OutputRefused:
            ui::setControlText(kOutputField, "");
            setPageInputsEnabled(kPage, true);
            restoreStartButton();
            platform::secureClear(jobSettings.password);
            jobSettings.jobRunning = false;
            break;
        case EncryptEnd::AfterLock:
        case EncryptEnd::Finished:
            restoreStartButton();
            resetJobState(kPage);
            break;
    }
    if (end == EncryptEnd::Finished) {
        ui::setControlText(kSourceField, "");
        ui::setControlText(kOutputField, "");
        jobSettings.sourceCount = 0;
    }
}

}  // namespace

void runEncryptionJob() {
    jobProgressBar = {kPage, ids::kEncProgress};
    jobSettings.jobRunning = true;
    jobStatusLine = {kPage, ids::kEncStatus};
    EncryptRequest request;
    request.password.text = jobSettings.password;
    platform::lockInMemory(request.password.text.data(), request.password.text.capacity());
    request.folderMode = jobSettings.folderMode;
    request.selfDecrypting = jobSettings.selfDecrypting;
    request.stubSystem = jobSettings.selfDecryptingFor;
    request.deleteSources = jobSettings.deleteAfterEncrypt;
    request.replaceConfirmed = jobSettings.replaceConfirmed;
    jobSettings.replaceConfirmed = false;
    jobSettings.lastEncryption = {};

    const EncryptOutcome outcome = encryptFromPage(request);
    jobSettings.lastEncryption = {outcome.requested, outcome.written};
    applyToPage(outcome.end);
    if (outcome.closing)
        ui::showMessage(outcome.closing->text, outcome.closing->caption, outcome.closing->icon);
    setLastJobOutcome(outcome.outcome);
}

}  // namespace qlx
