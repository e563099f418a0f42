// The bundle writer and reader: exact layout, round trips, damaged bundles, sources that
// change, the format's limits, cancellation and the contents digest.
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "bundle/bundle_reader.h"
#include "bundle/bundle_writer.h"
#include "bundle_fixture.h"
#include "platform/error_text.h"

namespace qlx::test {
namespace {

namespace fs = std::filesystem;

class BundleFormatTest : public BundleFixture {
protected:
    // The reader is replaced by an empty one before the fixture's own teardown runs, so whatever
    // the open bundle holds is released first.
    void TearDown() override {
        reader = BundleReader{};
        BundleFixture::TearDown();
    }

    // Writes a bundle of the given (name, contents) files with `writer`; returns writeBundle's result.
    StepResult writeFiles(const std::vector<std::pair<std::string, std::string>>& files, const std::string& bundle) {
        // The table's capacity is the number of files. Sources are named src0, src1 and so on, so
        // they never clash with the bundle's own name.
        writer = beginBundle(static_cast<int>(files.size()));
        int index = 0;
        for (const auto& [name, contents] : files) {
            const std::string source = temp / ("src" + std::to_string(index++));
            writeTextFile(source, contents);
            EXPECT_EQ(addBundleEntry(writer, source, name), EntryResult::Added);
        }
        return writeBundle(jobContext(), writer, bundle);
    }

    BundleWriter writer;

    // Only a negative count ends the loop. readEntry returns -1 once the entry is used up, as the
    // one-entry test below shows.
    static std::string readWhole(EntryStream& stream, std::int64_t piece) {
        std::string out;
        std::string buffer(static_cast<std::size_t>(piece), '\0');
        for (;;) {
            const std::int64_t got = readEntry(stream, buffer.data(), piece);
            if (got < 0) {
                return out;
            }
            out.append(buffer.data(), static_cast<std::size_t>(got));
        }
    }

