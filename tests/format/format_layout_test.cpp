// The file layouts over bytes in memory: known layouts laid out by hand, and damaged inputs
// named after the fault each shows.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "format/bundle_layout.h"
#include "format/little_endian.h"
#include "format/qlx_header_layout.h"
#include "format/trailer_layout.h"

namespace qlx {
namespace {

// Wraps the string's own storage as bytes, so the view is valid only while the string lives and is
// unchanged.
std::span<const std::byte> view(const std::string& bytes) {
    return byteView(bytes.data(), bytes.size());
}

// Copies a byte span back into a string, which lets written layouts be compared with EXPECT_EQ
// against the hand-built strings.
std::string text(std::span<const std::byte> bytes) {
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Four bytes, least significant first, laid out by hand.
std::string int32(std::uint32_t v) {
    // Shifts bind tighter than &, so each byte is (v >> n) & 0xFF; for example 0x04030201 gives
    // the characters 01, 02, 03, 04 in that order.
    return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8 & 0xFF), static_cast<char>(v >> 16 & 0xFF),
            static_cast<char>(v >> 24 & 0xFF)};
}

std::string record(const std::string& name, std::uint32_t size) {
    std::string field = name;
    // Pads with NUL bytes up to the field width, or cuts a longer name to it, so every record is
    // the field width plus the four size bytes.
    field.resize(kNameFieldSize, '\0');
    return field + int32(size);
}

std::string bundle(std::uint32_t count, const std::string& table, const std::string& data) {
    // The bundle shape: 5-byte start marker, 4-byte count, the records, 4-byte data marker, the
    // contents, then a 3-byte end marker.
    return "start" + int32(count) + table + "data" + data + "end";
}

// Turns an absent fault into "none" so that a success and a named fault can be compared as plain
// strings.
std::string faultName(const FormatFault& fault) {
    return fault ? formatErrorName(*fault) : "none";
}

TEST(LittleEndianTest, FieldsAreLeastSignificantByteFirstAndSigned) {
    struct Row {
        const char* name;
        std::string bytes;
        std::int32_t value;
    };
    // Rows holding a zero byte are built with an explicit length of 4, since a string built from a
    // bare literal stops at the first NUL; the last three rows show the field is signed, so
    // 0xFFFFFFFF reads as -1.
    const std::vector<Row> rows = {
        {.name = "small", .bytes = std::string("\x03\x00\x00\x00", 4), .value = 3},
        {.name = "every byte counts", .bytes = "\x01\x02\x03\x04", .value = 0x04030201},
        {.name = "minus one", .bytes = "\xff\xff\xff\xff", .value = -1},
        {.name = "lowest", .bytes = std::string("\x00\x00\x00\x80", 4), .value = INT32_MIN},
        {.name = "highest", .bytes = "\xff\xff\xff\x7f", .value = INT32_MAX},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(readLe32(view(row.bytes)), row.value);
        std::string written(4, '\0');
        // Writing back into a zeroed buffer must give the same four bytes that were read, so each
        // row checks both directions.
        writeLe32(std::as_writable_bytes(std::span(written)), row.value);
        EXPECT_EQ(written, row.bytes);
    }
}

TEST(BundleLayoutTest, KnownBundlesParseAndWriteByteForByte) {
    const std::string longName(300, 'n');
    struct Entry {
        std::string name;
        std::int64_t dataOffset;
        std::int64_t size;
    };
    struct Row {
        const char* name;
        std::string bytes;
        std::vector<Entry> entries;
    };
    // The offsets follow from the layout: one entry's contents start at 276 = 5 + 4 + 263 + 4,
    // which makes each record 263 bytes, and the whole bundle is 276 + 3 + 3 = 282; three records
    // give 13 + 3 × 263 = 802, and an empty entry leaves the next entry at the same offset, 804.
    const std::vector<Row> rows = {
        {.name = "empty bundle is sixteen bytes", .bytes = std::string("start\0\0\0\0dataend", 16), .entries = {}},
        {.name = "a.txt holding abc is 282 bytes, contents at 276",
         .bytes = bundle(1, record("a.txt", 3), "abc"),
         .entries = {{"a.txt", 276, 3}}},
        {.name = "empty entry takes no room",
         .bytes = bundle(3, record("a", 2) + record("empty", 0) + record("b", 1), "aab"),
         .entries = {{"a", 802, 2}, {"empty", 804, 0}, {"b", 804, 1}}},
        {.name = "name filling its field has no terminator",
         .bytes = bundle(1, record(longName.substr(0, kNameFieldSize), 1), "x"),
         .entries = {{longName.substr(0, kNameFieldSize), 276, 1}}},
        {.name = "names keep their backslashes and bytes",
         .bytes = bundle(1, record("dir\\caf\xe9.txt", 0), ""),
         .entries = {{"dir\\caf\xe9.txt", 276, 0}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Parsed<std::vector<BundleEntry>> parsed = parseBundle(view(row.bytes));
        // The error name is streamed only when the assertion fails, so error() is read only on a
        // failed parse.
        ASSERT_TRUE(parsed.ok()) << formatErrorName(parsed.error());
        ASSERT_EQ(parsed->size(), row.entries.size());
        // Rebuilds the leading part from the start marker and the expected entries alone; contents
        // and markers after the table are not written here.
        std::string written = text(writeBundleStart(static_cast<std::int32_t>(row.entries.size())));
        for (std::size_t i = 0; i < row.entries.size(); ++i) {
            EXPECT_EQ((*parsed)[i].name, row.entries[i].name);
            EXPECT_EQ((*parsed)[i].dataOffset, row.entries[i].dataOffset);
            EXPECT_EQ((*parsed)[i].size, row.entries[i].size);
            written += text(writeEntryRecord(row.entries[i].name, static_cast<std::int32_t>(row.entries[i].size)));
        }
        // The rebuilt start and records must equal the input up to, but not including, the data
        // marker.
        EXPECT_EQ(written, row.bytes.substr(0, static_cast<std::size_t>(bundleDataMarkerOffset(
                                                   static_cast<std::int64_t>(row.entries.size())))));
    }
    // A name longer than its field is cut to it.
    EXPECT_EQ(text(writeEntryRecord(longName, 7)), record(longName.substr(0, kNameFieldSize), 7));
}

TEST(BundleLayoutTest, DamagedBundlesAreRefusedWithTheirFault) {
    const std::string one = record("a.txt", 3);
    struct Row {
        const char* name;
        std::string bytes;
        FormatError fault;
    };
    // Each row breaks one rule. "Wrap past 2 GiB" uses two sizes of 0x7FFFFFFF whose sum overflows
    // 32 bits, and the parse must still report that they do not add up. "End marker missing" keeps
    // the first 279 bytes of the 282-byte bundle and replaces the 3-byte end marker.
    const std::vector<Row> rows = {
        {.name = "nothing at all", .bytes = "", .fault = FormatError::Truncated},
        {.name = "start marker cut", .bytes = "sta", .fault = FormatError::Truncated},
        {.name = "count cut", .bytes = "start\x01", .fault = FormatError::Truncated},
        {.name = "encrypted data, no start marker",
         .bytes = "\x8f\x11q\x02\xee" + int32(0) + "dataend",
         .fault = FormatError::BadStartMarker},
        {.name = "start marker in capitals",
         .bytes = bundle(0, "", "").replace(0, 5, "START"),
         .fault = FormatError::BadStartMarker},
        {.name = "negative count", .bytes = bundle(0xFFFFFFFF, "", ""), .fault = FormatError::NegativeCount},
        {.name = "table longer than the bundle", .bytes = bundle(1, "", ""), .fault = FormatError::TableDoesNotFit},
        {.name = "huge count in a small file",
         .bytes = bundle(0x7FFFFFFF, one, "abc"),
         .fault = FormatError::TableDoesNotFit},
        {.name = "negative size",
         .bytes = bundle(1, record("a.txt", 0xFFFFFFFF), "abc"),
         .fault = FormatError::NegativeSize},
        {.name = "sizes short of the data area",
         .bytes = bundle(1, record("a.txt", 2), "abc"),
         .fault = FormatError::SizesDoNotAddUp},
        {.name = "sizes reaching into the end marker",
         .bytes = bundle(1, record("a.txt", 4), "abc"),
         .fault = FormatError::SizesDoNotAddUp},
        {.name = "sizes that wrap past 2 GiB",
         .bytes = bundle(2, record("a", 0x7FFFFFFF) + record("b", 0x7FFFFFFF), "ab"),
         .fault = FormatError::SizesDoNotAddUp},
        {.name = "data marker misspelt",
         .bytes = "start" + int32(1) + one + "DATAabcend",
         .fault = FormatError::BadDataMarker},
        {.name = "end marker missing",
         .bytes = bundle(1, one, "abc").substr(0, 279) + "xyz",
         .fault = FormatError::BadEndMarker},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Parsed<std::vector<BundleEntry>> parsed = parseBundle(view(row.bytes));
        // ASSERT inside the loop ends the whole test, so a row that parses by mistake also stops
        // the rows after it from being checked.
        ASSERT_FALSE(parsed.ok());
        EXPECT_STREQ(formatErrorName(parsed.error()), formatErrorName(row.fault));
    }
}

TEST(BundleLayoutTest, TableParsesFromItsLeadingBytesAgainstTheWholeLength) {
    // Two entries of sizes 1 and 2 over the 3 content bytes "abb", so the second starts one byte
    // after the data start.
    const std::string whole = bundle(2, record("a", 1) + record("b", 2), "abb");
    // Keeps only the bytes up to where the contents begin, meaning the start marker, the count,
    // both records and the data marker, while the real total length is passed separately.
    const auto head = whole.substr(0, static_cast<std::size_t>(bundleDataStart(2)));
    const auto length = static_cast<std::int64_t>(whole.size());

    const Parsed<std::vector<BundleEntry>> table = parseBundleTable(view(head), length);
    ASSERT_TRUE(table.ok());
    ASSERT_EQ(table->size(), 2u);
    EXPECT_EQ((*table)[1].dataOffset, bundleDataStart(2) + 1);

    // One byte short of the table is Truncated. A claimed length one byte longer leaves the sizes
    // 1 + 2 short of the data area.
    EXPECT_EQ(parseBundleTable(view(head.substr(0, head.size() - 1)), length).error(), FormatError::Truncated);
    EXPECT_EQ(parseBundleTable(view(head), length + 1).error(), FormatError::SizesDoNotAddUp);
    // With the data starting at bundleDataStart(2), the file must also hold the 3-byte end marker,
    // so 2 bytes past the start are too few and 3 are enough.
    EXPECT_EQ(faultName(checkTableFits(2, bundleDataStart(2) + 2)), "TableDoesNotFit");
    EXPECT_EQ(faultName(checkTableFits(2, bundleDataStart(2) + 3)), "none");
}

// Builds a header of five 4-byte integers (version 2, reserved 0, filler count, plain size, entry
// count 5), a 64-byte magic field, a 128-byte name field and a 4-byte folder flag set to 1: 20 +
// 64 + 128 + 4 = 216 bytes.
std::string headerBytes(std::uint32_t padCount, std::uint32_t plainSize, const std::string& magic) {
    std::string out = int32(2) + int32(0) + int32(padCount) + int32(plainSize) + int32(5);
    std::string magicField = magic;
    magicField.resize(64, '\0');
    std::string nameField = "report.txt";
    nameField.resize(128, '\0');
    return out + magicField + nameField + std::string("\x01\0\0\0", 4);
}

TEST(QlxHeaderLayoutTest, KnownHeaderParsesAndWritesByteForByte) {
    // Plain size 13 plus filler count 3 gives the 16-byte body that the fit checks below are
    // given.
    const std::string bytes = headerBytes(3, 13, "quillox 2.x file");
    ASSERT_EQ(bytes.size(), kQlxHeaderSize);
    const Parsed<QlxHeader> header = parseQlxHeader(view(bytes));
    ASSERT_TRUE(header.ok());
    EXPECT_EQ(header->version, 2);
    EXPECT_EQ(header->reserved, 0);
    EXPECT_EQ(header->padCount, 3);
    EXPECT_EQ(header->plainSize, 13);
    EXPECT_EQ(header->entryCount, 5);
    EXPECT_EQ(header->storedNameText(), "report.txt");
    EXPECT_EQ(header->fromFolder, 1);
    EXPECT_EQ(text(writeQlxHeader(*header)), bytes);
    EXPECT_EQ(faultName(checkQlxHeaderFits(*header, 16, true)), "none");
    // With exact false, a 24-byte body is also accepted for this header; the damaged rows show
    // that an 8-byte body is not.
    EXPECT_EQ(faultName(checkQlxHeaderFits(*header, 24, false)), "none");
}

TEST(QlxHeaderLayoutTest, DamagedHeadersAreRefusedWithTheirFault) {
    struct Row {
        const char* name;
        std::string bytes;
        std::int64_t bodyLength;
        bool exact;
        std::optional<FormatError> parseFault;
        std::optional<FormatError> fitFault;
    };
    // Success is spelled as nullopt. A row with a parse fault but no fit fault is one that
    // decodeQlxHeader does not yield at all, as with the 215-byte header. The bad-magic rows
    // decode, and the fit check reports the same fault. The 17-character magic leaves no NUL
    // within the first 17 bytes of the field, and that is refused as well.
    const std::vector<Row> rows = {
        {.name = "truncated header",
         .bytes = headerBytes(3, 13, "quillox 2.x file").substr(0, 215),
         .bodyLength = 16,
         .exact = true,
         .parseFault = FormatError::Truncated,
         .fitFault = std::nullopt},
        {.name = "wrong password: no magic",
         .bytes = headerBytes(3, 13, "quillox 2.x filf"),
         .bodyLength = 16,
         .exact = true,
         .parseFault = FormatError::BadMagic,
         .fitFault = FormatError::BadMagic},
        {.name = "magic without its terminator",
         .bytes = headerBytes(3, 13, "quillox 2.x file!"),
         .bodyLength = 16,
         .exact = true,
         .parseFault = FormatError::BadMagic,
         .fitFault = FormatError::BadMagic},
        {.name = "negative plain size",
         .bytes = headerBytes(0, 0xFFFFFFF8, "quillox 2.x file"),
         .bodyLength = 0,
         .exact = true,
         .parseFault = std::nullopt,
         .fitFault = FormatError::NegativeSize},
        {.name = "filler count that does not fit the size",
         .bytes = headerBytes(2, 13, "quillox 2.x file"),
         .bodyLength = 16,
         .exact = true,
         .parseFault = std::nullopt,
         .fitFault = FormatError::PadCountMismatch},
        {.name = "negative filler count",
         .bytes = headerBytes(0xFFFFFFFF, 16, "quillox 2.x file"),
         .bodyLength = 16,
         .exact = true,
         .parseFault = std::nullopt,
         .fitFault = FormatError::PadCountMismatch},
        {.name = "body longer than the header names",
         .bytes = headerBytes(3, 13, "quillox 2.x file"),
         .bodyLength = 24,
         .exact = true,
         .parseFault = std::nullopt,
         .fitFault = FormatError::BodyLengthMismatch},
        {.name = "body shorter than the header names, after a stub",
         .bytes = headerBytes(3, 13, "quillox 2.x file"),
         .bodyLength = 8,
         .exact = false,
         .parseFault = std::nullopt,
         .fitFault = FormatError::BodyLengthMismatch},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Parsed<QlxHeader> header = parseQlxHeader(view(row.bytes));
        // Mapping success to "none" lets the same comparison cover a row that should parse and a
        // row that should fail.
        EXPECT_EQ(header.ok() ? std::string("none") : formatErrorName(header.error()), faultName(row.parseFault));
        const Parsed<QlxHeader> decoded = decodeQlxHeader(view(row.bytes));
        // The fit check runs only on headers that decode; a decoded header with a bad magic still
        // reaches it.
        if (decoded) {
            EXPECT_EQ(faultName(checkQlxHeaderFits(*decoded, row.bodyLength, row.exact)), faultName(row.fitFault));
        }
    }
}

TEST(TrailerLayoutTest, KnownTrailerParsesAndWritesByteForByte) {
    std::string bytes = int32(300) + "quillox 2.x self-decrypt";
    bytes.resize(kTrailerSize, '\0');
    const Parsed<SelfDecryptTrailer> trailer = parseTrailer(view(bytes));
    ASSERT_TRUE(trailer.ok());
    EXPECT_EQ(trailer->qlxSize, 300);
    EXPECT_EQ(text(writeTrailer(*trailer)), bytes);
}

TEST(TrailerLayoutTest, TrailersAreFoundOnlyWhenTheyFitTheFile) {
    // Builds a file from stub bytes 'S', data bytes 'D' and a trailer holding the given size and
    // magic, padded with NUL bytes to the trailer size.
    auto file = [](std::size_t stub, std::size_t data, std::uint32_t size, const char* magic) {
        std::string trailer = int32(size) + magic;
        trailer.resize(kTrailerSize, '\0');
        return std::string(stub, 'S') + std::string(data, 'D') + trailer;
    };
    struct Row {
        const char* name;
        std::string bytes;
        std::optional<FormatError> fault;
        std::int64_t offset;
    };
    // The limits on either side: 317 is one more than the 316 bytes of stub and data, so the
    // claimed data would start before the file; 215 is one less than the 216-byte header;
    // 0xFFFFFFFF reads as -1.
    const std::vector<Row> rows = {
        {.name = "data after a stub",
         .bytes = file(100, 216, 216, kTrailerMagic),
         .fault = std::nullopt,
         .offset = 100},
        {.name = "data and no stub", .bytes = file(0, 300, 300, kTrailerMagic), .fault = std::nullopt, .offset = 0},
        {.name = "truncated trailer",
         .bytes = file(0, 216, 216, kTrailerMagic).substr(0, 63),
         .fault = FormatError::Truncated,
         .offset = 0},
        {.name = "bad trailer magic",
         .bytes = file(100, 216, 216, "quillox 2.x self-decrypT"),
         .fault = FormatError::BadTrailerMagic,
         .offset = 0},
        {.name = "size past the start of the file",
         .bytes = file(100, 216, 317, kTrailerMagic),
         .fault = FormatError::TrailerSizeOutOfRange,
         .offset = 0},
        {.name = "size below a header",
         .bytes = file(100, 216, 215, kTrailerMagic),
         .fault = FormatError::TrailerSizeOutOfRange,
         .offset = 0},
        {.name = "negative size",
         .bytes = file(100, 216, 0xFFFFFFFF, kTrailerMagic),
         .fault = FormatError::TrailerSizeOutOfRange,
         .offset = 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Parsed<EmbeddedQlx> found = locateEmbeddedQlxIn(view(row.bytes));
        EXPECT_EQ(found.ok() ? std::string("none") : formatErrorName(found.error()), faultName(row.fault));
        if (found) {
            EXPECT_EQ(found->offset, row.offset);
            // A found file must account for every byte: stub offset plus data size plus trailer
            // equals the file length.
            EXPECT_EQ(found->offset + found->size + static_cast<std::int64_t>(kTrailerSize),
                      static_cast<std::int64_t>(row.bytes.size()));
        }
    }
    // Dropping the last ten bytes still leaves the magic in the file, and holdsTrailerMagic must
    // report it even though the trailer no longer fits the file.
    std::string cut = file(0, 216, 216, kTrailerMagic);
    cut.resize(cut.size() - 10);
    EXPECT_TRUE(holdsTrailerMagic(view(cut)));
    EXPECT_FALSE(holdsTrailerMagic(view(std::string(128, 'x'))));
}

}  // namespace
}  // namespace qlx
