/*
 * Holds the process-wide job settings and the controls of the running job, and switches a page's
 * inputs on or off around a job; resetJobState returns everything to idle once a job ends.
 */
#include "jobs/job_settings.h"

#include <array>

#include "platform/secure_clear.h"
#include "resources/control_ids.h"

namespace qlx {

JobSettings jobSettings;
ui::Control jobProgressBar;
ui::Control jobStatusLine;

namespace {

// Input order matters: the first entry of each array is the one setPageInputsEnabled focuses.
constexpr std::array kEncryptionInputs = {ids::kEncSource,       ids::kEncDeleteSources, ids::kEncSelfDecrypting,
                                          ids::kEncBrowseSource, ids::kEncBrowseOutput,  ids::kEncOutput,
                                          ids::kEncStart,        ids::kEncFolderMode};
constexpr std::array kDecryptionInputs = {ids::kDecSource, ids::kDecBrowseDestination, ids::kDecBrowseSource,
                                          ids::kDecStart,  ids::kDecDestination,       ids::kDecDeleteQlx};

}  // namespace

JobContext currentJobContext() {
    // The context points at the live cancel flag, so a request made after this call is still seen
    // by the job.
    return {jobProgressBar, jobStatusLine, &jobSettings.cancelRequested};
}

void setPageInputsEnabled(ui::Page page, bool enabled) {
    auto apply = [&](const auto& inputs) {
        for (int id : inputs) {
            ui::enableControl({page, id}, enabled);
        }
    };
    if (page == ui::Page::Encryption) {
        apply(kEncryptionInputs);
        // The system of a self-decrypting file is a choice only while that box is checked.
        ui::enableControl({page, ids::kEncSelfDecryptingFor}, enabled && jobSettings.selfDecrypting);
    } else if (page == ui::Page::Decryption) {
        apply(kDecryptionInputs);
    }
    // The tab control follows every page, so tabs cannot be switched while a page's inputs are
    // disabled.
    ui::enableControl({ui::Page::MainWindow, ids::kTabControl}, enabled);
    if (page == ui::Page::Encryption) {
        ui::focusControl({page, kEncryptionInputs.front()});
    } else if (page == ui::Page::Decryption) {
        ui::focusControl({page, kDecryptionInputs.front()});
    }
}

void resetJobState(ui::Page page) {
    const JobContext ctx = currentJobContext();
    // Status and progress are cleared through the context before the designations below are
    // emptied, since afterwards it would reach no control.
    ctx.setStatus("");
    ctx.setProgressPosition(0);
    jobProgressBar = {};
    jobStatusLine = {};
    jobSettings.jobRunning = false;
    jobSettings.cancelRequested = false;
    platform::secureClear(jobSettings.password);
    setPageInputsEnabled(page, true);
    ui::focusPage(page);
}

}  // namespace qlx