    BundleReader reader;
};

TEST_F(BundleFormatTest, EmptyBundleIsSixteenBytesAndOpensWithNoEntries) {
    const std::string bundle = temp / "empty.bundle";
    ASSERT_EQ(writeFiles({}, bundle), StepResult::Done);
    // Sixteen bytes: "start" (5), a zero entry count (4), "data" (4) and "end" (3).
    EXPECT_EQ(readTextFile(bundle), std::string("start\0\0\0\0dataend", 16));

    ASSERT_EQ(openBundle(bundle, reader), BundleOpen::Opened);
    EXPECT_EQ(bundleEntryCount(reader), 0);
    EXPECT_EQ(openEntry(reader, "a.txt"), std::nullopt);
    EXPECT_EQ(openEntryAt(reader, 0), std::nullopt);
    // Opening has already removed the 3-byte end marker, so 16 − 3 = 13.
    EXPECT_EQ(fs::file_size(bundle), 13u);
    EXPECT_TRUE(recordedMessages().empty());
}

TEST_F(BundleFormatTest, OneEntryHasTheExactLayoutAndReadsBack) {
    const std::string bundle = temp / "one.bundle";
    ASSERT_EQ(writeFiles({{"a.txt", "abc"}}, bundle), StepResult::Done);
    const std::string bytes = readTextFile(bundle);
    // The layout is 9 bytes of start and count, one 263-byte record (a 259-byte zero-padded name
    // plus a 4-byte little-endian size), then "data" (4), "abc" (3) and "end" (3), for 282 bytes
    // in all.
    ASSERT_EQ(bytes.size(), 282u);
    EXPECT_EQ(bytes, rawBundle({{"a.txt", 3}}, "abc"));
    EXPECT_EQ(bytes.substr(9, 5), "a.txt");
    EXPECT_EQ(bytes.substr(14, 254), std::string(254, '\0'));
    EXPECT_EQ(bytes.substr(268, 4), std::string("\x03\0\0\0", 4));
    EXPECT_EQ(bytes.substr(272, 4), "data");
    EXPECT_EQ(bytes.substr(276, 3), "abc");
    EXPECT_EQ(bytes.substr(279), "end");

    ASSERT_EQ(openBundle(bundle, reader), BundleOpen::Opened);
    EXPECT_EQ(fs::file_size(bundle), 279u);  // the end marker is cut off
    // Lookup by name ignores case: "A.TXT" finds "a.txt".
    std::optional<EntryStream> stream = openEntry(reader, "A.TXT");
    ASSERT_NE(stream, std::nullopt);
    EXPECT_EQ(stream->entry->dataOffset, 276);
    char buffer[8] = {};
    EXPECT_EQ(readEntry(*stream, buffer, 3), 3);
    EXPECT_EQ(std::string(buffer, 3), "abc");
    EXPECT_EQ(readEntry(*stream, buffer, 3), -1);
    EXPECT_EQ(closeEntry(stream), 0);
    std::optional<EntryStream> none;
    // closeEntry gives 0 for an open stream and 1 for an empty optional.
    EXPECT_EQ(closeEntry(none), 1);
}

TEST_F(BundleFormatTest, ManyEntriesRoundTripByNameAndByIndex) {
    // The entry is 4097 bytes longer than one copy buffer, so copying it takes more than one
    // buffer. The other files cover a name with backslashes, empty contents, two equal names and a
    // name of 259 bytes, the largest a record holds.
    std::string big(kCopyBufferSize + 4097, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) {
        big[i] = static_cast<char>(i * 131 + (i >> 9));
    }
    const std::vector<std::pair<std::string, std::string>> files = {{"photos\\2001\\b.txt", "second"},
                                                                    {"empty", ""},
                                                                    {"big.bin", big},
                                                                    {"dup", "first dup"},
                                                                    {"dup", "second dup"},
                                                                    {std::string(259, 'n'), "longest name"}};
    const std::string bundle = temp / "many.bundle";
    ASSERT_EQ(writeFiles(files, bundle), StepResult::Done);
    EXPECT_TRUE(recordedMessages().empty());

    // The digest covers every byte written, and the table names every entry.
    const std::string bytes = readTextFile(bundle);
    BundleDigest fileDigest;
    fileDigest.update(bytes.data(), bytes.size());
    EXPECT_EQ(writer.digest.value(), fileDigest.value());
    EXPECT_EQ(writer.digest.length(), static_cast<std::int64_t>(bytes.size()));
    const std::vector<BundleEntry> entries = listedEntries(writer.entries);
    ASSERT_EQ(entries.size(), files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(entries[i].name, files[i].first);
        EXPECT_EQ(entries[i].size, static_cast<std::int64_t>(files[i].second.size()));
    }

    ASSERT_EQ(openBundle(bundle, reader), BundleOpen::Opened);
    std::vector<std::string> names;
    for (const auto& file : files) {
        names.push_back(file.first);
    }
    EXPECT_EQ(listBundleNames(reader), names);
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::optional<EntryStream> stream = openEntryAt(reader, static_cast<int>(i));
        ASSERT_NE(stream, std::nullopt);
        EXPECT_EQ(readWhole(*stream, 4096), files[i].second) << files[i].first;
        EXPECT_EQ(closeEntry(stream), 0);
    }
    // By name the first of two equal names is found; a large read never runs into the next entry.
    std::optional<EntryStream> dup = openEntry(reader, "DUP");
    ASSERT_NE(dup, std::nullopt);
    EXPECT_EQ(readWhole(*dup, 1 << 20), "first dup");
    EXPECT_EQ(closeEntry(dup), 0);
    EXPECT_EQ(openEntry(reader, "missing"), std::nullopt);
    // Indices run from 0 to count − 1, so both the count itself and -1 find nothing.
    EXPECT_EQ(openEntryAt(reader, static_cast<int>(files.size())), std::nullopt);
    EXPECT_EQ(openEntryAt(reader, -1), std::nullopt);
}

// A table larger than the window the reader holds is read again a window at a time: every
// entry, in either order, by index and by name, keeps its own name and contents; a window
// that cannot be read again is a failure the reader tells apart from a missing entry.
TEST_F(BundleFormatTest, ATableReadAWindowAtATimeGivesEveryEntry) {
    std::vector<std::pair<std::string, std::string>> files;
    for (int i = 0; i < 40; ++i)
        files.emplace_back("dir" + std::to_string(i % 3) + "\\" + std::string(static_cast<std::size_t>(i * 6), 'n') +
                               std::to_string(i),
                           "contents of " + std::to_string(i));
    const std::string bundle = temp / "windows.bundle";
    ASSERT_EQ(writeFiles(files, bundle), StepResult::Done);
    // Room for a few entries a window, so that windows hold different numbers of entries.
    ASSERT_EQ(openBundle(bundle, reader, 3 * sizeof(BundleEntry)), BundleOpen::Opened);
    EXPECT_GT(reader.windowStarts.size(), 10u);
    EXPECT_EQ(bundleEntryCount(reader), 40);

    std::vector<std::string> names;
    for (const auto& file : files)
        names.push_back(file.first);
    EXPECT_EQ(listBundleNames(reader), names);
    // The indices jump back and forth across windows, so the reader has to read earlier windows
    // again and not only move forward.
    for (const int i : {39, 0, 17, 18, 5, 38}) {
        std::optional<EntryStream> stream = openEntryAt(reader, i);
        ASSERT_NE(stream, std::nullopt) << i;
        EXPECT_EQ(stream->entry->name, files[static_cast<std::size_t>(i)].first);
        EXPECT_EQ(readWhole(*stream, 7), files[static_cast<std::size_t>(i)].second);
    }
    std::optional<EntryStream> byName = openEntry(reader, files[33].first);
    ASSERT_NE(byName, std::nullopt);
    EXPECT_EQ(readWhole(*byName, 64), files[33].second);
    EXPECT_EQ(anyBundleName(reader, [](const std::string& name) { return name.ends_with("n30"); }), true);
    EXPECT_EQ(anyBundleName(reader, [](const std::string& name) { return name == "absent"; }), false);
    EXPECT_FALSE(reader.tableReadFailed);

    // The next read of the bundle fails with EIO. Entry 2 lies in a window other than the one last
    // held, so opening it needs exactly that read.
    platform::injectFault(platform::FaultOp::Read, 1, EIO, bundle);
    EXPECT_EQ(openEntryAt(reader, 2), std::nullopt);
    // The flag tells a table that could not be read apart from an index that is simply absent.
    // Both cases return nullopt.
    EXPECT_TRUE(reader.tableReadFailed);
    EXPECT_EQ(platform::lastError(), EIO);
    platform::clearFaults();
    // Once the fault is cleared, the same index opens again, so a failed window read does not
    // spoil later reads.
    std::optional<EntryStream> again = openEntryAt(reader, 2);
    ASSERT_NE(again, std::nullopt);
    EXPECT_EQ(readWhole(*again, 64), files[2].second);
    EXPECT_TRUE(recordedMessages().empty());
}

// The writer's lists move to unnamed files once they pass their memory, here at every
// entry: the bundle is the same, and every source's identity is kept in table order. A list
// file that cannot be written leaves the list in memory; one that cannot be read back
// fails the build with its name.
TEST_F(BundleFormatTest, WriterListsPastTheirMemoryKeepEveryEntryInOrder) {
    // This is the path of the writer's list file. The read-failure case expects it in its message.
    const std::string list = temp.path() + "/(list of the files to encrypt)";
    struct Case {
        const char* what;
        std::function<void()> fault;
        StepResult expected;
        std::vector<RecordedMessage> messages;
    };
    const std::vector<Case> cases = {
        {"kept in the files", [] {}, StepResult::Done, {}},
        {"files cannot be written",
         [&] { platform::injectPersistentFault(platform::FaultOp::Write, 1, ENOSPC, "(list of the files"); },
         StepResult::Done,
         {}},
        {"list cannot be read back",
         [&] { platform::injectFault(platform::FaultOp::Read, 1, EIO, list); },
         StepResult::Failed,
         {{"Error reading file " + list + "\nReason: " + platform::errorText(EIO), "Error", ui::Icon::Error}}},
    };
    std::vector<std::pair<std::string, std::string>> files;
    for (int i = 0; i < 30; ++i)
        files.emplace_back("name " + std::to_string(i), "contents " + std::to_string(i * 7));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetRecordingUi();
        writer = beginBundle(static_cast<int>(files.size()));
        // With a limit of 1, the lists move to files at every entry.
        keepListsIn(writer, temp.path(), 1);
        c.fault();
        for (std::size_t i = 0; i < files.size(); ++i) {
            const std::string source = temp / ("src" + std::to_string(i));
            writeTextFile(source, files[i].second);
            ASSERT_EQ(addBundleEntry(writer, source, files[i].first), EntryResult::Added);
        }
        const std::string bundle = temp / "listed.bundle";
        EXPECT_EQ(writeBundle(jobContext(), writer, bundle), c.expected);
        EXPECT_EQ(recordedMessages(), c.messages);
        // Faults are cleared before the bundle is reopened, so neither the read fault nor the
        // lasting write fault reaches the next step or case.
        platform::clearFaults();
        if (c.expected != StepResult::Done)
            continue;
        ASSERT_EQ(openBundle(bundle, reader), BundleOpen::Opened);
        // The cursor walks the recorded source identities in table order, one per entry.
        IdentityList::Cursor identities(writer.identities);
        for (std::size_t i = 0; i < files.size(); ++i) {
            std::optional<EntryStream> stream = openEntryAt(reader, static_cast<int>(i));
            ASSERT_NE(stream, std::nullopt);
            EXPECT_EQ(stream->entry->name, files[i].first);
            EXPECT_EQ(readWhole(*stream, 64), files[i].second);
            platform::FileIdentity identity;
            ASSERT_TRUE(identities.next(identity));
            EXPECT_TRUE(identity.sameFile(platform::fileIdentity(temp / ("src" + std::to_string(i)))));
        }
    }
}

