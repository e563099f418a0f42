// The console's password sources and the password rules.

#include "cli/console_password.h"

#include <array>

#include "cli/console_ui.h"
#include "jobs/job_settings.h"
#include "platform/dir_handles.h"
#include "platform/error_text.h"
#include "platform/file.h"
#include "platform/files.h"
#include "platform/secure_clear.h"

namespace qlx::console {
namespace {

// Longest first line read from a password file; anything longer is refused anyway.
constexpr std::size_t kLineLimit = 4096;

std::string trimmedReason(int code) {
    std::string reason = platform::errorText(code);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) {
        reason.pop_back();
    }
    return reason;
}

}  // namespace

bool readPasswordFile(const std::string& path, std::string& password, std::string& error) {
    password.clear();
    const bool fromStdin = path == "-";
    // Any readable file: also /dev/stdin, a pipe or a process substitution (<(...)).
    // Standard input stays open; a named file is closed on every way out.
    const platform::File opened(fromStdin ? platform::kNoFile : platform::openForReading(path));
    const platform::FileHandle file = fromStdin ? 0 : opened.handle();
    if (file == platform::kNoFile) {
        error = "cannot open the password file " + path + ": " + trimmedReason(platform::lastError());
        return false;
    }
    // One byte at a time: stdin may be a pipe that stays open after the line.
    std::array<char, kLineLimit + 1> buffer{};
    std::size_t length = 0;
    bool failed = false;
    for (;;) {
        char c = 0;
        const std::int64_t got = platform::readFile(file, &c, 1);
        if (got < 0) {
            failed = true;
            break;
        }
        if (got == 0 || c == '\n') {
            break;
        }
        if (length < buffer.size()) {
            buffer[length++] = c;
        }
    }
    const int readError = platform::lastError();
    if (length > 0 && buffer[length - 1] == '\r') {
        --length;
    }
    if (!failed) {
        password.reserve(buffer.size());
        password.assign(buffer.data(), length);
    }
    platform::secureClear(buffer.data(), buffer.size());
    if (failed) {
        error = "cannot read the password file " + path + ": " + trimmedReason(readError);
        return false;
    }
    return true;
}

bool askPassword(bool confirm, std::string& password, std::string& error) {
    password.clear();
    if (!terminalAvailable()) {
        error = "no terminal to ask the password on; give it with -p FILE (or -p - for stdin)";
        return false;
    }
    if (!askTerminalLine("Password: ", password, false)) {
        error = "no password was typed";
        return false;
    }
    if (!confirm) {
        return true;
    }
    std::string again;
    const bool typed = askTerminalLine("Confirm password: ", again, false);
    const bool same = typed && again == password;
    platform::secureClear(again);
    if (!same) {
        platform::secureClear(password);
        error = "the passwords do not match";
        return false;
    }
    return true;
}

bool checkPassword(const std::string& password, std::string& error) {
    if (password.empty()) {
        error = "the password is empty";
        return false;
    }
    if (password.size() > kMaxPasswordLength) {
        error = "the password is longer than 127 bytes";
        return false;
    }
    return true;
}

bool obtainPassword(const std::string& passwordFile, bool confirm, std::string& password, std::string& error) {
    // "-p -" with a terminal on stdin is someone typing: asked without echo, like the default.
    const bool ask = passwordFile.empty() || (passwordFile == "-" && stdinIsTerminal());
    const bool got = ask ? askPassword(confirm, password, error) : readPasswordFile(passwordFile, password, error);
    if (!got || !checkPassword(password, error)) {
        platform::secureClear(password);
        return false;
    }
    return true;
}

}  // namespace qlx::console
