// The command handed over at start: the command line (before the first zero byte of the
// input) and the handed-over path list (after it). The keyword and number split, the case,
// the path text, and the split of that text into `sourceCount` slots.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bundle/path_helpers.h"
#include "fuzz_support.h"
#include "jobs/handed_over_command.h"

using namespace qlx;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t zero = input.find('\0');
    const std::string_view commandLine = input.substr(0, zero);
    const std::string_view cmdLineValue = zero == std::string_view::npos ? std::string_view{} : input.substr(zero + 1);

    const HandedOverCommand command = parseHandedOverCommand(commandLine);
    fuzz::require(command.keyword.find_first_of(" \t\n\r\v\f") == std::string::npos, "the keyword holds a blank");
    fuzz::require(commandLine.find(command.keyword) != std::string_view::npos, "the keyword is not from the line");
    fuzz::require(command.handOffCase >= 1 && command.handOffCase <= 6, "unknown case");
    fuzz::require((command.handOffCase == kHandOffCaseOther) ==
                      (command.keyword != "dll_encrypt" && command.keyword != "dll_selfdecrypt" &&
                       command.keyword != "qlx_file" && command.keyword != "dll_encryptf" &&
                       command.keyword != "dll_selfdecryptf"),
                  "the case does not match the keyword");

    const std::string pathText = handedOverPathText(command.handOffCase, commandLine, cmdLineValue);
    if (command.handOffCase == kHandOffCaseQlxFile) {
        fuzz::require(pathText.empty() || pathText.front() == '"', "the qlx_file path does not start at a quote");
        std::vector<std::string> slot(1);
        (void)extractQuotedPaths(slot, pathText, 1);
    } else {
        // The page splits the list into as many slots as the number says (the job counts
        // the quoted paths itself; a huge number must not matter here).
        const int count = std::clamp(command.number.value_or(0), 0, 64);
        std::vector<std::string> slots(static_cast<std::size_t>(std::max(count, 1)));
        (void)extractQuotedPaths(slots, pathText, count);
        const int quoted = countQuotedPaths(pathText);
        fuzz::require(quoted >= 0, "negative count");
        if (quoted > 0) {
            std::vector<std::string> first(1);
            if (extractQuotedPaths(first, pathText, 1) == 0) {
                (void)defaultOutputPath(first[0], command.handOffCase != kHandOffCaseSelfDecrypt &&
                                                      command.handOffCase != kHandOffCaseSelfDecryptFolder);
            }
        }
    }
    return 0;
}
