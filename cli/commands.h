// The commands of quillox-cli, each filled in from the command line by main.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace qlx::cli {

struct EncryptOptions {
    std::vector<std::string> sources;
    std::string output;
    std::string passwordFile;
    std::string passwordEncoding;  // "" : UTF-8, as typed
    std::string forSystem;         // "linux" or "windows" with -x; "" : not given (linux)
    bool folder = false;
    bool selfDecrypting = false;
    bool deleteSources = false;
    bool force = false;  // replace an existing output without asking
    bool quiet = false;
};

struct DecryptOptions {
    std::string file;
    std::string destination;
    std::string passwordFile;
    std::string overwrite;         // "ask", "all", "never", or empty: ask on a terminal, else never
    std::string passwordEncoding;  // "" : as typed, then in the stored legacy encodings
    bool deleteQlx = false;
    bool quiet = false;
};

struct ListOptions {
    std::string file;
    std::string passwordFile;
};

struct HandoffOptions {
    std::string kind;  // encrypt, encrypt-folder, self-decrypt, self-decrypt-folder
    std::vector<std::string> paths;
};

[[nodiscard]] int runEncrypt(const EncryptOptions& options);
[[nodiscard]] int runDecrypt(const DecryptOptions& options);
[[nodiscard]] int runList(const ListOptions& options);
[[nodiscard]] int runHandoff(const HandoffOptions& options);

// The listing of a whole file held in memory, read with `password`: the checks, messages,
// output and exit code of runList after the password is known; `name` is the file's name
// as the messages show it.
[[nodiscard]] int listFileImage(std::span<const std::byte> file, const std::string& password, const std::string& name);

// The usage error for a --password-encoding the system does not know ("" when it is known
// or not given).
[[nodiscard]] std::string passwordEncodingProblem(const std::string& encoding);
// Converts the UTF-8 `password` into `encoding` (nothing when empty). False with `error`
// set (and the password wiped) when it cannot be written in it.
[[nodiscard]] bool encodePassword(const std::string& encoding, std::string& password, std::string& error);
// The settings file's "LegacyPasswordEncodings" (its default when absent).
[[nodiscard]] std::vector<std::string> storedLegacyEncodings();

// Prints "quillox-cli: error: <message>" on stderr and returns the exit code for a usage
// error (2); `failure` does the same for a failure (1).
[[nodiscard]] int usageError(const std::string& message);
[[nodiscard]] int failure(const std::string& message);

}  // namespace qlx::cli
