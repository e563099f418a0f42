// The worker thread's entry: runs one job and records how it ended.
#include "jobs/job_worker.h"

#include <atomic>
#include <mutex>

namespace qlx {

namespace {

std::atomic<JobOutcome> outcome{JobOutcome::None};
std::mutex tallyMutex;
ExtractionTally tally;

}  // namespace

int jobWorker(int parameter) {
    if (parameter == 0) {
        setLastJobOutcome(JobOutcome::None);
        runEncryptionJob();
    } else if (parameter == 1) {
        setLastJobOutcome(JobOutcome::None);
        setLastExtractionTally({});
        runDecryptionJob();
    }
    return 0;
}

JobOutcome lastJobOutcome() {
    return outcome.load();
}

void setLastJobOutcome(JobOutcome value) {
    outcome.store(value);
}

ExtractionTally lastExtractionTally() {
    const std::lock_guard lock(tallyMutex);
    return tally;
}

void setLastExtractionTally(const ExtractionTally& value) {
    const std::lock_guard lock(tallyMutex);
    tally = value;
}

}  // namespace qlx