// Read in table order, entries come from blocks read ahead across them: small entries share
// one read, and an entry that straddles two blocks still reads back whole.
TEST_F(BundleFormatTest, PiecesReadAheadServeManyEntriesAndStraddleBlocks) {
    // The entries before "straddles" come to 5 + 0 + (kCopyBufferSize − 100) bytes, 95 short of
    // one copy buffer, so its 300 bytes run past that length.
    std::string big(kCopyBufferSize - 100, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) {
        big[i] = static_cast<char>(i * 131 + (i >> 9));
    }
    const std::vector<std::pair<std::string, std::string>> files = {
        {"a", "first"}, {"empty", ""}, {"big.bin", big}, {"straddles", std::string(300, 's')}, {"z", "last"}};
    const std::string bundle = temp / "ahead.bundle";
    ASSERT_EQ(writeFiles(files, bundle), StepResult::Done);
    ASSERT_EQ(openBundle(bundle, reader), BundleOpen::Opened);

    // Counting starts after the open, so reading the table is not among the counted reads.
    platform::startCountingCalls(bundle);
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::optional<EntryStream> stream = openEntryAt(reader, static_cast<int>(i));
        ASSERT_NE(stream, std::nullopt);
        std::string out;
        const char* data = nullptr;
        // readEntryPiece returns a pointer into the block it holds, together with a count. The
        // loop stops when the count reaches 0 or less.
        for (std::int64_t got; (got = readEntryPiece(*stream, data, 1 << 30)) > 0;)
            out.append(data, static_cast<std::size_t>(got));
        EXPECT_EQ(out, files[i].second) << files[i].first;
    }
    // All five entries, over 1 MiB in total with big.bin, are served by just two reads of the
    // bundle.
    EXPECT_EQ(platform::faultCallCount(platform::FaultOp::Read), 2);
    platform::clearFaults();
}

