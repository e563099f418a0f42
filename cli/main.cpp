// quillox-cli: the encryption and decryption jobs from a terminal, a listing of a .qlx
// file's contents, and the hand-off of a path list to the desktop program.

#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>

#include "cli/commands.h"
#include "cli/console_job.h"
#include "platform/secure_clear.h"
#include "quillox_version.h"

namespace {

// Printed below the --help text. The password rules and exit codes it lists come from the run
// functions and console helpers, so it has to change with them.
constexpr const char* kFooter = R"(
Password: read from the first line of FILE with -p FILE (any readable file, also
/dev/stdin or <(...); -p - reads it from stdin, or asks on the terminal when stdin is one),
otherwise asked on the terminal without echo (twice when encrypting). It must be 1 to 127
bytes long. It is never printed and never passed on a command line.

Exit codes: 0 success, 1 failure, 2 usage error, 3 wrong password or not a quillox file
(decrypt, list), 4 finished but not everything was done (encrypt: files that could not be
read are not in the output, or sources were not deleted; decrypt: existing files were kept;
the message says which and why), 130 cancelled (Ctrl-C cancels the running job, which cleans
up; SIGTERM, SIGHUP and SIGQUIT do the same and exit with 128 + the signal's number).

Messages of the job are printed on stderr as "caption: text". A path that holds a double
quote or a line break cannot be used (it cannot travel in a quoted path list).)";

}  // namespace

