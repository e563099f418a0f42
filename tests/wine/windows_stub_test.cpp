// Self-decrypting files for Windows recipients, run for real under Wine: made by the
// builder from the Windows stub, they give back exactly what was packed, refuse a wrong
// password, a damaged file and names Windows cannot hold, and stay readable by quillox-cli
// without being run. One Wine prefix serves the whole program (making one takes seconds).

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli_process.h"
#include "container/crypt_file.h"
#include "container/self_decrypting.h"
#include "support/decrypt_fixtures.h"
#include "support/job_state.h"
#include "support/temp_folder.h"

namespace qlx::test {
namespace {

namespace fs = std::filesystem;

constexpr char kWine[] = "/usr/lib/wine/wine64";
constexpr char kWineServer[] = "/usr/lib/wine/wineserver";
constexpr char kPassword[] = "Wine pass 7";
constexpr std::uintmax_t kStubSizeLimit = 400 * 1024;

std::string windowsStubPath() {
    return std::string(QUILLOX_BIN_DIR) + "/qlxstub-windows.exe";
}

// The Wine prefix of this run, made before the first test and removed after the last.
class WinePrefix : public ::testing::Environment {
public:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "quillox-wine.XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            problem_ = "no temporary folder for the Wine prefix";
            return;
        }
        folder_ = pattern;
        if (!fs::exists(kWine)) {
            problem_ = std::string(kWine) + " is not installed (Debian package wine64)";
            return;
        }
        // The first run makes the prefix; the stub must answer --version there.
        const RunResult first = run(kWine, {windowsStubPath(), "--version"}, options());
        if (first.exitCode != 0 || first.out.find("(quillox self-decrypting stub)") == std::string::npos) {
            problem_ = "Wine cannot start the stub (exit " + std::to_string(first.exitCode) + "): " + first.err;
        }
    }
    void TearDown() override {
        if (folder_.empty())
            return;
        if (fs::exists(kWineServer))
            (void)run(kWineServer, {"-k"}, options());
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    [[nodiscard]] const std::string& problem() const { return problem_; }
    // The environment every Wine run gets: this prefix, no debug output, and no offer to
    // install Mono or Gecko.
    [[nodiscard]] RunOptions options(const fs::path& workingFolder = {}) const {
        RunOptions options;
        options.env = {{"WINEPREFIX", folder_}, {"WINEDEBUG", "-all"}, {"WINEDLLOVERRIDES", "mscoree,mshtml="}};
        options.workingFolder = workingFolder;
        return options;
    }

private:
    std::string folder_;
    std::string problem_;
};

WinePrefix* const wine = static_cast<WinePrefix*>(::testing::AddGlobalTestEnvironment(new WinePrefix));

#define SKIP_WITHOUT_WINE()       \
    if (!wine->problem().empty()) \
    GTEST_SKIP() << "\n*** WINE CANNOT START: the Windows stub is NOT tested: " << wine->problem() << " ***\n"

// Runs `exe` under Wine in `folder`, with arguments relative to it.
RunResult runWindows(const fs::path& folder, const std::string& exe, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), exe);
    return run(kWine, arguments, wine->options(folder));
}

class WindowsStubTest : public FreshJobState {
public:
    void SetUp() override {
        FreshJobState::SetUp();
        setStubPathForTesting(windowsStubPath());
        writeBytes(temp.fsPath() / "pw", std::string(kPassword) + "\n");
        fs::create_directories(temp.fsPath() / "dest");
    }

    // The self-decrypting file `name` in the test's folder, from the .qlx file `qlx`.
    std::string buildExe(const std::string& qlx, const std::string& name) {
        std::string exe = temp / name;
        EXPECT_EQ(buildSelfDecryptingFile(jobContext(), qlx, exe), StepResult::Done);
        return exe;
    }

    // A self-decrypting file holding `items` as they are, however hostile their names.
    // `key`: the exact bytes it is keyed with.
    std::string buildExeOf(const std::vector<BundleItem>& items, bool fromFolder, const std::string& key = kPassword) {
        const std::string qlx = temp / "crafted.qlx";
        writeBytes(qlx, bundleBytes(items));
        QlxHeader header;
        header.entryCount = static_cast<std::int32_t>(items.size());
        header.fromFolder = fromFolder ? 1 : 0;
        EXPECT_EQ(cryptFileInPlace(jobContext(), qlx, key, true, header), StepResult::Done);
        return buildExe(qlx, "crafted.exe");
    }