TEST_F(BundleFormatTest, DigestDoesNotDependOnHowTheInputIsCut) {
    std::string data(10000, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<char>(i * 7 + 3);
    }
    BundleDigest whole;
    whole.update(data.data(), data.size());
    // The piece sizes include values just below, at and just above 8, 32 and 64, plus an odd size
    // and one far larger.
    for (const std::size_t piece : {1, 3, 7, 8, 9, 13, 31, 32, 33, 64, 4096}) {
        BundleDigest cut;
        for (std::size_t at = 0; at < data.size(); at += piece) {
            cut.update(data.data() + at, std::min(piece, data.size() - at));
        }
        EXPECT_EQ(cut.value(), whole.value()) << "pieces of " << piece;
        EXPECT_EQ(cut.length(), whole.length());
    }
    // A changed byte, or the same bytes with a zero added, give another digest.
    std::string changed = data;
    changed[5000] ^= 1;
    BundleDigest other;
    other.update(changed.data(), changed.size());
    EXPECT_NE(other.value(), whole.value());
    BundleDigest longer;
    longer.update(data.data(), data.size());
    // One extra zero byte must change the value as well as the length.
    longer.update("\0", 1);
    EXPECT_NE(longer.value(), whole.value());
}

TEST_F(BundleFormatTest, NotABundleOrDamagedGivesTwoWithoutMessageAndLeavesTheFile) {
    struct Case {
        const char* what;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"empty file", ""},
        {"no start marker", "Start" + std::string("\0\0\0\0dataend", 11)},
        {"encrypted-looking data", std::string(300, '\x5a')},
        {"negative count", rawBundle({}, "", -1)},
        {"table longer than the file", rawBundle({{"a", 1}}, "x", 5)},
        {"huge count", rawBundle({}, "", 0x7fffffff)},
        {"sizes short of the data area", rawBundle({{"a", 1}}, "xy")},
        {"sizes beyond the data area", rawBundle({{"a", 3}, {"b", 2}}, "abcd")},
        {"negative size", rawBundle({{"a", -1}, {"b", 2}}, "b")},
        {"no data marker", "start" + littleEndian32(0) + "DATAend"},
        {"no end marker", rawBundle({{"a", 1}}, "x").substr(0, 276) + "ENd"},
        {"cut short", rawBundle({{"a", 1}}, "x").substr(0, 200)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = temp / "damaged";
        writeTextFile(path, c.bytes);
        EXPECT_EQ(openBundle(path, reader), BundleOpen::Damaged);
        // A failed open leaves the reader with no entries at all, not a partial table.
        EXPECT_EQ(bundleEntryCount(reader), 0);
        // A damaged bundle is left byte for byte as it was. A bundle that opens properly loses its
        // end marker.
        EXPECT_EQ(readTextFile(path), c.bytes);
    }
    EXPECT_TRUE(recordedMessages().empty());
}

