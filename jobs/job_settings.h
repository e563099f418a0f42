// The job's parameters, handed from the window thread to the worker, and the state a
// running job shares with the pages and the long operations.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "jobs/encryption_result.h"
#include "jobs/job_request.h"
#include "jobs/password_encodings.h"
#include "platform/job_context.h"
#include "platform/messages.h"
#include "platform/window_ops.h"

namespace qlx {

// Longest password the Password center takes, in bytes.
inline constexpr std::size_t kMaxPasswordLength = 127;

struct JobSettings {
    bool folderMode = false;                           // the encryption source is one folder
    bool selfDecrypting = false;                       // the encryption output is a self-decrypting file
    StubSystem selfDecryptingFor = StubSystem::Linux;  // "SelfDecryptingFor": the system it runs on
    bool deleteAfterEncrypt = false;                   // "DeleteOK"
    bool deleteAfterDecrypt = false;                   // "DeleteQLX"
    int sourceCount = 0;                               // paths in the encryption source field
    bool replaceConfirmed = false;                     // the user already agreed to replace an existing output
    std::string password;                              // 1 to 127 bytes; wiped by the job-end reset
    std::atomic<bool> jobRunning{false};               // written by the worker only
    std::atomic<bool> cancelRequested{false};          // set by a page, cleared by the worker
    // How the last job ended and what the last encryption made: written by the worker as
    // its job ends, read by the window once it has.
    std::atomic<JobOutcome> lastOutcome{JobOutcome::None};
    EncryptionResult lastEncryption;
    // "LegacyPasswordEncodings": what a decryption tries a non-ASCII password in when it
    // fails as typed; read by start-up.
    std::vector<std::string> legacyEncodings{kDefaultLegacyEncodings};
};

// The process-wide job settings.
extern JobSettings jobSettings;

// The progress bar and status line of the page running the job (no control when idle).
extern ui::Control jobProgressBar;
extern ui::Control jobStatusLine;

// The context of the job running on the designated page: its progress bar, status line and
// the cancel flag of jobSettings.
[[nodiscard]] JobContext currentJobContext();

// Enables or disables a page's inputs in their fixed order, then the tab control, then
// focuses the page's first input. For any other page it only switches the tab control.
void setPageInputsEnabled(ui::Page page, bool enabled);

// The job-end reset: empty status, progress 0, designations cleared, flags false, password
// wiped, inputs enabled, focus on the page.
void resetJobState(ui::Page page);

}  // namespace qlx
