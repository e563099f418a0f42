// Encrypting with quillox-cli and getting the files back with quillox-cli decrypt or by
// running the self-decrypting file, compared byte for byte.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "cli_process.h"

namespace qlx::test {
namespace {

namespace fs = std::filesystem;

// The password contains a space, and the tests check that it never appears in stdout or stderr.
constexpr char kPassword[] = "Xq7 round trip";

enum class Mode { Files, Folder, SelfDecrypting, SelfDecryptingFolder };

// Each case sets the kind of output, where the password comes from, and whether --delete-sources
// is given.
struct RoundTripCase {
    const char* name;
    Mode mode;
    bool passwordOnStdin;
    bool deleteSources;
};

// Gives deterministic bytes: each step advances a 32-bit linear congruential state, where unsigned
// overflow wraps, and keeps the top 8 bits. The same size and seed always give the same content.
std::string patterned(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    unsigned state = seed;
    for (char& byte : bytes) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

// The sources as they should come back, by path relative to the destination.
std::map<std::string, std::string> makeSources(const fs::path& root, bool folder) {
    // There is an empty file, a name with spaces, and big.bin of 300*1024+5 = 307205 bytes.
    std::map<std::string, std::string> files = {
        {"a.txt", "hello\n"},
        {"empty.bin", ""},
        {"name with spaces.txt", "spaced"},
        {"big.bin", patterned(300 * 1024 + 5, 7)},
    };
    // In file mode the files lie flat in root, and the map keys are already the extracted names.
    if (!folder) {
        for (const auto& [name, bytes] : files) {
            writeBytes(root / name, bytes);
        }
        return files;
    }
    std::map<std::string, std::string> tree;
    fs::create_directories(root / "docs" / "sub" / "deeper");
    for (const auto& [name, bytes] : files) {
        // The folder is extracted under its own name, so the keys include docs/. For example,
        // a.txt becomes docs/a.txt and big.bin becomes docs/sub/deeper/big.bin.
        const std::string relative = name == "big.bin" ? "docs/sub/deeper/" + name : "docs/" + name;
        writeBytes(root / relative, bytes);
        tree[relative] = bytes;
    }
    writeBytes(root / "docs" / "sub" / "b.txt", "bee");
    tree["docs/sub/b.txt"] = "bee";
    return tree;
}

class RoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTrip, ExtractsExactlyWhatWasEncrypted) {
    const RoundTripCase& row = GetParam();
    const bool folder = row.mode == Mode::Folder || row.mode == Mode::SelfDecryptingFolder;
    const bool selfDecrypting = row.mode == Mode::SelfDecrypting || row.mode == Mode::SelfDecryptingFolder;
    TempFolder temp;
    const fs::path source = temp.fsPath() / "src";
    fs::create_directories(source);
    const auto expected = makeSources(source, folder);
    writeBytes(temp.fsPath() / "pw", std::string(kPassword) + "\n");

    RunOptions options;
    std::vector<std::string> args = {"encrypt", "-q", "-p"};
    // The path "-" makes the CLI read the password from stdin.
    if (row.passwordOnStdin) {
        args.push_back("-");
        options.stdinText = std::string(kPassword) + "\n";
    } else {
        args.push_back(temp / "pw");
    }
    if (folder) {
        args.push_back("-r");
    }
    if (row.deleteSources) {
        args.push_back("--delete-sources");
    }
    std::string output;
    if (selfDecrypting) {
        // The self-decrypting output goes outside src through -o. The intermediate tool.qlx would
        // sit beside it.
        output = temp / "tool.exe";
        args.insert(args.end(), {"-x", "-o", output});
    } else {
        // The default output is named after the first source. std::map order puts a.txt first, so
        // the result is src/a.qlx; a folder gives src/docs.qlx.
        output = folder ? (source / "docs.qlx").string() : (source / "a.qlx").string();
    }
    if (folder) {
        args.push_back((source / "docs").string());
    } else {
        for (const auto& [name, bytes] : expected) {
            args.push_back((source / name).string());
        }
    }

