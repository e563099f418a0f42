// `quillox-cli list` on arbitrary files, in process. The first byte chooses the form: bit 0
// set, the rest is plain bytes (body and header) encrypted with the password first, so the
// header and the entry table are under the fuzzer's control; bit 1 set, the file is
// wrapped as a self-decrypting file (a small stub before it, the trailer after it).
#include <cstdint>
#include <cstdio>
#include <string>

#include "cli/commands.h"
#include "cli/console_job.h"
#include "container/self_decrypting.h"
#include "fuzz_support.h"

using namespace qlx;

namespace qlx::console {
// The listing's error lines clear the progress line first; there is none here.
void clearProgressLine() {}
}  // namespace qlx::console

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string passwordFile = [] {
        // The listing prints to stdout; nobody reads it here.
        if (std::freopen("/dev/null", "w", stdout) == nullptr) {
            fuzz::require(false, "cannot silence stdout");
        }
        const std::string path = fuzz::scratchFolder() + "/password";
        const std::string line = std::string(fuzz::kPassword) + "\n";
        fuzz::writeInput(path, reinterpret_cast<const std::uint8_t*>(line.data()), line.size());
        return path;
    }();
    if (size == 0) {
        return 0;
    }
    const bool plainMode = (data[0] & 1) != 0;
    const bool selfDecrypting = (data[0] & 2) != 0;
    std::string file = plainMode ? fuzz::encryptBlocks(data + 1, size - 1)
                                 : std::string(reinterpret_cast<const char*>(data + 1), size - 1);
    if (selfDecrypting) {
        SelfDecryptTrailer trailer;
        trailer.qlxSize = static_cast<std::int32_t>(file.size());
        const auto bytes = trailer.toBytes();
        file = "#!stub\n" + file + std::string(bytes.begin(), bytes.end());
    }
    const std::string path = fuzz::scratchFolder() + "/input.qlx";
    fuzz::writeInput(path, reinterpret_cast<const std::uint8_t*>(file.data()), file.size());

    cli::ListOptions options;
    options.file = path;
    options.passwordFile = passwordFile;
    const int exitCode = cli::runList(options);
    fuzz::require(
        exitCode == console::kExitSuccess || exitCode == console::kExitFailure || exitCode == console::kExitBadPassword,
        "list ended with an unexpected exit code");
    fuzz::forgetRecordedUi();
    return 0;
}
