/*
 * Splits a handed-over command line into its first blank-delimited word and an optional decimal
 * number after it, maps the word to a hand-off case through a fixed table, and chooses the path
 * text that case works with.
 */
#include "jobs/handed_over_command.h"

#include <array>
#include <charconv>

namespace qlx {

namespace {

struct KeywordCase {
    std::string_view keyword;
    int handOffCase;
};

constexpr std::array kKeywords{
    KeywordCase{"dll_encrypt", kHandOffCaseEncrypt},
    KeywordCase{"dll_selfdecrypt", kHandOffCaseSelfDecrypt},
    KeywordCase{"qlx_file", kHandOffCaseQlxFile},
    KeywordCase{"dll_encryptf", kHandOffCaseEncryptFolder},
    KeywordCase{"dll_selfdecryptf", kHandOffCaseSelfDecryptFolder},
};

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

HandedOverCommand parseHandedOverCommand(std::string_view line) {
    HandedOverCommand command;
    std::size_t at = 0;
    while (at < line.size() && isBlank(line[at])) {
        ++at;
    }
    const std::size_t start = at;
    while (at < line.size() && !isBlank(line[at])) {
        ++at;
    }
    command.keyword.assign(line.substr(start, at - start));
    // Whole-word equality, so "dll_encryptf" never matches the "dll_encrypt" entry; a word in no
    // entry keeps kHandOffCaseOther.
    for (const KeywordCase& entry : kKeywords) {
        if (command.keyword == entry.keyword) {
            command.handOffCase = entry.handOffCase;
            break;
        }
    }

    while (at < line.size() && isBlank(line[at])) {
        ++at;
    }
    // std::from_chars takes a leading '-' but not '+', so a '+' is stepped over here; "+-5" then
    // yields no number.
    if (at < line.size() && line[at] == '+') {
        ++at;  // a sign may stand before the digits
        if (at < line.size() && line[at] == '-') {
            return command;
        }
    }
    int value = 0;
    const auto [end, error] = std::from_chars(line.data() + at, line.data() + line.size(), value);
    // No digits leave end at the start, and a value outside int gives result_out_of_range: both
    // leave number empty, e.g. "dll_encrypt 99999999999".
    if (error == std::errc() && end != line.data() + at) {
        command.number = value;
    }
    return command;
}

std::string handedOverPathText(int handOffCase, std::string_view commandLine, std::string_view cmdLineValue) {
    if (handOffCase == kHandOffCaseQlxFile) {
        const std::size_t quote = commandLine.find('"');
        return quote == std::string_view::npos ? std::string() : std::string(commandLine.substr(quote));
    }
    if (handOffCase == kHandOffCaseOther) {
        return std::string(commandLine);
    }
    return std::string(cmdLineValue);
}

}  // namespace qlx
