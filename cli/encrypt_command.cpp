// quillox-cli encrypt: builds an encryption request from the arguments and runs it on a
// worker thread. Any path the system takes is taken: no quoting, no length limit.

#include <cstdio>
#include <string>

#include "bundle/path_helpers.h"
#include "cli/commands.h"
#include "cli/console_job.h"
#include "cli/console_password.h"
#include "cli/console_paths.h"
#include "cli/console_ui.h"
#include "platform/files.h"
#include "platform/messages.h"
#include "platform/secure_clear.h"

namespace qlx::cli {
namespace {

// An existing .qlx output is replaced only with --force or a yes on the terminal (a
// self-decrypting output never replaces anything: it takes a free name). The exit code when
// the command ends here, else 0 with `confirmed` set.
int confirmReplace(const EncryptOptions& options, const EncryptRequest& request, bool& confirmed) {
    confirmed = false;
    if (options.selfDecrypting) {
        return console::kExitSuccess;
    }
    const std::string target =
        request.output.empty() ? jobDefaultOutput(request.sources.front(), options.folder, false) : request.output;
    if (!platform::pathExists(target)) {
        return console::kExitSuccess;
    }
    if (options.force) {
        confirmed = true;
    } else if (console::terminalAvailable()) {
        if (!ui::askYesNo(
                formatMessage("The file %s already exists. Do you want to replace it?", {console::printable(target)}),
                "quillox")) {
            return console::kExitUsage;
        }
        confirmed = true;
    } else {
        return usageError(console::printable(target) + " already exists (use --force to replace it)");
    }
    return console::kExitSuccess;
}

}  // namespace

int runEncrypt(const EncryptOptions& options) {
    if (options.folder && options.sources.size() != 1) {
        return usageError("-r packs exactly one folder; give one SOURCE");
    }
    if (!options.forSystem.empty() && !options.selfDecrypting) {
        return usageError("--for names the system a self-decrypting file runs on; use it with -x");
    }
    if (const std::string problem = passwordEncodingProblem(options.passwordEncoding); !problem.empty()) {
        return usageError(problem);
    }
    EncryptRequest request;
    for (const std::string& source : options.sources) {
        request.sources.push_back(console::absolutePath(source));
    }
    if (!options.output.empty()) {
        request.output = console::absolutePath(options.output);
    }
    request.folderMode = options.folder;
    request.selfDecrypting = options.selfDecrypting;
    request.stubSystem = options.forSystem == "windows" ? StubSystem::Windows : StubSystem::Linux;
    request.deleteSources = options.deleteSources;
    if (const int stop = confirmReplace(options, request, request.replaceConfirmed); stop != console::kExitSuccess) {
        return stop;
    }

    std::string error;
    if (!console::obtainPassword(options.passwordFile, true, request.password.text, error) ||
        !encodePassword(options.passwordEncoding, request.password.text, error)) {
        return usageError(error);
    }
    platform::lockInMemory(request.password.text.data(), request.password.text.capacity());

    console::setQuiet(options.quiet);
    EncryptOutcome outcome;
    const int signal = console::runJobCancellable([&] { outcome = console::runConsoleEncryption(request); });
    if ((outcome.outcome == JobOutcome::Success || outcome.outcome == JobOutcome::Incomplete) &&
        !outcome.written.empty() && outcome.written != outcome.requested) {
        std::printf("Saved as %s\n", console::printable(outcome.written).c_str());
    }
    return console::exitCodeFor(outcome.outcome, signal);
}

}  // namespace qlx::cli
