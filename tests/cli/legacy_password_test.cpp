// Passwords from old Windows files: a .qlx file keyed by the Windows-1252 bytes of a
// non-ASCII password opens with that password typed as UTF-8; --password-encoding chooses
// the bytes in both directions.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli_process.h"

namespace qlx::test {
namespace {

namespace fs = std::filesystem;

constexpr char kUtf8Password[] = "M\xc3\xbcller";   // "Müller" as typed here
constexpr char kWindowsPassword[] = "M\xfcller";    // its Windows-1252 bytes
// This differs from the typed password in one non-ASCII character, so no encoding tried turns it
// into the stored bytes.
constexpr char kWrongPassword[] = "M\xc3\xa4ller";  // "Mäller"

// A folder with one source file, password files and an empty settings folder (so nobody's
// own settings take part).
struct LegacyFiles {
    TempFolder temp;
    RunOptions options;
    // Every password file ends in a line break, the way a typed password would. The key bytes
    // differ only in the non-ASCII characters.
    LegacyFiles() {
        fs::create_directories(temp.fsPath() / "src");
        fs::create_directories(temp.fsPath() / "config");
        fs::create_directories(temp.fsPath() / "dest");
        writeBytes(temp.fsPath() / "src" / "a.txt", "from an old Windows machine\n");
        writeBytes(temp.fsPath() / "utf8", std::string(kUtf8Password) + "\n");
        writeBytes(temp.fsPath() / "windows", std::string(kWindowsPassword) + "\n");
        writeBytes(temp.fsPath() / "wrong", std::string(kWrongPassword) + "\n");
        // The config folder starts empty, so no LegacyPasswordEncodings setting applies unless a
        // test writes one.
        options.env["XDG_CONFIG_HOME"] = temp / "config";
    }
    // Encrypts src/a.txt keyed by the raw bytes in the password file `keyFile`.
    std::string makeQlx(const std::string& keyFile, const std::vector<std::string>& extra = {}) {
        // The extra options go before the source path. The output is always old.qlx in the temp
        // folder.
        std::vector<std::string> args = {"encrypt", "-q", "-p", temp / keyFile, "-o", temp / "old.qlx"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(temp / "src/a.txt");
        const RunResult made = run(cliPath(), args, options);
        EXPECT_EQ(made.exitCode, 0) << made.err;
        return temp / "old.qlx";
    }
    RunResult decrypt(const std::string& file, const std::string& passwordFile,
                      const std::vector<std::string>& extra = {}) {
        // Every extraction goes to dest, and extracted() checks for it there.
        std::vector<std::string> args = {"decrypt", "-q", "-p", temp / passwordFile, "-d", temp / "dest"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(file);
        return run(cliPath(), args, options);
    }
    bool extracted() { return fs::exists(temp.fsPath() / "dest" / "a.txt"); }
};

TEST(LegacyPassword, AWindowsKeyedFileOpensWithThePasswordTypedAsUtf8) {
    struct Case {
        const char* name;
        const char* passwordFile;
        std::vector<std::string> options;
        const char* storedEncodings;  // LegacyPasswordEncodings in the settings file; nullptr: none
        int exitCode;
    };
    // The file is always keyed with the Windows-1252 bytes. Exit 0 means it opened; exit 3 is the
    // wrong-password result. For example, utf8 with the default list opens, IBM850 alone gives 3,
    // and a forced UTF-8 gives 3 because only those bytes are tried.
    const std::vector<Case> cases = {
        {.name = "default list", .passwordFile = "utf8", .options = {}, .storedEncodings = nullptr, .exitCode = 0},
        {.name = "the stored bytes themselves",
         .passwordFile = "windows",
         .options = {},
         .storedEncodings = nullptr,
         .exitCode = 0},
        {.name = "wrong non-ASCII password after the retries",
         .passwordFile = "wrong",
         .options = {},
         .storedEncodings = nullptr,
         .exitCode = 3},
        {.name = "list from the settings file",
         .passwordFile = "utf8",
         .options = {},
         .storedEncodings = "\"IBM850, WINDOWS-1252\"",
         .exitCode = 0},
        {.name = "a list without the file's encoding",
         .passwordFile = "utf8",
         .options = {},
         .storedEncodings = "IBM850",
         .exitCode = 3},
        {.name = "encoding given",
         .passwordFile = "utf8",
         .options = {"--password-encoding", "WINDOWS-1252"},
         .storedEncodings = nullptr,
         .exitCode = 0},
        {.name = "only the encoding given is tried",
         .passwordFile = "utf8",
         .options = {"--password-encoding", "UTF-8"},
         .storedEncodings = nullptr,
         .exitCode = 3},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // A fresh LegacyFiles for each row gives a new temp folder, so no settings file or
        // extracted a.txt is left over from an earlier row.
        LegacyFiles files;
        // One row stores a quoted, comma-separated list and another stores a bare single name, so
        // both forms of the setting are read.
        if (row.storedEncodings != nullptr) {
            fs::create_directories(files.temp.fsPath() / "config" / "quillox");
            writeBytes(files.temp.fsPath() / "config" / "quillox" / "quillox.conf",
                       std::string("[General]\nLegacyPasswordEncodings=") + row.storedEncodings + "\n");
        }
        const std::string qlx = files.makeQlx("windows");
        const std::string before = readBytes(qlx);
        const RunResult decrypted = files.decrypt(qlx, row.passwordFile, row.options);
        EXPECT_EQ(decrypted.exitCode, row.exitCode) << decrypted.err;
        EXPECT_EQ(files.extracted(), row.exitCode == 0);
        // Whether it opens or fails, decryption leaves the .qlx file's bytes unchanged.
        EXPECT_EQ(readBytes(qlx), before);
        // A wrong-password failure must also print the hint about typing the password.
        if (row.exitCode == 3) {
            EXPECT_NE(decrypted.err.find("Make sure your password is typed in correctly!"), std::string::npos)
                << decrypted.err;
        }
    }
}

TEST(LegacyPassword, TheListingRetriesLikeTheDecryption) {
    LegacyFiles files;
    const std::string qlx = files.makeQlx("windows");
    // list takes -p like decrypt and goes through the same encoding retries, so it opens with the
    // UTF-8 password and returns 3 with the wrong one.
    const RunResult listed = run(cliPath(), {"list", "-p", files.temp / "utf8", qlx}, files.options);
    EXPECT_EQ(listed.exitCode, 0) << listed.err;
    EXPECT_NE(listed.out.find("a.txt"), std::string::npos) << listed.out;
    const RunResult wrong = run(cliPath(), {"list", "-p", files.temp / "wrong", qlx}, files.options);
    EXPECT_EQ(wrong.exitCode, 3) << wrong.err;
}

TEST(LegacyPassword, EncryptingWithAnEncodingKeysWithItsBytes) {
    LegacyFiles files;
    // --password-encoding on encrypt converts the typed UTF-8 password into Windows-1252 bytes
    // before using it as the key.
    const std::string qlx = files.makeQlx("utf8", {"--password-encoding", "WINDOWS-1252"});
    // Without retries the UTF-8 bytes do not open it; the Windows-1252 bytes do.
    const RunResult asTyped = files.decrypt(qlx, "utf8", {"--password-encoding", "UTF-8"});
    EXPECT_EQ(asTyped.exitCode, 3) << asTyped.err;
    const RunResult rawBytes = files.decrypt(qlx, "windows");
    EXPECT_EQ(rawBytes.exitCode, 0) << rawBytes.err;
    EXPECT_EQ(readBytes(files.temp.fsPath() / "dest" / "a.txt"), "from an old Windows machine\n");
}

// An unknown encoding name is a usage error with exit 2, for both encrypt and decrypt.
TEST(LegacyPassword, AnEncodingTheSystemDoesNotKnowIsAUsageError) {
    LegacyFiles files;
    const std::string qlx = files.makeQlx("windows");
    const RunResult encrypted = run(
        cliPath(),
        {"encrypt", "-q", "-p", files.temp / "utf8", "--password-encoding", "NO-SUCH-CODE", files.temp / "src/a.txt"},
        files.options);
    const RunResult decrypted = files.decrypt(qlx, "utf8", {"--password-encoding", "NO-SUCH-CODE"});
    for (const RunResult& result : {encrypted, decrypted}) {
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_NE(result.err.find("unknown password encoding: NO-SUCH-CODE"), std::string::npos) << result.err;
    }
    // The encrypt run gave no -o, so its default output would be src/a.qlx; its absence shows that
    // nothing was written.
    EXPECT_FALSE(fs::exists(files.temp.fsPath() / "src" / "a.qlx"));
    // A password the encoding cannot hold is refused too, before anything is written.
    const RunResult unwritable =
        run(cliPath(),
            {"encrypt", "-q", "-p", files.temp / "wrong", "--password-encoding", "ASCII", files.temp / "src/a.txt"},
            files.options);
    // The wrong password holds a non-ASCII character that ASCII cannot represent, so the
    // conversion fails with exit 2.
    EXPECT_EQ(unwritable.exitCode, 2);
    EXPECT_FALSE(fs::exists(files.temp.fsPath() / "src" / "a.qlx"));
}

TEST(LegacyPassword, TheStubRetriesInWindows1252) {
    LegacyFiles files;
    // -x makes a self-decrypting executable keyed with the Windows-1252 bytes.
    const RunResult made = run(
        cliPath(),
        {"encrypt", "-q", "-x", "-p", files.temp / "windows", "-o", files.temp / "old.exe", files.temp / "src/a.txt"},
        files.options);
    ASSERT_EQ(made.exitCode, 0) << made.err;
    // The executable takes the same -q, -p and -d options as decrypt and returns 3 for a wrong
    // password.
    const RunResult wrong = run(files.temp / "old.exe", {"-q", "-p", files.temp / "wrong", "-d", files.temp / "dest"});
    EXPECT_EQ(wrong.exitCode, 3) << wrong.err;
    EXPECT_FALSE(files.extracted());
    const RunResult opened = run(files.temp / "old.exe", {"-q", "-p", files.temp / "utf8", "-d", files.temp / "dest"});
    EXPECT_EQ(opened.exitCode, 0) << opened.err;
    EXPECT_EQ(readBytes(files.temp.fsPath() / "dest" / "a.txt"), "from an old Windows machine\n");
    // The same file opened without running it.
    fs::remove(files.temp.fsPath() / "dest" / "a.txt");
    // quillox-cli decrypt also accepts the executable itself as input.
    const RunResult viaCli = files.decrypt(files.temp / "old.exe", "utf8");
    EXPECT_EQ(viaCli.exitCode, 0) << viaCli.err;
    EXPECT_TRUE(files.extracted());
}

}  // namespace
}  // namespace qlx::test
