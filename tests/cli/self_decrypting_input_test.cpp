// quillox-cli decrypt takes a self-decrypting file as it takes a .qlx file, whatever its
// name, without running it; a file without a valid trailer is still no .qlx file.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli_process.h"

namespace qlx::test {
namespace {

namespace fs = std::filesystem;

// One row of the loop in ExtractsWithoutRunningIt. Each row gets its own temporary folder.
struct EmbeddedCase {
    const char* name;
    // The self-decrypting file is renamed to this before decryption. The "tool.exe" rows keep the
    // name it was made with.
    const char* fileName;  // what the self-decrypting file is called when decrypted
    // When true, --delete-qlx is passed and the file must be gone afterwards. Otherwise its bytes
    // must be unchanged.
    bool deleteQlx;
};

TEST(DecryptSelfDecrypting, ExtractsWithoutRunningIt) {
    const std::vector<EmbeddedCase> cases = {
        {.name = "as made", .fileName = "tool.exe", .deleteQlx = false},
        {.name = "deleted afterwards", .fileName = "tool.exe", .deleteQlx = true},
        {.name = "renamed", .fileName = "renamed.bin", .deleteQlx = false},
        {.name = "renamed without extension, deleted", .fileName = "tool", .deleteQlx = true},
    };
    for (const EmbeddedCase& row : cases) {
        SCOPED_TRACE(row.name);
        TempFolder temp;
        fs::create_directories(temp.fsPath() / "src");
        writeBytes(temp.fsPath() / "src" / "a.txt", "alpha\n");
        // A second, larger input of 70000 equal bytes, so the made file holds two entries.
        writeBytes(temp.fsPath() / "src" / "b.bin", std::string(70000, '\x5a'));
        writeBytes(temp.fsPath() / "pw", "sdx pass\n");
        const RunResult made = run(cliPath(), {"encrypt", "-q", "-x", "-p", temp / "pw", "-o", temp / "tool.exe",
                                               temp / "src/a.txt", temp / "src/b.bin"});
        ASSERT_EQ(made.exitCode, 0) << made.err;
        const std::string exe = temp / row.fileName;
        // Renames only when the row's name differs from the one used at encryption.
        if (exe != temp / "tool.exe") {
            fs::rename(temp / "tool.exe", exe);
        }
        // Snapshot taken before decryption, to show that decrypting without --delete-qlx leaves
        // the file byte for byte as it was.
        const std::string before = readBytes(exe);
        fs::create_directories(temp.fsPath() / "dest");

        std::vector<std::string> args = {"decrypt", "-q", "-p", temp / "pw", "-d", temp / "dest", exe};
        if (row.deleteQlx) {
            // Placed right after "decrypt", ahead of the other options.
            args.insert(args.begin() + 1, "--delete-qlx");
        }
        const RunResult decrypted = run(cliPath(), args);
        ASSERT_EQ(decrypted.exitCode, 0) << decrypted.err;
        // The extracted tree must equal the source folder: both a.txt and b.bin, with their
        // contents.
        EXPECT_EQ(treeContents(temp.fsPath() / "dest"), treeContents(temp.fsPath() / "src"));
        if (row.deleteQlx) {
            EXPECT_FALSE(fs::exists(exe));
        } else {
            EXPECT_EQ(readBytes(exe), before) << "the file is never changed";
        }
    }
}

TEST(DecryptSelfDecrypting, AFileWithoutTrailerIsStillNoQlxFile) {
    TempFolder temp;
    writeBytes(temp.fsPath() / "pw", "sdx pass\n");
    // An executable with no data appended: the stub itself.
    fs::copy_file(stubPath(), temp.fsPath() / "bare.exe");
    // Long enough that a refusal can't come just from the file being shorter than a trailer. It
    // has to be refused by what it holds.
    writeBytes(temp.fsPath() / "notes.txt", "just text, long enough to hold a trailer of sixty-four bytes or more....");
    for (const char* name : {"bare.exe", "notes.txt"}) {
        SCOPED_TRACE(name);
        const RunResult refused = run(cliPath(), {"decrypt", "-q", "-p", temp / "pw", temp / name});
        // Exit code 2 with the "not a .qlx file" message, for both the bare executable and the
        // text file.
        EXPECT_EQ(refused.exitCode, 2);
        EXPECT_NE(refused.err.find("This is not a .qlx file, quillox cannot decrypt it!"), std::string::npos)
            << refused.err;
    }
    // Only the three files written here (pw, bare.exe, notes.txt) may be in the folder afterwards.
    EXPECT_EQ(treeContents(temp.fsPath()).size(), 3u) << "nothing was extracted";
}

}  // namespace
}  // namespace qlx::test
