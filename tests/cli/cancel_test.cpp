// Ctrl-C is the Cancel button: the running job cancels, cleans up and the program exits 130.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "cli_process.h"

namespace qlx::test {
namespace {

namespace fs = std::filesystem;

TEST(Cancel, SigintDuringEncryptionLeavesNoOutputAndExits130) {
    TempFolder temp;
    fs::create_directories(temp.path() / "src");
    fs::create_directories(temp.path() / "tmp");
    {
        // Large enough that the job is still running when the signal comes.
        std::ofstream big(temp.path() / "src" / "big.bin", std::ios::binary);
        const std::string block(1 << 20, 'q');
        for (int i = 0; i < 200; ++i) {
            big.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
    }
    writeBytes(temp.path() / "pw", "pw\n");
    RunOptions options;
    options.env["TMPDIR"] = (temp.path() / "tmp").string();

    Process encryption(cliPath(), {"encrypt", "-p", temp / "pw", temp / "src/big.bin"}, options);
    // Signal as soon as the job has started writing its output beside the source.
    for (int i = 0; i < 20000; ++i) {
        std::size_t entries = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(temp.path() / "src")) {
            ++entries;
        }
        if (entries > 1) {
            break;
        }
        usleep(500);
    }
    kill(encryption.pid(), SIGINT);
    const RunResult result = encryption.wait();
    if (result.exitCode == 0) {
        GTEST_SKIP() << "the job finished before the signal arrived";
    }
    EXPECT_EQ(result.exitCode, 130) << result.err;
    EXPECT_NE(result.err.find("quillox: Operation canceled!"), std::string::npos) << result.err;
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(temp.path() / "src")) {
        left.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(left, std::vector<std::string>{"big.bin"}) << "no .qlx file and no partial output remain";
    EXPECT_TRUE(fs::is_empty(temp.path() / "tmp"));
}

}  // namespace
}  // namespace qlx::test
