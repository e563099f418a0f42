/*
 * Backs the fuzz targets' shared helpers: a scratch folder made once per process with mkdtemp and
 * removed by its static owner's destructor at exit, a check that aborts on a broken promise, and a
 * cipher keyed once with the fuzz password for building encrypted inputs. Targets call
 * clearScratch between inputs so files from one input cannot affect the next.
 */
#include "fuzz_support.h"

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "cipher/blowfish_cipher.h"
#include "support/recording_ui.h"

namespace qlx::fuzz {

namespace fs = std::filesystem;

namespace {

struct Scratch {
    std::string path;
    Scratch() {
        const char* tmp = ::getenv("TMPDIR");
        // An unset or empty TMPDIR falls back to /tmp; mkdtemp replaces the six X characters in
        // place, which is why the pattern is a writable std::string.
        std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/qlxfuzz.XXXXXX";
        // Failing to make the folder aborts, since no target can run without it.
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        path = pattern;
    }
    ~Scratch() {
        std::error_code ignored;
        // Errors are ignored so that removing the folder at exit can never throw from a
        // destructor.
        fs::remove_all(path, ignored);
    }
};

}  // namespace

const std::string& scratchFolder() {
    // The function-local static makes the folder on the first call only, and every later call
    // returns the same path.
    static Scratch scratch;
    return scratch.path;
}

void clearScratch() {
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(scratchFolder(), ignored)) {
        fs::remove_all(entry.path(), ignored);
    }
}

void writeInput(const std::string& path, const std::uint8_t* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    require(static_cast<bool>(out), "cannot write the input file");
}

void require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "broken promise: %s\n", what);
        std::abort();
    }
}

std::string encryptBlocks(const std::uint8_t* data, std::size_t size) {
    // The cipher is built and keyed once, on the first call, and kept for the rest of the process.
    static const BlowfishCipher* cipher = [] {
        auto* keyed = new BlowfishCipher;
        keyed->setKey(reinterpret_cast<const std::uint8_t*>(kPassword), sizeof kPassword - 1);
        return keyed;
    }();
    std::vector<std::uint8_t> buffer(data, data + size);
    // Zero bytes pad the copy up to the cipher's padded length.
    buffer.resize(BlowfishCipher::paddedLength(size), 0);
    // An empty input gives an empty buffer, so nothing is encrypted and an empty string is
    // returned.
    if (!buffer.empty()) {
        (void)cipher->encryptBuffer(buffer.data(), buffer.data(), size);
    }
    return std::string(buffer.begin(), buffer.end());
}

void forgetRecordedUi() {
    test::resetRecordingUi();
}

std::size_t recordedMessageCount() {
    return test::recordedMessages().size();
}

}  // namespace qlx::fuzz
