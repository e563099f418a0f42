// The encryption job run from a console front end.

#include "cli/console_job.h"
#include "jobs/encryption_job.h"
#include "resources/control_ids.h"

namespace qlx::console {

EncryptOutcome runConsoleEncryption(const EncryptRequest& request) {
    const EncryptOutcome outcome =
        runEncryption(startConsoleJob(ui::Page::Encryption, ids::kEncProgress, ids::kEncStatus), request);
    endConsoleJob(ui::Page::Encryption, outcome.closing);
    return outcome;
}

}  // namespace qlx::console