    TempFolder temp;
};

// Sources with a space and a non-ASCII name (UTF-8 here, UTF-16 on Windows), an empty file
// and one larger than a copy chunk.
std::map<std::string, std::string> writeSources(const fs::path& root, const std::string& folder) {
    const std::map<std::string, std::string> files = {
        {"a.txt", "hello\n"},
        {"empty.bin", ""},
        {"name with spaces.txt", "spaced"},
        {"M\xC3\xBCller.txt", "umlaut"},
        {"big.bin", patternBytes(1300 * 1024 + 3, 5)},
    };
    std::map<std::string, std::string> expected;
    for (const auto& [name, bytes] : files) {
        const std::string relative = folder.empty() ? name : folder + (name == "big.bin" ? "/sub/" : "/") + name;
        fs::create_directories((root / relative).parent_path());
        writeBytes(root / relative, bytes);
        expected[relative] = bytes;
    }
    return expected;
}

struct RoundTripCase {
    const char* name;
    bool folder;
    std::string destination;  // the folder extracted into, below the test's folder
    std::string argument;     // how -d names it
};

class WindowsRoundTrip : public WindowsStubTest, public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(WindowsRoundTrip, GivesBackExactlyWhatWasPacked) {
    SKIP_WITHOUT_WINE();
    const RoundTripCase& row = GetParam();
    const fs::path source = temp.fsPath() / "src";
    const auto expected = writeSources(source, row.folder ? "docs" : "");
    // Made the way a user makes one for a Windows recipient.
    const std::string exe = temp / "files.exe";
    std::vector<std::string> args = {"encrypt", "-q", "-x", "--for", "windows", "-p", temp / "pw", "-o", exe};
    if (row.folder) {
        args.insert(args.end(), {"-r", (source / "docs").string()});
    } else {
        for (const auto& [name, bytes] : expected)
            args.push_back((source / name).string());
    }
    const RunResult encrypted = run(cliPath(), args);
    ASSERT_EQ(encrypted.exitCode, 0) << encrypted.err;
    fs::create_directories(temp.fsPath() / row.destination);
    const std::string exeBefore = readBytes(exe);
    ASSERT_EQ(exeBefore.substr(0, 2), "MZ") << "a Windows program starts with the PE signature";

    const RunResult extracted = runWindows(temp.fsPath(), "files.exe", {"-q", "-p", "pw", "-d", row.argument});
    ASSERT_EQ(extracted.exitCode, 0) << extracted.err;
    EXPECT_EQ(extracted.err.find(kPassword), std::string::npos);
    const fs::path destination = temp.fsPath() / row.destination;
    const auto got = treeContents(destination);
    EXPECT_TRUE(got == expected) << treeDifference(got, expected);
    EXPECT_EQ(readBytes(exe), exeBefore) << "running it never changes it";

    // Extracting again over the same files: replaced when asked to, kept otherwise.
    const RunResult kept = runWindows(temp.fsPath(), "files.exe", {"-q", "-p", "pw", "-d", row.argument});
    EXPECT_EQ(kept.exitCode, 4) << kept.err;
    const RunResult replaced =
        runWindows(temp.fsPath(), "files.exe", {"-q", "-p", "pw", "-d", row.argument, "--overwrite", "all"});
    EXPECT_EQ(replaced.exitCode, 0) << replaced.err;
    const auto again = treeContents(destination);
    EXPECT_TRUE(again == expected) << treeDifference(again, expected);
}

// A folder path beyond Windows' old length limit.
const std::string kDeepFolder = "dest/" + std::string(120, 'd') + "/" + std::string(120, 'e');

