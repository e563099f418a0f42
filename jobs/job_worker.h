// The worker thread's entry and the two jobs as the desktop pages run them.
#pragma once

#include "jobs/job_request.h"

namespace qlx {

// Runs the encryption job (0) or the decryption job (1); any other value returns at once.
// Always returns 0: outcomes are reported through messages and the page, and kept in
// jobSettings for the window.
int jobWorker(int parameter);

// The jobs of the desktop pages: read and check the page's fields, build the request, run
// the pipeline and apply its outcome to the page.
void runEncryptionJob();
void runDecryptionJob();

// How the last job run by jobWorker ended (kept in jobSettings).
[[nodiscard]] JobOutcome lastJobOutcome();
void setLastJobOutcome(JobOutcome outcome);

}  // namespace qlx
