// Quoted path lists, default output names, the extension test and folder-tree deletion.
#include "bundle/path_helpers.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "bundle_fixture.h"
#include "platform/error_text.h"

namespace qlx::test {
namespace {

namespace fs = std::filesystem;

using PathHelpersTest = BundleFixture;

// Each case starts from three slots set to "old" and checks both the return value and which slots
// were overwritten. By the table, the result is 0 when the requested count was read or the count
// is zero or negative. It is 1 when fewer paths are found than asked for, or when the list has no
// opening quote or no closing quote. A failure does not undo slots already written: "more asked
// than given" ends as {"a", "b", "old"}.
TEST_F(PathHelpersTest, ExtractQuotedPathsSplitsTheListIntoSlots) {
    struct Case {
        const char* what;
        std::string list;
        int count;
        int result;
        std::vector<std::string> slots;  // starting from {"old", "old", "old"}
    };
    const std::vector<Case> cases = {
        {.what = "two with trailing space",
         .list = "\"a\" \"b\" ",
         .count = 2,
         .result = 0,
         .slots = {"a", "b", "old"}},
        {.what = "two without trailing space",
         .list = "\"a\" \"b\"",
         .count = 2,
         .result = 0,
         .slots = {"a", "b", "old"}},
        {.what = "more asked than given", .list = "\"a\" \"b\" ", .count = 3, .result = 1, .slots = {"a", "b", "old"}},
        {.what = "single path", .list = "\"/x/a.txt\"", .count = 1, .result = 0, .slots = {"/x/a.txt", "old", "old"}},
        {.what = "path with spaces",
         .list = "\"/my docs/a b.txt\" \"c\"",
         .count = 2,
         .result = 0,
         .slots = {"/my docs/a b.txt", "c", "old"}},
        {.what = "two spaces between", .list = "\"a\"  \"b\"", .count = 2, .result = 0, .slots = {"a", "", "old"}},
        {.what = "a single space is skipped",
         .list = "\"a\" \" \" \"c\"",
         .count = 3,
         .result = 0,
         .slots = {"a", "old", "c"}},
        {.what = "no quotes", .list = "plain", .count = 1, .result = 1, .slots = {"old", "old", "old"}},
        {.what = "unclosed", .list = "\"abc", .count = 1, .result = 1, .slots = {"old", "old", "old"}},
        {.what = "count zero", .list = "\"a\"", .count = 0, .result = 0, .slots = {"old", "old", "old"}},
        {.what = "negative count", .list = "\"a\"", .count = -2, .result = 0, .slots = {"old", "old", "old"}},
    };
    // The two spacing cases show a fixed layout: a path in a slot that is not written stays "old",
    // as in "a single space is skipped", where slot 1 keeps "old" while "c" still lands in slot 2.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Slots are reset for each case so that writes from one case cannot reach the next.
        std::vector<std::string> slots = {"old", "old", "old"};
        EXPECT_EQ(extractQuotedPaths(slots, c.list, c.count), c.result);
        EXPECT_EQ(slots, c.slots);
    }
}

TEST_F(PathHelpersTest, DefaultOutputPathFollowsTheFirstPath) {
    // The photos cases need a folder that really exists under the fixture's temporary folder, so
    // it is created before the table is built.
    const std::string photos = temp / "data/photos";
    fs::create_directories(photos);
    struct Case {
        std::string first;
        bool plainQlx;
        std::string expected;
    };
    // By the table, the last extension of the final component is replaced by .qlx or .exe. A dot
    // in a folder name or a single leading dot does not start an extension, so ".bashrc" becomes
    // ".bashrc.qlx" while ".notes.txt" becomes ".notes.qlx". "/x/a.QLX" becomes "/x/a.qlx", while
    // a lower-case ".qlx" name gains two more parts, "/x/a.qlx.qlx.qlx". For an existing folder
    // the extension is appended, and a trailing slash is dropped first.
    const std::vector<Case> cases = {
        {.first = "/docs/report.txt", .plainQlx = true, .expected = "/docs/report.qlx"},
        {.first = "/docs/report.txt", .plainQlx = false, .expected = "/docs/report.exe"},
        {.first = "/x/a.qlx", .plainQlx = true, .expected = "/x/a.qlx.qlx.qlx"},
        {.first = "/x/a.qlx", .plainQlx = false, .expected = "/x/a.qlx.qlx.exe"},
        {.first = "/my.docs/README", .plainQlx = true, .expected = "/my.docs/README.qlx"},
        {.first = "/run.3/report", .plainQlx = false, .expected = "/run.3/report.exe"},
        {.first = "/home/u/.bashrc", .plainQlx = true, .expected = "/home/u/.bashrc.qlx"},
        {.first = "/home/u/..hidden", .plainQlx = true, .expected = "/home/u/..hidden.qlx"},
        {.first = "/home/u/.notes.txt", .plainQlx = true, .expected = "/home/u/.notes.qlx"},
        {.first = "report.txt", .plainQlx = true, .expected = "report.qlx"},
        {.first = "/docs/README", .plainQlx = true, .expected = "/docs/README.qlx"},
        {.first = "/x/a.QLX", .plainQlx = true, .expected = "/x/a.qlx"},
        {.first = photos, .plainQlx = true, .expected = photos + ".qlx"},
        {.first = photos + "/", .plainQlx = true, .expected = photos + ".qlx"},
        {.first = photos, .plainQlx = false, .expected = photos + ".exe"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(defaultOutputPath(c.first, c.plainQlx), c.expected) << c.first;
    }
}

// endsWithExtension returns an int and is case-sensitive: "report.QLX" gives 0 for ".qlx". A name
// equal to the extension itself counts as a match, while "qlx" without the dot does not.
TEST_F(PathHelpersTest, SmallPathOperations) {
    struct ExtensionCase {
        std::string path;
        std::string extension;
        int expected;
    };
    const std::vector<ExtensionCase> extensions = {
        {.path = "report.qlx", .extension = ".qlx", .expected = 1},
        {.path = "report.QLX", .extension = ".qlx", .expected = 0},
        {.path = "qlx", .extension = ".qlx", .expected = 0},
        {.path = ".qlx", .extension = ".qlx", .expected = 1},
        {.path = "a.exe", .extension = ".qlx", .expected = 0},
        {.path = "tool.exe", .extension = ".exe", .expected = 1},
    };
    for (const ExtensionCase& c : extensions) {
        EXPECT_EQ(endsWithExtension(c.path, c.extension), c.expected) << c.path << " " << c.extension;
    }

    // A path directly under the root keeps "/" as its folder, a bare name has an empty folder, and
    // "/docs/" splits into folder "/docs" and an empty last component.
    const std::vector<std::tuple<std::string, std::string, std::string>> parts = {
        {"/docs/a.txt", "/docs", "a.txt"}, {"/a.txt", "/", "a.txt"}, {"a.txt", "", "a.txt"}, {"/docs/", "/docs", ""}};
    for (const auto& [path, folder, last] : parts) {
        EXPECT_EQ(folderOf(path), folder) << path;
        EXPECT_EQ(lastComponent(path), last) << path;
    }

    // Spaces are allowed, but a double quote or a line break is refused, because a list of quoted
    // paths has no way to carry them.
    EXPECT_TRUE(quotablePath("/my docs/a b.txt"));
    EXPECT_FALSE(quotablePath("/x/say \"hi\".txt"));
    EXPECT_FALSE(quotablePath("/x/two\nlines"));
    EXPECT_EQ(quotePath("/a b"), "\"/a b\"");
    // A trailing space does not add a path, and an empty list counts 0.
    EXPECT_EQ(countQuotedPaths("\"a\" \"b\" "), 2);
    EXPECT_EQ(countQuotedPaths("\"a\""), 1);
    EXPECT_EQ(countQuotedPaths(""), 0);
}

TEST_F(PathHelpersTest, WindowsSafeNameRefusesStreamsDevicesAndTrailingDotsOrSpaces) {
    struct NameCase {
        const char* name;
        std::string_view entry;
        bool safe;
    };
    // Device names are refused bare, in any case, with one or more extensions, or with spaces
    // before the dot. Inside a longer name such as "console.txt" they pass. Numbered ports count
    // as devices only with a single digit from 1 to 9, so COM0 and com10 pass. Colons, a trailing
    // dot or space, names made only of dots, backslashes, wildcards, control characters and the
    // empty name are all refused.
    const std::vector<NameCase> cases = {
        {.name = "plain name", .entry = "report final.txt", .safe = true},
        {.name = "no extension", .entry = "Makefile", .safe = true},
        {.name = "leading dot", .entry = ".profile", .safe = true},
        {.name = "device name inside a longer one", .entry = "console.txt", .safe = true},
        {.name = "COM0 is no device", .entry = "COM0", .safe = true},
        {.name = "COM10 is no device", .entry = "com10.log", .safe = true},
        {.name = "non-ASCII", .entry = "M\xC3\xBCller.txt", .safe = true},
        {.name = "alternate data stream", .entry = "a:b", .safe = false},
        {.name = "stream of a device", .entry = "CON:stream", .safe = false},
        {.name = "device", .entry = "CON", .safe = false},
        {.name = "device in lower case", .entry = "nul", .safe = false},
        {.name = "device with an extension", .entry = "con.txt", .safe = false},
        {.name = "device with two extensions", .entry = "Aux.tar.gz", .safe = false},
        {.name = "device with spaces before the dot", .entry = "PRN  .txt", .safe = false},
        {.name = "numbered port", .entry = "com1", .safe = false},
        {.name = "numbered printer", .entry = "LPT9.doc", .safe = false},
        {.name = "superscript port", .entry = "COM\xC2\xB9", .safe = false},
        {.name = "console input", .entry = "conin$", .safe = false},
        {.name = "trailing dot", .entry = "notes.", .safe = false},
        {.name = "trailing space", .entry = "notes ", .safe = false},
        {.name = "only dots", .entry = "..", .safe = false},
        {.name = "backslash", .entry = "..\\x", .safe = false},
        {.name = "wildcard", .entry = "a*.txt", .safe = false},
        {.name = "control character", .entry = "a\tb", .safe = false},
        {.name = "empty", .entry = "", .safe = false},
    };
    for (const NameCase& c : cases) {
        EXPECT_EQ(windowsSafeName(c.entry), c.safe) << c.name;
    }
}

TEST_F(PathHelpersTest, JoinMultiSelectionQuotesEveryPathAndRefusesUnquotableOnes) {
    std::string list;
    int sourceCount = 0;
    // Each selected name is joined to the folder, quoted, and followed by a space. The return
    // value and sourceCount are the running number of paths in the list.
    EXPECT_EQ(joinMultiSelection("/docs", {"a.txt", "b c.txt"}, list, sourceCount), 2);
    EXPECT_EQ(list, "\"/docs/a.txt\" \"/docs/b c.txt\" ");
    // Appends to the existing list. "/" is joined without doubling the slash. The unquotable name
    // is skipped with one error message, and the others still go in, so the total goes from 2 to
    // 4.
    EXPECT_EQ(joinMultiSelection("/", {"x", "bad\"name", "y"}, list, sourceCount), 4);
    EXPECT_EQ(list, "\"/docs/a.txt\" \"/docs/b c.txt\" \"/x\" \"/y\" ");
    const std::vector<RecordedMessage> expected = {
        {"The path /bad\"name holds a double quote or a line break, which a list of quoted paths cannot carry. "
         "Please rename it or choose another.",
         "quillox Error", ui::Icon::Error}};
    EXPECT_EQ(recordedMessages(), expected);
    // An empty selection leaves the list and the total at 4.
    EXPECT_EQ(joinMultiSelection("/docs", {}, list, sourceCount), 4);
    EXPECT_EQ(sourceCount, 4);

    // The joined list splits back into the same paths.
    std::vector<std::string> slots;
    // slots starts empty and ends with four entries, so extractQuotedPaths grows the vector to the
    // count it is given.
    ASSERT_EQ(extractQuotedPaths(slots, list, countQuotedPaths(list)), 0);
    EXPECT_EQ(slots, (std::vector<std::string>{"/docs/a.txt", "/docs/b c.txt", "/x", "/y"}));
}

// What a build recorded of every regular file below a folder, both ways the deletion takes
// it: a map by path, and the lists of the entries and their identities in table order.
struct RecordedTree {
    // Maps each full path to the identity it had when recorded; deleteFolderTree takes this form.
    PackedFiles packed;
    // Parallel to identities: index i of both lists describes the same file.
    EntryList entries;
    IdentityList identities;
};

// Records every regular file below `top` as packed, the way the writer records what it read.
RecordedTree recordTree(const std::string& top) {
    RecordedTree recorded;
    for (const auto& entry : fs::recursive_directory_iterator(top)) {
        // Links are skipped even when they point to regular files, so nothing reached through a
        // link is ever recorded as packed.
        if (entry.is_regular_file() && !entry.is_symlink()) {
            const std::string path = entry.path().string();
            const platform::FileIdentity identity = platform::fileIdentity(path);
            recorded.packed[path] = identity;
            // The substring drops top and the separator after it: for top "/t/top" and path
            // "/t/top/sub/b.txt" the stored name is "sub/b.txt".
            recorded.entries.add(BundleEntry{path, path.substr(top.size() + 1), 0, identity.size});
            recorded.identities.add(identity);
        }
    }
    return recorded;
}

using TreeDeleter = bool (*)(const std::string& top, const RecordedTree& recorded, std::vector<std::string>&);
// Both deletion entry points run through the same tests. The lambdas capture nothing, so they
// convert to plain function pointers.
const std::vector<std::pair<const char*, TreeDeleter>> kTreeDeleters = {
    {"by the map",
     [](const std::string& top, const RecordedTree& recorded, std::vector<std::string>& notDeleted) {
         return deleteFolderTree(top, recorded.packed, notDeleted);
     }},
    {"by the lists", [](const std::string& top, const RecordedTree& recorded, std::vector<std::string>& notDeleted) {
         return deletePackedTree(top, recorded.entries, recorded.identities, notDeleted);
     }}};

// Empties the test's folder and what was recorded, for the next way of deleting.
void startAfresh(const TempFolder& temp) {
    // Removes each child of the temporary folder but not the folder itself, and clears the
    // recorded messages. Each deleter then starts from the same empty state.
    for (const auto& entry : fs::directory_iterator(temp.path()))
        fs::remove_all(entry.path());
    resetRecordingUi();
}

// Between recording and deleting, one file is added, one is rewritten and one cannot be deleted.
// The expected run goes on past the failure and returns false. It gives an error message only for
// the busy file, lists all three files as not deleted, and leaves only those files. Folders that
// end up empty are removed, whether they held packed files (sub2/deep) or were empty from the
// start.
TEST_F(PathHelpersTest, DeleteFolderTreeDeletesOnlyWhatWasPackedAndRunsToTheEnd) {
    for (const auto& [how, deleteTree] : kTreeDeleters) {
        SCOPED_TRACE(how);
        startAfresh(temp);
        const std::string top = temp / "top";
        writeTextFile(top + "/a.txt", "a");
        writeTextFile(top + "/sub/keep.txt", "k");
        writeTextFile(top + "/sub/b.txt", "b");
        writeTextFile(top + "/sub2/deep/c.txt", "c");
        writeTextFile(top + "/edited/e.txt", "before");
        fs::create_directories(top + "/empty");
        const RecordedTree recorded = recordTree(top);
        // After packing: one file appears, one is edited (same size, later time), one is busy.
        writeTextFile(top + "/sub2/new.txt", "not packed");
        // "before" and "after!" are both six bytes long, so only the write time, pushed five
        // seconds later, tells the edited file apart from what was recorded.
        writeTextFile(top + "/edited/e.txt", "after!");
        fs::last_write_time(top + "/edited/e.txt",
                            fs::last_write_time(top + "/edited/e.txt") + std::chrono::seconds(5));
        // The fault is persistent and matches keep.txt, so every delete attempt on that file fails
        // with EBUSY.
        platform::injectPersistentFault(platform::FaultOp::Delete, 1, EBUSY, "keep.txt");

        std::vector<std::string> notDeleted;
        EXPECT_FALSE(deleteTree(top, recorded, notDeleted));
        // Faults are cleared before the checks, so a failed expectation cannot leave the fault in
        // place for later tests or cleanup.
        platform::clearFaults();
        const std::vector<RecordedMessage> expected = {
            {"Error deleting file " + top + "/sub/keep.txt\nReason: " + platform::errorText(EBUSY), "Error",
             ui::Icon::Error}};
        EXPECT_EQ(recordedMessages(), expected);
        // The order in which files are reported is not fixed, so the list is sorted before
        // comparing.
        std::sort(notDeleted.begin(), notDeleted.end());
        EXPECT_EQ(notDeleted,
                  (std::vector<std::string>{top + "/edited/e.txt", top + "/sub/keep.txt", top + "/sub2/new.txt"}));
        EXPECT_EQ(listTree(top), (std::vector<std::string>{"edited/e.txt", "sub/keep.txt", "sub2/new.txt"}));
        EXPECT_FALSE(fileExists(top + "/sub2/deep"));
        EXPECT_FALSE(fileExists(top + "/empty"));
    }
}

// Links of every kind are added inside the tree after packing: to folders, to files, to a parent,
// dangling, and in place of a packed folder. A FIFO is added as well. The expected run deletes the
// packed regular files, lists each link and the FIFO as not deleted, and touches none of their
// targets. It also gives no message and ignores a pending cancel.
TEST_F(PathHelpersTest, DeleteFolderTreeLeavesLinksAndSpecialFilesAndNeverLeavesTheTree) {
    for (const auto& [how, deleteTree] : kTreeDeleters) {
        SCOPED_TRACE(how);
        startAfresh(temp);
        writeTextFile(temp / "outside/kept.txt", "kept");
        writeTextFile(temp / "lone.txt", "lone");
        const std::string top = temp / "top";
        writeTextFile(top + "/a.txt", "a");
        writeTextFile(top + "/sub/b.txt", "b");
        writeTextFile(top + "/swapped/s.txt", "s");
        const RecordedTree recorded = recordTree(top);
        // After packing a folder is swapped for a link to where its file now lies: nothing is
        // deleted through the link.
        fs::rename(top + "/swapped", temp / "outside/moved");
        fs::create_directory_symlink(temp / "outside/moved", top + "/swapped");
        fs::create_directory_symlink(temp / "outside", top + "/away");
        fs::create_directory_symlink("..", top + "/sub/up");
        fs::create_symlink(temp / "lone.txt", top + "/link.txt");
        fs::create_symlink(temp / "nowhere", top + "/dangling");
        const std::string fifo = top + "/sub/pipe";
        // The FIFO is made with owner-only read and write. ASSERT stops this test if it cannot be
        // created.
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        fs::create_directory_symlink(temp / "outside", temp / "alias");

        // A pending cancel does not stop the deletion.
        jobSettings.cancelRequested = true;
        std::vector<std::string> notDeleted;
        EXPECT_FALSE(deleteTree(top, recorded, notDeleted));
        jobSettings.cancelRequested = false;
        EXPECT_TRUE(recordedMessages().empty());
        std::sort(notDeleted.begin(), notDeleted.end());
        EXPECT_EQ(notDeleted, (std::vector<std::string>{top + "/away", top + "/dangling", top + "/link.txt",
                                                        top + "/sub/pipe", top + "/sub/up", top + "/swapped"}));
        EXPECT_FALSE(fileExists(top + "/a.txt"));
        EXPECT_FALSE(fileExists(top + "/sub/b.txt"));
        EXPECT_EQ(readTextFile(temp / "outside/kept.txt"), "kept");
        EXPECT_EQ(readTextFile(temp / "lone.txt"), "lone");
        EXPECT_EQ(readTextFile(temp / "outside/moved/s.txt"), "s");

        // Only links and special files left: they go with nothing else once they are gone.
        for (const char* name : {"/away", "/sub/up", "/link.txt", "/dangling", "/sub/pipe", "/swapped"})
            fs::remove(top + name);
        notDeleted.clear();
        // The packed files are already gone from the first run. Once the links and the FIFO are
        // removed by hand, the same call deletes the remaining folders and top itself, and reports
        // success.
        EXPECT_TRUE(deleteTree(top, recorded, notDeleted));
        EXPECT_TRUE(notDeleted.empty());
        EXPECT_FALSE(fileExists(top));

        // A link given as the folder is refused: what it points to is left alone.
        EXPECT_FALSE(deleteTree(temp / "alias", recorded, notDeleted));
        EXPECT_EQ(readTextFile(temp / "outside/kept.txt"), "kept");
        EXPECT_EQ(notDeleted, std::vector<std::string>{temp / "alias"});
        EXPECT_EQ(messageTexts(), std::vector<std::string>{"Error removing directory " + (temp / "alias") +
                                                           "\nReason: " + platform::errorText(ENOTDIR)});
    }
}

}  // namespace
}  // namespace qlx::test
