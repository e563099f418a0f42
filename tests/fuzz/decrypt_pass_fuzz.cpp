// The decryption pass on arbitrary files with a fixed password. The first byte chooses how
// the rest is used: even, as the file itself; odd, as the plain bytes (body and header)
// that are encrypted with the password first, so the header's fields are under the
// fuzzer's control. A header that does not fit its body is refused with a message and
// the file is left byte for byte as it was; an accepted one leaves exactly the plain body.
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "cipher/blowfish_cipher.h"
#include "container/crypt_file.h"
#include "fuzz_support.h"

using namespace qlx;

namespace {

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const BlowfishCipher& passwordCipher() {
    static const BlowfishCipher* cipher = [] {
        auto* keyed = new BlowfishCipher;
        keyed->setKey(reinterpret_cast<const std::uint8_t*>(fuzz::kPassword), sizeof fuzz::kPassword - 1);
        return keyed;
    }();
    return *cipher;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const bool plainMode = (data[0] & 1) != 0;
    const std::string file = plainMode ? fuzz::encryptBlocks(data + 1, size - 1)
                                       : std::string(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string path = fuzz::scratchFolder() + "/input.qlx";
    fuzz::writeInput(path, reinterpret_cast<const std::uint8_t*>(file.data()), file.size());

    // What the header says, decrypted independently of the pass.
    bool fits = false;
    QlxHeader expected;
    if (file.size() >= kQlxHeaderSize) {
        std::uint8_t record[kQlxHeaderSize];
        passwordCipher().decryptBuffer(
            reinterpret_cast<const std::uint8_t*>(file.data()) + file.size() - kQlxHeaderSize, record, kQlxHeaderSize);
        expected = QlxHeader::fromBytes(record);
        fits = qlxHeaderFits(expected, static_cast<long long>(file.size() - kQlxHeaderSize), true);
    }

    fuzz::forgetRecordedUi();
    QlxHeader header;
    const StepResult result = cryptFileInPlace(JobContext{}, path, fuzz::kPassword, false, header);
    fuzz::require(result == StepResult::Done || result == StepResult::Failed, "the pass returned an unknown result");
    fuzz::require((result == StepResult::Done) == fits, "the pass and the header check disagree");
    const std::string after = readAll(path);
    if (result == StepResult::Done) {
        fuzz::require(header.plainSize == expected.plainSize, "the pass filled in a different header");
        fuzz::require(after.size() == static_cast<std::size_t>(expected.plainSize),
                      "the plain body has the wrong size");
        std::string plain(file.size() - kQlxHeaderSize, '\0');
        passwordCipher().decryptBuffer(reinterpret_cast<const std::uint8_t*>(file.data()),
                                       reinterpret_cast<std::uint8_t*>(plain.data()), plain.size());
        fuzz::require(after == plain.substr(0, after.size()), "the plain body differs from the decrypted blocks");
    } else {
        fuzz::require(after == file, "a refused file was changed");
        fuzz::require(file.size() < kQlxHeaderSize || fuzz::recordedMessageCount() > 0,
                      "a refused file got no message");
    }
    fuzz::forgetRecordedUi();
    return 0;
}
