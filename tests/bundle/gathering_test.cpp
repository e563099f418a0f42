// Gathering files and folder trees into a bundle: names, order, links, special files,
// files that appear or cannot be read, limits and cancellation.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "bundle/bundle_reader.h"
#include "bundle/bundle_writer.h"
#include "bundle_fixture.h"
#include "platform/error_text.h"

namespace qlx::test {
namespace {

namespace fs = std::filesystem;

class GatheringTest : public BundleFixture {
protected:
    // buildBundle with the test's job context; what it made goes to `built`.
    StepResult build(const std::vector<std::string>& sources, bool folderMode, const std::string& bundle) {
        return buildBundle(jobContext(), sources, folderMode, bundle, built);
    }

    // The (name, contents) pairs of a bundle file, in table order.
    static std::vector<std::pair<std::string, std::string>> bundleContents(const std::string& bundle) {
        std::vector<std::pair<std::string, std::string>> entries;
        BundleReader reader;
        EXPECT_EQ(openBundle(bundle, reader), BundleOpen::Opened);
        for (int i = 0; i < bundleEntryCount(reader); ++i) {
            std::optional<EntryStream> stream = openEntryAt(reader, i);
            std::string contents(static_cast<std::size_t>(stream->entry->size), '\0');
            if (!contents.empty()) {
                EXPECT_EQ(readEntry(*stream, contents.data(), stream->entry->size), stream->entry->size);
            }
            entries.emplace_back(stream->entry->name, contents);
            (void)closeEntry(stream);
        }
        return entries;
    }

