// quillox-cli encrypt -x --for: the stub of the recipient's system goes in front of the
// data. A copy of quillox-cli runs beside two small stand-in stubs, so each output shows
// which stub it took.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli_process.h"

namespace qlx::test {
namespace {

namespace fs = std::filesystem;

// The bytes written as bin/qlxstub.exe, so an output that begins with them took that file. The
// string is split after "\x7f" because a hex escape takes every hex digit that follows, and "E"
// and "F" would otherwise join the escape.
constexpr char kLinuxStub[] =
    "\x7f"
    "ELF stand-in for the Linux stub\n";
// Written as bin/qlxstub-windows.exe only for rows that ask for it. Its first bytes differ from
// kLinuxStub, so a prefix check on the output tells the two files apart.
constexpr char kWindowsStub[] = "MZ stand-in for the Windows stub, a little longer\n";

struct ForCase {
    const char* name;
    // Spliced in between "encrypt -q" and the fixed -p, -o and input arguments, so each row can
    // vary the order of -x and --for.
    std::vector<std::string> options;  // after "encrypt -q"
    // Whether bin/qlxstub-windows.exe is written before the run; qlxstub.exe is written in every
    // row.
    bool windowsStubThere;
    int exitCode;
    // An empty string means the row expects tool.exe to be absent after the run.
    std::string stub;         // what the output starts with ("" : no output)
    // Checked with rfind(prefix, 0) == 0, so an empty prefix matches any stderr, empty or not.
    std::string errorPrefix;  // start of the message on stderr ("" : none)
};

class SelfDecryptingFor : public ::testing::TestWithParam<ForCase> {};

TEST_P(SelfDecryptingFor, TakesTheStubOfTheChosenSystem) {
    const ForCase& row = GetParam();
    TempFolder temp;
    const fs::path bin = temp.fsPath() / "bin";
    fs::create_directories(bin);
    // Running this copy rather than cliPath() makes the CLI find the files written into bin beside
    // it.
    fs::copy_file(cliPath(), bin / "quillox-cli");
    writeBytes(bin / "qlxstub.exe", kLinuxStub);
    if (row.windowsStubThere) {
        writeBytes(bin / "qlxstub-windows.exe", kWindowsStub);
    }
    fs::create_directories(temp.fsPath() / "src");
    writeBytes(temp.fsPath() / "src" / "a.txt", "alpha\n");
    writeBytes(temp.fsPath() / "pw", "for pass\n");

    std::vector<std::string> args = {"encrypt", "-q"};
    args.insert(args.end(), row.options.begin(), row.options.end());
    // The password file, the output path and the one input always come last, after the row's
    // options.
    args.insert(args.end(), {"-p", temp / "pw", "-o", temp / "tool.exe", temp / "src/a.txt"});
    const RunResult made = run((bin / "quillox-cli").string(), args);
    EXPECT_EQ(made.exitCode, row.exitCode) << made.err;
    // rfind with position 0 can only match at the start, so this checks that stderr begins with
    // the expected text.
    EXPECT_EQ(made.err.rfind(row.errorPrefix, 0), 0u) << made.err;
    // The input file must survive the run, whether it succeeded or failed.
    EXPECT_TRUE(fs::exists(temp.fsPath() / "src" / "a.txt"));
    // Rows that expect no output stop here, once the test has checked that no tool.exe was left
    // behind.
    if (row.stub.empty()) {
        EXPECT_FALSE(fs::exists(temp.fsPath() / "tool.exe"));
        return;
    }
    // ASSERT rather than EXPECT, so readBytes never runs on a missing file.
    ASSERT_TRUE(fs::exists(temp.fsPath() / "tool.exe"));
    EXPECT_EQ(readBytes(temp.fsPath() / "tool.exe").rfind(row.stub, 0), 0u);
    // Whichever stub it holds, the data opens without running it.
    fs::create_directories(temp.fsPath() / "dest");
    // Decrypts with the usual CLI binary, not the copy in bin. Whichever stub heads tool.exe, the
    // data has to open without running it.
    const RunResult opened =
        run(cliPath(), {"decrypt", "-q", "-p", temp / "pw", "-d", temp / "dest", temp / "tool.exe"});
    ASSERT_EQ(opened.exitCode, 0) << opened.err;
    EXPECT_EQ(treeContents(temp.fsPath() / "dest"), treeContents(temp.fsPath() / "src"));
}

// In "windowsStubMissing", --for comes before -x and the Windows file is absent, so the run must
// end with exit code 1, the copy error on stderr and no tool.exe. The lambda names each instance
// after its row.
INSTANTIATE_TEST_SUITE_P(
    Cases, SelfDecryptingFor,
    ::testing::Values(
        ForCase{.name = "defaultIsLinux",
                .options = {"-x"},
                .windowsStubThere = true,
                .exitCode = 0,
                .stub = kLinuxStub,
                .errorPrefix = ""},
        ForCase{.name = "linux",
                .options = {"-x", "--for", "linux"},
                .windowsStubThere = true,
                .exitCode = 0,
                .stub = kLinuxStub,
                .errorPrefix = ""},
        ForCase{.name = "windows",
                .options = {"-x", "--for=windows"},
                .windowsStubThere = true,
                .exitCode = 0,
                .stub = kWindowsStub,
                .errorPrefix = ""},
        ForCase{.name = "windowsStubMissing",
                .options = {"--for", "windows", "-x"},
                .windowsStubThere = false,
                .exitCode = 1,
                .stub = "",
                .errorPrefix = "quillox Error: Error copying the self-decrypting stub to the destination filename. "
                               "Try Reinstalling quillox.\nReason:"},
        ForCase{.name = "linuxNeedsNoWindowsStub",
                .options = {"-x", "--for", "linux"},
                .windowsStubThere = false,
                .exitCode = 0,
                .stub = kLinuxStub,
                .errorPrefix = ""}),
    [](const ::testing::TestParamInfo<ForCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qlx::test
