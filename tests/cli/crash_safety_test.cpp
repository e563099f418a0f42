// Sudden stops: quillox-cli is killed with SIGKILL at moments spread over an encryption
// that deletes its sources, and over a decryption that overwrites a file and deletes the
// .qlx file; and an encryption is stopped with SIGHUP (the terminal closed) the same way.
// Whatever the moment: every source is still there unchanged unless a complete,
// decryptable output stands under its final name; an older file under the output's name is
// either untouched or replaced by the complete output; nothing but a complete output is left
// beside it; and a file the decryption was replacing survives (under its name or kept aside
// in the job's own folder). A killed decryption leaves nothing in $TMPDIR and never a partial
// file under an entry's name. SIGHUP (the
// terminal going away) cancels a decryption like Ctrl-C: everything is undone, exit 129.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "cli_process.h"

namespace qlx::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kEncryptKillPoints = 30;
constexpr int kDecryptKillPoints = 25;
constexpr int kHangupPoints = 12;
constexpr char kOlderOutput[] = "an older file under the output's name";
constexpr char kOlderTarget[] = "a file the decryption overwrites";

// Bytes that do not repeat, so a misplaced or lost piece shows.
std::string patternBytes(std::size_t size, std::uint32_t seed) {
    std::string bytes(size, '\0');
    std::uint32_t state = seed;
    for (char& c : bytes) {
        state = state * 1664525u + 1013904223u;
        c = static_cast<char>(state >> 24);
    }
    return bytes;
}

