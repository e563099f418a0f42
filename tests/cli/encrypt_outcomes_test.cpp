// How quillox-cli encrypt ends when the output exists, when two sources share a name, and
// when not everything could be packed or deleted: exit codes, messages, and what is left.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "cli_process.h"

namespace qlx::test {
namespace {

namespace fs = std::filesystem;

// Writes a file, making its folders first.
void put(const fs::path& path, const std::string& bytes) {
    // Folders are made first, so a row can place a file anywhere under the temp folder, such as
    // src/sub/b.txt, in one call.
    fs::create_directories(path.parent_path());
    writeBytes(path, bytes);
}

// The full path of a program on PATH, or "" when there is none.
std::string findProgram(const std::string& name) {
    // When PATH is unset, the search falls back to "/usr/bin:/bin".
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "/usr/bin:/bin";
    // Each pass takes the text from start up to the next ':' or the end. For "/usr/bin:/bin" it
    // tries /usr/bin (0 to 8), then /bin (9 to 13), and stops once start reaches 14. The <= also
    // visits an empty last entry after a trailing ':'.
    for (std::size_t start = 0; start <= folders.size();) {
        const std::size_t end = std::min(folders.find(':', start), folders.size());
        const fs::path candidate = fs::path(folders.substr(start, end - start)) / name;
        // access with X_OK accepts the first candidate the caller may run, so an earlier PATH
        // entry wins over a later one.
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate.string();
        start = end + 1;
    }
    // Callers treat "" as "skip the test".
    return {};
}

// Replaces every '@' with the folder.
std::string expand(std::string text, const fs::path& folder) {
    // Rows write '@' where the temp folder's path must go, because the folder is only known once
    // the test runs. For example, "@/src/a.txt" becomes the folder's path followed by /src/a.txt.
    for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + 1))
        text.replace(at, 1, folder.string());
    return text;
}

// A shell command line with every argument quoted for sh.
std::string shellLine(const std::vector<std::string>& args) {
    // Each argument is wrapped in single quotes, inside which sh takes every character literally.
    // Arguments are joined by single spaces.
    std::string line;
    for (const std::string& arg : args) {
        std::string quoted = "'";
        for (const char c : arg)
            quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        line += (line.empty() ? "" : " ") + quoted + "'";
    }
    return line;
}

// One row of the table holds the folder setup, the extra arguments, the expected exit code, text
// expected in stderr and stdout, and a check of the files left afterwards.
struct OutcomeCase {
    const char* name = "";
    std::function<void(const fs::path&)> arrange = {};  // besides src/a.txt and pw
    std::vector<std::string> args = {};                 // after "encrypt -q -p @/pw"
    std::string terminalAnswer = {};                    // not empty: run on a terminal and answer this
    int exitCode = 0;
    std::string inErr = {};  // '@' stands for the folder
    std::string inOut = {};
    std::function<void(const fs::path&)> check = {};
};

class EncryptOutcome : public ::testing::TestWithParam<OutcomeCase> {};

// Each row starts from src/a.txt holding "alpha" and a password file pw, then adds its own files.
// It runs encrypt quietly with that password file and checks the exit code, the messages and the
// files.
TEST_P(EncryptOutcome, ExitCodeMessageAndFiles) {
    const OutcomeCase& row = GetParam();
    TempFolder temp;
    put(temp.fsPath() / "src" / "a.txt", "alpha");
    put(temp.fsPath() / "pw", "outcomes\n");
    if (row.arrange)
        row.arrange(temp.fsPath());
    std::vector<std::string> args = {cliPath(), "encrypt", "-q", "-p", temp / "pw"};
    for (const std::string& arg : row.args)
        args.push_back(expand(arg, temp.fsPath()));
    RunResult result;
    // Without a terminal answer the program runs on plain pipes, so it has no terminal on which to
    // ask about replacing a file.
    if (row.terminalAnswer.empty()) {
        result = run(args.front(), std::vector<std::string>(args.begin() + 1, args.end()));
    } else {
        // `script` gives the program a terminal of its own and types the answer on it.
        const std::string script = findProgram("script");
        if (script.empty())
            GTEST_SKIP() << "no script program to give quillox-cli a terminal";
        RunOptions options;
        options.stdinText = row.terminalAnswer + "\n";
        // script's -q keeps its own messages out, and -e makes it exit with the program's exit
        // code so row.exitCode can be compared. -c runs the quoted line through a shell, and
        // /dev/null takes the typescript it would record. The answer and a newline are fed on
        // script's stdin.
        result = run(script, {"-qec", shellLine(args), "/dev/null"}, options);
    }
    EXPECT_EQ(result.exitCode, row.exitCode) << result.err << result.out;
    // An empty inErr or inOut is found at position 0, so rows that leave them unset check nothing
    // there.
    EXPECT_NE(result.err.find(expand(row.inErr, temp.fsPath())), std::string::npos) << result.err << result.out;
    EXPECT_NE(result.out.find(expand(row.inOut, temp.fsPath())), std::string::npos) << result.out;
    // Every row in the table sets check, so it is called without testing whether it is set.
    row.check(temp.fsPath());
}

