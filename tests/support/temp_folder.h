// A private temporary folder for one test, removed with everything in it afterwards, and the
// small file helpers the tests share.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace qlx::test {

class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    [[nodiscard]] const std::string& path() const { return path_; }
    // The same folder, for building paths with std::filesystem (`fsPath() / "src" / "a.txt"`).
    [[nodiscard]] std::filesystem::path fsPath() const { return path_; }
    // path() + "/" + relative
    [[nodiscard]] std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

private:
    std::string path_;
};

// Small file helpers for tests (they use the standard library, not the platform layer,
// so fault injection never touches them).
void writeTextFile(const std::string& path, const std::string& contents);
[[nodiscard]] std::string readTextFile(const std::string& path);
[[nodiscard]] bool fileExists(const std::string& path);
// Every regular file below `folder`, as relative paths, sorted.
[[nodiscard]] std::vector<std::string> listTree(const std::string& folder);

// Byte-exact variants: writeBytes does not create the parent folder.
void writeBytes(const std::filesystem::path& path, const std::string& bytes);
[[nodiscard]] std::string readBytes(const std::filesystem::path& path);
// Every regular file below `folder`, by relative path, with its contents.
[[nodiscard]] std::map<std::string, std::string> treeContents(const std::filesystem::path& folder);
// How two trees from treeContents differ, by name and size only ("" when they are equal):
// a failure message that does not print whole files.
[[nodiscard]] std::string treeDifference(const std::map<std::string, std::string>& actual,
                                         const std::map<std::string, std::string>& expected);

}  // namespace qlx::test
