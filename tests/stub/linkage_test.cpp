// The Linux stub as shipped starts on every glibc since 2.17: it needs no symbol version
// above GLIBC_2.17 and no shared library but the C library's own, as the built file's
// dynamic section and version needs say (read with readelf).

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli_process.h"

namespace qlx::test {
namespace {

constexpr std::array<std::string_view, 5> kAllowedLibraries = {"libc.so.6", "libpthread.so.0", "libdl.so.2",
                                                               "libm.so.6", "ld-linux-x86-64.so.2"};
constexpr std::array<int, 2> kNewestGlibc = {2, 17};

struct VersionNeed {
    std::string file;     // the library the version is needed from
    std::string version;  // e.g. GLIBC_2.14
};

std::string readelf(const std::vector<std::string>& arguments) {
    std::vector<std::string> all = arguments;
    all.push_back(stubPath());
    RunOptions options;
    options.env["LC_ALL"] = "C";
    const RunResult result = run(QUILLOX_READELF, all, options);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return result.out;
}

// The "File: <library>" and "Name: <version>" lines of the version needs section.
std::vector<VersionNeed> versionNeeds(const std::string& text) {
    std::vector<VersionNeed> needs;
    std::istringstream lines(text.substr(std::min(text.find(".gnu.version_r"), text.size())));
    std::string file;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        for (std::string word; words >> word;) {
            if (word == "File:") {
                words >> file;
            } else if (word == "Name:") {
                needs.push_back({file, ""});
                words >> needs.back().version;
            }
        }
    }
    return needs;
}

// The [library] of every NEEDED entry.
std::vector<std::string> neededLibraries(const std::string& text) {
    std::vector<std::string> libraries;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t open = line.find('[');
        if (line.find("(NEEDED)") != std::string::npos && open != std::string::npos) {
            libraries.push_back(line.substr(open + 1, line.find(']', open) - open - 1));
        }
    }
    return libraries;
}

// GLIBC_<major>.<minor>[.<patch>] no newer than 2.17; any other name (GLIBC_PRIVATE) is not.
bool atMostGlibc217(const std::string& version) {
    std::vector<int> numbers;
    std::istringstream parts(version.rfind("GLIBC_", 0) == 0 ? version.substr(6) : "");
    for (std::string part; std::getline(parts, part, '.');) {
        if (part.empty() || part.find_first_not_of("0123456789") != std::string::npos) {
            return false;
        }
        numbers.push_back(std::stoi(part));
    }
    return !numbers.empty() && numbers <= std::vector<int>(kNewestGlibc.begin(), kNewestGlibc.end());
}

// The check itself: versions compare by number, not as text (GLIBC_2.2.5 is older than 2.17).
TEST(StubLinkage, ComparesVersionsByNumber) {
    struct Row {
        const char* name;
        const char* version;
        bool allowed;
    };
    const Row rows[] = {
        {.name = "first x86-64 version", .version = "GLIBC_2.2.5", .allowed = true},
        {.name = "three parts", .version = "GLIBC_2.3.2", .allowed = true},
        {.name = "the floor itself", .version = "GLIBC_2.17", .allowed = true},
        {.name = "just above", .version = "GLIBC_2.18", .allowed = false},
        {.name = "threads moved into libc", .version = "GLIBC_2.34", .allowed = false},
        {.name = "a newer major version", .version = "GLIBC_3.0", .allowed = false},
        {.name = "private interface", .version = "GLIBC_PRIVATE", .allowed = false},
        {.name = "another library's", .version = "GLIBCXX_3.4", .allowed = false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(atMostGlibc217(row.version), row.allowed) << row.name;
    }
}

TEST(StubLinkage, NeedsNoGlibcAbove217) {
    const std::vector<VersionNeed> needs = versionNeeds(readelf({"-V", "-W"}));
    // The stub calls the C library, so an empty list means the output was not understood.
    ASSERT_FALSE(needs.empty());
    for (const VersionNeed& need : needs) {
        EXPECT_TRUE(atMostGlibc217(need.version)) << "qlxstub.exe needs " << need.version << " from " << need.file;
    }
}

TEST(StubLinkage, NeedsOnlyTheCLibrary) {
    const std::vector<std::string> libraries = neededLibraries(readelf({"-d", "-W"}));
    ASSERT_NE(std::find(libraries.begin(), libraries.end(), "libc.so.6"), libraries.end());
    for (const std::string& library : libraries) {
        EXPECT_NE(std::find(kAllowedLibraries.begin(), kAllowedLibraries.end(), library), kAllowedLibraries.end())
            << "qlxstub.exe needs " << library;
    }
}

}  // namespace
}  // namespace qlx::test
