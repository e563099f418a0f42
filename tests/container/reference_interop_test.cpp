// The cipher pass against the independent Python implementation of the .qlx format:
// each side decrypts what the other wrote.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "container/crypt_file.h"
#include "jobs/job_settings.h"
#include "support/job_state.h"
#include "support/recording_ui.h"
#include "support/temp_folder.h"

namespace qlx {
namespace {

// Path to the reference script, built from the source folder the build passes in, so the test
// works from any working folder.
const std::string kReference = std::string(QUILLOX_SOURCE_DIR) + "/tests/independent/qlx_reference.py";

// True only when python3 starts and exits with status 0; SetUp skips every test otherwise instead
// of failing it.
bool pythonAvailable() {
    return std::system("python3 -c 'import struct' >/dev/null 2>&1") == 0;
}

// Wraps text in single quotes for the shell; each embedded quote becomes '\'' (close, escaped
// quote, reopen), so it's turns into 'it'\''s'.
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

// Runs the script with arguments the caller has already quoted, discards its output and returns
// the std::system status; the tests treat 0 as success.
int runReference(const std::string& arguments) {
    return std::system(("python3 " + quoted(kReference) + " " + arguments + " >/dev/null").c_str());
}

// Deterministic bytes: byte i is i*131 + seed*17 + (i>>7) truncated to char, so seed 13 gives 221
// then 96 (352 mod 256); the i>>7 term shifts the pattern every 128 bytes.
std::string sample(std::size_t length, int seed) {
    std::string data(length, '\0');
    for (std::size_t i = 0; i < length; ++i) {
        data[i] = static_cast<char>(i * 131 + seed * 17 + (i >> 7));
    }
    return data;
}

class ReferenceInteropTest : public test::FreshJobState {
protected:
    void SetUp() override {
        FreshJobState::SetUp();
        if (!pythonAvailable()) {
            GTEST_SKIP() << "python3 is not available";
        }
        // Password file for the script, with a trailing newline; password_ holds spaces and
        // non-ASCII bytes, so both sides must agree on its exact bytes.
        test::writeTextFile(passwordFile_, password_ + "\n");
    }

    test::TempFolder dir_;
    const std::string password_ = "interop \xC3\xA9 password";
    const std::string passwordFile_ = dir_ / "password.txt";
};

TEST_F(ReferenceInteropTest, ReferenceDecryptsWhatThePassWrote) {
    // Empty, a short odd length, exactly 4096 and a length past it that isn't a round number.
    for (std::size_t size : {std::size_t{0}, std::size_t{13}, std::size_t{4096}, std::size_t{5003}}) {
        SCOPED_TRACE(testing::Message() << "size " << size);
        const std::string plain = sample(size, static_cast<int>(size));
        const std::string path = dir_ / "ours.qlx";
        test::writeTextFile(path, plain);
        QlxHeader header;
        header.entryCount = 2;
        // true asks cryptFileInPlace to encrypt the file in place; entryCount is set first so that
        // it is written into the header.
        ASSERT_EQ(cryptFileInPlace(test::jobContext(), path, password_, true, header), StepResult::Done);
        const std::string out = dir_ / "ours.plain";
        ASSERT_EQ(runReference("decrypt-file " + quoted(path) + " " + quoted(out) + " " + quoted(passwordFile_)), 0);
        EXPECT_TRUE(test::readTextFile(out) == plain);
    }
}

TEST_F(ReferenceInteropTest, PassDecryptsWhatTheReferenceWrote) {
    for (std::size_t size : {std::size_t{0}, std::size_t{7}, std::size_t{4096}, std::size_t{5003}}) {
        SCOPED_TRACE(testing::Message() << "size " << size);
        // Seed size+1 keeps this plaintext different from the other test's plaintext of the same
        // size.
        const std::string plain = sample(size, static_cast<int>(size) + 1);
        const std::string source = dir_ / "theirs.plain";
        test::writeTextFile(source, plain);
        const std::string path = dir_ / "theirs.qlx";
        ASSERT_EQ(runReference("encrypt-file " + quoted(source) + " " + quoted(path) + " " + quoted(passwordFile_) +
                               " --stored-name named.qlx --entries 5 --from-folder"),
                  0);
        QlxHeader header;
        // false decrypts in place and fills header from the file, so the checks below read back
        // what the script's flags wrote.
        ASSERT_EQ(cryptFileInPlace(test::jobContext(), path, password_, false, header), StepResult::Done);
        EXPECT_TRUE(test::readTextFile(path) == plain);
        EXPECT_EQ(header.storedNameText(), "named.qlx");
        EXPECT_EQ(header.entryCount, 5);
        EXPECT_EQ(header.fromFolder, 1);
        EXPECT_TRUE(test::recordedMessages().empty());
    }
}

}  // namespace
}  // namespace qlx
