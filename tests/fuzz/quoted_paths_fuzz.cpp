// The quoted path list. Arbitrary text is split with every count from 1 to 4, counted, and
// its first path given a default output name. Then the input's pieces (cut at zero bytes)
// that may travel in a list are quoted, joined, and must come back exactly, in order: the
// parser may never pick a different file than the one that was listed.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bundle/path_helpers.h"
#include "fuzz_support.h"

using namespace qlx;

namespace {

// A path the list can carry back unchanged. A leading blank reads as the space between
// two entries, so such a relative name cannot travel either (absolute paths never begin
// with one).
bool travels(std::string_view path) {
    return quotablePath(path) && (path.empty() || path.front() != ' ');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    for (int count = 1; count <= 4; ++count) {
        std::vector<std::string> slots(static_cast<std::size_t>(count));
        const int result = extractQuotedPaths(slots, text, count);
        fuzz::require(result == 0 || result == 1, "extractQuotedPaths returned an unknown result");
        fuzz::require(slots.size() == static_cast<std::size_t>(count), "the slots were resized");
        for (const std::string& slot : slots) {
            fuzz::require(slot.size() <= size, "a slot is longer than the list");
        }
        if (result == 0 && count == 1) {
            const std::string qlx = defaultOutputPath(slots[0], true);
            const std::string exe = defaultOutputPath(slots[0], false);
            fuzz::require(qlx.ends_with(".qlx") && exe.ends_with(".exe"), "a default name lacks its extension");
            fuzz::require(qlx.substr(0, qlx.size() - 4) == exe.substr(0, exe.size() - 4),
                          "the two default names differ in more than the extension");
        }
    }
    const int quoted = countQuotedPaths(text);
    fuzz::require(quoted >= 0 && static_cast<std::size_t>(quoted) * 2 <= size, "countQuotedPaths out of range");

    // Round trip of the pieces that can travel.
    std::vector<std::string> paths;
    std::size_t start = 0;
    while (start <= size && paths.size() < 8) {
        std::size_t end = text.find('\0', start);
        if (end == std::string_view::npos) {
            end = size;
        }
        const std::string_view piece = text.substr(start, end - start);
        if (travels(piece) && piece != " ") {
            paths.emplace_back(piece);
        }
        start = end + 1;
    }
    if (paths.empty()) {
        return 0;
    }
    std::string list;
    for (const std::string& path : paths) {
        list += (list.empty() ? "" : " ") + quotePath(path);
    }
    fuzz::require(countQuotedPaths(list) == static_cast<int>(paths.size()), "the list counts wrong");
    std::vector<std::string> back(paths.size());
    fuzz::require(extractQuotedPaths(back, list, static_cast<int>(paths.size())) == 0,
                  "a built list ran out of quotes");
    fuzz::require(back == paths, "a built list did not give its paths back");
    // The same list with the trailing space of a multiple selection.
    std::vector<std::string> backSpaced(paths.size());
    fuzz::require(
        extractQuotedPaths(backSpaced, list + " ", static_cast<int>(paths.size())) == 0 && backSpaced == paths,
        "a list with a trailing space did not give its paths back");
    return 0;
}
