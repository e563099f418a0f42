// Running a job from a console front end: on a worker thread, with Ctrl-C (SIGINT) and
// SIGTERM acting as the page's Cancel button, and the exit codes the console programs use.
#pragma once

#include <functional>

#include "jobs/job_worker.h"

namespace qlx::console {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitBadPassword = 3;  // wrong password or not a quillox file
inline constexpr int kExitCancelled = 130;

// Runs `job` on a worker thread and waits for it. While it runs, SIGINT and SIGTERM set
// the job's cancel request (the job cancels and cleans up). Returns true when such a
// signal arrived.
bool runJobCancellable(const std::function<void()>& job);

// The exit code for how a job ended.
[[nodiscard]] int exitCodeFor(JobOutcome outcome);

}  // namespace qlx::console