bool decryptsToAlpha(const fs::path& folder, const fs::path& qlx) {
    const fs::path check = folder / "check";
    fs::create_directories(check);
    const RunResult result = run(cliPath(), {"decrypt", "-q", "-p", folder / "pw", "-d", check, qlx});
    return result.exitCode == 0 && readBytes(check / "a.txt") == "alpha";
}

// Puts "older" at the name the rows show as the default output for src/a.txt: the same name with
// .qlx.
const auto olderOutput = [](const fs::path& folder) { put(folder / "src" / "a.qlx", "older"); };
// When the replace is refused, both the older output and the source must be unchanged.
const auto olderKept = [](const fs::path& folder) {
    EXPECT_EQ(readBytes(folder / "src" / "a.qlx"), "older");
    EXPECT_EQ(readBytes(folder / "src" / "a.txt"), "alpha");
};
const auto olderReplaced = [](const fs::path& folder) { EXPECT_TRUE(decryptsToAlpha(folder, folder / "src/a.qlx")); };

// In this table, exit code 2 marks a refusal before anything is written, 0 a finished job, and 4 a
// job that made its output but did not do everything asked.
INSTANTIATE_TEST_SUITE_P(
    Cases, EncryptOutcome,
    ::testing::Values(
        OutcomeCase{.name = "existingDefaultOutputRefused",
                    .arrange = olderOutput,
                    .args = {"@/src/a.txt"},
                    .exitCode = 2,
                    .inErr = "quillox-cli: error: @/src/a.qlx already exists (use --force to replace it)",
                    .check = olderKept},
        OutcomeCase{.name = "existingNamedOutputRefused",
                    .arrange = [](const fs::path& folder) { put(folder / "out.qlx", "older"); },
                    .args = {"-o", "@/out.qlx", "@/src/a.txt"},
                    .exitCode = 2,
                    .inErr = "quillox-cli: error: @/out.qlx already exists (use --force to replace it)",
                    .check = [](const fs::path& folder) { EXPECT_EQ(readBytes(folder / "out.qlx"), "older"); }},
        OutcomeCase{.name = "forceReplaces",
                    .arrange = olderOutput,
                    .args = {"--force", "@/src/a.txt"},
                    .exitCode = 0,
                    .check = olderReplaced},
        OutcomeCase{.name = "terminalNoKeeps",
                    .arrange = olderOutput,
                    .args = {"@/src/a.txt"},
                    .terminalAnswer = "n",
                    .exitCode = 2,
                    .inOut = "The file @/src/a.qlx already exists. Do you want to replace it? [y/N]",
                    .check = olderKept},
        OutcomeCase{.name = "terminalYesReplaces",
                    .arrange = olderOutput,
                    .args = {"@/src/a.txt"},
                    .terminalAnswer = "y",
                    .exitCode = 0,
                    .check = olderReplaced},
        OutcomeCase{.name = "selfDecryptingTakesAFreeNameAndSaysSo",
                    .arrange = [](const fs::path& folder) { put(folder / "src" / "a.exe", "older"); },
                    .args = {"-x", "@/src/a.txt"},
                    .exitCode = 0,
                    .inOut = "Saved as @/src/a_qlx.exe\n",
                    .check =
                        [](const fs::path& folder) {
                            // When a.exe is taken, a self-decrypting file gets the free name
                            // a_qlx.exe instead of being refused, and no .qlx is written.
                            EXPECT_EQ(readBytes(folder / "src" / "a.exe"), "older");
                            EXPECT_TRUE(fs::exists(folder / "src" / "a_qlx.exe"));
                            EXPECT_FALSE(fs::exists(folder / "src" / "a.qlx"));
                        }},
        OutcomeCase{.name = "twoSourcesWithOneName",
                    .arrange = [](const fs::path& folder) { put(folder / "other" / "A.TXT", "other"); },
                    .args = {"--delete-sources", "@/src/a.txt", "@/other/A.TXT"},
                    .exitCode = 2,
                    .inErr = "quillox Error: Two of the files to encrypt have the same name: @/src/a.txt and "
                             "@/other/A.TXT. Rename one first.",
                    .check =
                        [](const fs::path& folder) {
                            // The two names differ only in case. The run is refused with exit 2
                            // before anything is encrypted or deleted, so both sources stay and no
                            // output appears.
                            EXPECT_EQ(readBytes(folder / "other" / "A.TXT"), "other");
                            EXPECT_EQ(readBytes(folder / "src" / "a.txt"), "alpha");
                            EXPECT_FALSE(fs::exists(folder / "src" / "a.qlx"));
                        }},
        OutcomeCase{.name = "specialFileInAFolderStays",
                    .arrange =
                        [](const fs::path& folder) {
                            put(folder / "src" / "sub" / "b.txt", "b");
                            // A named pipe is neither a regular file nor a folder. The run still
                            // makes out.qlx and deletes the regular files, but leaves the pipe and
                            // exits 4.
                            ASSERT_EQ(::mkfifo((folder / "src" / "sub" / "pipe").c_str(), 0600), 0);
                        },
                    .args = {"-r", "--delete-sources", "-o", "@/out.qlx", "@/src"},
                    .exitCode = 4,
                    .inErr = "quillox: The encrypted file @/out.qlx was made, but:\n1 items were not deleted: "
                             "@/src/sub/pipe",
                    .check =
                        [](const fs::path& folder) {
                            EXPECT_TRUE(fs::is_fifo(folder / "src" / "sub" / "pipe"));
                            EXPECT_FALSE(fs::exists(folder / "src" / "a.txt"));
                            EXPECT_FALSE(fs::exists(folder / "src" / "sub" / "b.txt"));
                        }}),
    [](const auto& info) { return std::string(info.param.name); });

