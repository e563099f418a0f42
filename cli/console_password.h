// Getting the job's password on the console: from the first line of a file (or stdin),
// else typed on the terminal without echo. Never printed; the callers wipe it after use.
#pragma once

#include <string>

namespace qlx::console {

// Reads the first line of `path` ("-": stdin) without its line end into `password`.
// False with `error` set when the file cannot be read.
[[nodiscard]] bool readPasswordFile(const std::string& path, std::string& password, std::string& error);

// Asks the password on the terminal without echo; with `confirm`, a second time, and the two
// must match. False with `error` set when there is no terminal or the entries differ.
[[nodiscard]] bool askPassword(bool confirm, std::string& password, std::string& error);

// The rules every password obeys: 1 to 127 bytes. False with `error` set otherwise.
[[nodiscard]] bool checkPassword(const std::string& password, std::string& error);

// The password from -p FILE when `passwordFile` is set, else from the terminal, checked.
[[nodiscard]] bool obtainPassword(const std::string& passwordFile, bool confirm, std::string& password,
                                  std::string& error);

}  // namespace qlx::console