class CrashSafety : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* folder : {"pristine", "tmp"})
            fs::create_directories(temp.fsPath() / folder);
        sources = {{"big.bin", patternBytes(std::size_t{20} << 20, 1)},
                   {"middle.bin", patternBytes(std::size_t{6} << 20, 2)},
                   {"small.txt", "small"}};
        for (const auto& [name, contents] : sources)
            writeBytes(temp.fsPath() / "pristine" / name, contents);
        writeBytes(temp.fsPath() / "pw", "crash safety\n");
        options.env["TMPDIR"] = (temp.fsPath() / "tmp").string();
    }

    // Sources, and an older file under the output's name, laid out afresh; the sources are
    // given as a list of files, or as their folder.
    std::vector<std::string> arrangeEncryption() {
        fs::remove_all(temp.fsPath() / "src");
        fs::remove_all(temp.fsPath() / "out");
        fs::create_directories(temp.fsPath() / "out");
        fs::copy(temp.fsPath() / "pristine", temp.fsPath() / "src");
        writeBytes(temp.fsPath() / "out" / "data.qlx", kOlderOutput);
        std::vector<std::string> args = {"encrypt",   "-q", "--delete-sources",   "--force", "-p",
                                         temp / "pw", "-o", temp / "out/data.qlx"};
        if (folderMode) {
            args.insert(args.end(), {"-r", temp / "src"});
            return args;
        }
        for (const auto& item : sources)
            args.push_back(temp / ("src/" + item.first));
        return args;
    }

    // The .qlx file, and a destination holding a file it will overwrite.
    std::vector<std::string> arrangeDecryption() {
        fs::remove_all(temp.fsPath() / "in");
        fs::remove_all(temp.fsPath() / "dest");
        fs::remove_all(temp.fsPath() / "tmp");
        fs::create_directories(temp.fsPath() / "tmp");
        fs::create_directories(temp.fsPath() / "in");
        fs::create_directories(temp.fsPath() / "dest");
        fs::copy_file(temp.fsPath() / "data.qlx", temp.fsPath() / "in" / "data.qlx");
        writeBytes(temp.fsPath() / "dest" / "big.bin", kOlderTarget);
        writeBytes(temp.fsPath() / "dest" / "keep.txt", "not ours");
        return {"decrypt", "-q",        "--delete-qlx", "--overwrite", "all",
                "-p",      temp / "pw", "-d",           temp / "dest", temp / "in/data.qlx"};
    }

    // True when `qlx` decrypts, with quillox-cli, to exactly the sources.
    bool decryptsToSources(const fs::path& qlx) {
        const fs::path check = temp.fsPath() / "check";
        fs::remove_all(check);
        fs::create_directories(check);
        // A complete output left under its hidden temporary name (".data.qlx.new0") is
        // decrypted from a copy named like a .qlx file, as the user would after renaming it.
        fs::path named = qlx;
        if (qlx.extension() != ".qlx") {
            named = temp.fsPath() / "candidate.qlx";
            fs::copy_file(qlx, named, fs::copy_options::overwrite_existing);
        }
        const RunResult result =
            run(cliPath(), {"decrypt", "-q", "-p", temp / "pw", "-d", check.string(), named.string()}, options);
        return result.exitCode == 0 && treeContents(folderMode ? check / "src" : check) == sources;
    }

    // Runs `args` and sends `signal` to the program after `delay`; returns the time the run
    // took. A run that is not stopped must succeed; one stopped by a signal that cancels must
    // end as cancelled (128 + the signal), or be ended by the signal itself when it came before
    // the job began (nothing written yet), or succeed when it came too late.
    std::chrono::microseconds runAndKill(const std::vector<std::string>& args, std::chrono::microseconds delay,
                                         int signal = SIGKILL) {
        const auto start = Clock::now();
        Process process(cliPath(), args, options);
        if (delay.count() >= 0) {
            usleep(static_cast<useconds_t>(delay.count()));
            kill(process.pid(), signal);
        }
        const RunResult result = process.wait();
        if (delay.count() < 0) {
            EXPECT_EQ(result.exitCode, 0) << result.err;
        } else if (signal != SIGKILL) {
            EXPECT_TRUE(result.exitCode == 0 || result.exitCode == 128 + signal || result.termSignal == signal)
                << result.exitCode << result.err;
        }
        return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
    }

    // After an encryption was stopped: returns whether the output was complete.
    bool checkEncryption(const std::string& label) {
        SCOPED_TRACE(label);
        const fs::path output = temp.fsPath() / "out" / "data.qlx";
        const bool older = fs::exists(output) && readBytes(output) == kOlderOutput;
        const bool complete = !older && fs::exists(output) && decryptsToSources(output);
        EXPECT_TRUE(older || complete) << "a partial file stands under the output's name";
        for (const auto& [name, contents] : sources) {
            const fs::path source = temp.fsPath() / "src" / name;
            if (fs::exists(source)) {
                EXPECT_EQ(readBytes(source), contents) << name << " changed";
            } else {
                EXPECT_TRUE(complete) << name << " is gone without a complete output";
            }
        }
        // The bundle is assembled without a name: nothing else stays beside the output (a
        // complete output linked under a temporary name for the rename over the old file
        // is the one exception).
        for (const auto& entry : fs::directory_iterator(temp.fsPath() / "out")) {
            const std::string name = entry.path().filename().string();
            EXPECT_TRUE(name == "data.qlx" || decryptsToSources(entry.path())) << "left beside the output: " << name;
        }
        EXPECT_TRUE(fs::is_empty(temp.fsPath() / "tmp")) << "left in the temporary folder";
        return complete;
    }

    // After a decryption was stopped: returns whether the destination held the whole result.
    bool checkDecryption(const std::string& label) {
        SCOPED_TRACE(label);
        const std::map<std::string, std::string> destination = treeContents(temp.fsPath() / "dest");
        bool complete = true;
        for (const auto& [name, contents] : sources) {
            const auto it = destination.find(name);
            complete = complete && it != destination.end() && it->second == contents;
        }
        const fs::path qlx = temp.fsPath() / "in" / "data.qlx";
        if (fs::exists(qlx)) {
            EXPECT_EQ(readBytes(qlx), qlxBytes) << "the .qlx file changed";
        } else {
            EXPECT_TRUE(complete) << "the .qlx file is gone without the complete result";
        }
        EXPECT_EQ(destination.count("keep.txt"), 1u);
        EXPECT_TRUE(fs::is_empty(temp.fsPath() / "tmp")) << "something was left in $TMPDIR";
        // Under an entry's name only whole files: the old one or the complete new one. Other
        // files lie only in the job's own folder for kept copies.
        for (const auto& [name, contents] : destination) {
            if (name.rfind(".qlx-kept-", 0) == 0)
                continue;
            const auto source = sources.find(name);
            const bool whole = (source != sources.end() && contents == source->second) ||
                               (name == "big.bin" && contents == kOlderTarget) || name == "keep.txt";
            EXPECT_TRUE(whole) << "a partial or unexpected file under a final name: " << name;
        }
        // The file being replaced survives until the extraction has succeeded.
        if (!complete) {
            bool kept = false;
            for (const auto& [name, contents] : destination)
                kept = kept || contents == kOlderTarget;
            EXPECT_TRUE(kept) << "the file being overwritten was lost";
        }
        return complete;
    }

    TempFolder temp;
    bool folderMode = false;  // the sources are packed as their folder
    RunOptions options;
    std::map<std::string, std::string> sources;
    std::string qlxBytes;
};

