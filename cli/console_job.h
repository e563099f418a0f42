// Running a job from a console front end: on a worker thread, with Ctrl-C (SIGINT),
// SIGTERM, SIGHUP (terminal closed) and SIGQUIT acting as the page's Cancel button, and the
// exit codes the console programs use.
#pragma once

#include <functional>
#include <optional>

#include "jobs/job_request.h"
#include "platform/job_context.h"
#include "platform/window_ops.h"

namespace qlx::console {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitBadPassword = 3;  // wrong password or not a quillox file
inline constexpr int kExitIncomplete = 4;   // finished, but not everything was done
inline constexpr int kExitCancelled = 130;  // 128 + SIGINT; other signals give 128 + their number

// Runs `job` on a worker thread and waits for it. While it runs, SIGINT, SIGTERM, SIGHUP
// and SIGQUIT set the job's cancel request (the job cancels and cleans up); once it has
// ended they are ignored until the program exits (the job's outcome stands). Returns the
// number of the first such signal that arrived while the job ran, or 0.
int runJobCancellable(const std::function<void()>& job);

// Run a request with the page's progress bar and status line (the console's progress line)
// and the cancel flag the signals set, and end as every console job ends: the job-end reset,
// then the job's closing message. The encryption is an object of its own
// (console_encryption.cpp), so that the stub, which only decrypts, links none of it.
[[nodiscard]] EncryptOutcome runConsoleEncryption(const EncryptRequest& request);
[[nodiscard]] DecryptOutcome runConsoleDecryption(const DecryptRequest& request);

// The start and end every console job shares: the job reports on `page`'s progress bar and
// status line; at its end the job state is reset and its closing message shown.
[[nodiscard]] JobContext startConsoleJob(ui::Page page, int progressBar, int statusLine);
void endConsoleJob(ui::Page page, const std::optional<ClosingMessage>& closing);

// The exit code for how a job ended; a job cancelled by `signal` (not 0) exits with
// 128 + its number.
[[nodiscard]] int exitCodeFor(JobOutcome outcome, int signal = 0);

}  // namespace qlx::console
