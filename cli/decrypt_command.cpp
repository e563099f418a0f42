// quillox-cli decrypt: fills the decryption page and runs the decryption job on a worker
// thread, with the overwrite policy of the command line. Paths of any length are taken.

#include <string>

#include "bundle/extraction.h"
#include "bundle/path_helpers.h"
#include "cli/commands.h"
#include "cli/console_job.h"
#include "cli/console_password.h"
#include "cli/console_paths.h"
#include "cli/console_ui.h"
#include "jobs/job_settings.h"
#include "jobs/job_worker.h"
#include "platform/files.h"
#include "platform/secure_clear.h"
#include "resources/control_ids.h"

namespace qlx::cli {
int runDecrypt(const DecryptOptions& options) {
    const std::string file = console::absolutePath(options.file);
    if (const std::string reason = console::unquotableReason(file); !reason.empty()) {
        return usageError(reason);
    }
    // Anything else that stands there (a folder, a pipe) is named by the job itself.
    if (platform::pathKind(file) == platform::PathKind::Missing) {
        return usageError("no such file: " + console::printable(options.file));
    }
    std::string destination;
    if (!options.destination.empty()) {
        destination = console::absolutePath(options.destination);
        if (const std::string reason = console::unquotableReason(destination); !reason.empty()) {
            return usageError(reason);
        }
        // The job would quietly fall back to the .qlx file's folder; on a command line that
        // is a surprise, so a destination that is not a folder is refused here.
        if (!platform::canEnterFolder(destination)) {
            return usageError("not a folder: " + console::printable(options.destination));
        }
    }

    std::string password;
    std::string error;
    if (!console::obtainPassword(options.passwordFile, false, password, error)) {
        return usageError(error);
    }

    console::setQuiet(options.quiet);
    console::setOverwritePolicy(console::overwritePolicyFor(options.overwrite));
    ui::setControlText({ui::Page::Decryption, ids::kDecSource}, quotePath(file));
    ui::setControlText({ui::Page::Decryption, ids::kDecDestination},
                       destination.empty() ? std::string{} : quotePath(destination));
    jobSettings.deleteAfterDecrypt = options.deleteQlx;
    jobSettings.password = password;
    platform::secureClear(password);

    setLastJobOutcome(JobOutcome::None);
    const int signal = console::runJobCancellable([] { (void)jobWorker(1); });
    platform::secureClear(jobSettings.password);
    // Entries kept while the .qlx file was not to be deleted: the job ended with its success
    // box, but the exit code and this line tell a script that not everything came out.
    if (lastJobOutcome() == JobOutcome::Incomplete && !options.deleteQlx) {
        console::printMessage("quillox", notExtractedText(lastExtractionTally()));
    }
    return console::exitCodeFor(lastJobOutcome(), signal);
}

}  // namespace qlx::cli