TEST_F(CrashSafety, SigkillDuringEncryptionAndDecryptionLosesNothing) {
    // A full encryption measures the job; its output is the decryption's input.
    const auto encryptTime = runAndKill(arrangeEncryption(), std::chrono::microseconds(-1));
    ASSERT_TRUE(checkEncryption("clean encryption"));
    fs::copy_file(temp.fsPath() / "out" / "data.qlx", temp.fsPath() / "data.qlx");
    qlxBytes = readBytes(temp.fsPath() / "data.qlx");
    const auto decryptTime = runAndKill(arrangeDecryption(), std::chrono::microseconds(-1));
    ASSERT_TRUE(checkDecryption("clean decryption"));

    int completeOutputs = 0;
    for (int k = 0; k < kEncryptKillPoints; ++k) {
        const auto delay = encryptTime * (2 * k + 1) / (2 * kEncryptKillPoints);
        (void)runAndKill(arrangeEncryption(), delay);
        completeOutputs += checkEncryption("encryption killed after " + std::to_string(delay.count()) + " us") ? 1 : 0;
    }
    int completeResults = 0;
    for (int k = 0; k < kDecryptKillPoints; ++k) {
        const auto delay = decryptTime * (2 * k + 1) / (2 * kDecryptKillPoints);
        (void)runAndKill(arrangeDecryption(), delay);
        completeResults += checkDecryption("decryption killed after " + std::to_string(delay.count()) + " us") ? 1 : 0;
    }
    std::printf("encryption: %lld us, %d kill points, %d with the complete output in place\n",
                static_cast<long long>(encryptTime.count()), kEncryptKillPoints, completeOutputs);
    std::printf("decryption: %lld us, %d kill points, %d with the complete result in place\n",
                static_cast<long long>(decryptTime.count()), kDecryptKillPoints, completeResults);
}

// The same for a folder packed and deleted: its files go only once the complete output
// stands, and only through the folder as it was packed.
TEST_F(CrashSafety, SigkillDuringAFolderEncryptionLosesNothing) {
    folderMode = true;
    const auto encryptTime = runAndKill(arrangeEncryption(), std::chrono::microseconds(-1));
    ASSERT_TRUE(checkEncryption("clean encryption"));
    EXPECT_FALSE(fs::exists(temp.fsPath() / "src")) << "the packed folder stays after a clean run";
    int completeOutputs = 0;
    for (int k = 0; k < kEncryptKillPoints; ++k) {
        const auto delay = encryptTime * (2 * k + 1) / (2 * kEncryptKillPoints);
        (void)runAndKill(arrangeEncryption(), delay);
        completeOutputs += checkEncryption("encryption killed after " + std::to_string(delay.count()) + " us") ? 1 : 0;
    }
    std::printf("folder encryption: %lld us, %d kill points, %d with the complete output in place\n",
                static_cast<long long>(encryptTime.count()), kEncryptKillPoints, completeOutputs);
}