INSTANTIATE_TEST_SUITE_P(
    Modes, WindowsRoundTrip,
    ::testing::Values(
        RoundTripCase{.name = "folder", .folder = true, .destination = "dest", .argument = "dest"},
        RoundTripCase{.name = "listOfFiles", .folder = false, .destination = "dest", .argument = ".\\src\\..\\dest\\"},
        RoundTripCase{
            .name = "folderIntoADeepPath", .folder = true, .destination = kDeepFolder, .argument = kDeepFolder}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowsStubTest, QuilloxCliListsAndDecryptsItWithoutRunningIt) {
    const auto expected = writeSources(temp.fsPath() / "src", "");
    std::vector<std::string> args = {"encrypt", "-q", "-p", temp / "pw", "-o", temp / "data.qlx"};
    for (const auto& [name, bytes] : expected)
        args.push_back(temp / ("src/" + name));
    ASSERT_EQ(run(cliPath(), args).exitCode, 0);
    const std::string exe = buildExe(temp / "data.qlx", "files.exe");

    const RunResult listed = run(cliPath(), {"list", "-p", temp / "pw", exe});
    EXPECT_EQ(listed.exitCode, 0) << listed.err;
    for (const auto& [name, bytes] : expected)
        EXPECT_NE(listed.out.find(name), std::string::npos) << name << " not listed:\n" << listed.out;

    const RunResult decrypted = run(cliPath(), {"decrypt", "-q", "-p", temp / "pw", "-d", temp / "dest", exe});
    ASSERT_EQ(decrypted.exitCode, 0) << decrypted.err;
    const auto got = treeContents(temp.fsPath() / "dest");
    EXPECT_TRUE(got == expected) << treeDifference(got, expected);
}

// Files encrypted on Windows with a non-ASCII password were keyed with its Windows-1252
// bytes: the stub finds the key from the password typed as UTF-8, read from stdin here.
TEST_F(WindowsStubTest, OpensAFileKeyedWithTheWindows1252FormOfThePassword) {
    SKIP_WITHOUT_WINE();
    (void)buildExeOf({{"brief.txt", "Gr\xFC\xDF"}}, false, "M\xFCller 1");
    RunOptions options = wine->options(temp.fsPath());
    options.stdinText = "M\xC3\xBCller 1\n";
    const RunResult result = run(kWine, {"crafted.exe", "-q", "-p", "-", "-d", "dest"}, options);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(readBytes(temp.fsPath() / "dest" / "brief.txt"), "Gr\xFC\xDF");
}

// Ctrl-C reaches a Windows console program as a console event: the job cancels, removes
// what it extracted and the program exits 130, as on Linux.
TEST_F(WindowsStubTest, CtrlCCancelsAndRemovesWhatWasExtracted) {
    SKIP_WITHOUT_WINE();
    // Many small entries: under Wine each costs the extraction a little time of its own, so
    // the job is still extracting when the event arrives.
    const fs::path source = temp.fsPath() / "src";
    fs::create_directories(source);
    for (int i = 0; i < 4000; ++i)
        writeBytes(source / ("f" + std::to_string(i) + ".txt"), patternBytes(1024, i));
    ASSERT_EQ(run(cliPath(), {"encrypt", "-q", "-x", "--for", "windows", "-p", temp / "pw", "-o", temp / "files.exe",
                              "-r", source.string()})
                  .exitCode,
              0);

    Process stub(kWine, {"files.exe", "-q", "-p", "pw", "-d", "dest"}, wine->options(temp.fsPath()));
    // The extraction has begun once the job's own folder stands in the destination.
    const fs::path destination = temp.fsPath() / "dest";
    bool extracting = false;
    for (int i = 0; i < 1200 && !extracting; ++i) {
        extracting = !fs::is_empty(destination);
        if (!extracting)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(extracting) << "the extraction never began";
    ASSERT_EQ(kill(stub.pid(), SIGINT), 0);
    const RunResult result = stub.wait();
    EXPECT_EQ(result.exitCode, 130) << result.err;
    EXPECT_NE(result.err.find("Operation canceled!"), std::string::npos) << result.err;
    EXPECT_TRUE(fs::is_empty(destination)) << "what was extracted is removed";
}

struct RefusalCase {
    const char* name;
    std::vector<BundleItem> items{};  // empty: two plain entries
    bool fromFolder = false;
    std::string password = kPassword;
    long long cutFromEnd = 0;  // bytes cut off the finished file
    int exitCode = 1;
    std::string message;  // part of what stderr says
};

class WindowsRefusal : public WindowsStubTest, public ::testing::WithParamInterface<RefusalCase> {};

// Nothing is left in the destination (a refused entry undoes the ones before it) and
// nothing appears beside it.
TEST_P(WindowsRefusal, WritesNothing) {
    SKIP_WITHOUT_WINE();
    const RefusalCase& row = GetParam();
    std::vector<BundleItem> items = row.items;
    if (items.empty())
        items = {{"a.txt", "alpha"}, {"b.txt", "beta"}};
    const std::string exe = buildExeOf(items, row.fromFolder);
    if (row.cutFromEnd > 0)
        fs::resize_file(exe, fs::file_size(exe) - static_cast<std::uintmax_t>(row.cutFromEnd));
    writeBytes(temp.fsPath() / "given", row.password + "\n");
    const TreeSnapshot before = snapshotTree(temp.path());

    const RunResult result = runWindows(temp.fsPath(), "crafted.exe", {"-q", "-p", "given", "-d", "dest"});
    EXPECT_EQ(result.exitCode, row.exitCode) << result.err;
    EXPECT_NE(result.err.find(row.message), std::string::npos) << result.err;
    EXPECT_EQ(snapshotTree(temp.path()), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WindowsRefusal,
    ::testing::Values(RefusalCase{.name = "wrongPassword",
                                  .password = "not it",
                                  .exitCode = 3,
                                  .message = "Make sure your password is typed in correctly!"},
                      RefusalCase{
                          .name = "damagedFile", .cutFromEnd = 10, .message = "is damaged and cannot be decrypted"},
                      RefusalCase{.name = "parentStepInList",
                                  .items = {{"a.txt", "alpha"}, {"..\\x", "outside"}},
                                  .message = "The name leads outside the destination folder."},
                      RefusalCase{.name = "parentStepInFolder",
                                  .items = {{"docs\\a.txt", "alpha"}, {"docs\\..\\..\\x", "outside"}},
                                  .fromFolder = true,
                                  .message = "The name leads outside the destination folder."},
                      RefusalCase{.name = "alternateStream",
                                  .items = {{"a.txt", "alpha"}, {"a.txt:hidden", "stream"}},
                                  .message = "The name is not a valid file name."},
                      RefusalCase{.name = "deviceName",
                                  .items = {{"a.txt", "alpha"}, {"CON", "console"}},
                                  .message = "The name is not a valid file name."},
                      RefusalCase{.name = "deviceNameWithExtensionInFolder",
                                  .items = {{"docs\\a.txt", "alpha"}, {"docs\\nul.txt", "null"}},
                                  .fromFolder = true,
                                  .message = "The name is not a valid file name."},
                      RefusalCase{.name = "trailingDot",
                                  .items = {{"docs\\a.txt", "alpha"}, {"docs\\b.", "dot"}},
                                  .fromFolder = true,
                                  .message = "The name is not a valid file name."}),
    [](const auto& info) { return std::string(info.param.name); });

// The stub as shipped: small, and on its own it answers like the Linux stub.
TEST(WindowsStubBuild, IsSmallAndRuns) {
    SKIP_WITHOUT_WINE();
    const std::uintmax_t size = fs::file_size(windowsStubPath());
    EXPECT_LE(size, kStubSizeLimit);
    RecordProperty("stub_bytes", std::to_string(size));
    struct BareRun {
        const char* name;
        std::vector<std::string> arguments;
        int exitCode;
        std::string out;  // what stdout starts with
        std::string err;  // part of stderr ("" : nothing at all)
    };
    const std::vector<BareRun> runs = {
        {.name = "version",
         .arguments = {"--version"},
         .exitCode = 0,
         .out = "qlxstub-windows.exe (quillox self-decrypting stub) ",
         .err = ""},
        {.name = "no data", .arguments = {}, .exitCode = 2, .out = "", .err = "it holds no encrypted data"},
        {.name = "unknown option",
         .arguments = {"--bogus"},
         .exitCode = 2,
         .out = "",
         .err = "error: unexpected argument --bogus"},
    };
    const TempFolder temp;
    for (const BareRun& bare : runs) {
        const RunResult result = runWindows(temp.fsPath(), windowsStubPath(), bare.arguments);
        EXPECT_EQ(result.exitCode, bare.exitCode) << bare.name << ": " << result.err;
        EXPECT_EQ(result.out.rfind(bare.out, 0), 0u) << bare.name << ": " << result.out;
        if (bare.err.empty()) {
            EXPECT_EQ(result.err, "") << bare.name;
        } else {
            EXPECT_NE(result.err.find(bare.err), std::string::npos) << bare.name << ": " << result.err;
        }
    }
}

}  // namespace
}  // namespace qlx::test