TEST_F(BundleFormatTest, MissingBundleIsReported) {
    const std::string path = temp / "missing.bundle";
    // A missing file differs from a damaged one: it gives CannotOpen and a message with the ENOENT
    // reason.
    EXPECT_EQ(openBundle(path, reader), BundleOpen::CannotOpen);
    const std::vector<RecordedMessage> expected = {
        {"Error opening file " + path + "\nReason: " + platform::errorText(ENOENT), "Error", ui::Icon::Error}};
    EXPECT_EQ(recordedMessages(), expected);
}

TEST_F(BundleFormatTest, WriterFailuresAreReportedWithTheirPath) {
    const std::string bundle = temp / "out.bundle";
    const std::string source = temp / "src.txt";
    struct Case {
        const char* what;
        std::function<void()> between;  // runs after addBundleEntry, before writeBundle
        std::string expected;
        // Most cases expect the caption "Error". The pipe case expects "quillox Error".
        std::string caption = "Error";
    };
    const std::vector<Case> cases = {
        {"source grew", [&] { writeTextFile(source, "hello, world"); },
         "File " + source + " changed while it was being encrypted"},
        {"source now a pipe", [&] { fs::remove(source), ::mkfifo(source.c_str(), 0600); },
         "File " + source + " is not a regular file (a pipe, socket or device) and cannot be encrypted",
         "quillox Error"},
        {"source now a folder", [&] { fs::remove(source), fs::create_directory(source); },
         "Error opening file " + source + "\nReason: " + platform::errorText(EISDIR)},
        {"source cannot be opened", [&] { platform::injectFault(platform::FaultOp::Open, 1, EACCES, source); },
         "Error opening file " + source + "\nReason: " + platform::errorText(EACCES)},
        {"source shrank", [&] { writeTextFile(source, "he"); },
         "File " + source + " changed while it was being encrypted"},
        {"source gone", [&] { fs::remove(source); },
         "Error opening file " + source + "\nReason: " + platform::errorText(ENOENT)},
        {"bundle cannot be created", [&] { platform::injectFault(platform::FaultOp::Open, 1, EACCES, bundle); },
         "Error opening file " + bundle + "\nReason: " + platform::errorText(EACCES)},
        {"table cannot be written", [&] { platform::injectFault(platform::FaultOp::Write, 1, ENOSPC, bundle); },
         "Error writing file " + bundle + "\nReason: " + platform::errorText(ENOSPC)},
        {"contents cannot be written", [&] { platform::injectFault(platform::FaultOp::Write, 2, ENOSPC, bundle); },
         "Error writing file " + source + "\nReason: " + platform::errorText(ENOSPC)},
        {"end marker cannot be written", [&] { platform::injectFault(platform::FaultOp::Write, 3, ENOSPC, bundle); },
         "Error writing file " + bundle + "\nReason: " + platform::errorText(ENOSPC)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetRecordingUi();
        platform::clearFaults();
        // remove_all also clears the folder or pipe a previous case left at the source's path.
        fs::remove_all(source);
        writeTextFile(source, "hello");
        writer = beginBundle(1);
        ASSERT_EQ(addBundleEntry(writer, source, "src.txt"), EntryResult::Added);
        c.between();
        EXPECT_EQ(writeBundle(jobContext(), writer, bundle), StepResult::Failed);
        // After a failure the digest's length is back to 0.
        EXPECT_EQ(writer.digest.length(), 0);
        const std::vector<RecordedMessage> messages = recordedMessages();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].text, c.expected);
        EXPECT_EQ(messages[0].caption, c.caption);
    }
    platform::clearFaults();

    // A source swapped for a link to a file of the same size is read through the link.
    fs::remove_all(source);
    writeTextFile(source, "hello");
    writer = beginBundle(1);
    ASSERT_EQ(addBundleEntry(writer, source, "src.txt"), EntryResult::Added);
    writeTextFile(temp / "other.txt", "HELLO");
    fs::remove(source);
    // The link's target has the same size, 5 bytes, as the file that was added, and the bundle
    // holds the target's contents.
    fs::create_symlink(temp / "other.txt", source);
    ASSERT_EQ(writeBundle(jobContext(), writer, bundle), StepResult::Done);
    EXPECT_EQ(readTextFile(bundle), rawBundle({{"src.txt", 5}}, "HELLO"));
}

