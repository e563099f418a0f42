// The worker thread's entry: runs one job of the desktop pages.
#include "jobs/job_worker.h"

#include "jobs/encryption_result.h"
#include "jobs/job_settings.h"

namespace qlx {

int jobWorker(int parameter) {
    if (parameter == 0) {
        setLastJobOutcome(JobOutcome::None);
        runEncryptionJob();
    } else if (parameter == 1) {
        setLastJobOutcome(JobOutcome::None);
        runDecryptionJob();
    }
    return 0;
}

JobOutcome lastJobOutcome() {
    return jobSettings.lastOutcome.load();
}

void setLastJobOutcome(JobOutcome outcome) {
    jobSettings.lastOutcome.store(outcome);
}

const EncryptionResult& lastEncryptionResult() {
    return jobSettings.lastEncryption;
}

}  // namespace qlx
