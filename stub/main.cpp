// qlxstub.exe: the program at the front of every self-decrypting file. It finds the .qlx
// data appended to its own executable, asks the password and extracts the files.

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#ifdef _WIN32
#include "platform/win32/win32_support.h"
// After windows.h.
#include <shellapi.h>
#endif

#include "bundle/extraction.h"
#include "bundle/path_helpers.h"
#include "cli/console_job.h"
#include "cli/console_password.h"
#include "cli/console_paths.h"
#include "cli/console_ui.h"
#include "container/self_decrypting.h"
#include "jobs/job_settings.h"
#include "platform/files.h"
#include "platform/secure_clear.h"
#include "quillox_version.h"
#include "stub/stub_job.h"

namespace {

using namespace qlx;

// Parsed command line. An empty string means the option was not given: runStub turns an empty
// destination into the current folder, and passes an empty passwordFile to console::obtainPassword
// and an empty overwrite to console::overwritePolicyFor. A repeated option keeps its last value.
struct StubOptions {
    std::string passwordFile;
    std::string destination;
    std::string overwrite;
    bool quiet = false;
    bool help = false;
    bool version = false;
};

// Set by runStub before parsing, so the usage errors, the help and the version line all name the
// program as it was invoked.
std::string programName;

// Returns kExitUsage so that callers can write return usageError(...). Errors go to stderr, and
// the help goes to stdout.
int usageError(const std::string& message) {
    std::fprintf(stderr, "%s: error: %s\nRun '%s --help' for more information.\n", programName.c_str(), message.c_str(),
                 programName.c_str());
    return console::kExitUsage;
}

void printHelp() {
    std::printf(
        "Usage: %s [-d DIR] [-p FILE] [--overwrite ask|all|never] [-q]\n"
        "\n"
        "Extracts the files this self-decrypting quillox file holds, into the current\n"
        "folder unless -d is given.\n"
        "\n"
        "  -d, --directory DIR     extract into DIR (an existing folder)\n"
        "  -p, --password-file FILE\n"
        "                          read the password from the first line of FILE ('-': stdin);\n"
        "                          otherwise it is asked on the terminal without echo\n"
        "  --overwrite POLICY      existing files: ask (per file: y/n/a), all, never;\n"
        "                          default: ask on a terminal, else never\n"
        "  -q, --quiet             no progress line and no success message\n"
        "  -h, --help              this help\n"
        "  --version               the version of quillox that made this file\n"
        "\n"
        "Exit codes: 0 success, 1 failure (also damaged data), 2 usage error, 3 wrong password,\n"
        "4 finished, but existing files were kept instead of extracted entries,\n"
        "130 cancelled (Ctrl-C cancels and removes what was extracted; SIGTERM, SIGHUP and\n"
        "SIGQUIT do the same and exit with 128 + the signal's number).\n",
        programName.c_str());
}

// Parses the options; an empty result means they are fine.
std::string parseOptions(int argc, char** argv, StubOptions& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // Takes an option's value. For a long form such as --directory=/out it takes the text
        // after the first '='. Otherwise it takes the next argument and advances i, so the outer
        // loop skips it. It returns false only when the option is the last argument. Example: -d
        // out -q sets destination to out, and the loop resumes at -q.
        auto value = [&](std::string& target) -> bool {
            const std::size_t equals = argument.find('=');
            if (argument.rfind("--", 0) == 0 && equals != std::string::npos) {
                target = argument.substr(equals + 1);
                return true;
            }
            if (i + 1 >= argc) {
                return false;
            }
            target = argv[++i];
            return true;
        };
        // The part before '=' matches the long forms written with a value. Short options and the
        // flags must match whole, so -p=x or --quiet=1 are unexpected arguments.
        const std::string name = argument.substr(0, argument.find('='));
        if (argument == "-h" || argument == "--help") {
            options.help = true;
        } else if (argument == "--version") {
            options.version = true;
        } else if (argument == "-q" || argument == "--quiet") {
            options.quiet = true;
        } else if (argument == "-p" || name == "--password-file") {
            if (!value(options.passwordFile)) {
                return argument + " needs a FILE";
            }
        } else if (argument == "-d" || name == "--directory") {
            if (!value(options.destination)) {
                return argument + " needs a DIR";
            }
        } else if (name == "--overwrite") {
            if (!value(options.overwrite)) {
                return "--overwrite needs ask, all or never";
            }
            // Checked right after reading, so --overwrite= with an empty value is rejected too.
            if (options.overwrite != "ask" && options.overwrite != "all" && options.overwrite != "never") {
                return "--overwrite takes ask, all or never, not " + options.overwrite;
            }
        } else {
            // Parsing stops at the first bad argument, so a usage error wins even over an earlier
            // --help.
            return "unexpected argument " + console::printable(argument);
        }
    }
    return {};
}

