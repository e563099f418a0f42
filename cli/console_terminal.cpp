// Questions asked on the controlling terminal (/dev/tty), so that they work while stdin
// and stdout are redirected, with echo switched off for passwords.

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>

#include "cli/console_ui.h"
#include "platform/secure_clear.h"

namespace qlx::console {
namespace {

// The terminal whose echo is off, for the signal handler that puts it back.
volatile sig_atomic_t echoOffTerminal = -1;
termios savedTerminalMode{};

extern "C" void restoreEchoAndDie(int signalNumber) {
    const int terminal = echoOffTerminal;
    if (terminal >= 0) {
        tcsetattr(terminal, TCSAFLUSH, &savedTerminalMode);
        const char newline = '\n';
        (void)!write(terminal, &newline, 1);
    }
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

class TerminalHandle {
public:
    TerminalHandle() : fd_(open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC)) {}
    ~TerminalHandle() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    TerminalHandle(const TerminalHandle&) = delete;
    TerminalHandle& operator=(const TerminalHandle&) = delete;
    [[nodiscard]] int fd() const { return fd_; }

private:
    int fd_;
};

bool writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = write(fd, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

}  // namespace

bool stdinIsTerminal() {
    return isatty(STDIN_FILENO) == 1;
}

bool terminalAvailable() {
    const TerminalHandle terminal;
    return terminal.fd() >= 0;
}

bool askTerminalLine(std::string_view prompt, std::string& answer, bool echo) {
    answer.clear();
    const TerminalHandle terminal;
    if (terminal.fd() < 0) {
        return false;
    }
    if (!writeAll(terminal.fd(), prompt)) {
        return false;
    }

    // Echo off: a signal while typing must not leave the terminal silent.
    struct sigaction previous[3];
    const int signals[3] = {SIGINT, SIGTERM, SIGHUP};
    bool echoChanged = false;
    if (!echo && tcgetattr(terminal.fd(), &savedTerminalMode) == 0) {
        termios quietMode = savedTerminalMode;
        quietMode.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quietMode.c_lflag |= ECHONL;
        struct sigaction restore {};
        restore.sa_handler = restoreEchoAndDie;
        sigemptyset(&restore.sa_mask);
        for (int i = 0; i < 3; ++i) {
            sigaction(signals[i], &restore, &previous[i]);
        }
        echoOffTerminal = terminal.fd();
        echoChanged = tcsetattr(terminal.fd(), TCSAFLUSH, &quietMode) == 0;
    }

    // Read into a fixed buffer so a password leaves no copies in reallocated memory.
    std::array<char, 1024> buffer{};
    std::size_t length = 0;
    bool gotLine = false;
    bool endOfInput = false;
    for (;;) {
        char c = 0;
        const ssize_t got = read(terminal.fd(), &c, 1);
        if (got < 0) {
            break;  // interrupted (a cancel request) or a terminal error
        }
        if (got == 0) {
            endOfInput = true;
            break;
        }
        if (c == '\n') {
            gotLine = true;
            break;
        }
        if (length < buffer.size()) {
            buffer[length++] = c;
        }
    }
    if (length > 0 && buffer[length - 1] == '\r') {
        --length;
    }

    if (!echo && echoOffTerminal >= 0) {
        if (echoChanged) {
            tcsetattr(terminal.fd(), TCSAFLUSH, &savedTerminalMode);
        }
        echoOffTerminal = -1;
        for (int i = 0; i < 3; ++i) {
            sigaction(signals[i], &previous[i], nullptr);
        }
    }
    if (gotLine || (endOfInput && length > 0)) {
        answer.reserve(buffer.size());
        answer.assign(buffer.data(), length);
    }
    platform::secureClear(buffer.data(), buffer.size());
    return gotLine || (endOfInput && length > 0);
}

}  // namespace qlx::console
