// quillox-cli encrypt: fills the encryption page the way the desktop program would and
// runs the encryption job on a worker thread.

#include <cstdio>
#include <string>

#include "bundle/path_helpers.h"
#include "cli/commands.h"
#include "cli/console_job.h"
#include "cli/console_password.h"
#include "cli/console_paths.h"
#include "cli/console_ui.h"
#include "jobs/encryption_result.h"
#include "jobs/job_settings.h"
#include "jobs/job_worker.h"
#include "platform/files.h"
#include "platform/secure_clear.h"
#include "resources/control_ids.h"

namespace qlx::cli {
namespace {

// The encryption page's source field holds a quoted path list of at most 8191 bytes.
constexpr std::size_t kSourceListLimit = 8191;

}  // namespace

int runEncrypt(const EncryptOptions& options) {
    if (options.folder && options.sources.size() != 1) {
        return usageError("-r packs exactly one folder; give one SOURCE");
    }
    std::string sourceList;
    for (const std::string& source : options.sources) {
        const std::string path = console::absolutePath(source);
        if (const std::string reason = console::unquotableReason(path); !reason.empty()) {
            return usageError(reason);
        }
        if (!sourceList.empty()) {
            sourceList += ' ';
        }
        sourceList += quotePath(path);
    }
    if (sourceList.size() > kSourceListLimit) {
        return usageError("the sources make a path list of " + std::to_string(sourceList.size()) + " bytes; at most " +
                          std::to_string(kSourceListLimit) +
                          " fit: encrypt fewer files at a time, or their folder with -r");
    }
    std::string output;
    if (!options.output.empty()) {
        output = console::absolutePath(options.output);
        if (const std::string reason = console::unquotableReason(output); !reason.empty()) {
            return usageError(reason);
        }
    }

    // An existing .qlx output is replaced only with --force or a yes on the terminal (a
    // self-decrypting output never replaces anything: it takes a free name).
    bool replaceConfirmed = false;
    if (!options.selfDecrypting) {
        const std::string target =
            output.empty() ? jobDefaultOutput(console::absolutePath(options.sources.front()), options.folder, false)
                           : output;
        if (platform::pathExists(target)) {
            if (options.force) {
                replaceConfirmed = true;
            } else if (console::terminalAvailable()) {
                if (!ui::askYesNo(formatMessage("The file %s already exists. Do you want to replace it?",
                                                {console::printable(target)}),
                                  "quillox")) {
                    return console::kExitUsage;
                }
                replaceConfirmed = true;
            } else {
                return usageError(console::printable(target) + " already exists (use --force to replace it)");
            }
        }
    }

    std::string password;
    std::string error;
    if (!console::obtainPassword(options.passwordFile, true, password, error)) {
        return usageError(error);
    }

    console::setQuiet(options.quiet);
    ui::setControlText({ui::Page::Encryption, ids::kEncSource}, sourceList);
    ui::setControlText({ui::Page::Encryption, ids::kEncOutput}, output.empty() ? std::string{} : quotePath(output));
    jobSettings.sourceCount = static_cast<int>(options.sources.size());
    jobSettings.folderMode = options.folder;
    jobSettings.selfDecrypting = options.selfDecrypting;
    jobSettings.deleteAfterEncrypt = options.deleteSources;
    jobSettings.replaceConfirmed = replaceConfirmed;
    jobSettings.password = password;
    platform::secureClear(password);

    setLastJobOutcome(JobOutcome::None);
    const int signal = console::runJobCancellable([] { (void)jobWorker(0); });
    platform::secureClear(jobSettings.password);
    const JobOutcome outcome = lastJobOutcome();
    const EncryptionResult& result = lastEncryptionResult();
    if ((outcome == JobOutcome::Success || outcome == JobOutcome::Incomplete) && !result.written.empty() &&
        result.written != result.requested) {
        std::printf("Saved as %s\n", console::printable(result.written).c_str());
    }
    return console::exitCodeFor(outcome, signal);
}

}  // namespace qlx::cli
