// quillox-cli handoff: the "CmdLine" value in the settings file and the start of the
// desktop program with the keyword. A stand-in `quillox` beside a copy of quillox-cli
// records how it was started.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "cli_process.h"

namespace qlx::test {
namespace {

namespace fs = std::filesystem;

// Checks that quillox-cli handoff stores the given paths as one quoted CmdLine value in the
// [General] section of the settings file, and then starts a program named quillox from its own
// folder with a keyword and a path count. The fixture copies the CLI into temp/bin, writes a
// settings file that already has other keys, and points XDG_CONFIG_HOME at it. Each test that
// expects success calls installStandIn before running the CLI, and startedWith waits for the
// argument record that the script leaves behind.
class Handoff : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(temp.fsPath() / "bin");
        // The copy has to sit in temp/bin, because that is where installStandIn puts the quillox
        // script that the CLI must find beside itself.
        fs::copy_file(cliPath(), cli);
        fs::create_directories(temp.fsPath() / "config" / "quillox");
        fs::create_directories(temp.fsPath() / "data" / "my folder");
        writeBytes(temp.fsPath() / "data" / "one.txt", "1");
        // A literal backslash in a file name makes the tests check that a backslash is doubled in
        // the stored value.
        writeBytes(temp.fsPath() / "data" / "back\\slash.txt", "2");
        // There is a stale CmdLine line to be replaced in place, and an [Other] key with escaped
        // quotes that must come back byte for byte.
        writeBytes(conf, "[General]\nRunBefore=0\nDeleteOK=1\nCmdLine=stale\n\n[Other]\nKey=\"kept \\\"as is\\\"\"\n");
        // The CLI then reads temp/config/quillox/quillox.conf instead of the user's own settings.
        env.env["XDG_CONFIG_HOME"] = (temp.fsPath() / "config").string();
    }

    void installStandIn() {
        // The script prints one argument per line into args.tmp and then renames it to args.txt,
        // so a poll that finds args.txt never sees a half-written record.
        writeBytes(temp.fsPath() / "bin" / "quillox",
                   "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args.tmp\"\n"
                   "mv \"$(dirname \"$0\")/args.tmp\" \"$(dirname \"$0\")/args.txt\"\n");
        // owner_all gives the script mode 0700 so that it can be executed.
        fs::permissions(temp.fsPath() / "bin" / "quillox", fs::perms::owner_all);
    }

    // The stand-in runs detached; wait (bounded) for the record it leaves.
    std::string startedWith() {
        const fs::path record = temp.fsPath() / "bin" / "args.txt";
        // At most 500 polls of 10 ms each, which is about five seconds, before the record is read
        // as it stands.
        for (int i = 0; i < 500 && !fs::exists(record); ++i) {
            usleep(10000);
        }
        return readBytes(record);
    }

    TempFolder temp;
    std::string cli = temp / "bin/quillox-cli";
    std::string conf = temp / "config/quillox/quillox.conf";
    RunOptions env;
};

TEST_F(Handoff, WritesCmdLineKeepsOtherKeysAndStartsTheProgram) {
    struct Row {
        const char* kind;
        std::vector<std::string> paths;
        std::string arguments;
        std::string value;
    };
    const std::string data = (temp.fsPath() / "data").string();
    // Example for the first row: the paths D/one.txt and D/back\slash.txt become
    // CmdLine="\"D/one.txt\" \"D/back\\slash.txt\"", and quillox gets the lines dll_encrypt and 2.
    const std::vector<Row> rows = {
        {.kind = "encrypt",
         .paths = {data + "/one.txt", data + "/back\\slash.txt"},
         .arguments = "dll_encrypt\n2\n",
         .value = "\"\\\"" + data + "/one.txt\\\" \\\"" + data + "/back\\\\slash.txt\\\"\""},
        {.kind = "encrypt-folder",
         .paths = {data + "/my folder"},
         .arguments = "dll_encryptf\n1\n",
         .value = "\"\\\"" + data + "/my folder\\\"\""},
        {.kind = "self-decrypt",
         .paths = {data + "/one.txt"},
         .arguments = "dll_selfdecrypt\n1\n",
         .value = "\"\\\"" + data + "/one.txt\\\"\""},
        {.kind = "self-decrypt-folder",
         .paths = {data + "/my folder"},
         .arguments = "dll_selfdecryptf\n1\n",
         .value = "\"\\\"" + data + "/my folder\\\"\""},
    };
    installStandIn();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.kind);
        // Removing the last row's record makes startedWith wait for this run's record.
        fs::remove(temp.fsPath() / "bin" / "args.txt");
        std::vector<std::string> args = {"handoff", row.kind};
        args.insert(args.end(), row.paths.begin(), row.paths.end());
        const RunResult result = run(cli, args, env);
        ASSERT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(startedWith(), row.arguments);
        EXPECT_EQ(readBytes(conf), "[General]\nRunBefore=0\nDeleteOK=1\nCmdLine=" + row.value +
                                       "\n\n[Other]\nKey=\"kept \\\"as is\\\"\"\n");
        struct stat info {};
        ASSERT_EQ(stat(conf.c_str(), &info), 0);
        // The rewritten settings file must have mode 0600.
        EXPECT_EQ(info.st_mode & 0777, 0600u);
    }
}

TEST_F(Handoff, CreatesTheSettingsFileWithAGeneralSection) {
    installStandIn();
    // With no settings folder at all, the CLI has to create the path and a file that holds only
    // [General] and CmdLine.
    fs::remove_all(temp.fsPath() / "config");
    const RunResult result = run(cli, {"handoff", "encrypt", temp / "data/one.txt"}, env);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(readBytes(conf), "[General]\nCmdLine=\"\\\"" + (temp / "data/one.txt") + "\\\"\"\n");
}

TEST_F(Handoff, WithoutTheDesktopProgramFailsAndTakesTheValueBack) {
    // No installStandIn here, so there is no quillox to start. The CmdLine line is removed
    // completely rather than restored to "stale".
    const RunResult result = run(cli, {"handoff", "encrypt", temp / "data/one.txt"}, env);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("quillox-cli: error: cannot start the desktop program"), std::string::npos) << result.err;
    EXPECT_EQ(readBytes(conf), "[General]\nRunBefore=0\nDeleteOK=1\n\n[Other]\nKey=\"kept \\\"as is\\\"\"\n");
}

}  // namespace
}  // namespace qlx::test
