// The worker thread's entry and the two jobs.
#pragma once

#include "bundle/extraction.h"

namespace qlx {

// Runs the encryption job (0) or the decryption job (1); any other value returns at once.
// Always returns 0: outcomes are reported through messages and the page.
int jobWorker(int parameter);

void runEncryptionJob();
void runDecryptionJob();

// How the last job ended, for front ends that need an exit code (the console programs).
// Incomplete: the job finished, but not everything was done (entries kept, files left out,
// sources not all deleted); the user was told what.
enum class JobOutcome { None, Success, Failed, Cancelled, BadPassword, Usage, Incomplete };
[[nodiscard]] JobOutcome lastJobOutcome();
void setLastJobOutcome(JobOutcome outcome);
// What the last decryption job left out, for the console programs' closing line.
[[nodiscard]] ExtractionTally lastExtractionTally();
void setLastExtractionTally(const ExtractionTally& tally);

}  // namespace qlx