TEST_F(BundleFormatTest, SourcesTheFormatCannotHoldAreRefused) {
    const std::string small = temp / "small.txt";
    writeTextFile(small, "x");
    const std::string huge = temp / "huge.bin";
    writeTextFile(huge, "");
    // 2^31 bytes is one past the largest value of the signed 32-bit size field.
    fs::resize_file(huge, std::uintmax_t{1} << 31);  // sparse: no disk space used
    const std::string fifo = temp / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    struct Case {
        const char* what;
        std::string source;
        std::string name;
        EntryResult result;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"name of 260 bytes", small, std::string(260, 'n'), EntryResult::Refused,
         "The name " + std::string(260, 'n') + " is longer than 259 bytes and cannot be stored in a qlx file"},
        {"file of 2 GiB", huge, "huge.bin", EntryResult::Refused,
         "File " + huge + " is 2 GiB or larger and cannot be encrypted"},
        {"a pipe", fifo, "pipe", EntryResult::Skipped,
         "File " + fifo + " is not a regular file (a pipe, socket or device) and cannot be encrypted"},
        {"a folder", temp.path(), "x", EntryResult::Skipped,
         "Error opening file " + temp.path() + "\nReason: " + platform::errorText(EISDIR)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetRecordingUi();
        writer = beginBundle(4);
        EXPECT_EQ(addBundleEntry(writer, c.source, c.name), c.result);
        // Neither a Refused nor a Skipped source adds a table entry.
        EXPECT_TRUE(writer.entries.empty());
        ASSERT_EQ(messageTexts(), std::vector<std::string>{c.message});
    }
}

