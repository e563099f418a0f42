// Quoted path lists, default output names, the extension test and folder-tree deletion.
#include "bundle/path_helpers.h"

#include <sys/stat.h>

#include <filesystem>

#include "bundle_fixture.h"
#include "platform/error_text.h"

namespace qlx::test {
namespace {

namespace fs = std::filesystem;

using PathHelpersTest = BundleFixture;

TEST_F(PathHelpersTest, ExtractQuotedPathsSplitsTheListIntoSlots) {
    struct Case {
        const char* what;
        std::string list;
        int count;
        int result;
        std::vector<std::string> slots;  // starting from {"old", "old", "old"}
    };
    const std::vector<Case> cases = {
        {"two with trailing space", "\"a\" \"b\" ", 2, 0, {"a", "b", "old"}},
        {"two without trailing space", "\"a\" \"b\"", 2, 0, {"a", "b", "old"}},
        {"more asked than given", "\"a\" \"b\" ", 3, 1, {"a", "b", "old"}},
        {"single path", "\"/x/a.txt\"", 1, 0, {"/x/a.txt", "old", "old"}},
        {"path with spaces", "\"/my docs/a b.txt\" \"c\"", 2, 0, {"/my docs/a b.txt", "c", "old"}},
        {"two spaces between", "\"a\"  \"b\"", 2, 0, {"a", "", "old"}},
        {"a single space is skipped", "\"a\" \" \" \"c\"", 3, 0, {"a", "old", "c"}},
        {"no quotes", "plain", 1, 1, {"old", "old", "old"}},
        {"unclosed", "\"abc", 1, 1, {"old", "old", "old"}},
        {"count zero", "\"a\"", 0, 0, {"old", "old", "old"}},
        {"negative count", "\"a\"", -2, 0, {"old", "old", "old"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> slots = {"old", "old", "old"};
        EXPECT_EQ(extractQuotedPaths(slots, c.list, c.count), c.result);
        EXPECT_EQ(slots, c.slots);
    }
}

TEST_F(PathHelpersTest, DefaultOutputPathFollowsTheFirstPath) {
    const std::string photos = temp / "data/photos";
    fs::create_directories(photos);
    struct Case {
        std::string first;
        bool plainQlx;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"/docs/report.txt", true, "/docs/report.qlx"},
        {"/docs/report.txt", false, "/docs/report.exe"},
        {"/x/a.qlx", true, "/x/a.qlx.qlx.qlx"},
        {"/x/a.qlx", false, "/x/a.qlx.qlx.exe"},
        {"/my.docs/README", true, "/my.qlx"},
        {"/docs/README", true, "/docs/README.qlx"},
        {"/x/a.QLX", true, "/x/a.qlx"},
        {photos, true, photos + ".qlx"},
        {photos + "/", true, photos + ".qlx"},
        {photos, false, photos + ".exe"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(defaultOutputPath(c.first, c.plainQlx), c.expected) << c.first;
    }
}

TEST_F(PathHelpersTest, SmallPathOperations) {
    struct ExtensionCase {
        std::string path;
        std::string extension;
        int expected;
    };
    const std::vector<ExtensionCase> extensions = {
        {"report.qlx", ".qlx", 1}, {"report.QLX", ".qlx", 0}, {"qlx", ".qlx", 0},
        {".qlx", ".qlx", 1},       {"a.exe", ".qlx", 0},      {"tool.exe", ".exe", 1},
    };
    for (const ExtensionCase& c : extensions) {
        EXPECT_EQ(endsWithExtension(c.path, c.extension), c.expected) << c.path << " " << c.extension;
    }

    const std::vector<std::tuple<std::string, std::string, std::string>> parts = {
        {"/docs/a.txt", "/docs", "a.txt"}, {"/a.txt", "/", "a.txt"}, {"a.txt", "", "a.txt"}, {"/docs/", "/docs", ""}};
    for (const auto& [path, folder, last] : parts) {
        EXPECT_EQ(folderOf(path), folder) << path;
        EXPECT_EQ(lastComponent(path), last) << path;
    }

    EXPECT_TRUE(quotablePath("/my docs/a b.txt"));
    EXPECT_FALSE(quotablePath("/x/say \"hi\".txt"));
    EXPECT_FALSE(quotablePath("/x/two\nlines"));
    EXPECT_EQ(quotePath("/a b"), "\"/a b\"");
    EXPECT_EQ(countQuotedPaths("\"a\" \"b\" "), 2);
    EXPECT_EQ(countQuotedPaths("\"a\""), 1);
    EXPECT_EQ(countQuotedPaths(""), 0);
}

TEST_F(PathHelpersTest, JoinMultiSelectionQuotesEveryPathAndRefusesUnquotableOnes) {
    std::string list;
    EXPECT_EQ(joinMultiSelection("/docs", {"a.txt", "b c.txt"}, list), 2);
    EXPECT_EQ(list, "\"/docs/a.txt\" \"/docs/b c.txt\" ");
    EXPECT_EQ(joinMultiSelection("/", {"x", "bad\"name", "y"}, list), 4);
    EXPECT_EQ(list, "\"/docs/a.txt\" \"/docs/b c.txt\" \"/x\" \"/y\" ");
    const std::vector<RecordedMessage> expected = {
        {"The path /bad\"name holds a double quote or a line break and cannot be used by quillox", "quillox Error",
         ui::Icon::Error}};
    EXPECT_EQ(recordedMessages(), expected);
    EXPECT_EQ(joinMultiSelection("/docs", {}, list), 4);

    // The joined list splits back into the same paths.
    std::vector<std::string> slots;
    ASSERT_EQ(extractQuotedPaths(slots, list, countQuotedPaths(list)), 0);
    EXPECT_EQ(slots, (std::vector<std::string>{"/docs/a.txt", "/docs/b c.txt", "/x", "/y"}));
}

TEST_F(PathHelpersTest, DeleteFolderTreeReportsWhatStaysAndRemovesEverythingElse) {
    const std::string top = temp / "top";
    writeTextFile(top + "/a.txt", "a");
    writeTextFile(top + "/sub/keep.txt", "k");
    writeTextFile(top + "/sub/b.txt", "b");
    writeTextFile(top + "/sub2/deep/c.txt", "c");
    fs::create_directories(top + "/empty");
    platform::injectPersistentFault(platform::FaultOp::Delete, 1, EBUSY, "keep.txt");

    EXPECT_EQ(deleteFolderTree(top), 1);
    platform::clearFaults();
    const std::vector<RecordedMessage> expected = {
        {"Error deleting file " + top + "/sub/keep.txt\nReason: " + platform::errorText(EBUSY), "Error",
         ui::Icon::Error},
        {"Error remnoving directory " + top + "/sub/\nReason: " + platform::errorText(ENOTEMPTY), "Error",
         ui::Icon::Error},
        {"Error removing directory " + top + "\nReason: " + platform::errorText(ENOTEMPTY), "Error", ui::Icon::Error},
    };
    EXPECT_EQ(recordedMessages(), expected);
    EXPECT_EQ(listTree(top), std::vector<std::string>{"sub/keep.txt"});
    EXPECT_FALSE(fileExists(top + "/sub2"));
    EXPECT_FALSE(fileExists(top + "/empty"));
    EXPECT_EQ(walkMode, WalkMode::Add);
}

TEST_F(PathHelpersTest, DeleteFolderTreeNeverLeavesTheTree) {
    writeTextFile(temp / "outside/kept.txt", "kept");
    writeTextFile(temp / "lone.txt", "lone");
    const std::string top = temp / "top";
    writeTextFile(top + "/a.txt", "a");
    fs::create_directory_symlink(temp / "outside", top + "/away");
    fs::create_directory_symlink("..", top + "/up");
    fs::create_symlink(temp / "lone.txt", top + "/link.txt");
    fs::create_symlink(temp / "nowhere", top + "/dangling");
    const std::string fifo = top + "/pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directory_symlink(temp / "outside", temp / "alias");

    // A pending cancel does not stop the deletion, and is cleared by it.
    jobSettings.cancelRequested = true;
    EXPECT_EQ(deleteFolderTree(top), 0);
    EXPECT_FALSE(jobSettings.cancelRequested);
    EXPECT_TRUE(recordedMessages().empty());
    EXPECT_FALSE(fileExists(top));
    EXPECT_EQ(readTextFile(temp / "outside/kept.txt"), "kept");
    EXPECT_EQ(readTextFile(temp / "lone.txt"), "lone");

    // A link given as the folder is refused: what it points to is left alone.
    EXPECT_EQ(deleteFolderTree(temp / "alias"), 1);
    EXPECT_EQ(readTextFile(temp / "outside/kept.txt"), "kept");
    EXPECT_EQ(messageTexts(), std::vector<std::string>{"Error removing directory " + (temp / "alias") +
                                                       "\nReason: " + platform::errorText(ENOTDIR)});
}

}  // namespace
}  // namespace qlx::test
