#include "support/temp_folder.h"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace qlx::test {

namespace fs = std::filesystem;

TempFolder::TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "qlxtest-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create a temporary folder");
    }
    path_ = pattern;
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

void writeTextFile(const std::string& path, const std::string& contents) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
}

std::string readTextFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool fileExists(const std::string& path) {
    std::error_code ignored;
    return fs::exists(fs::symlink_status(path, ignored));
}

std::vector<std::string> listTree(const std::string& folder) {
    std::vector<std::string> files;
    std::error_code ignored;
    for (auto it = fs::recursive_directory_iterator(folder, ignored); it != fs::recursive_directory_iterator();
         it.increment(ignored)) {
        if (it->is_regular_file() || it->is_symlink()) {
            files.push_back(fs::relative(it->path(), folder).string());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

void writeBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream stream(path, std::ios::binary | std::ios::trunc);
    stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string readBytes(const std::filesystem::path& path) {
    std::ifstream stream(path, std::ios::binary);
    std::ostringstream contents;
    contents << stream.rdbuf();
    return contents.str();
}

std::map<std::string, std::string> treeContents(const std::filesystem::path& folder) {
    std::map<std::string, std::string> contents;
    if (!std::filesystem::exists(folder)) {
        return contents;
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            contents[std::filesystem::relative(entry.path(), folder).string()] = readBytes(entry.path());
        }
    }
    return contents;
}

std::string treeDifference(const std::map<std::string, std::string>& actual,
                           const std::map<std::string, std::string>& expected) {
    std::string difference;
    const auto describe = [](const std::map<std::string, std::string>& tree, const std::string& name) {
        const auto found = tree.find(name);
        return found == tree.end() ? std::string("missing") : std::to_string(found->second.size()) + " bytes";
    };
    std::map<std::string, bool> names;
    for (const auto& [name, contents] : actual)
        names[name] = true;
    for (const auto& [name, contents] : expected)
        names[name] = true;
    for (const auto& [name, unused] : names) {
        const auto a = actual.find(name);
        const auto e = expected.find(name);
        if (a == actual.end() || e == expected.end() || a->second != e->second)
            difference += name + ": " + describe(actual, name) + ", expected " + describe(expected, name) + "\n";
    }
    return difference;
}

}  // namespace qlx::test
