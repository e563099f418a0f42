// quillox-cli's own error lines.

#include <cstdio>
#include <string>

#include "cli/commands.h"
#include "cli/console_job.h"
#include "cli/console_ui.h"

namespace qlx::cli {

// Clears the progress line before printing, then returns the usage exit code; failure below
// differs only in returning kExitFailure.
int usageError(const std::string& message) {
    console::clearProgressLine();
    std::fprintf(stderr, "quillox-cli: error: %s\n", message.c_str());
    return console::kExitUsage;
}

int failure(const std::string& message) {
    console::clearProgressLine();
    std::fprintf(stderr, "quillox-cli: error: %s\n", message.c_str());
    return console::kExitFailure;
}

}  // namespace qlx::cli
