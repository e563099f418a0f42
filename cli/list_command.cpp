// quillox-cli list: shows what a .qlx file (or the .qlx data inside a self-decrypting
// file) holds. Only the header and the blocks that hold the bundle's entry table and end
// marker are decrypted, in memory; nothing is written.

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "cipher/blowfish_cipher.h"
#include "cli/commands.h"
#include "cli/console_job.h"
#include "cli/console_password.h"
#include "cli/console_paths.h"
#include "container/crypt_file.h"
#include "container/self_decrypting.h"
#include "format/bundle_layout.h"
#include "format/little_endian.h"
#include "format/qlx_header_layout.h"
#include "format/trailer_layout.h"
#include "jobs/job_settings.h"
#include "jobs/password_encodings.h"
#include "platform/file.h"
#include "platform/files.h"
#include "platform/secure_clear.h"
#include "platform/text_encoding.h"
#include "platform/window_ops.h"

namespace qlx::cli {
namespace {

constexpr std::size_t kChunk = 1 << 20;

struct ListedEntry {
    std::string name;
    std::int64_t size = 0;
};

struct BundleFacts {
    std::vector<ListedEntry> entries;
};

// Reads `length` bytes at `offset` within the .qlx data; false when they cannot all be read.
using ReadData = std::function<bool(std::int64_t offset, std::uint8_t* out, std::size_t length)>;

ReadData readFromFile(platform::FileHandle file, std::int64_t dataOffset) {
    return [file, dataOffset](std::int64_t offset, std::uint8_t* out, std::size_t length) {
        std::size_t done = 0;
        while (done < length) {
            const std::size_t piece = std::min(kChunk, length - done);
            const std::int64_t got =
                platform::readFileAt(file, out + done, piece, dataOffset + offset + static_cast<std::int64_t>(done));
            if (got != static_cast<std::int64_t>(piece)) {
                return false;
            }
            done += piece;
        }
        return true;
    };
}

ReadData readFromMemory(std::span<const std::byte> data) {
    return [data](std::int64_t offset, std::uint8_t* out, std::size_t length) {
        if (offset < 0 || offset > static_cast<std::int64_t>(data.size()) ||
            length > data.size() - static_cast<std::size_t>(offset)) {
            return false;
        }
        std::memcpy(out, data.data() + offset, length);
        return true;
    };
}

// Reads and decrypts `length` bytes (a multiple of 8) at `offset` within the .qlx data.
bool readPlain(const ReadData& read, const BlowfishCipher& cipher, std::int64_t offset, std::size_t length,
               std::vector<std::uint8_t>& plain) {
    plain.assign(length, 0);
    if (!read(offset, plain.data(), length)) {
        return false;
    }
    cipher.decryptBuffer(plain.data(), plain.data(), length);
    return true;
}

// Decrypts the entry table and the end marker of the bundle held in the .qlx data and
// checks them against each other and the header. False when damaged.
bool readEntryTable(const ReadData& read, const QlxHeader& header, const std::string& password, BundleFacts& facts) {
    const std::int64_t plainSize = header.plainSize;
    if (plainSize < static_cast<std::int64_t>(kBundleOverhead)) {
        return false;
    }
    BlowfishCipher cipher;
    cipher.setKey(reinterpret_cast<const std::uint8_t*>(password.data()), password.size());

    std::vector<std::uint8_t> plain;
    if (!readPlain(read, cipher, 0, kBundleOverhead, plain)) {
        return false;
    }
    const Parsed<std::int32_t> count = parseBundleStart(std::as_bytes(std::span(plain)));
    if (!count || *count < 0 || *count != header.entryCount || checkTableFits(*count, plainSize)) {
        return false;
    }
    const std::int64_t tableEnd = bundleDataStart(*count);
    if (!readPlain(read, cipher, 0, BlowfishCipher::paddedLength(tableEnd), plain)) {
        return false;
    }
    Parsed<std::vector<BundleEntry>> table = parseBundleTable(std::as_bytes(std::span(plain)), plainSize);
    platform::secureClear(plain.data(), plain.size());
    if (!table) {
        return false;
    }
    for (BundleEntry& entry : *table) {
        facts.entries.push_back(ListedEntry{std::move(entry.name), entry.size});
    }
    // The end marker: the last three plain bytes, in the last one or two blocks.
    const std::int64_t endStart = plainSize - static_cast<std::int64_t>(sizeof kEndMarker);
    const std::int64_t endBlock = endStart / 8 * 8;
    if (!readPlain(read, cipher, endBlock, BlowfishCipher::paddedLength(plainSize) - endBlock, plain)) {
        return false;
    }
    return !checkEndMarker(std::as_bytes(std::span(plain)).subspan(static_cast<std::size_t>(endStart - endBlock)));
}

// A name as it can be shown on one terminal line.
std::string shownName(const std::string& name) {
    return console::printable(name);
}

// The messages and exit code of a header that did not read (readQlxHeader's results).
int headerFailure(HeaderCheck headerResult, const std::string& path) {
    if (headerResult == HeaderCheck::Unreadable) {
        return console::kExitFailure;
    }
    if (headerResult == HeaderCheck::Damaged) {
        ui::showMessage(formatMessage("The qlx file %s is damaged and cannot be decrypted.", {ui::shownName(path)}),
                        "quillox Error", ui::Icon::Error);
        return console::kExitFailure;
    }
    ui::showMessage("Error, this is not a valid quillox file!\r\n Make sure your password is typed in correctly!",
                    "quillox Error", ui::Icon::Error);
    return console::kExitBadPassword;
}

// Checks the entry table of .qlx data of `dataSize` bytes whose header has been read and
// prints the listing. `shownFile` names the file as the user gave it.
int listEntries(const QlxHeader& header, const ReadData& read, long long dataSize, const std::string& password,
                const std::string& shownFile) {
    BundleFacts facts;
    const bool sizeFits = !checkQlxHeaderFits(header, dataSize - static_cast<long long>(kQlxHeaderSize), true);
    const bool intact = sizeFits && readEntryTable(read, header, password, facts);
    if (!intact) {
        return failure("the file " + console::printable(shownFile) + " is damaged: its entry table does not fit");
    }
    std::printf("Stored name: %s\n", shownName(header.storedNameText()).c_str());
    std::printf("Packed from: %s\n", header.fromFolder == 1 ? "a folder" : "a list of files");
    std::printf("Bundle size: %d bytes\n", header.plainSize);
    std::printf("Entries:     %zu\n", facts.entries.size());
    if (!facts.entries.empty()) {
        std::printf("%12s  %s\n", "SIZE", "NAME");
    }
    for (const ListedEntry& entry : facts.entries) {
        std::printf("%12lld  %s\n", static_cast<long long>(entry.size), shownName(entry.name).c_str());
    }
    return std::fflush(stdout) == 0 ? console::kExitSuccess : console::kExitFailure;
}

// The header under the password as typed, then, as a decryption does, converted to each
// stored legacy encoding when it holds non-ASCII bytes; `password` becomes the one that
// opened it.
HeaderCheck readHeaderInAnyEncoding(const std::string& path, std::string& password, QlxHeader& header,
                                    long long endOffset) {
    const HeaderCheck typed = readQlxHeader(path, password, header, endOffset);
    if (typed != HeaderCheck::NotQlx || !holdsNonAscii(password)) {
        return typed;
    }
    for (const std::string& encoding : storedLegacyEncodings()) {
        std::string converted;
        if (platform::convertFromUtf8(password, encoding, converted) != platform::Conversion::Converted ||
            converted == password) {
            platform::secureClear(converted);
            continue;
        }
        const HeaderCheck check = readQlxHeader(path, converted, header, endOffset);
        if (check == HeaderCheck::NotQlx) {
            platform::secureClear(converted);
            continue;
        }
        platform::secureClear(password);
        password = std::move(converted);
        return check;
    }
    return typed;
}

}  // namespace

int runList(const ListOptions& options) {
    // A reader that stops early (| head) ends the listing quietly, as it ends any filter,
    // also when the program was started with SIGPIPE ignored.
    std::signal(SIGPIPE, SIG_DFL);
    const std::string path = console::absolutePath(options.file);
    const platform::PathKind kind = platform::pathKind(path);
    if (kind != platform::PathKind::File && kind != platform::PathKind::SymlinkToFile) {
        return usageError("no such file: " + console::printable(options.file));
    }

    // A self-decrypting file carries the .qlx data before its trailer; a .qlx file is all data.
    long long dataOffset = 0;
    long long dataSize = 0;
    long long endOffset = -1;
    const EmbeddedLookup located = locateEmbeddedQlx(path, dataOffset, dataSize);
    if (located == EmbeddedLookup::Unreadable) {
        return console::kExitFailure;
    }
    const platform::File file = platform::File::open(path, platform::OpenMode::Read);
    if (!file) {
        showSystemError("Error opening file %s\nReason: %s", path);
        return console::kExitFailure;
    }
    if (located == EmbeddedLookup::Found) {
        endOffset = dataOffset + dataSize;
    } else {
        dataOffset = 0;
        dataSize = platform::fileSize(file.handle());
    }

    std::string password;
    std::string error;
    if (!console::obtainPassword(options.passwordFile, false, password, error)) {
        return usageError(error);
    }

    QlxHeader header;
    const HeaderCheck headerResult = readHeaderInAnyEncoding(path, password, header, endOffset);
    if (headerResult != HeaderCheck::Valid) {
        platform::secureClear(password);
        return headerFailure(headerResult, path);
    }
    const int listed = listEntries(header, readFromFile(file.handle(), dataOffset), dataSize, password, options.file);
    platform::secureClear(password);
    return listed;
}

int listFileImage(std::span<const std::byte> file, const std::string& password, const std::string& name) {
    // The same reading as runList's, over bytes in memory.
    const Parsed<EmbeddedQlx> embedded = locateEmbeddedQlxIn(file);
    const std::span<const std::byte> data =
        embedded ? file.subspan(static_cast<std::size_t>(embedded->offset), static_cast<std::size_t>(embedded->size))
                 : file;
    const auto dataSize = static_cast<long long>(data.size());
    QlxHeader header;
    HeaderCheck headerResult = HeaderCheck::NotQlx;
    if (!password.empty() && dataSize >= static_cast<long long>(kQlxHeaderSize)) {
        const std::span<const std::byte> encrypted = data.last(kQlxHeaderSize);
        headerResult = judgeQlxHeader(reinterpret_cast<const std::uint8_t*>(encrypted.data()), password, header,
                                      dataSize - static_cast<long long>(kQlxHeaderSize), !embedded);
    }
    if (headerResult != HeaderCheck::Valid) {
        return headerFailure(headerResult, name);
    }
    return listEntries(header, readFromMemory(data), dataSize, password, name);
}

}  // namespace qlx::cli
