/*
 * Puts back every piece of state that jobs share with the rest of the process, so each test starts
 * as a fresh process would. startJobOn resets that state first and only then chooses the page
 * whose progress bar and status line the job reports to.
 */
#include "support/job_state.h"

#include "container/self_decrypting.h"
#include "jobs/job_settings.h"
#include "platform/fault_injection.h"
#include "platform/secure_clear.h"
#include "resources/control_ids.h"
#include "support/recording_ui.h"

namespace qlx::test {

void resetSharedJobState() {
    jobSettings.folderMode = false;
    jobSettings.selfDecrypting = false;
    jobSettings.selfDecryptingFor = StubSystem::Linux;
    jobSettings.deleteAfterEncrypt = false;
    jobSettings.deleteAfterDecrypt = false;
    jobSettings.sourceCount = 0;
    jobSettings.replaceConfirmed = false;
    // The password is wiped with secureClear rather than simply overwritten.
    platform::secureClear(jobSettings.password);
    jobSettings.jobRunning = false;
    jobSettings.cancelRequested = false;
    jobSettings.lastOutcome = JobOutcome::None;
    jobSettings.lastEncryption = {};
    jobProgressBar = {};
    jobStatusLine = {};

    // Clears the stub path override for both target systems.
    setStubPathForTesting("", StubSystem::Linux);
    setStubPathForTesting("", StubSystem::Windows);

    platform::clearFaults();
    resetRecordingUi();
}

JobContext jobContext() {
    return currentJobContext();
}

void startJobOn(ui::Page page) {
    resetSharedJobState();
    // Page::None, or any other page, leaves both report targets empty after the reset.
    if (page == ui::Page::Encryption) {
        jobProgressBar = {page, ids::kEncProgress};
        jobStatusLine = {page, ids::kEncStatus};
    } else if (page == ui::Page::Decryption) {
        jobProgressBar = {page, ids::kDecProgress};
        jobStatusLine = {page, ids::kDecStatus};
    }
}

}  // namespace qlx::test
