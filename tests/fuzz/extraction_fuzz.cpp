// Extraction of arbitrary bundles. The first byte chooses folder mode (odd) or list mode;
// the rest is the bundle. Whatever the names say, nothing may appear outside the
// destination, and undoing the extraction must leave the destination empty again.
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include "bundle/extraction.h"
#include "format/bundle_layout.h"
#include "format/little_endian.h"
#include "format/qlx_header_layout.h"
#include "fuzz_support.h"

using namespace qlx;
namespace fs = std::filesystem;

namespace {

// Every path below `root`, relative to it.
std::vector<std::string> everythingBelow(const std::string& root) {
    std::vector<std::string> found;
    std::error_code ignored;
    for (auto it = fs::recursive_directory_iterator(root, ignored); it != fs::recursive_directory_iterator();
         it.increment(ignored)) {
        found.push_back(fs::relative(it->path(), root, ignored).string());
    }
    return found;
}

// A header that agrees with the bundle's own count, so that the entries are reached.
QlxHeader headerFor(const std::uint8_t* bundle, std::size_t size, bool fromFolder) {
    QlxHeader header;
    const Parsed<std::int32_t> count = parseBundleStart(byteView(bundle, size));
    header.entryCount = count ? *count : 0;
    header.fromFolder = fromFolder ? 1 : 0;
    return header;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const bool fromFolder = (data[0] & 1) != 0;
    fuzz::clearScratch();
    const std::string& scratch = fuzz::scratchFolder();
    // The destination lies a few levels down, so that a name that climbs out shows up
    // inside the scratch folder instead of somewhere else.
    const std::string destinationFolder = scratch + "/d1/d2/d3/out";
    fs::create_directories(destinationFolder);
    const std::string bundle = scratch + "/input.bundle";
    fuzz::writeInput(bundle, data + 1, size - 1);

    fuzz::forgetRecordedUi();
    Extraction extraction;
    const ExtractResult result = extractBundle(JobContext{}, bundle, destinationFolder + "/",
                                               headerFor(data + 1, size - 1, fromFolder), {}, extraction);
    fuzz::require(result != ExtractResult::Cancelled, "an extraction nobody cancelled was cancelled");
    fuzz::require(result == ExtractResult::Done || fuzz::recordedMessageCount() > 0,
                  "a failed extraction showed no message");
    for (const std::string& created : extractionRecord(extraction).createdFiles) {
        fuzz::require(created.starts_with(destinationFolder + "/"), "a file was created outside the destination");
    }
    for (const std::string& path : everythingBelow(scratch)) {
        fuzz::require(path == "input.bundle" || path == "d1" || path == "d1/d2" || path == "d1/d2/d3" ||
                          path == "d1/d2/d3/out" || path.starts_with("d1/d2/d3/out/"),
                      "something appeared outside the destination");
    }
    rollbackExtraction(extraction);
    fuzz::require(fs::is_empty(destinationFolder), "the undo left something in the destination");
    fuzz::forgetRecordedUi();
    return 0;
}
