// The worker thread of the pages: one job at a time, started with 0 (encryption) or 1
// (decryption). The worker talks to the window thread through blocking calls, so the
// window thread never simply joins a running worker: it keeps handling events while it
// waits.
#pragma once

namespace qlx::app {

// True while a started worker has not yet returned.
[[nodiscard]] bool workerActive();
// Starts the worker with `parameter`; false (nothing started) while one is still active.
[[nodiscard]] bool startWorker(int parameter);
// Handles window events until the worker has returned, then joins it. Window thread only.
void waitForWorker();

}  // namespace qlx::app
