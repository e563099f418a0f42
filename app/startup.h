// Start-up: the initial job settings, the main window, the first-run defaults of the
// settings store, the stored options replayed as commands, and a command handed over at
// start (a keyword on the command line, the paths of the "dll_" keywords in the settings
// value "CmdLine"), which preselects the page, the options and the paths.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "jobs/handed_over_command.h"

namespace qlx::app {

class MainWindow;

// The cases of a handed-over command, by keyword.
enum HandOffCase : int {
    kHandOffEncrypt = kHandOffCaseEncrypt,                      // "dll_encrypt"
    kHandOffSelfDecrypt = kHandOffCaseSelfDecrypt,              // "dll_selfdecrypt"
    kHandOffQlxFile = kHandOffCaseQlxFile,                      // "qlx_file"
    kHandOffEncryptFolder = kHandOffCaseEncryptFolder,          // "dll_encryptf"
    kHandOffSelfDecryptFolder = kHandOffCaseSelfDecryptFolder,  // "dll_selfdecryptf"
    kHandOffOther = kHandOffCaseOther,                          // anything else, also an empty command line
};

inline constexpr const char* kTitleEncryptingFolder = "quillox 2.0 - Encrypting a folder";
inline constexpr const char* kTitleSelfDecrypting = "quillox 2.0 - Creating a self-decrypting file";

// The program's command line as one text: the arguments after the program's name joined
// with single spaces. An argument holding a space is put in double quotes, and so is the
// path after "qlx_file", which that keyword always carries quoted. An argument that holds
// a double quote or a line break cannot be quoted: it is left out and listed in `refused`.
struct CommandLine {
    std::string text;
    std::vector<std::string> refused;
};
[[nodiscard]] CommandLine commandLineFromArguments(const std::vector<std::string>& arguments);

// Reads the keyword and the number after it (`sourceCount`, 0 without one) from
// `commandLine`, takes the value "CmdLine" from the settings store into `pathText` and
// deletes it, and returns the case of the keyword. Case 3 takes `pathText` from the
// command line's first double quote on ("" without one), case 6 the whole command line.
[[nodiscard]] int readHandedOverCommand(const std::string& commandLine, std::string& pathText);

// Runs the start-up up to the message loop: initial state, main window, first-run
// defaults, stored options, handed-over command. The window is not shown yet.
[[nodiscard]] std::unique_ptr<MainWindow> startUp(const CommandLine& commandLine);

// The program: start-up, then the message loop; returns the exit code.
int runProgram(int argc, char** argv);

}  // namespace qlx::app
