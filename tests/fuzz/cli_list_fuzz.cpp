// `quillox-cli list` on arbitrary files, in memory. The first byte chooses the form: bit 0
// set, the rest is plain bytes (body and header) encrypted with the password first, so the
// header and the entry table are under the fuzzer's control; bit 1 set, the file is
// wrapped as a self-decrypting file (a small stub before it, the trailer after it).
#include <cstdint>
#include <cstdio>
#include <string>

#include "cli/commands.h"
#include "cli/console_job.h"
#include "format/little_endian.h"
#include "format/trailer_layout.h"
#include "fuzz_support.h"

using namespace qlx;

namespace qlx::console {
// The listing's error lines clear the progress line first; there is none here.
void clearProgressLine() {}
}  // namespace qlx::console

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The listing prints to stdout; nobody reads it here.
    static const bool silenced = std::freopen("/dev/null", "w", stdout) != nullptr;
    fuzz::require(silenced, "cannot silence stdout");
    if (size == 0) {
        return 0;
    }
    const bool plainMode = (data[0] & 1) != 0;
    const bool selfDecrypting = (data[0] & 2) != 0;
    std::string file = plainMode ? fuzz::encryptBlocks(data + 1, size - 1)
                                 : std::string(reinterpret_cast<const char*>(data + 1), size - 1);
    if (selfDecrypting) {
        const auto trailer = writeTrailer(SelfDecryptTrailer{static_cast<std::int32_t>(file.size())});
        file = "#!stub\n" + file + std::string(reinterpret_cast<const char*>(trailer.data()), trailer.size());
    }

    const int exitCode = cli::listFileImage(byteView(file.data(), file.size()), fuzz::kPassword, "input.qlx");
    fuzz::require(
        exitCode == console::kExitSuccess || exitCode == console::kExitFailure || exitCode == console::kExitBadPassword,
        "list ended with an unexpected exit code");
    fuzz::forgetRecordedUi();
    return 0;
}
