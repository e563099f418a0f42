// Ctrl-C is the Cancel button: the running job cancels, cleans up and the program exits 130.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <string>

#include "cli_process.h"

namespace qlx::test {
namespace {

namespace fs = std::filesystem;

// Large enough that a job is still running when the signal comes.
void writeBigFile(const fs::path& path) {
    std::ofstream big(path, std::ios::binary);
    const std::string block(1 << 20, 'q');
    for (int i = 0; i < 200; ++i) {
        big.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
}

std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The different files the process holds open in `folder` without a name.
std::set<std::string> unnamedFilesIn(pid_t pid, const fs::path& folder) {
    const std::string prefix = folder.string() + "/";
    std::set<std::string> files;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ignored)) {
        const std::string target = fs::read_symlink(entry.path(), ignored).string();
        if (target.rfind(prefix, 0) == 0 && target.ends_with(" (deleted)"))
            files.insert(target);
    }
    return files;
}

// True when the process `pid` holds a file without a name in `folder`: an output being
// assembled, or an extracted file being written (both get their names only when whole).
bool writesUnnamedFileIn(pid_t pid, const fs::path& folder) {
    return !unnamedFilesIn(pid, folder).empty();
}

// Starts the program, sends SIGINT once it writes an unnamed file in `folder`, and returns
// how it ended.
RunResult interruptWhenWritingIn(const std::string& program, const std::vector<std::string>& args,
                                 const RunOptions& options, const fs::path& folder) {
    Process process(program, args, options);
    for (int i = 0; i < 40000 && !writesUnnamedFileIn(process.pid(), folder); ++i) {
        usleep(500);
    }
    kill(process.pid(), SIGINT);
    return process.wait();
}

TEST(Cancel, SigintDuringEncryptionLeavesNoOutputAndExits130) {
    TempFolder temp;
    fs::create_directories(temp.fsPath() / "src");
    fs::create_directories(temp.fsPath() / "tmp");
    writeBigFile(temp.fsPath() / "src" / "big.bin");
    writeBytes(temp.fsPath() / "pw", "pw\n");
    RunOptions options;
    options.env["TMPDIR"] = (temp.fsPath() / "tmp").string();

    // Signalled as soon as the job holds the file it assembles the output in beside the
    // source (a file without a name).
    const RunResult result =
        interruptWhenWritingIn(cliPath(), {"encrypt", "-p", temp / "pw", temp / "src/big.bin"}, options, temp / "src");
    if (result.exitCode == 0) {
        GTEST_SKIP() << "the job finished before the signal arrived";
    }
    EXPECT_EQ(result.exitCode, 130) << result.err;
    EXPECT_NE(result.err.find("quillox: Operation canceled!"), std::string::npos) << result.err;
    EXPECT_EQ(namesIn(temp.fsPath() / "src"), std::vector<std::string>{"big.bin"}) << "no .qlx or partial output";
    EXPECT_TRUE(fs::is_empty(temp.fsPath() / "tmp"));
}

// A kill while the self-decrypting file is assembled (the job then holds two unnamed files
// beside the source: the .qlx data and the executable) leaves nothing behind, not even a
// hidden part of the executable.
TEST(Cancel, SigkillWhileASelfDecryptingFileIsAssembledLeavesNothing) {
    TempFolder temp;
    fs::create_directories(temp.fsPath() / "src");
    fs::create_directories(temp.fsPath() / "tmp");
    writeBigFile(temp.fsPath() / "src" / "big.bin");
    writeBytes(temp.fsPath() / "pw", "pw\n");
    RunOptions options;
    options.env["TMPDIR"] = (temp.fsPath() / "tmp").string();

    Process process(cliPath(), {"encrypt", "-x", "-q", "-p", temp / "pw", temp / "src/big.bin"}, options);
    bool assembling = false;
    for (int i = 0; i < 40000 && !assembling; ++i) {
        // Two unnamed files, or a named part of the executable beside the source.
        const std::vector<std::string> names = namesIn(temp.fsPath() / "src");
        assembling = unnamedFilesIn(process.pid(), temp.fsPath() / "src").size() >= 2 ||
                     std::any_of(names.begin(), names.end(),
                                 [](const std::string& name) { return name != "big.bin" && name != "big.exe"; });
        if (!assembling)
            usleep(500);
    }
    kill(process.pid(), SIGKILL);
    const RunResult result = process.wait();
    if (!assembling || result.exitCode == 0 || fs::exists(temp.fsPath() / "src" / "big.exe")) {
        GTEST_SKIP() << "the job finished before the signal arrived";
    }
    EXPECT_EQ(namesIn(temp.fsPath() / "src"), std::vector<std::string>{"big.bin"}) << "no partial executable";
    EXPECT_TRUE(fs::is_empty(temp.fsPath() / "tmp"));
}

// Builds a self-decrypting file from the stub and a .qlx file: stub, data, 64-byte trailer.
void assembleSelfDecrypting(const fs::path& qlx, const fs::path& exe) {
    const std::string data = readBytes(qlx);
    std::string trailer(64, '\0');
    const auto size = static_cast<std::uint32_t>(data.size());
    for (int i = 0; i < 4; ++i) {
        trailer[i] = static_cast<char>(size >> (8 * i));
    }
    const std::string magic = "quillox 2.x self-decrypt";
    trailer.replace(4, magic.size(), magic);
    writeBytes(exe, readBytes(stubPath()) + data + trailer);
    fs::permissions(exe, fs::perms::owner_all);
}

TEST(Cancel, SigintDuringExtractionUndoesItAndExits130) {
    TempFolder temp;
    fs::create_directories(temp.fsPath() / "src");
    fs::create_directories(temp.fsPath() / "tmp");
    writeBigFile(temp.fsPath() / "src" / "big.bin");
    writeBytes(temp.fsPath() / "pw", "pw\n");
    ASSERT_EQ(run(cliPath(), {"encrypt", "-q", "-p", temp / "pw", temp / "src/big.bin"}).exitCode, 0);
    assembleSelfDecrypting(temp.fsPath() / "src" / "big.qlx", temp.fsPath() / "big.exe");
    RunOptions options;
    options.env["TMPDIR"] = (temp.fsPath() / "tmp").string();

    struct Row {
        const char* name;
        std::string program;
        std::vector<std::string> args;
    };
    const std::vector<Row> rows = {
        {.name = "decrypt",
         .program = cliPath(),
         .args = {"decrypt", "-p", temp / "pw", "-d", temp / "dest", temp / "src/big.qlx"}},
        {.name = "selfDecrypting", .program = temp / "big.exe", .args = {"-p", temp / "pw", "-d", temp / "dest"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(temp.fsPath() / "dest");
        fs::create_directories(temp.fsPath() / "dest");
        writeBytes(temp.fsPath() / "dest" / "keep.txt", "was here before");
        // Signalled once the extraction writes its file (unnamed until it is whole).
        const RunResult result = interruptWhenWritingIn(row.program, row.args, options, temp.fsPath() / "dest");
        if (result.exitCode == 0) {
            std::cout << row.name << ": finished before the signal arrived; nothing to check\n";
            continue;
        }
        EXPECT_EQ(result.exitCode, 130) << result.err;
        EXPECT_NE(result.err.find("quillox: Operation canceled!"), std::string::npos) << result.err;
        EXPECT_EQ(namesIn(temp.fsPath() / "dest"), std::vector<std::string>{"keep.txt"});
        EXPECT_EQ(readBytes(temp.fsPath() / "dest" / "keep.txt"), "was here before");
        EXPECT_TRUE(fs::is_empty(temp.fsPath() / "tmp")) << "nothing is left in the temporary folder";
    }
}

}  // namespace
}  // namespace qlx::test
