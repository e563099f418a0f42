/*
 * Turns ending signals into bytes on a self-pipe. The handler only writes the signal number, and
 * the event loop watching the read end takes them back one byte at a time with takeArrivedSignal.
 */
#include "platform/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

namespace qlx::platform {
namespace {

int pipeWriteEnd = -1;

extern "C" void writeSignalToPipe(int signal) {
    // errno is saved and restored because the write inside the handler could change it under the
    // interrupted code.
    const int savedErrno = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    (void)!::write(pipeWriteEnd, &number, 1);
    errno = savedErrno;
}

}  // namespace

int routeEndingSignalsToPipe() {
    int ends[2];
    // Non-blocking ends let a full pipe drop the byte instead of stalling the handler, and let an
    // empty pipe make the read return 0 at once.
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        return -1;
    }
    pipeWriteEnd = ends[1];
    struct sigaction action {};
    action.sa_handler = writeSignalToPipe;
    sigemptyset(&action.sa_mask);
    // SA_RESTART resumes interrupted system calls instead of failing them with EINTR.
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        (void)::sigaction(signal, &action, nullptr);
    }
    return ends[0];
}

int takeArrivedSignal(int pipeReadEnd) {
    unsigned char number = 0;
    return ::read(pipeReadEnd, &number, 1) == 1 ? number : 0;
}

}  // namespace qlx::platform