// Both the encrypt help and the program-wide help must mention the --force option and exit code 4
// that the cases above rely on.
TEST(EncryptHelp, NamesForceAndExitFour) {
    const RunResult result = run(cliPath(), {"encrypt", "--help"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_NE(result.out.find("--force"), std::string::npos) << result.out;
    const RunResult all = run(cliPath(), {"--help"});
    EXPECT_NE(all.out.find("4 finished but not everything was done (encrypt:"), std::string::npos) << all.out;
}

// Changes the owner of everything at and below `path` (links themselves, not their targets).
void chownTree(const fs::path& path, uid_t user, gid_t group) {
    // lchown changes a link itself, so a link inside the tree cannot hand a file outside it to the
    // other user. A failure stops the test and names the path.
    ASSERT_EQ(::lchown(path.c_str(), user, group), 0) << path;
    // symlink_status keeps a link to a folder from being walked into.
    if (fs::is_directory(fs::symlink_status(path))) {
        for (const auto& entry : fs::directory_iterator(path))
            chownTree(entry.path(), user, group);
    }
}

// Only root can give the tree to another user and run the program as that user, so elsewhere the
// test is skipped.
TEST(EncryptOutcomeUnprivileged, AFileOrFolderThatCannotBeReadStopsAllDeletionAndExitsFour) {
    const std::string setpriv = findProgram("setpriv");
    if (::geteuid() != 0 || setpriv.empty())
        GTEST_SKIP() << "needs root and setpriv to run the program as another user";
    TempFolder temp;
    put(temp.fsPath() / "src" / "a.txt", "alpha");
    put(temp.fsPath() / "src" / "secret.txt", "not for the job");
    put(temp.fsPath() / "src" / "locked" / "inside.txt", "nor this");
    put(temp.fsPath() / "pw", "outcomes\n");
    // The whole tree goes to uid and gid 65534, the same ids the program runs under below, so it
    // owns everything and only the permissions set next keep it out.
    chownTree(temp.fsPath(), 65534, 65534);
    // With no permissions, the program can neither read secret.txt nor list locked, even though it
    // owns them.
    fs::permissions(temp.fsPath() / "src" / "secret.txt", fs::perms::none);
    fs::permissions(temp.fsPath() / "src" / "locked", fs::perms::none);
    // setpriv sets the real and effective user and group to 65534 and drops supplementary groups
    // before starting quillox-cli.
    const RunResult result =
        run(setpriv, {"--reuid=65534", "--regid=65534", "--clear-groups", cliPath(), "encrypt", "-q", "-r",
                      "--delete-sources", "-p", temp / "pw", "-o", temp / "out.qlx", temp / "src"});
    EXPECT_EQ(result.exitCode, 4) << result.err;
    // The message counts two entries that could not be read, and one item not deleted: the src
    // folder itself.
    EXPECT_NE(result.err.find("quillox: The encrypted file " + (temp / "out.qlx") +
                              " was made, but:\n2 files could not be read and are not in it\n1 items were not "
                              "deleted: " +
                              (temp / "src")),
              std::string::npos)
        << result.err;
    // Because something could not be read, no source is deleted, not even the readable a.txt.
    EXPECT_EQ(readBytes(temp.fsPath() / "src" / "a.txt"), "alpha");
    EXPECT_TRUE(fs::exists(temp.fsPath() / "src" / "secret.txt"));
    // Owner access is given back to locked before inside.txt is looked for.
    fs::permissions(temp.fsPath() / "src" / "locked", fs::perms::owner_all);
    EXPECT_TRUE(fs::exists(temp.fsPath() / "src" / "locked" / "inside.txt"));
    EXPECT_TRUE(fs::exists(temp.fsPath() / "out.qlx"));
}

}  // namespace
}  // namespace qlx::test
