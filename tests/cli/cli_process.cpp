// Spawning the console programs for the tests.

#include "cli_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

extern char** environ;

namespace qlx::test {

// Builds argv and an environment, spawns the program with stdin on a pipe and stdout and stderr
// redirected to scratch files, then writes the stdin text and closes the pipe so the child sees
// end of input.
Process::Process(const std::string& program, const std::vector<std::string>& arguments, const RunOptions& options) {
    static int counter = 0;
    const std::filesystem::path scratch = std::filesystem::temp_directory_path();
    // The process id plus a per-process counter keep the scratch file names of separate Process
    // objects apart, even when several test runners share the temporary folder.
    const std::string tag = std::to_string(getpid()) + "-" + std::to_string(++counter);
    outFile_ = scratch / ("qlx-cli-test-out-" + tag);
    errFile_ = scratch / ("qlx-cli-test-err-" + tag);

    // argv points into argStorage's buffers, so argStorage must outlive the posix_spawn call;
    // argv[0] is the program path itself.
    std::vector<std::string> argStorage = {program};
    argStorage.insert(argStorage.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : argStorage) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    // Collected into a map so an entry in options.env replaces the inherited one of the same name;
    // an inherited entry without '=' gets an empty value.
    std::map<std::string, std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::size_t equals = text.find('=');
        environment[text.substr(0, equals)] = equals == std::string::npos ? "" : text.substr(equals + 1);
    }
    for (const auto& [name, value] : options.env) {
        environment[name] = value;
    }
    std::vector<std::string> envStorage;
    for (const auto& [name, value] : environment) {
        envStorage.push_back(name + "=" + value);
    }
    std::vector<char*> envp;
    for (std::string& entry : envStorage) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);

    int input[2];
    // O_CLOEXEC keeps the write end out of the child, so closing it here gives the child end of
    // input; the dup2 onto stdin does not carry the flag.
    if (pipe2(input, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    // Output goes to files rather than pipes, so a child writing a lot never blocks while the test
    // waits; they are read only in wait().
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!options.workingFolder.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, options.workingFolder.c_str());
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A session of its own: no controlling terminal, so no question can wait for a person.
    // Signals default and unblocked, whatever the test runner set.
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const int spawned = posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(input[0]);
    if (spawned != 0) {
        close(input[1]);
        throw std::runtime_error("cannot start " + program);
    }
    // With SIGPIPE ignored, a child that exits without reading its input makes write fail instead
    // of ending the test runner, and the loop stops.
    signal(SIGPIPE, SIG_IGN);
    const std::string& text = options.stdinText;
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t written = write(input[1], text.data() + done, text.size() - done);
        if (written <= 0) {
            break;
        }
        done += static_cast<std::size_t>(written);
    }
    close(input[1]);
}

Process::~Process() {
    // A child never waited for is killed and reaped, which also removes its scratch files.
    if (!waited_ && pid_ > 0) {
        kill(pid_, SIGKILL);
        (void)wait();
    }
}

RunResult Process::wait() {
    RunResult result;
    int status = 0;
    // Retries only when interrupted by a signal.
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    waited_ = true;
    // A child that neither exited nor was killed by a signal keeps exitCode at -1.
    if (WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.termSignal = WTERMSIG(status);
    }
    result.out = readBytes(outFile_);
    result.err = readBytes(errFile_);
    std::filesystem::remove(outFile_);
    std::filesystem::remove(errFile_);
    return result;
}

RunResult run(const std::string& program, const std::vector<std::string>& arguments, const RunOptions& options) {
    Process process(program, arguments, options);
    return process.wait();
}

std::string cliPath() {
    // QUILLOX_BIN_DIR must be defined when this file is compiled.
    return std::string(QUILLOX_BIN_DIR) + "/quillox-cli";
}
std::string stubPath() {
    return std::string(QUILLOX_BIN_DIR) + "/qlxstub.exe";
}

}  // namespace qlx::test
