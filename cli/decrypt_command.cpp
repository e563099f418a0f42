// quillox-cli decrypt: builds a decryption request from the arguments and runs it on a
// worker thread, with the overwrite policy of the command line. Any path the system takes
// is taken: no quoting, no length limit.

#include <string>

#include "bundle/extraction.h"
#include "cli/commands.h"
#include "cli/console_job.h"
#include "cli/console_password.h"
#include "cli/console_paths.h"
#include "cli/console_ui.h"
#include "jobs/decryption_job.h"
#include "platform/files.h"

namespace qlx::cli {
int runDecrypt(const DecryptOptions& options) {
    if (const std::string problem = passwordEncodingProblem(options.passwordEncoding); !problem.empty()) {
        return usageError(problem);
    }
    DecryptRequest request;
    request.file = console::absolutePath(options.file);
    // Anything else that stands there (a folder, a pipe) is named by the job itself.
    if (platform::pathKind(request.file) == platform::PathKind::Missing) {
        return usageError("no such file: " + console::printable(options.file));
    }
    if (!options.destination.empty()) {
        request.destination = console::absolutePath(options.destination);
        // The job would quietly fall back to the .qlx file's folder; on a command line that
        // is a surprise, so a destination that is not a folder is refused here.
        if (!platform::canEnterFolder(request.destination)) {
            return usageError("not a folder: " + console::printable(options.destination));
        }
    }
    request.deleteQlx = options.deleteQlx;
    // A self-decrypting file is read like a .qlx file, without running it.
    if (const auto unreadable = takeSelfDecryptingFile(request)) {
        return console::exitCodeFor(unreadable->outcome, 0);
    }

    std::string error;
    if (!console::obtainPassword(options.passwordFile, false, request.password.text, error) ||
        !encodePassword(options.passwordEncoding, request.password.text, error)) {
        return usageError(error);
    }
    // An encoding given is the only one tried.
    if (options.passwordEncoding.empty()) {
        request.legacyEncodings = storedLegacyEncodings();
    }

    console::setQuiet(options.quiet);
    console::setOverwritePolicy(console::overwritePolicyFor(options.overwrite));
    DecryptOutcome outcome;
    const int signal = console::runJobCancellable([&] { outcome = console::runConsoleDecryption(request); });
    // Entries kept while the .qlx file was not to be deleted: the job ended with its success
    // box, but the exit code and this line tell a script that not everything came out.
    if (outcome.outcome == JobOutcome::Incomplete && !options.deleteQlx) {
        console::printMessage("quillox", notExtractedText({outcome.entries, outcome.notExtracted}));
    }
    return console::exitCodeFor(outcome.outcome, signal);
}

}  // namespace qlx::cli
