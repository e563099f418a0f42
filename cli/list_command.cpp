// quillox-cli list: shows what a .qlx file (or the .qlx data inside a self-decrypting
// file) holds. Only the header and the blocks that hold the bundle's entry table and end
// marker are decrypted, in memory; nothing is written.

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bundle/bundle_reader.h"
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

// The plain bundle held in the .qlx data, read and decrypted a block-aligned piece at a time.
BundleSource plainBundle(const ReadData& read, const BlowfishCipher& cipher, std::int64_t plainSize) {
    BundleSource source;
    source.readAt = [&read, &cipher, plainSize](void* buffer, std::size_t count, std::int64_t offset) -> std::int64_t {
        auto* out = static_cast<std::uint8_t*>(buffer);
        const std::int64_t end = std::min(plainSize, offset + static_cast<std::int64_t>(count));
        std::vector<std::uint8_t> blocks;
        for (std::int64_t at = offset; at < end;) {
            const std::int64_t first = at / 8 * 8;
            const std::int64_t last = std::min(end, first + static_cast<std::int64_t>(kChunk));
            const std::size_t length = BlowfishCipher::paddedLength(last - first);
            blocks.assign(length, 0);
            if (!read(first, blocks.data(), length)) {
                platform::secureClear(blocks.data(), blocks.size());
                return -1;
            }
            cipher.decryptBuffer(blocks.data(), blocks.data(), length);
            std::memcpy(out, blocks.data() + (at - first), static_cast<std::size_t>(last - at));
            out += last - at;
            at = last;
        }
        platform::secureClear(blocks.data(), blocks.size());
        return std::max<std::int64_t>(end - offset, 0);
    };
    source.length = plainSize;
    return source;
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
// prints the listing. `shownFile` names the file as the user gave it. The table is checked
// whole before anything is printed, then read again a window at a time as it is printed.
int listEntries(const QlxHeader& header, const ReadData& read, long long dataSize, const std::string& password,
                const std::string& shownFile) {
    BlowfishCipher cipher;
    cipher.setKey(reinterpret_cast<const std::uint8_t*>(password.data()), password.size());
    BundleReader reader;
    const bool sizeFits = !checkQlxHeaderFits(header, dataSize - static_cast<long long>(kQlxHeaderSize), true);
    const bool intact = sizeFits && header.plainSize >= static_cast<std::int64_t>(kBundleOverhead) &&
                        openBundleSource(plainBundle(read, cipher, header.plainSize), reader) == BundleOpen::Opened &&
                        bundleEntryCount(reader) == header.entryCount;
    if (!intact) {
        return failure("the file " + console::printable(shownFile) + " is damaged: its entry table does not fit");
    }
    std::printf("Stored name: %s\n", shownName(header.storedNameText()).c_str());
    std::printf("Packed from: %s\n", header.fromFolder == 1 ? "a folder" : "a list of files");
    std::printf("Bundle size: %d bytes\n", header.plainSize);
    std::printf("Entries:     %d\n", bundleEntryCount(reader));
    if (bundleEntryCount(reader) > 0) {
        std::printf("%12s  %s\n", "SIZE", "NAME");
    }
    for (int i = 0; i < bundleEntryCount(reader); ++i) {
        const std::optional<EntryStream> entry = openEntryAt(reader, i);
        if (!entry) {
            return failure("the file " + console::printable(shownFile) + " cannot be read: " + systemErrorText());
        }
        std::printf("%12lld  %s\n", static_cast<long long>(entry->entry->size), shownName(entry->entry->name).c_str());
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
