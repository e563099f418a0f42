// Double fork: the program runs in its own session, reparented away from quillox-cli,
// and a close-on-exec pipe tells whether exec succeeded.

#include "cli/launch_detached.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qlx::cli {

// Builds argv before forking so the child only passes it to execv; each pointer borrows from a
// string in `arguments`, and the trailing null ends the list as execv requires.
bool startDetached(const std::string& program, const std::vector<std::string>& arguments, std::string& error) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);

    int report[2];
    // Close-on-exec pipe: a successful execv closes the grandchild's write end without writing, so
    // the parent reads end-of-file; a failure writes errno into it instead.
    if (pipe2(report, O_CLOEXEC) != 0) {
        error = std::strerror(errno);
        return false;
    }
    const pid_t child = fork();
    if (child < 0) {
        error = std::strerror(errno);
        close(report[0]);
        close(report[1]);
        return false;
    }
    if (child == 0) {
        close(report[0]);
        // setsid gives the child its own session. The second fork keeps the program out of
        // quillox-cli's process tree, since the middle child exits at once.
        setsid();
        const pid_t grandchild = fork();
        if (grandchild < 0) {
            const int code = errno;
            (void)!write(report[1], &code, sizeof code);
            _exit(1);
        }
        if (grandchild > 0) {
            _exit(0);
        }
        // Only stdin is redirected. devNull is closed only when it landed above the standard
        // descriptors, so a descriptor that became stdin itself stays open.
        const int devNull = open("/dev/null", O_RDWR);
        if (devNull >= 0) {
            dup2(devNull, STDIN_FILENO);
            if (devNull > STDERR_FILENO) {
                close(devNull);
            }
        }
        execv(program.c_str(), argv.data());
        const int code = errno;
        (void)!write(report[1], &code, sizeof code);
        _exit(127);
    }
    close(report[1]);
    int status = 0;
    // Reaps the middle child, which exits right after the second fork, so no zombie is left; EINTR
    // retries the wait.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int code = 0;
    ssize_t got;
    // Blocks until every write end is closed, which happens when the grandchild execs, writes and
    // exits, or when the middle child exits. A full int is an errno from the second fork or execv;
    // end-of-file means started.
    do {
        got = read(report[0], &code, sizeof code);
    } while (got < 0 && errno == EINTR);
    close(report[0]);
    if (got == static_cast<ssize_t>(sizeof code)) {
        error = std::strerror(code);
        return false;
    }
    return true;
}

}  // namespace qlx::cli
