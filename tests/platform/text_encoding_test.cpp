/*
 * Table test of convertFromUtf8. Each row gives UTF-8 text, a target encoding name, the expected
 * Conversion result and the exact bytes expected in the output. The loop checks the result and the
 * output for every row. It also checks that encodingKnown is false only for the rows that expect
 * UnknownEncoding, so the name check and the conversion agree on which encodings exist.
 */
#include "platform/text_encoding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qlx::platform {
namespace {

TEST(TextEncoding, ConvertsFromUtf8OrSaysWhyNot) {
    struct Case {
        const char* name;
        std::string text;
        std::string encoding;
        Conversion result;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {.name = "umlaut to Windows-1252",
         .text = "M\xc3\xbcller",
         .encoding = "WINDOWS-1252",
         .result = Conversion::Converted,
         .bytes = "M\xfcller"},
        {.name = "euro sign lies at 0x80 in Windows-1252",
         .text = "\xe2\x82\xac",
         .encoding = "CP1252",
         .result = Conversion::Converted,
         .bytes = "\x80"},
        {.name = "other code page, other byte",
         .text = "M\xc3\xbcller",
         .encoding = "IBM850",
         .result = Conversion::Converted,
         .bytes = "M\x81ller"},
        {.name = "ASCII stays as it is",
         .text = "plain",
         .encoding = "WINDOWS-1252",
         .result = Conversion::Converted,
         .bytes = "plain"},
        {.name = "a character the code page lacks",
         .text = "\xe6\x97\xa5",
         .encoding = "WINDOWS-1252",
         .result = Conversion::NotRepresentable,
         .bytes = ""},
        {.name = "input that is not UTF-8",
         .text = "M\xfcller",
         .encoding = "WINDOWS-1252",
         .result = Conversion::NotRepresentable,
         .bytes = ""},
        {.name = "unknown encoding",
         .text = "M\xc3\xbcller",
         .encoding = "NO-SUCH-CODE",
         .result = Conversion::UnknownEncoding,
         .bytes = ""},
        {.name = "empty encoding name",
         .text = "x",
         .encoding = "",
         .result = Conversion::UnknownEncoding,
         .bytes = ""},
    };
    for (const Case& row : cases) {
        // Tags every failure below with the row's name, since all rows share the same three
        // expectations.
        SCOPED_TRACE(row.name);
        // Starts the output with non-empty text, so rows expecting "" show that a failed
        // conversion empties the output rather than leaving old bytes behind.
        std::string out = "stale";
        EXPECT_EQ(convertFromUtf8(row.text, row.encoding, out), row.result);
        EXPECT_EQ(out, row.bytes);
        // The empty name and the unknown name must both be reported as unknown here; every row
        // expecting Converted or NotRepresentable must be known.
        EXPECT_EQ(encodingKnown(row.encoding), row.result != Conversion::UnknownEncoding);
    }
}

}  // namespace
}  // namespace qlx::platform