TEST_F(CrashSafety, SighupDuringEncryptionCancelsAndLeavesNothingBehind) {
    const auto encryptTime = runAndKill(arrangeEncryption(), std::chrono::microseconds(-1));
    ASSERT_TRUE(checkEncryption("clean encryption"));
    int completeOutputs = 0;
    for (int k = 0; k < kHangupPoints; ++k) {
        const auto delay = encryptTime * (2 * k + 1) / (2 * kHangupPoints);
        (void)runAndKill(arrangeEncryption(), delay, SIGHUP);
        completeOutputs += checkEncryption("encryption hung up after " + std::to_string(delay.count()) + " us") ? 1 : 0;
    }
    std::printf("encryption: %lld us, %d hang-up points, %d with the complete output in place\n",
                static_cast<long long>(encryptTime.count()), kHangupPoints, completeOutputs);
}

// SIGHUP at moments spread over a decryption: either it had finished (exit 0, the whole
// result, the .qlx file gone) or it cancels and undoes everything (exit 129): the
// destination as it was, the .qlx file unchanged, nothing in $TMPDIR.
TEST_F(CrashSafety, SighupDuringDecryptionUndoesEverything) {
    (void)runAndKill(arrangeEncryption(), std::chrono::microseconds(-1));
    ASSERT_TRUE(checkEncryption("clean encryption"));
    fs::copy_file(temp.fsPath() / "out" / "data.qlx", temp.fsPath() / "data.qlx");
    qlxBytes = readBytes(temp.fsPath() / "data.qlx");
    const auto start = Clock::now();
    (void)runAndKill(arrangeDecryption(), std::chrono::microseconds(-1));
    const auto decryptTime = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);

    int cancelled = 0;
    int cancelledByTheJob = 0;
    for (int k = 0; k < kHangupPoints; ++k) {
        const auto delay = decryptTime * (2 * k + 1) / (2 * kHangupPoints);
        SCOPED_TRACE("SIGHUP after " + std::to_string(delay.count()) + " us");
        const std::vector<std::string> args = arrangeDecryption();
        const std::map<std::string, std::string> before = treeContents(temp.fsPath() / "dest");
        Process process(cliPath(), args, options);
        usleep(static_cast<useconds_t>(delay.count()));
        kill(process.pid(), SIGHUP);
        const RunResult result = process.wait();
        EXPECT_TRUE(fs::is_empty(temp.fsPath() / "tmp")) << "something was left in $TMPDIR";
        if (result.exitCode == 0) {
            EXPECT_TRUE(checkDecryption("finished before the signal"));
            EXPECT_FALSE(fs::exists(temp.fsPath() / "in" / "data.qlx"));
            continue;
        }
        ++cancelled;
        // Cancelled by the job (129), or ended by the signal before the job began.
        EXPECT_TRUE(result.exitCode == 128 + SIGHUP || result.termSignal == SIGHUP)
            << result.exitCode << " " << result.err;
        if (result.exitCode == 128 + SIGHUP) {
            ++cancelledByTheJob;
            EXPECT_NE(result.err.find("quillox: Operation canceled!"), std::string::npos) << result.err;
        }
        const auto after = treeContents(temp.fsPath() / "dest");
        EXPECT_TRUE(after == before) << treeDifference(after, before);
        for (const auto& entry : fs::directory_iterator(temp.fsPath() / "dest"))
            EXPECT_EQ(entry.path().filename().string().rfind(".qlx-kept-", 0), std::string::npos);
        EXPECT_EQ(readBytes(temp.fsPath() / "in" / "data.qlx"), qlxBytes);
    }
    std::printf("decryption: %lld us, %d hang-up points, %d cancelled (%d by the job itself)\n",
                static_cast<long long>(decryptTime.count()), kHangupPoints, cancelled, cancelledByTheJob);
}

}  // namespace
}  // namespace qlx::test