// Options are handled before the executable is examined, so --help and --version work on a stub
// with no data appended. The password is asked only after the data and the destination pass their
// checks.
int runStub(int argc, char** argv) {
    platform::protectProcessSecrets();
    // argc is 0 when the Windows main could not split the command line.
    programName = argc > 0 && argv[0] != nullptr ? lastComponent(argv[0]) : "qlxstub.exe";
    StubOptions options;
    if (const std::string problem = parseOptions(argc, argv, options); !problem.empty()) {
        return usageError(problem);
    }
    if (options.help) {
        printHelp();
        return console::kExitSuccess;
    }
    if (options.version) {
        std::printf("%s (quillox self-decrypting stub) %s\n", programName.c_str(), kVersion);
        return console::kExitSuccess;
    }

    const std::string executable = platform::executablePath();
    long long offset = 0;
    long long size = 0;
    // When the result is Found, offset and size locate the .qlx data for embeddedRequest.
    const EmbeddedLookup located = locateEmbeddedQlx(executable, offset, size);
    if (located == EmbeddedLookup::Unreadable) {
        return console::kExitFailure;
    }
    // Missing data with a trailer-like ending means a cut file, which gets a damaged-file message
    // and exit 1. Missing data without one means a bare stub, which is a usage error (exit 2).
    if (located != EmbeddedLookup::Found && stub::trailerLooksCut(executable)) {
        stub::reportDamagedFile(executable);
        return console::kExitFailure;
    }
    if (located != EmbeddedLookup::Found) {
        std::fprintf(stderr, "qlxstub.exe: this is the quillox self-decrypting stub; it holds no encrypted data\n");
        return console::kExitUsage;
    }

    // The error quotes the -d text as typed, not the absolute path it became.
    std::string destination = console::absolutePath(options.destination.empty() ? "." : options.destination);
    if (!platform::canEnterFolder(destination)) {
        return usageError("not a folder: " + console::printable(options.destination));
    }
    // embeddedRequest expects the destination to end in '/'.
    if (destination.back() != '/') {
        destination += '/';
    }

    std::string password;
    std::string error;
    // On failure, the partly read password is cleared before the usage error.
    if (!console::obtainPassword(options.passwordFile, false, password, error)) {
        platform::secureClear(password);
        return usageError(error);
    }
    // Quiet and overwrite settings become process-wide console state only once every usage check
    // has passed.
    console::setQuiet(options.quiet);
    console::setOverwritePolicy(console::overwritePolicyFor(options.overwrite));
    const DecryptRequest request = stub::embeddedRequest(executable, offset, size, destination, password);
    // The request holds its own copy of the password, so the local one is cleared at once.
    platform::secureClear(password);

    DecryptOutcome outcome;
    // outcome is written inside the job. The returned signal goes with the outcome to exitCodeFor.
    const int signal = console::runJobCancellable([&] { outcome = console::runConsoleDecryption(request); });
    // Incomplete means existing files were kept in place of some entries. Their count out of all
    // entries is printed before the exit code is returned.
    if (outcome.outcome == JobOutcome::Incomplete) {
        console::printMessage("quillox", notExtractedText({outcome.entries, outcome.notExtracted}));
    }
    return console::exitCodeFor(outcome.outcome, signal);
}

}  // namespace

#ifdef _WIN32
// Windows hands the arguments over as UTF-16: they become UTF-8, like every path here, and
// the console shows UTF-8.
int main() {
    // Console output is switched to UTF-8 so the UTF-8 messages print as written.
    SetConsoleOutputCP(CP_UTF8);
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    // A failed split leaves no arguments. runStub then gets argc 0 and names itself qlxstub.exe.
    for (int i = 0; wide != nullptr && i < count; ++i) {
        arguments.push_back(i == 0 ? platform::win32::ourPath(wide[i]) : platform::win32::fromWide(wide[i]));
    }
    LocalFree(wide);
    // The pointers point into arguments, which outlives runStub. The trailing null ends the list,
    // as it does in argv.
    std::vector<char*> pointers;
    for (std::string& argument : arguments) {
        pointers.push_back(argument.data());
    }
    pointers.push_back(nullptr);
    return runStub(static_cast<int>(arguments.size()), pointers.data());
}
#else
int main(int argc, char** argv) {
    return runStub(argc, argv);
}
#endif