int main(int argc, char** argv) {
    using namespace qlx::cli;
    // Runs before parsing, so it comes before any command reads a password.
    qlx::platform::protectProcessSecrets();
    CLI::App app{"quillox-cli: protect files with a password in .qlx files", "quillox-cli"};
    app.footer(kFooter);
    // Handled as CLI::CallForVersion below: prints "quillox-cli " plus kVersion and exits without
    // running a command.
    app.set_version_flag("--version", std::string("quillox-cli ") + qlx::kVersion, "Print the version and exit");
    // Exactly one subcommand: none or several make parse throw a ParseError, which ends in exit
    // code 2.
    app.require_subcommand(1);

    // Each options struct is filled by app.parse through the bindings below, then passed whole to
    // its run function. They live in main's frame so the bound references stay valid.
    EncryptOptions encrypt;
    CLI::App* encryptCommand = app.add_subcommand(
        "encrypt",
        "Pack the SOURCE files (or one folder with -r) into one .qlx file, encrypted with the password. "
        "The output is SOURCE's name with .qlx (.exe with -x) beside the first source unless -o is given. "
        "An existing output is replaced only with --force (on a terminal you are asked); with -x a free name "
        "is taken instead and printed as \"Saved as NAME\".");
    encryptCommand->add_option("-o,--output", encrypt.output, "Output file (.qlx, or .exe with -x)");
    encryptCommand->add_flag("-r,--folder", encrypt.folder, "SOURCE is one folder, packed with everything below it");
    encryptCommand->add_flag("-x,--self-decrypting", encrypt.selfDecrypting,
                             "Make a self-decrypting program (.exe) instead of a .qlx file");
    // Only linux or windows pass the check. runEncrypt maps anything but "windows", the empty
    // default included, to Linux, and refuses --for without -x.
    encryptCommand
        ->add_option("--for", encrypt.forSystem,
                     "With -x: the system the recipient runs it on. windows for recipients on Windows; linux "
                     "(the default) for everyone else")
        ->check(CLI::IsMember({"linux", "windows"}));
    encryptCommand->add_flag("--delete-sources", encrypt.deleteSources,
                             "Delete the sources once the output has been written and verified: only files still "
                             "as they were packed, and folders left empty; links and special files stay");
    encryptCommand->add_flag("--force", encrypt.force, "Replace an existing output file without asking");
    encryptCommand->add_option("-p,--password-file", encrypt.passwordFile, "Read the password from FILE ('-': stdin)");
    encryptCommand->add_option("--password-encoding", encrypt.passwordEncoding,
                               "Key with the password's bytes in ENCODING (any name iconv knows, e.g. WINDOWS-1252) "
                               "instead of UTF-8, for programs that read it so");
    encryptCommand->add_flag("-q,--quiet", encrypt.quiet, "No progress line and no success message");
    // A positional vector takes every remaining argument; required() means at least one source.
    // runEncrypt then demands exactly one with -r.
    encryptCommand->add_option("SOURCE", encrypt.sources, "Files to encrypt (or one folder with -r)")->required();

    DecryptOptions decrypt;
    CLI::App* decryptCommand = app.add_subcommand("decrypt",
                                                  "Extract the files of FILE.qlx, or of a self-decrypting file "
                                                  "without running it (beside it unless -d is given). "
                                                  "The file itself is never changed.");
    decryptCommand->add_option("-d,--directory", decrypt.destination, "Extract into DIR (an existing folder)");
    decryptCommand->add_flag("--delete-qlx", decrypt.deleteQlx,
                             "Delete the .qlx file once every entry was extracted and is on the disk");
    // Values outside ask, all and never are refused while parsing, with exit code 2, before
    // runDecrypt sees them.
    decryptCommand
        ->add_option("--overwrite", decrypt.overwrite,
                     "Existing files: ask (per file: y/n/a), all, never. Default: ask on a terminal, else never")
        ->check(CLI::IsMember({"ask", "all", "never"}));
    decryptCommand->add_option("-p,--password-file", decrypt.passwordFile, "Read the password from FILE ('-': stdin)");
    decryptCommand->add_option("--password-encoding", decrypt.passwordEncoding,
                               "Try the password only in ENCODING (any name iconv knows). Without it a password "
                               "with non-ASCII characters is tried as typed (UTF-8), then in each encoding of "
                               "LegacyPasswordEncodings in the settings file (default WINDOWS-1252)");
    decryptCommand->add_flag("-q,--quiet", decrypt.quiet, "No progress line and no success message");
    decryptCommand->add_option("FILE", decrypt.file, "The .qlx file (or a self-decrypting file)")->required();

    ListOptions list;
    CLI::App* listCommand =
        app.add_subcommand("list",
                           "Show what FILE.qlx (or a self-decrypting file) holds: its stored name, size and entries. "
                           "Decrypts only the header and the entry table; writes nothing.");
    listCommand->add_option("-p,--password-file", list.passwordFile, "Read the password from FILE ('-': stdin)");
    // list takes no --password-encoding: readHeaderInAnyEncoding in list_command.cpp tries the
    // stored legacy encodings itself when the password holds non-ASCII bytes.
    listCommand->add_option("FILE", list.file, "The .qlx file")->required();

    HandoffOptions handoff;
    CLI::App* handoffCommand = app.add_subcommand(
        "handoff",
        "Open the desktop program's encryption page with FILE... filled in (for file-manager actions). "
        "encrypt-folder and self-decrypt-folder take one folder.");
    // These names must match the kKinds table in handoff_command.cpp, which looks the kind up
    // again to get its keyword.
    handoffCommand->add_option("KIND", handoff.kind, "encrypt, encrypt-folder, self-decrypt or self-decrypt-folder")
        ->required()
        ->check(CLI::IsMember({"encrypt", "encrypt-folder", "self-decrypt", "self-decrypt-folder"}));
    handoffCommand->add_option("FILE", handoff.paths, "Files or folder to hand over")->required();

    // The help and version exceptions derive from CLI::ParseError, so they are caught first.
    // app.exit prints their text and returns their code instead of reporting an error.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& help) {
        return app.exit(help);
    } catch (const CLI::CallForAllHelp& help) {
        return app.exit(help);
    } catch (const CLI::CallForVersion& version) {
        return app.exit(version);
    } catch (const CLI::ParseError& error) {
        // Other parse errors get this single message and exit code 2 (kExitUsage) rather than the
        // code CLI11 would pick.
        std::fprintf(stderr, "quillox-cli: error: %s\nRun 'quillox-cli --help' for more information.\n", error.what());
        return qlx::console::kExitUsage;
    }

    // Only one subcommand can have parsed here, so after the other three are ruled out the rest
    // falls to runHandoff.
    if (encryptCommand->parsed()) {
        return runEncrypt(encrypt);
    }
    if (decryptCommand->parsed()) {
        return runDecrypt(decrypt);
    }
    if (listCommand->parsed()) {
        return runList(list);
    }
    return runHandoff(handoff);
}