// A regular file opened ahead of the walk is not opened again: what the open found decides,
// with the message an open of its own would give.
TEST_F(BundleFormatTest, ALookTakenAheadStandsForTheOpen) {
    // The file is never created, so its size and error can only come from the look passed in.
    const std::string gone = temp / "gone.txt";  // never made: only the look speaks for it
    writer = beginBundle(2);
    // A look with size -1 and an error is reported as the open's failure with that reason, and the
    // source is skipped.
    const SourceLook refused{-1, EACCES};
    EXPECT_EQ(addBundleEntry(writer, gone, "gone.txt", platform::PathKind::File, &refused), EntryResult::Skipped);
    EXPECT_EQ(messageTexts(),
              std::vector<std::string>{"Error opening file " + gone + "\nReason: " + platform::errorText(EACCES)});
    // A look with size 5 and no error is added with size 5, though no such file exists.
    const SourceLook opened{5, 0};
    EXPECT_EQ(addBundleEntry(writer, gone, "five.txt", platform::PathKind::File, &opened), EntryResult::Added);
    ASSERT_EQ(writer.entries.size(), 1u);
    EXPECT_EQ(listedEntries(writer.entries).at(0).size, 5);

    // A look by the whole path, and by the name in the folder held open.
    const std::string real = temp / "real.txt";
    writeTextFile(real, "abc");
    const platform::FolderHandle folder = platform::openFolderOfFiles(temp.path());
    ASSERT_NE(folder, platform::kNoFolder);
    // Both ways of looking, by the whole path and by name within the held folder, must agree on
    // the size and on ENOENT for the missing file.
    for (const platform::FolderHandle held : {platform::kNoFolder, folder}) {
        SCOPED_TRACE(held == platform::kNoFolder ? "by path" : "in its folder");
        const SourceLook look = lookAtListedFileIn(held, "real.txt", real);
        EXPECT_EQ(look.size, 3);
        EXPECT_EQ(lookAtListedFileIn(held, "gone.txt", gone).error, ENOENT);
    }
    platform::closeFolder(folder);
}

TEST_F(BundleFormatTest, TableNeverTakesMoreEntriesThanItsCapacity) {
    const std::string a = temp / "a.txt";
    const std::string b = temp / "b.txt";
    writeTextFile(a, "a");
    writeTextFile(b, "b");
    writer = beginBundle(1);
    EXPECT_EQ(addBundleEntry(writer, a, "a.txt"), EntryResult::Added);
    // The table was counted for one entry, so a second source is skipped and reported, not added.
    EXPECT_EQ(addBundleEntry(writer, b, "b.txt"), EntryResult::Skipped);
    EXPECT_EQ(messageTexts(),
              std::vector<std::string>{"File " + b + " appeared after the files were counted and is left out"});
    const std::string bundle = temp / "out.bundle";
    ASSERT_EQ(writeBundle(jobContext(), writer, bundle), StepResult::Done);
    EXPECT_EQ(readTextFile(bundle), rawBundle({{"a.txt", 1}}, "a"));
}

TEST_F(BundleFormatTest, CancelStopsTheWriteWithoutMessage) {
    const std::string big = temp / "big.bin";
    writeTextFile(big, std::string(3 * kCopyBufferSize, 'b'));
    const std::string small = temp / "small.txt";
    writeTextFile(small, "s");
    for (const bool beforeWrite : {true, false}) {
        SCOPED_TRACE(beforeWrite ? "before the write" : "while copying");
        resetRecordingUi();
        // In the first case the cancel is already pending when writeBundle starts. In the second
        // it is set by the recorder's hook.
        jobSettings.cancelRequested = beforeWrite;
        if (!beforeWrite) {
            recordingUi().onEvent = [] {
                // small.txt is copied first, so the status line reaches big.bin only after the
                // write has begun. At 3 copy buffers, big.bin is still being copied when the
                // cancel is seen.
                if (recordedText(jobStatusLine) == "Adding file: big.bin") {
                    jobSettings.cancelRequested = true;
                }
            };
        }
        writer = beginBundle(2);
        ASSERT_EQ(addBundleEntry(writer, small, "small.txt"), EntryResult::Added);
        ASSERT_EQ(addBundleEntry(writer, big, "big.bin"), EntryResult::Added);
        EXPECT_EQ(writeBundle(jobContext(), writer, temp / "out.bundle"), StepResult::Cancelled);
        // The hook is removed before the next case, so it cannot set a cancel there.
        recordingUi().onEvent = nullptr;
        EXPECT_TRUE(recordedMessages().empty());
        // The flag is cleared so the next case, or test, starts with no pending cancel.
        jobSettings.cancelRequested = false;
    }
}

}  // namespace
}  // namespace qlx::test
