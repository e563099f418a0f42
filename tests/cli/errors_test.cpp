// What the console programs refuse, and how a wrong password or an existing file is met.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cli_process.h"

namespace qlx::test {
namespace {

namespace fs = std::filesystem;

// One usage mistake: the arguments, what stdin holds, and a piece of text stderr must contain. An
// empty expectedInError checks only the shared "quillox-cli: error:" prefix.
struct UsageCase {
    const char* name;
    std::vector<std::string> args;  // "@" stands for the temp folder
    std::string stdinText;
    std::string expectedInError;
};

class UsageError : public ::testing::TestWithParam<UsageCase> {};

// The folder is filled with every file any row names, plus a folder. Its contents are then
// snapshotted, so the test can prove a refused command changed nothing.
TEST_P(UsageError, ExitsTwoWithAnErrorLineAndWritesNothing) {
    const UsageCase& row = GetParam();
    TempFolder temp;
    writeBytes(temp.fsPath() / "a.txt", "a");
    writeBytes(temp.fsPath() / "b.txt", "b");
    writeBytes(temp.fsPath() / "pw", "pw\n");
    writeBytes(temp.fsPath() / "empty-pw", "\n");
    // The password is 128 bytes before the newline, one over the 127-byte limit the
    // passwordOver127Bytes row expects.
    writeBytes(temp.fsPath() / "long-pw", std::string(128, 'p') + "\n");
    // ok.qlx exists but is not an encrypted file, so rows that use it must fail on their
    // arguments.
    writeBytes(temp.fsPath() / "ok.qlx", "not really");
    fs::create_directories(temp.fsPath() / "dir");
    const auto before = treeContents(temp.fsPath());

    std::vector<std::string> args;
    for (std::string arg : row.args) {
        // Each '@' in the argument is replaced by the temp folder's path.
        for (std::size_t at = arg.find('@'); at != std::string::npos; at = arg.find('@')) {
            arg.replace(at, 1, temp.fsPath().string());
        }
        args.push_back(arg);
    }
    RunOptions options;
    options.stdinText = row.stdinText;
    // stdin gets the row's text, which is empty in every row, so nothing can be typed.
    const RunResult result = run(cliPath(), args, options);
    EXPECT_EQ(result.exitCode, 2) << result.err;
    EXPECT_NE(result.err.find("quillox-cli: error:"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(row.expectedInError), std::string::npos) << result.err;
    // Comparing the whole tree with the snapshot shows that no file was made, changed or removed.
    EXPECT_EQ(treeContents(temp.fsPath()), before);
}

// The noTerminalForThePassword row runs encrypt without -p, and its stdin is not a terminal, so
// the password cannot be asked and the command is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, UsageError,
    ::testing::Values(
        UsageCase{.name = "noCommand", .args = {}, .stdinText = "", .expectedInError = "subcommand"},
        UsageCase{.name = "unknownCommand", .args = {"shred", "@/a.txt"}, .stdinText = "", .expectedInError = ""},
        UsageCase{.name = "encryptWithoutSource",
                  .args = {"encrypt", "-p", "@/pw"},
                  .stdinText = "",
                  .expectedInError = "SOURCE"},
        UsageCase{.name = "unknownOption",
                  .args = {"encrypt", "--fast", "-p", "@/pw", "@/a.txt"},
                  .stdinText = "",
                  .expectedInError = "--fast"},
        UsageCase{.name = "folderModeTakesOneFolder",
                  .args = {"encrypt", "-r", "-p", "@/pw", "@/dir", "@/a.txt"},
                  .stdinText = "",
                  .expectedInError = "one folder"},
        UsageCase{.name = "badOverwritePolicy",
                  .args = {"decrypt", "--overwrite", "sometimes", "-p", "@/pw", "@/ok.qlx"},
                  .stdinText = "",
                  .expectedInError = ""},
        UsageCase{.name = "emptyPassword",
                  .args = {"encrypt", "-p", "@/empty-pw", "@/a.txt"},
                  .stdinText = "",
                  .expectedInError = "empty"},
        UsageCase{.name = "passwordOver127Bytes",
                  .args = {"encrypt", "-p", "@/long-pw", "@/a.txt"},
                  .stdinText = "",
                  .expectedInError = "127"},
        UsageCase{.name = "emptyPasswordOnStdin",
                  .args = {"decrypt", "-p", "-", "@/ok.qlx"},
                  .stdinText = "",
                  .expectedInError = "empty"},
        UsageCase{.name = "missingPasswordFile",
                  .args = {"list", "-p", "@/nope", "@/ok.qlx"},
                  .stdinText = "",
                  .expectedInError = "nope"},
        UsageCase{.name = "noTerminalForThePassword",
                  .args = {"encrypt", "@/a.txt"},
                  .stdinText = "",
                  .expectedInError = "terminal"},
        UsageCase{.name = "destinationNotAFolder",
                  .args = {"decrypt", "-p", "@/pw", "-d", "@/missing", "@/ok.qlx"},
                  .stdinText = "",
                  .expectedInError = "not a folder"},
        UsageCase{.name = "decryptMissingFile",
                  .args = {"decrypt", "-p", "@/pw", "@/gone.qlx"},
                  .stdinText = "",
                  .expectedInError = "no such file"},
        UsageCase{.name = "forWithoutSelfDecrypting",
                  .args = {"encrypt", "--for", "windows", "-p", "@/pw", "@/a.txt"},
                  .stdinText = "",
                  .expectedInError = "--for"},
        UsageCase{.name = "forUnknownSystem",
                  .args = {"encrypt", "-x", "--for", "macos", "-p", "@/pw", "@/a.txt"},
                  .stdinText = "",
                  .expectedInError = "macos"},
        UsageCase{.name = "forInOtherCase",
                  .args = {"encrypt", "-x", "--for", "Windows", "-p", "@/pw", "@/a.txt"},
                  .stdinText = "",
                  .expectedInError = "Windows"},
        UsageCase{.name = "handoffUnknownKind",
                  .args = {"handoff", "shred", "@/a.txt"},
                  .stdinText = "",
                  .expectedInError = "KIND"},
        UsageCase{.name = "handoffFolderKindTakesOne",
                  .args = {"handoff", "encrypt-folder", "@/dir", "@/a.txt"},
                  .stdinText = "",
                  .expectedInError = "one folder"}),
    [](const auto& info) { return std::string(info.param.name); });

// The main help must name every subcommand, the exit codes including 130 and 4, and each way to
// pass a password. The encrypt help must name the --for choices, and the stub's help its own exit
// 4.
TEST(Help, DocumentsExitCodesAndPasswordSources) {
    const RunResult result = run(cliPath(), {"--help"});
    EXPECT_EQ(result.exitCode, 0);
    for (const char* expected : {"encrypt", "decrypt", "list", "handoff", "Exit codes", "130", "-p -", "stdin",
                                 "4 finished but not everything was done", "/dev/stdin"}) {
        EXPECT_NE(result.out.find(expected), std::string::npos) << expected;
    }
    // Which system to make a self-decrypting file for.
    const RunResult encrypt = run(cliPath(), {"encrypt", "--help"});
    EXPECT_EQ(encrypt.exitCode, 0);
    for (const char* expected : {"--for", "windows for recipients on Windows", "linux"}) {
        EXPECT_NE(encrypt.out.find(expected), std::string::npos) << expected;
    }
    const RunResult stub = run(stubPath(), {"--help"});
    EXPECT_EQ(stub.exitCode, 0);
    EXPECT_NE(stub.out.find("4 finished, but existing files were kept"), std::string::npos) << stub.out;
}

// The encrypted file and the password files every wrong-password case starts from.
class WrongPassword : public ::testing::Test {
protected:
    // Two encrypted forms of the same secret are made with the right password: a self-decrypting
    // sd.exe, and src/secret.qlx at the default name next to the source. If either cannot be made,
    // the test stops.
    void SetUp() override {
        fs::create_directories(temp.fsPath() / "src");
        fs::create_directories(temp.fsPath() / "dest");
        writeBytes(temp.fsPath() / "src" / "secret.txt", "the plans");
        writeBytes(temp.fsPath() / "pw", "right\n");
        writeBytes(temp.fsPath() / "wrong", "wrong\n");
        const RunResult made =
            run(cliPath(), {"encrypt", "-q", "-p", temp / "pw", "-x", "-o", temp / "sd.exe", temp / "src/secret.txt"});
        ASSERT_EQ(made.exitCode, 0) << made.err;
        const RunResult plain = run(cliPath(), {"encrypt", "-q", "-p", temp / "pw", temp / "src/secret.txt"});
        ASSERT_EQ(plain.exitCode, 0) << plain.err;
    }
    // The member is built before SetUp runs, so its folder already exists there.
    TempFolder temp;
};

// Each row tries the wrong password by one route, or the right password on a file that is not
// encrypted. None may print the plaintext, write into dest or alter the encrypted files.
TEST_F(WrongPassword, ExitsThreeLeavesTheFileAndExtractsNothing) {
    const std::string qlx = temp / "src/secret.qlx";
    const std::string exe = temp / "sd.exe";
    struct Row {
        const char* name;
        std::string program;
        std::vector<std::string> args;
        std::string input;
    };
    const std::vector<Row> rows = {
        {.name = "decrypt",
         .program = cliPath(),
         .args = {"decrypt", "-p", temp / "wrong", "-d", temp / "dest", qlx},
         .input = ""},
        {.name = "decryptStdin",
         .program = cliPath(),
         .args = {"decrypt", "-p", "-", "-d", temp / "dest", qlx},
         .input = "wrong\n"},
        {.name = "list", .program = cliPath(), .args = {"list", "-p", temp / "wrong", qlx}, .input = ""},
        {.name = "selfDecrypting", .program = exe, .args = {"-p", temp / "wrong", "-d", temp / "dest"}, .input = ""},
        {.name = "notAQuilloxFile",
         .program = cliPath(),
         .args = {"decrypt", "-p", temp / "pw", "-d", temp / "dest", temp / "src/secret.txt"},
         .input = ""},
    };
    // A plain text file named like a .qlx file is not a quillox file either.
    writeBytes(temp / "src/fake.qlx", std::string(512, 'z'));
    // These bytes are kept to prove that a failed attempt never rewrites the encrypted files.
    const std::string qlxBytes = readBytes(qlx);
    const std::string exeBytes = readBytes(exe);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RunOptions options;
        options.stdinText = row.input;
        const RunResult result = run(row.program, row.args, options);
        // A file that is not encrypted at all gets its own message and only has to exit non-zero.
        // All wrong-password rows share exit 3 and the same message.
        if (std::string(row.name) == "notAQuilloxFile") {
            EXPECT_NE(result.exitCode, 0) << result.err;
            EXPECT_NE(result.err.find("This is not a .qlx file, quillox cannot decrypt it!"), std::string::npos);
        } else {
            EXPECT_EQ(result.exitCode, 3) << result.err;
            EXPECT_NE(result.err.find("quillox Error: Error, this is not a valid quillox file!\n Make sure your "
                                      "password is typed in correctly!"),
                      std::string::npos)
                << result.err;
        }
        // "the plans" is the secret's content, so it must never reach stdout.
        EXPECT_EQ(result.out.find("the plans"), std::string::npos);
        EXPECT_TRUE(treeContents(temp / "dest").empty());
        EXPECT_EQ(readBytes(qlx), qlxBytes);
        EXPECT_EQ(readBytes(exe), exeBytes);
    }
    // fake.qlx has the .qlx suffix and 512 bytes but is plain text. Even with the right password
    // it is refused with exit 3, and nothing is extracted.
    const RunResult fake = run(cliPath(), {"decrypt", "-p", temp / "pw", "-d", temp / "dest", temp / "src/fake.qlx"});
    EXPECT_EQ(fake.exitCode, 3) << fake.err;
    EXPECT_TRUE(treeContents(temp / "dest").empty());
}

// Each row makes f.qlx from two files, puts an older f.txt in dest, and decrypts under a policy.
// other.txt is always extracted, so only f.txt's outcome changes.
TEST(Overwrite, PolicyDecidesWhetherAnExistingFileIsReplaced) {
    // A kept file means the job finished without everything: exit 4 and a line saying so.
    struct Row {
        const char* policy;
        const char* expected;
        int exitCode;
    };
    // A null policy leaves --overwrite off. With no terminal to ask on, the existing file is kept
    // as under "never".
    for (const Row row :
         {Row{"never", "old contents", 4}, Row{"all", "new contents", 0}, Row{nullptr, "old contents", 4}}) {
        SCOPED_TRACE(row.policy ? row.policy : "default without a terminal");
        TempFolder temp;
        fs::create_directories(temp.fsPath() / "dest");
        writeBytes(temp.fsPath() / "f.txt", "new contents");
        writeBytes(temp.fsPath() / "other.txt", "other");
        writeBytes(temp.fsPath() / "pw", "pw\n");
        // Two sources give the message its count: with f.txt kept it reads "1 of 2".
        const RunResult made = run(
            cliPath(), {"encrypt", "-q", "-p", temp / "pw", "-o", temp / "f.qlx", temp / "f.txt", temp / "other.txt"});
        ASSERT_EQ(made.exitCode, 0) << made.err;
        writeBytes(temp.fsPath() / "dest" / "f.txt", "old contents");

        std::vector<std::string> args = {"decrypt", "-q", "-p", temp / "pw", "-d", temp / "dest"};
        if (row.policy != nullptr) {
            args.insert(args.end(), {"--overwrite", row.policy});
        }
        args.push_back(temp / "f.qlx");
        const RunResult result = run(cliPath(), args);
        EXPECT_EQ(result.exitCode, row.exitCode) << result.err;
        // stderr must be exactly that line when a file is kept, and empty otherwise, so nothing
        // else may be printed under -q.
        EXPECT_EQ(result.err,
                  row.exitCode == 0 ? "" : "quillox: 1 of 2 files were not extracted (existing files were kept).\n");
        EXPECT_EQ(readBytes(temp.fsPath() / "dest" / "f.txt"), row.expected);
        EXPECT_EQ(readBytes(temp.fsPath() / "dest" / "other.txt"), "other");
    }
}

// The self-decrypting file keeps existing files under --overwrite never like quillox-cli:
// exit 4 and the line that says how many.
TEST(Stub, KeptFilesExitFour) {
    // This repeats the "never" policy on the self-decrypting file. With one file packed, the line
    // reads "1 of 1".
    TempFolder temp;
    fs::create_directories(temp.fsPath() / "dest");
    writeBytes(temp.fsPath() / "a.txt", "alpha");
    writeBytes(temp.fsPath() / "pw", "pw\n");
    ASSERT_EQ(
        run(cliPath(), {"encrypt", "-q", "-p", temp / "pw", "-x", "-o", temp / "sd.exe", temp / "a.txt"}).exitCode, 0);
    writeBytes(temp.fsPath() / "dest" / "a.txt", "mine");
    const RunResult result =
        run(temp / "sd.exe", {"-q", "-p", temp / "pw", "-d", temp / "dest", "--overwrite", "never"});
    EXPECT_EQ(result.exitCode, 4);
    EXPECT_EQ(result.err, "quillox: 1 of 1 files were not extracted (existing files were kept).\n");
    EXPECT_EQ(readBytes(temp.fsPath() / "dest" / "a.txt"), "mine");
}

// stubPath's program holds no encrypted data, so when run bare it says what it is and exits 2.
TEST(Stub, BareStubSaysWhatItIsAndExitsTwo) {
    const RunResult result = run(stubPath(), {});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_NE(result.err.find("qlxstub.exe: this is the quillox self-decrypting stub; it holds no encrypted data"),
              std::string::npos)
        << result.err;
}

// What decrypting odd or damaged files says and how the programs exit: every message names
// the user's file, and the exit code tells damage (1) from a file that is not ours (3) and
// from a wrong argument (2).
TEST(DecryptExit, NamesTheUsersFileAndExitsByKind) {
    // Builds a good .qlx and a self-decrypting sd.exe from a.txt, then several broken or odd
    // inputs derived from them. Each one is decrypted into a fresh dest.
    TempFolder temp;
    fs::create_directories(temp.fsPath() / "dest");
    writeBytes(temp.fsPath() / "a.txt", "alpha");
    writeBytes(temp.fsPath() / "pw", "pw\n");
    ASSERT_EQ(run(cliPath(), {"encrypt", "-q", "-p", temp / "pw", "-o", temp / "good.qlx", temp / "a.txt"}).exitCode,
              0);
    ASSERT_EQ(
        run(cliPath(), {"encrypt", "-q", "-p", temp / "pw", "-x", "-o", temp / "sd.exe", temp / "a.txt"}).exitCode, 0);
    const std::string good = readBytes(temp.fsPath() / "good.qlx");
    std::string damaged = good;
    // Eight zero bytes are inserted 216 bytes before the end of the good file. The row expects
    // exit 1 and "is damaged" for the result.
    damaged.insert(damaged.size() - 216, 8, '\0');  // the header names a shorter body
    writeBytes(temp.fsPath() / "damaged.qlx", damaged);
    // Four bytes cannot hold a header, so the file counts as not a qlx file and exits 3.
    writeBytes(temp.fsPath() / "short.qlx", "tiny");
    // A folder and a fifo named .qlx are not regular files, and both are refused with exit 2.
    fs::create_directories(temp.fsPath() / "folder.qlx");
    ASSERT_EQ(::mkfifo((temp / "fifo.qlx").c_str(), 0600), 0);
    std::string deep = temp.fsPath().string();
    // Segments of 51 characters are added until the path reaches 400. From a 30-character temp
    // path that takes 8 segments, giving 438 characters before the 85-character file name.
    while (deep.size() < 400)
        deep += "/" + std::string(50, 'd');
    fs::create_directories(deep);
    writeBytes(deep + "/" + std::string(80, 'l') + ".qlx", good);
    std::string cut = readBytes(temp.fsPath() / "sd.exe");
    // Dropping the last byte of the self-decrypting file must be reported as damage (exit 1) that
    // names cut.exe.
    cut.pop_back();
    writeBytes(temp.fsPath() / "cut.exe", cut);
    // The owner gets read, write and execute on the cut copy, so it can be started as a program.
    fs::permissions(temp.fsPath() / "cut.exe", fs::perms::owner_all);

    struct Row {
        const char* name;
        std::string program;
        std::vector<std::string> args;
        std::string stdinText = {};
        int exitCode;
        std::string err;  // how stderr begins ("" : nothing at all)
    };
    const std::string pw = temp / "pw";
    const std::string dest = temp / "dest";
    // Three rows must succeed: a very long path, and the password read from /dev/stdin or from a
    // bash process substitution. In that row, $0, $1 and $2 take the three words after the -c
    // script.
    const std::vector<Row> rows = {
        {.name = "damaged-header",
         .program = cliPath(),
         .args = {"decrypt", "-q", "-p", pw, "-d", dest, temp / "damaged.qlx"},
         .exitCode = 1,
         .err = "quillox Error: The qlx file " + temp / "damaged.qlx" + " is damaged and cannot be decrypted.\n"},
        {.name = "shorter-than-a-header",
         .program = cliPath(),
         .args = {"decrypt", "-q", "-p", pw, "-d", dest, temp / "short.qlx"},
         .exitCode = 3,
         .err = "quillox Error: " + temp / "short.qlx" + " is not a qlx file (too short).\n"},
        {.name = "a-folder",
         .program = cliPath(),
         .args = {"decrypt", "-q", "-p", pw, "-d", dest, temp / "folder.qlx"},
         .exitCode = 2,
         .err = "quillox Error: " + temp / "folder.qlx" + " is not a regular file.\n"},
        {.name = "a-fifo",
         .program = cliPath(),
         .args = {"decrypt", "-q", "-p", pw, "-d", dest, temp / "fifo.qlx"},
         .exitCode = 2,
         .err = "quillox Error: " + temp / "fifo.qlx" + " is not a regular file.\n"},
        {.name = "self-decrypting-file-cut-by-one-byte",
         .program = temp / "cut.exe",
         .args = {"-q", "-p", pw, "-d", dest},
         .exitCode = 1,
         .err = "quillox Error: The qlx file " + temp / "cut.exe" + " is damaged and cannot be decrypted.\n"},
        {.name = "paths-longer-than-the-old-field",
         .program = cliPath(),
         .args = {"decrypt", "-q", "-p", pw, "-d", deep, deep + "/" + std::string(80, 'l') + ".qlx"},
         .exitCode = 0,
         .err = ""},
        {.name = "password-from-dev-stdin",
         .program = cliPath(),
         .args = {"decrypt", "-q", "-p", "/dev/stdin", "-d", dest, temp / "good.qlx"},
         .stdinText = "pw\n",
         .exitCode = 0,
         .err = ""},
        {.name = "password-from-process-substitution",
         .program = "/bin/bash",
         .args = {"-c", "exec \"$0\" decrypt -q -p <(printf 'pw\\n') -d \"$1\" \"$2\"", cliPath(), dest,
                  temp / "good.qlx"},
         .exitCode = 0,
         .err = ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // dest is emptied before each row, so the emptiness check below sees only that row's
        // writes.
        fs::remove_all(dest);
        fs::create_directories(dest);
        RunOptions options;
        options.stdinText = row.stdinText;
        const RunResult result = run(row.program, row.args, options);
        EXPECT_EQ(result.exitCode, row.exitCode) << result.err;
        if (row.err.empty()) {
            EXPECT_EQ(result.err, "");
        } else {
            // rfind with position 0 can match only at the start, so this checks that stderr begins
            // with the expected text.
            EXPECT_EQ(result.err.rfind(row.err, 0), 0u) << result.err;
        }
        // No message from any row may carry "Reason: Success".
        EXPECT_EQ(result.err.find("Reason: Success"), std::string::npos) << result.err;
        if (row.exitCode == 0) {
            // In every succeeding row the destination folder is the second-to-last argument. In
            // the bash row that is dest, passed as $1, followed by good.qlx.
            const std::string into = row.args[row.args.size() - 2];
            EXPECT_EQ(readBytes(into + "/a.txt"), "alpha");
        } else {
            // A failed decrypt must leave dest empty.
            EXPECT_TRUE(treeContents(dest).empty());
        }
    }
}

// A name from the file never reaches the terminal raw: control characters are escaped in
// every message, so a hostile name cannot clear the screen or fake a line of its own.
TEST(DecryptExit, HostileNamesArePrintedEscaped) {
    TempFolder temp;
    // The name mixes escape and bell characters with a newline and a fake success line.
    const std::string evil = "x\x1b[2J\x1b]0;owned\x07\nquillox: Decryption Successful!";
    fs::create_directories(temp.fsPath() / "src");
    writeBytes(temp.fsPath() / "src" / evil, "payload");
    writeBytes(temp.fsPath() / "pw", "pw\n");
    const RunResult made =
        run(cliPath(), {"encrypt", "-q", "-r", "-p", temp / "pw", "-o", temp / "e.qlx", temp / "src"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    // A folder in dest where the extracted file must go makes that extraction fail with exit 1, so
    // an error naming the file is printed.
    fs::create_directories(temp.fsPath() / "dest" / "src" / evil);  // a folder where the file goes
    const RunResult result = run(cliPath(), {"decrypt", "-p", temp / "pw", "-d", temp / "dest", temp / "e.qlx"});
    EXPECT_EQ(result.exitCode, 1) << result.err;
    // Neither ESC nor BEL may appear raw, and the fake line must never start a line of its own.
    EXPECT_EQ(result.err.find('\x1b'), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find('\x07'), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("\nquillox: Decryption Successful!"), std::string::npos) << result.err;
    // The escaped name shows each control character as \x and two hex digits, and the newline as
    // \n. Only then do a real newline and the reason line follow.
    EXPECT_NE(result.err.find("x\\x1b[2J\\x1b]0;owned\\x07\\nquillox: Decryption Successful!\nReason: "),
              std::string::npos)
        << result.err;
}

// exitCode stays -1 when the terminal could not be set up or the program did not exit normally.
struct TerminalRun {
    int exitCode = -1;
    std::string output;  // everything the program wrote to its terminal
};

// Runs `program` on a new pseudo-terminal (its controlling terminal, stdin, stdout and
// stderr) and types each answer once its prompt has appeared and the terminal's echo is off,
// as a person would.
struct Prompt {
    // text is looked for in the terminal's output; answer is typed after it, followed by a
    // newline.
    std::string text;
    std::string answer;
    bool hidden = true;  // typed only once echo is off, as for a password
};

TerminalRun runOnTerminal(const std::string& program, const std::vector<std::string>& args,
                          const std::vector<Prompt>& prompts) {
    TerminalRun run;
    // O_NOCTTY keeps the new terminal from becoming the test's own controlling terminal.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    // If the terminal cannot be set up, the run comes back with exitCode -1 and no output.
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
        return run;
    const std::string slaveName = ::ptsname(master);
    // argv is built before the fork, so the child only has to exec. Its pointers refer to program
    // and args, which stay alive in the child until exec.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    // In the child, setsid starts a new session with no controlling terminal, so opening the slave
    // next makes it one. stdin, stdout and stderr all point at it before exec, and the child exits
    // 127 if exec fails.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setsid();
        const int slave = ::open(slaveName.c_str(), O_RDWR);  // becomes the controlling terminal
        ::dup2(slave, 0);
        ::dup2(slave, 1);
        ::dup2(slave, 2);
        ::close(master);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    std::size_t answered = 0;
    std::size_t searchFrom = 0;
    // A program that waits for what never comes (a prompt that is not shown) is stopped
    // after a long silence, so the test fails instead of hanging.
    int quietPolls = 0;
    // Each pass waits up to 50 ms for output, collects it, then checks whether the next prompt can
    // be answered.
    for (;;) {
        pollfd ready{master, POLLIN, 0};
        // 1200 quiet passes of 50 ms each come to about a minute. After that, the program is
        // killed on every pass until the terminal reports the end.
        if (++quietPolls > 1200)
            ::kill(pid, SIGKILL);
        if (::poll(&ready, 1, 50) > 0) {
            quietPolls = 0;
            char buffer[4096];
            const ssize_t got = ::read(master, buffer, sizeof buffer);
            if (got <= 0)
                break;  // the program has ended (EIO once the terminal's last user is gone)
            run.output.append(buffer, static_cast<std::size_t>(got));
        }
        // Prompts are answered one at a time, in their order.
        if (answered < prompts.size()) {
            const Prompt& prompt = prompts[answered];
            // Searching only past the last answered prompt keeps an earlier prompt's text from
            // triggering a later answer.
            const std::size_t at = run.output.find(prompt.text, searchFrom);
            termios mode{};
            // tcgetattr on the master reads the terminal's current modes. A hidden prompt waits
            // until the program has turned ECHO off, so a typed password is never shown.
            if (at != std::string::npos && ::tcgetattr(master, &mode) == 0 &&
                (!prompt.hidden || (mode.c_lflag & ECHO) == 0)) {
                const std::string line = prompt.answer + "\n";
                (void)!::write(master, line.data(), line.size());
                searchFrom = at + prompt.text.size();
                ++answered;
            }
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(master);
    // A run ended by a signal, such as the kill above, reports -1.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// "-p -" with a terminal on stdin is someone at the keyboard: the password is asked there
// without echo, like without -p, twice when encrypting.
TEST(Password, DashOnATerminalAsksWithoutEcho) {
    TempFolder temp;
    writeBytes(temp.fsPath() / "a.txt", "alpha");
    fs::create_directories(temp.fsPath() / "dest");
    const std::string secret = "s3cret-pw";
    struct Row {
        const char* name;
        std::vector<std::string> args;
        std::vector<Prompt> prompts;
    };
    const std::vector<Row> rows = {
        {.name = "encrypt-asks-twice",
         .args = {"encrypt", "-q", "-p", "-", "-o", temp / "a.qlx", temp / "a.txt"},
         .prompts = {{"Password: ", secret}, {"Confirm password: ", secret}}},
        {.name = "decrypt-asks-once",
         .args = {"decrypt", "-q", "-p", "-", "-d", temp / "dest", temp / "a.qlx"},
         .prompts = {{"Password: ", secret}}},
    };
    // The rows run in order: the encrypt row makes a.qlx, which the decrypt row then reads.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const TerminalRun result = runOnTerminal(cliPath(), row.args, row.prompts);
        EXPECT_EQ(result.exitCode, 0) << result.output;
        for (const Prompt& prompt : row.prompts)
            EXPECT_NE(result.output.find(prompt.text), std::string::npos) << result.output;
        // The password was typed on the terminal, so had echo been on it would appear in the
        // output.
        EXPECT_EQ(result.output.find(secret), std::string::npos) << "the password was echoed";
    }
    // a.txt comes back only if the password typed at the decrypt prompt opened the file made from
    // the encrypt prompts.
    EXPECT_EQ(readBytes(temp.fsPath() / "dest" / "a.txt"), "alpha");
}

// The overwrite question shows the file's name with its control characters escaped, so a
// hostile name cannot clear the screen or retitle the terminal.
TEST(Overwrite, QuestionShowsTheNameEscaped) {
    TempFolder temp;
    const std::string evil = "x\x1b[2J\x1b]0;owned\x07.txt";
    fs::create_directories(temp.fsPath() / "src");
    fs::create_directories(temp.fsPath() / "dest" / "src");
    writeBytes(temp.fsPath() / "src" / evil, "new");
    writeBytes(temp.fsPath() / "dest" / "src" / evil, "mine");
    writeBytes(temp.fsPath() / "pw", "pw\n");
    ASSERT_EQ(run(cliPath(), {"encrypt", "-q", "-r", "-p", temp / "pw", "-o", temp / "e.qlx", temp / "src"}).exitCode,
              0);
    const TerminalRun result =
        runOnTerminal(cliPath(), {"decrypt", "-q", "-p", temp / "pw", "-d", temp / "dest", temp / "e.qlx"},
                      {{.text = "yes to [a]ll: ", .answer = "n", .hidden = false}});
    // A kept file ends the job with exit 4.
    EXPECT_EQ(result.exitCode, 4) << result.output;
    EXPECT_NE(result.output.find("x\\x1b[2J\\x1b]0;owned\\x07.txt? [y]es"), std::string::npos) << result.output;
    // No raw ESC may reach the terminal anywhere in the output.
    EXPECT_EQ(result.output.find('\x1b'), std::string::npos) << result.output;
    EXPECT_EQ(readBytes(temp.fsPath() / "dest" / "src" / evil), "mine");
}

}  // namespace
}  // namespace qlx::test
