// Running the built console programs from tests: spawn with arguments, stdin text and
// environment, in a session of their own (no controlling terminal, so nothing is ever
// asked interactively), and collect the exit code, stdout and stderr.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace qlx::test {

struct RunOptions {
    std::string stdinText;                   // fed to stdin, then closed
    std::map<std::string, std::string> env;  // added to (or replacing in) the environment
    std::filesystem::path workingFolder;     // empty: the test's own
};

struct RunResult {
    int exitCode = -1;  // -1 when killed by a signal
    int termSignal = 0;
    std::string out;
    std::string err;
};

// A started program whose output goes to files until it is waited for.
class Process {
public:
    Process(const std::string& program, const std::vector<std::string>& arguments, const RunOptions& options = {});
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    [[nodiscard]] pid_t pid() const { return pid_; }
    RunResult wait();

private:
    pid_t pid_ = -1;
    std::filesystem::path outFile_;
    std::filesystem::path errFile_;
    bool waited_ = false;
};

RunResult run(const std::string& program, const std::vector<std::string>& arguments, const RunOptions& options = {});

// Paths of the built programs.
std::string cliPath();
std::string stubPath();

}  // namespace qlx::test