    BuiltBundle built;
};

// The walk's range counts files, each file's range counts bytes: only the latter gets a
// speed on the desktop's bar.
TEST_F(GatheringTest, FolderWalkRangesCountFilesAndFileRangesCountBytes) {
    writeTextFile(temp / "docs/a.txt", "AAAA");
    writeTextFile(temp / "docs/sub/b.txt", "BB");
    resetRecordingUi();
    ASSERT_EQ(build({temp / "docs"}, true, temp / "out.qlx"), StepResult::Done);
    std::vector<std::pair<long long, ui::ProgressUnit>> ranges;
    for (const ProgressEvent& event : recordingUi().progress) {
        if (event.isRange) {
            ranges.emplace_back(event.value, event.unit);
        }
    }
    ASSERT_FALSE(ranges.empty());
    for (const auto& [maximum, unit] : ranges) {
        // Two files counted, or one file's bytes (4 or 2).
        if (unit == ui::ProgressUnit::Items) {
            EXPECT_EQ(maximum, 2);
        } else {
            EXPECT_TRUE(maximum == 4 || maximum == 2) << maximum;
        }
    }
    EXPECT_TRUE(
        std::any_of(ranges.begin(), ranges.end(), [](const auto& r) { return r.second == ui::ProgressUnit::Items; }));
    EXPECT_EQ(
        std::count_if(ranges.begin(), ranges.end(), [](const auto& r) { return r.second == ui::ProgressUnit::Bytes; }),
        2);
}

TEST_F(GatheringTest, FolderEntriesComeDepthFirstWithSubfoldersBeforeOwnFiles) {
    writeTextFile(temp / "photos/a.txt", "A");
    writeTextFile(temp / "photos/2001/b.txt", "B");
    writeTextFile(temp / "photos/2001/june/c.txt", "C");
    writeTextFile(temp / "photos/.hidden", "H");
    fs::create_directories(temp / "photos/empty/deeper");

    for (const std::string& folder : {temp / "photos", temp / "photos/"}) {
        SCOPED_TRACE(folder);
        resetRecordingUi();
        const std::string bundle = temp / "out.qlx";
        ASSERT_EQ(build({folder}, true, bundle), StepResult::Done);
        EXPECT_EQ(built.entryCount, 4);
        EXPECT_TRUE(built.fromFolder);
        EXPECT_EQ(built.fileTotal, 4);
        // An adding walk of its own over the same tree: the progress position restarts for
        // every folder's files, and the walk ends where it started.
        FolderWalk walk;
        walk.fileTotal = 4;
        walk.writer = beginBundle(4);
        EXPECT_EQ(walkFolder(jobContext(), walk, folder, "*", false), StepResult::Done);
        EXPECT_EQ(walk.writer.entries.size(), 4u);
        EXPECT_EQ(walk.position, 0);
        EXPECT_EQ(walk.mode, WalkMode::Add);
        EXPECT_EQ(walk.depth, 0);

        const auto entries = bundleContents(bundle);
        ASSERT_EQ(entries.size(), 4u);
        EXPECT_EQ(entries[0], std::make_pair(std::string("photos\\2001\\june\\c.txt"), std::string("C")));
        EXPECT_EQ(entries[1], std::make_pair(std::string("photos\\2001\\b.txt"), std::string("B")));
        // The top folder's own files come last, in the order the folder lists them.
        std::vector<std::pair<std::string, std::string>> own(entries.begin() + 2, entries.end());
        std::sort(own.begin(), own.end());
        EXPECT_EQ(own[0], std::make_pair(std::string("photos\\.hidden"), std::string("H")));
        EXPECT_EQ(own[1], std::make_pair(std::string("photos\\a.txt"), std::string("A")));

        const auto& status = recordingUi().statusHistory;
        EXPECT_NE(std::find(status.begin(), status.end(), "Preparing file: photos\\2001\\june\\c.txt"), status.end());
        EXPECT_NE(std::find(status.begin(), status.end(), "Adding file: photos\\a.txt"), status.end());
        EXPECT_TRUE(recordedMessages().empty());
    }
}

TEST_F(GatheringTest, FolderWithoutFilesGivesTheEmptyBundle) {
    fs::create_directories(temp / "nothing/empty");
    const std::string bundle = temp / "out.qlx";
    ASSERT_EQ(build({temp / "nothing"}, true, bundle), StepResult::Done);
    EXPECT_EQ(built.fileTotal, 0);
    EXPECT_EQ(built.entryCount, 0);
    EXPECT_EQ(readTextFile(bundle), std::string("start\0\0\0\0dataend", 16));
}

TEST_F(GatheringTest, LinksAreNotFollowedIntoFoldersAndSpecialFilesAreLeftOut) {
    writeTextFile(temp / "outside/secret.txt", "not mine");
    writeTextFile(temp / "target.txt", "linked contents");
    writeTextFile(temp / "tree/own.txt", "own");
    fs::create_directory_symlink(".", temp / "tree/loop");
    fs::create_directory_symlink(temp / "outside", temp / "tree/away");
    fs::create_symlink(temp / "target.txt", temp / "tree/link.txt");
    const std::string fifo = temp / "tree/pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    const std::string bundle = temp / "out.qlx";
    ASSERT_EQ(build({temp / "tree"}, true, bundle), StepResult::Done);
    auto entries = bundleContents(bundle);
    std::sort(entries.begin(), entries.end());
    const std::vector<std::pair<std::string, std::string>> expected = {{"tree\\link.txt", "linked contents"},
                                                                       {"tree\\own.txt", "own"}};
    EXPECT_EQ(entries, expected);
    EXPECT_EQ(built.fileTotal, 2);
    EXPECT_EQ(
        messageTexts(),
        std::vector<std::string>{"File " + fifo + " is not a regular file (a pipe, socket or device) and is left out"});
}

TEST_F(GatheringTest, ListModeUsesBareNamesAndStopsAtAFolderOrAMissingFile) {
    writeTextFile(temp / "one/report.txt", "first");
    writeTextFile(temp / "two/report.txt", "second");
    const std::string bundle = temp / "out.qlx";
    ASSERT_EQ(build({temp / "one/report.txt", temp / "two/report.txt"}, false, bundle), StepResult::Done);
    EXPECT_EQ(built.entryCount, 2);
    EXPECT_FALSE(built.fromFolder);
    const std::vector<std::pair<std::string, std::string>> expected = {{"report.txt", "first"},
                                                                       {"report.txt", "second"}};
    EXPECT_EQ(bundleContents(bundle), expected);

    struct Case {
        const char* what;
        std::vector<std::string> sources;
        std::string message;
        std::string caption;
    };
    const std::vector<Case> cases = {
        {.what = "a folder",
         .sources = {temp / "one/report.txt", temp / "two"},
         .message = "This is a directory, and not a file, double check your options in quillox",
         .caption = "quillox Error"},
        {.what = "a missing file",
         .sources = {temp / "one/report.txt", temp / "none.txt"},
         .message = "Error opening file " + (temp / "none.txt") + "\nReason: " + platform::errorText(ENOENT),
         .caption = "Error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetRecordingUi();
        const std::string failed = temp / "failed.qlx";
        EXPECT_EQ(build(c.sources, false, failed), StepResult::Failed);
        const std::vector<RecordedMessage> messages = {{c.message, c.caption, ui::Icon::Error}};
        EXPECT_EQ(recordedMessages(), messages);
        EXPECT_FALSE(fileExists(failed));
    }
}

// A folder of many files is listed a batch at a time and opened partly ahead of the walk, on
// a second thread: the table still follows the listing, across batches, with every file's
// own size and contents.
TEST_F(GatheringTest, ManyFilesOfOneFolderKeepTheListingOrderAndTheirContents) {
    // More than one batch of the listing, each with files enough for the thread that opens
    // them ahead, which takes one batch after the other.
    constexpr int kFiles = 4130;
    const auto contentsOf = [](int i) {
        return std::string(static_cast<std::size_t>(i * 37 % 500), static_cast<char>('a' + i % 26));
    };
    for (int i = 0; i < kFiles; ++i) {
        writeTextFile(temp / ("many/f" + std::to_string(i) + ".txt"), contentsOf(i));
    }
    std::vector<platform::FolderEntry> listed;
    ASSERT_TRUE(platform::listFolder(temp / "many", listed));
    std::vector<std::pair<std::string, std::string>> expected;
    for (const platform::FolderEntry& entry : listed) {
        expected.emplace_back("many\\" + entry.name, contentsOf(std::stoi(entry.name.substr(1))));
    }
    const std::string bundle = temp / "out.qlx";
    ASSERT_EQ(build({temp / "many"}, true, bundle), StepResult::Done);
    EXPECT_EQ(built.entryCount, kFiles);
    EXPECT_EQ(bundleContents(bundle), expected);
    EXPECT_TRUE(recordedMessages().empty());
}

TEST_F(GatheringTest, UnreadableFileInAFolderIsReportedAndLeftOut) {
    writeTextFile(temp / "docs/good.txt", "good");
    writeTextFile(temp / "docs/bad.txt", "bad");
    platform::injectPersistentFault(platform::FaultOp::Open, 1, EACCES, "bad.txt");
    const std::string bundle = temp / "out.qlx";
    ASSERT_EQ(build({temp / "docs"}, true, bundle), StepResult::Done);
    platform::clearFaults();
    EXPECT_EQ(built.entryCount, 1);
    EXPECT_EQ(built.leftOut, 1);
    const std::vector<std::pair<std::string, std::string>> expected = {{"docs\\good.txt", "good"}};
    EXPECT_EQ(bundleContents(bundle), expected);
    EXPECT_EQ(messageTexts(), std::vector<std::string>{"Error opening file " + (temp / "docs/bad.txt") +
                                                       "\nReason: " + platform::errorText(EACCES)});
}

// Nothing of one build reaches the next: its root name, its table, what it left out.
TEST_F(GatheringTest, SecondBuildStartsFromNothingOfTheFirst) {
    writeTextFile(temp / "a/photos/p.txt", "p");
    writeTextFile(temp / "a/photos/bad.txt", "bad");
    writeTextFile(temp / "d/music/m.txt", "m");
    platform::injectPersistentFault(platform::FaultOp::Open, 1, EACCES, "bad.txt");
    ASSERT_EQ(build({temp / "a/photos"}, true, temp / "first.qlx"), StepResult::Done);
    platform::clearFaults();
    EXPECT_EQ(built.leftOut, 1);

    const std::string second = temp / "second.qlx";
    ASSERT_EQ(build({temp / "d/music"}, true, second), StepResult::Done);
    EXPECT_EQ(built.leftOut, 0);
    EXPECT_EQ(built.fileTotal, 1);
    ASSERT_EQ(built.entries.size(), 1u);
    EXPECT_EQ(listedEntries(built.entries).at(0).name, "music\\m.txt");
    const std::vector<std::pair<std::string, std::string>> expected = {{"music\\m.txt", "m"}};
    EXPECT_EQ(bundleContents(second), expected);
}

// A file that appears after the files were counted: where the counting walk kept the
// folder's listing, the adding walk packs what was counted and never sees it; where the
// folder is listed again, one file more than counted is met and left out with a message.
TEST_F(GatheringTest, FileThatAppearsAfterCountingIsNeverSeenOrLeftOut) {
    const std::string late = temp / "docs/late.txt";
    for (const bool listingsKept : {true, false}) {
        SCOPED_TRACE(listingsKept ? "listings kept" : "listed again");
        fs::remove_all(temp / "docs");
        writeTextFile(temp / "docs/sub/x.txt", "x");
        writeTextFile(temp / "docs/a.txt", "a");
        resetRecordingUi();
        FolderWalk walk;
        walk.mode = WalkMode::Count;
        walk.keptListingsLimit = listingsKept ? walk.keptListingsLimit : 0;
        ASSERT_EQ(walkFolder(jobContext(), walk, temp / "docs", "*", false), StepResult::Done);
        ASSERT_EQ(walk.fileTotal, 2);
        EXPECT_EQ(walk.keptListings.size(), listingsKept ? 2u : 0u);
        recordingUi().onEvent = [late] {
            if (recordedText(jobStatusLine) == "Preparing file: docs\\sub\\x.txt" && !fileExists(late)) {
                writeTextFile(late, "late");
            }
        };
        walk.mode = WalkMode::Add;
        walk.writer = beginBundle(walk.fileTotal);
        ASSERT_EQ(walkFolder(jobContext(), walk, temp / "docs", "*", false), StepResult::Done);
        recordingUi().onEvent = nullptr;
        ASSERT_TRUE(fileExists(late));
        EXPECT_EQ(walk.writer.entries.size(), 2u);
        EXPECT_TRUE(walk.keptListings.empty());
        EXPECT_EQ(walk.leftOut, listingsKept ? 0 : 1);
        const auto messages = messageTexts();
        ASSERT_EQ(messages.size(), listingsKept ? 0u : 1u);
        if (!listingsKept) {
            // Whichever of the folder's two files it lists last is the one left out.
            EXPECT_NE(messages[0].find(" appeared after the files were counted and is left out"), std::string::npos);
        }
    }
}

// A source that grows once it is being copied fails the build with its name, whether its
// end is met by the last read of its contents (a small file) or by a read of its own (a file
// that ends where the copy buffer does).
TEST_F(GatheringTest, SourceThatGrowsWhileItIsCopiedFailsTheBuild) {
    const std::string grows = temp / "docs/grows.txt";
    for (const std::size_t size : {std::size_t{5}, std::size_t{64} << 10}) {
        SCOPED_TRACE(size);
        fs::remove_all(temp / "docs");
        writeTextFile(grows, std::string(size, 'g'));
        resetRecordingUi();
        recordingUi().onEvent = [&] {
            if (recordedText(jobStatusLine) == "Adding file: docs\\grows.txt" && fs::file_size(grows) == size) {
                std::ofstream(grows, std::ios::app) << "more";
            }
        };
        EXPECT_EQ(build({temp / "docs"}, true, temp / "out.qlx"), StepResult::Failed);
        recordingUi().onEvent = nullptr;
        EXPECT_EQ(messageTexts(), std::vector<std::string>{"File " + grows + " changed while it was being encrypted"});
    }
}

TEST_F(GatheringTest, NameOverTheFieldSizeStopsTheBuildBeforeAnythingIsWritten) {
    const std::string deep = std::string(200, 'd') + "/" + std::string(100, 'f');
    writeTextFile(temp / ("docs/" + deep), "x");
    writeTextFile(temp / "docs/ok.txt", "ok");
    const std::string bundle = temp / "out.qlx";
    EXPECT_EQ(build({temp / "docs"}, true, bundle), StepResult::Failed);
    EXPECT_FALSE(fileExists(bundle));
    const auto messages = messageTexts();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("is longer than 259 bytes"), std::string::npos);
}

TEST_F(GatheringTest, InvalidFolderAndCancelStopTheBuild) {
    writeTextFile(temp / "docs/a.txt", "a");
    EXPECT_EQ(build({temp / "no such folder"}, true, temp / "out.qlx"), StepResult::Failed);
    const std::vector<RecordedMessage> invalid = {
        {"This is not a valid directory, double check your options in quillox", "quillox Error", ui::Icon::Error}};
    EXPECT_EQ(recordedMessages(), invalid);

    resetRecordingUi();
    for (const bool folderMode : {true, false}) {
        jobSettings.cancelRequested = true;
        const std::string source = folderMode ? temp / "docs" : temp / "docs/a.txt";
        EXPECT_EQ(build({source}, folderMode, temp / "out.qlx"), StepResult::Cancelled);
    }
    EXPECT_TRUE(recordedMessages().empty());
}

}  // namespace
}  // namespace qlx::test
