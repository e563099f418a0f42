// quillox-cli list: the header's facts and every entry, read without writing anything.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "cli_process.h"

namespace qlx::test {
namespace {

namespace fs = std::filesystem;

TEST(List, ShowsHeaderFactsAndEntriesOfQlxAndSelfDecryptingFiles) {
    TempFolder temp;
    fs::create_directories(temp.fsPath() / "photos" / "2001");
    writeBytes(temp.fsPath() / "photos" / "2001" / "b.txt", std::string(4097, 'b'));
    writeBytes(temp.fsPath() / "photos" / "a.txt", "abc");
    writeBytes(temp.fsPath() / "pw", "pw\n");
    ASSERT_EQ(run(cliPath(), {"encrypt", "-q", "-r", "-p", temp / "pw", temp / "photos"}).exitCode, 0);
    ASSERT_EQ(
        run(cliPath(), {"encrypt", "-q", "-r", "-x", "-p", temp / "pw", "-o", temp / "photos-sd.exe", temp / "photos"})
            .exitCode,
        0);
    const auto before = treeContents(temp.fsPath());

    // 2 entries: 16 + 2 * 263 + 4100 bytes of bundle; the order of a folder walk is the
    // system's, so the entry lines are compared as a set.
    for (const std::string& file : {temp / "photos.qlx", temp / "photos-sd.exe"}) {
        SCOPED_TRACE(file);
        const RunResult result = run(cliPath(), {"list", "-p", temp / "pw", file});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        const std::string stored = fs::path(file).extension() == ".exe" ? "photos-sd.qlx" : "photos.qlx";
        const std::string head = "Stored name: " + stored +
                                 "\n"
                                 "Packed from: a folder\n"
                                 "Bundle size: 4642 bytes\n"
                                 "Entries:     2\n"
                                 "        SIZE  NAME\n";
        ASSERT_EQ(result.out.substr(0, head.size()), head) << result.out;
        const std::string rest = result.out.substr(head.size());
        EXPECT_NE(rest.find("        4097  photos\\2001\\b.txt\n"), std::string::npos) << rest;
        EXPECT_NE(rest.find("           3  photos\\a.txt\n"), std::string::npos) << rest;
        EXPECT_EQ(rest.size(), std::string("        4097  photos\\2001\\b.txt\n           3  photos\\a.txt\n").size());
    }
    EXPECT_EQ(treeContents(temp.fsPath()), before) << "listing writes nothing";
}

TEST(List, RefusesAFileWhoseEntryTableIsDamaged) {
    TempFolder temp;
    writeBytes(temp.fsPath() / "a.txt", "abc");
    writeBytes(temp.fsPath() / "pw", "pw\n");
    ASSERT_EQ(run(cliPath(), {"encrypt", "-q", "-p", temp / "pw", temp / "a.txt"}).exitCode, 0);
    // Flip a byte in the block that holds the first entry's size (bytes 264..271 of the bundle).
    std::string bytes = readBytes(temp.fsPath() / "a.qlx");
    bytes[266] = static_cast<char>(bytes[266] ^ 0x40);
    writeBytes(temp.fsPath() / "a.qlx", bytes);
    const RunResult result = run(cliPath(), {"list", "-p", temp / "pw", temp / "a.qlx"});
    EXPECT_EQ(result.exitCode, 1) << result.out;
    EXPECT_NE(result.err.find("damaged"), std::string::npos) << result.err;
}

// A reader that stops early ends the listing quietly, like any filter: killed by SIGPIPE,
// nothing on stderr, also when the program was started with SIGPIPE ignored.
TEST(List, EndsQuietlyWhenTheReaderStops) {
    TempFolder temp;
    fs::create_directories(temp.fsPath() / "src");
    for (int i = 0; i < 3000; ++i)
        writeBytes(temp.fsPath() / "src" / ("a-file-with-a-rather-long-name-" + std::to_string(i)), "");
    writeBytes(temp.fsPath() / "pw", "pw\n");
    ASSERT_EQ(run(cliPath(), {"encrypt", "-q", "-r", "-p", temp / "pw", "-o", temp / "big.qlx", temp / "src"}).exitCode,
              0);
    for (const char* disposition : {"", "trap '' PIPE; "}) {
        SCOPED_TRACE(disposition);
        const std::string script = std::string(disposition) +
                                   "\"$0\" list -p \"$1\" \"$2\" | head -c 10 >/dev/null; echo \"${PIPESTATUS[0]}\"";
        const RunResult result = run("/bin/bash", {"-c", script, cliPath(), temp / "pw", temp / "big.qlx"});
        EXPECT_EQ(result.out, "141\n");
        EXPECT_EQ(result.err, "");
    }
}

}  // namespace
}  // namespace qlx::test