    const RunResult encrypted = run(cliPath(), args, options);
    ASSERT_EQ(encrypted.exitCode, 0) << encrypted.err;
    EXPECT_EQ(encrypted.out.find(kPassword), std::string::npos);
    EXPECT_EQ(encrypted.err.find(kPassword), std::string::npos);
    ASSERT_TRUE(fs::is_regular_file(output));
    if (selfDecrypting) {
        EXPECT_FALSE(fs::exists(temp / "tool.qlx")) << "the intermediate .qlx file is consumed";
        // The executable must be larger than the stub alone, so the bundle has been appended.
        EXPECT_GT(fs::file_size(output), fs::file_size(stubPath()));
    }
    // The deleteSources cases are never self-decrypting, so the output is in src and must be the
    // only file left there.
    if (row.deleteSources) {
        std::vector<std::string> left;
        for (const auto& [name, bytes] : treeContents(source)) {
            left.push_back(name);
        }
        EXPECT_EQ(left, std::vector<std::string>{fs::path(output).filename().string()}) << "only the output remains";
    } else {
        for (const auto& [name, bytes] : expected) {
            EXPECT_EQ(readBytes(source / name), bytes) << name << " left unchanged";
        }
    }

    const fs::path destination = temp.fsPath() / "dest";
    fs::create_directories(destination);
    RunOptions decryptOptions;
    // The same arguments serve the executable directly. For quillox-cli, "decrypt" is put in front
    // and the file added at the end.
    std::vector<std::string> decryptArgs = {"-q", "-d", destination.string(), "-p"};
    if (row.passwordOnStdin) {
        decryptArgs.push_back("-");
        decryptOptions.stdinText = std::string(kPassword) + "\n";
    } else {
        decryptArgs.push_back(temp / "pw");
    }
    // A snapshot of the input, used to check afterwards that decryption did not change it.
    const std::string qlxBefore = readBytes(output);
    RunResult decrypted;
    if (selfDecrypting) {
        decrypted = run(output, decryptArgs, decryptOptions);
    } else {
        decryptArgs.insert(decryptArgs.begin(), "decrypt");
        decryptArgs.push_back(output);
        decrypted = run(cliPath(), decryptArgs, decryptOptions);
    }
    ASSERT_EQ(decrypted.exitCode, 0) << decrypted.err;
    EXPECT_EQ(decrypted.err.find(kPassword), std::string::npos);
    const auto extracted = treeContents(destination);
    // treeDifference only builds the failure message. The equality test is on the whole
    // path-to-bytes map.
    EXPECT_TRUE(extracted == expected) << treeDifference(extracted, expected);
    EXPECT_EQ(readBytes(output), qlxBefore) << "decryption never changes its input";
}

// The lambda turns each row's name into the test name, so the names must stay unique and valid as
// identifiers.
INSTANTIATE_TEST_SUITE_P(
    Modes, RoundTrip,
    ::testing::Values(
        RoundTripCase{.name = "files", .mode = Mode::Files, .passwordOnStdin = false, .deleteSources = false},
        RoundTripCase{.name = "folder", .mode = Mode::Folder, .passwordOnStdin = false, .deleteSources = false},
        RoundTripCase{
            .name = "selfDecrypting", .mode = Mode::SelfDecrypting, .passwordOnStdin = false, .deleteSources = false},
        RoundTripCase{.name = "selfDecryptingFolder",
                      .mode = Mode::SelfDecryptingFolder,
                      .passwordOnStdin = false,
                      .deleteSources = false},
        RoundTripCase{.name = "passwordOnStdin", .mode = Mode::Files, .passwordOnStdin = true, .deleteSources = false},
        RoundTripCase{.name = "deleteSources", .mode = Mode::Files, .passwordOnStdin = false, .deleteSources = true},
        RoundTripCase{
            .name = "deleteSourceFolder", .mode = Mode::Folder, .passwordOnStdin = false, .deleteSources = true}),
    [](const auto& info) { return std::string(info.param.name); });

// quillox-cli takes any path the system takes: names holding a double quote or a line
// break, paths longer than 256 bytes, and more sources than a quoted path list of 8191 bytes
// could carry, in encrypt and in decrypt.
struct SystemPathCase {
    const char* name;
    std::vector<std::string> sources;  // relative to the source folder
    std::string output;                // relative to the temp folder; "": the default beside the first source
    std::string destination;           // relative to the temp folder
};

// A folder path of about 290 bytes below the temp folder.
std::string longFolder() {
    // 120 + 1 + 120 + 1 + 50 = 292 bytes, before the temp folder and file name are added.
    return std::string(120, 'l') + "/" + std::string(120, 'm') + "/" + std::string(50, 'n');
}

// 100 names of 90 s characters plus an index are about 9200 bytes before any folder prefix or
// quoting.
std::vector<std::string> manySources() {
    std::vector<std::string> names;
    for (int i = 0; i < 100; ++i) {
        names.push_back(std::string(90, 's') + std::to_string(i));
    }
    return names;
}

class SystemPaths : public ::testing::TestWithParam<SystemPathCase> {};

TEST_P(SystemPaths, EncryptAndDecryptTakeThem) {
    const SystemPathCase& row = GetParam();
    TempFolder temp;
    const fs::path source = temp.fsPath() / "src";
    writeBytes(temp.fsPath() / "pw", std::string(kPassword) + "\n");
    std::vector<std::string> args = {"encrypt", "-q", "-p", temp / "pw"};
    std::map<std::string, std::string> expected;
    std::vector<std::string> sourcePaths;
    for (const std::string& name : row.sources) {
        const fs::path path = source / name;
        fs::create_directories(path.parent_path());
        writeBytes(path, "contents of " + name);
        // The expected map is keyed by file name only, because even the deep source is extracted
        // flat into the destination.
        expected[path.filename().string()] = "contents of " + name;
        sourcePaths.push_back(path.string());
    }
    // Without -o, the output is the first source with its extension replaced. For example, a"b.txt
    // gives a"b.qlx in the same folder.
    fs::path output = fs::path(sourcePaths.front()).replace_extension(".qlx");
    if (!row.output.empty()) {
        output = temp.fsPath() / row.output;
        fs::create_directories(output.parent_path());
        args.insert(args.end(), {"-o", output.string()});
    }
    args.insert(args.end(), sourcePaths.begin(), sourcePaths.end());

    const RunResult encrypted = run(cliPath(), args);
    ASSERT_EQ(encrypted.exitCode, 0) << encrypted.err;
    ASSERT_TRUE(fs::is_regular_file(output)) << output;

    // The destination is relative to the temp folder, so it can also hold a quote or lie deep
    // below the long folder.
    const fs::path destination = temp.fsPath() / row.destination;
    fs::create_directories(destination);
    const RunResult decrypted =
        run(cliPath(), {"decrypt", "-q", "-p", temp / "pw", "-d", destination.string(), output.string()});
    ASSERT_EQ(decrypted.exitCode, 0) << decrypted.err;
    const auto extracted = treeContents(destination);
    EXPECT_TRUE(extracted == expected) << treeDifference(extracted, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, SystemPaths,
    ::testing::Values(
        SystemPathCase{.name = "quoteInSourceName", .sources = {"a\"b.txt"}, .output = "", .destination = "dest"},
        SystemPathCase{.name = "lineBreakInSourceName",
                       .sources = {"line\nbreak.txt", "c.txt"},
                       .output = "",
                       .destination = "dest"},
        SystemPathCase{
            .name = "quoteInOutputAndDestination", .sources = {"a.txt"}, .output = "x\"y.qlx", .destination = "de\"st"},
        SystemPathCase{.name = "pathsOver256Bytes",
                       .sources = {longFolder() + "/deep.txt"},
                       .output = longFolder() + "/deep.qlx",
                       .destination = longFolder() + "/out"},
        SystemPathCase{
            .name = "sourceListOver8191Bytes", .sources = manySources(), .output = "many.qlx", .destination = "dest"}),
    [](const auto& info) { return std::string(info.param.name); });

// A decryption without -d extracts beside the .qlx file, and relative paths are taken from
// the shell's current folder.
TEST(RoundTripPaths, RelativePathsAndDefaultDestination) {
    TempFolder temp;
    fs::create_directories(temp.fsPath() / "in");
    writeBytes(temp.fsPath() / "in" / "r.txt", "relative");
    writeBytes(temp.fsPath() / "pw", "pw\n");
    RunOptions here;
    // Relative arguments such as pw, out/r.qlx and in/r.txt are resolved from this working folder.
    here.workingFolder = temp.fsPath();
    const RunResult encrypted = run(cliPath(), {"encrypt", "-q", "-p", "pw", "-o", "out/r.qlx", "in/r.txt"}, here);
    // The first attempt must fail because out does not exist yet.
    EXPECT_NE(encrypted.exitCode, 0) << "the output folder does not exist";
    fs::create_directories(temp.fsPath() / "out");
    const RunResult again = run(cliPath(), {"encrypt", "-q", "-p", "pw", "-o", "out/r.qlx", "in/r.txt"}, here);
    ASSERT_EQ(again.exitCode, 0) << again.err;
    ASSERT_TRUE(fs::exists(temp.fsPath() / "out" / "r.qlx")) << "-o is relative to the current folder";

    // With no -d, r.txt is extracted into out, beside r.qlx.
    const RunResult decrypted = run(cliPath(), {"decrypt", "-q", "-p", "pw", "out/r.qlx"}, here);
    ASSERT_EQ(decrypted.exitCode, 0) << decrypted.err;
    EXPECT_EQ(readBytes(temp.fsPath() / "out" / "r.txt"), "relative");
}

}  // namespace
}  // namespace qlx::test
