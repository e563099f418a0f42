// quillox-cli list: shows what a .qlx file (or the .qlx data inside a self-decrypting
// file) holds. Only the header and the blocks that hold the bundle's entry table and end
// marker are decrypted, in memory; nothing is written.

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bundle/bundle_format.h"
#include "cipher/blowfish_cipher.h"
#include "cli/commands.h"
#include "cli/console_job.h"
#include "cli/console_password.h"
#include "cli/console_paths.h"
#include "container/crypt_file.h"
#include "container/qlx_header.h"
#include "container/self_decrypting.h"
#include "jobs/job_settings.h"
#include "platform/files.h"
#include "platform/secure_clear.h"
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

std::int32_t readInt32(const std::uint8_t* bytes) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
                                     static_cast<std::uint32_t>(bytes[2]) << 16 |
                                     static_cast<std::uint32_t>(bytes[3]) << 24);
}

// Reads and decrypts `length` bytes (a multiple of 8) at `offset` within the .qlx data.
bool readPlain(platform::FileHandle file, const BlowfishCipher& cipher, std::int64_t offset, std::size_t length,
               std::vector<std::uint8_t>& plain) {
    plain.assign(length, 0);
    std::size_t done = 0;
    while (done < length) {
        const std::size_t piece = std::min(kChunk, length - done);
        const std::int64_t got = platform::readFileAt(file, plain.data() + done, piece, offset + done);
        if (got != static_cast<std::int64_t>(piece)) {
            return false;
        }
        cipher.decryptBuffer(plain.data() + done, plain.data() + done, piece);
        done += piece;
    }
    return true;
}

// Decrypts the entry table and the end marker of the bundle held in the .qlx data at
// `dataOffset` and checks them against each other and the header. False when damaged.
bool readEntryTable(platform::FileHandle file, std::int64_t dataOffset, const QlxHeader& header,
                    const std::string& password, BundleFacts& facts) {
    const std::int64_t plainSize = header.plainSize;
    if (plainSize < static_cast<std::int64_t>(kBundleOverhead)) {
        return false;
    }
    BlowfishCipher cipher;
    cipher.setKey(reinterpret_cast<const std::uint8_t*>(password.data()), password.size());

    std::vector<std::uint8_t> plain;
    if (!readPlain(file, cipher, dataOffset, 16, plain) || std::memcmp(plain.data(), "start", 5) != 0) {
        return false;
    }
    const std::int64_t count = readInt32(plain.data() + 5);
    if (count < 0 || count != header.entryCount ||
        static_cast<std::int64_t>(kBundleOverhead) + count * static_cast<std::int64_t>(kEntryRecordSize) > plainSize) {
        return false;
    }
    const std::int64_t tableEnd = 13 + count * static_cast<std::int64_t>(kEntryRecordSize);
    if (!readPlain(file, cipher, dataOffset, BlowfishCipher::paddedLength(tableEnd), plain)) {
        return false;
    }
    if (std::memcmp(plain.data() + tableEnd - 4, "data", 4) != 0) {
        return false;
    }
    std::int64_t total = 0;
    for (std::int64_t i = 0; i < count; ++i) {
        const std::uint8_t* record = plain.data() + 9 + i * kEntryRecordSize;
        const char* name = reinterpret_cast<const char*>(record);
        ListedEntry entry;
        entry.name.assign(name, strnlen(name, kNameFieldSize));
        entry.size = readInt32(record + kNameFieldSize);
        if (entry.size < 0) {
            return false;
        }
        total += entry.size;
        facts.entries.push_back(std::move(entry));
    }
    platform::secureClear(plain.data(), plain.size());
    if (total != plainSize - tableEnd - 3) {
        return false;
    }
    // The end marker: the last three plain bytes, in the last one or two blocks.
    const std::int64_t endBlock = (plainSize - 3) / 8 * 8;
    if (!readPlain(file, cipher, dataOffset + endBlock, BlowfishCipher::paddedLength(plainSize) - endBlock, plain)) {
        return false;
    }
    return std::memcmp(plain.data() + (plainSize - 3 - endBlock), "end", 3) == 0;
}

// A name as it can be shown on one terminal line.
std::string shownName(const std::string& name) {
    return console::printable(name);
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
    const int located = locateEmbeddedQlx(path, dataOffset, dataSize);
    if (located == 1) {
        return console::kExitFailure;
    }
    const platform::FileHandle file = platform::openFile(path, platform::OpenMode::Read);
    if (file == platform::kNoFile) {
        showSystemError("Error opening file %s\nReason: %s", path);
        return console::kExitFailure;
    }
    if (located == 0) {
        endOffset = dataOffset + dataSize;
    } else {
        dataOffset = 0;
        dataSize = platform::fileSize(file);
    }

    std::string password;
    std::string error;
    if (!console::obtainPassword(options.passwordFile, false, password, error)) {
        platform::closeFile(file);
        return usageError(error);
    }

    QlxHeader header;
    const int headerResult = readQlxHeader(path, password, header, endOffset);
    if (headerResult != 0) {
        platform::secureClear(password);
        platform::closeFile(file);
        if (headerResult == 1) {
            return console::kExitFailure;
        }
        if (headerResult == 3) {
            ui::showMessage(formatMessage("The qlx file %s is damaged and cannot be decrypted.", {ui::shownName(path)}),
                            "quillox Error", ui::Icon::Error);
            return console::kExitFailure;
        }
        ui::showMessage("Error, this is not a valid quillox file!\r\n Make sure your password is typed in correctly!",
                        "quillox Error", ui::Icon::Error);
        return console::kExitBadPassword;
    }
    BundleFacts facts;
    const bool sizeFits =
        header.plainSize >= 0 && static_cast<long long>(BlowfishCipher::paddedLength(header.plainSize)) +
                                         static_cast<long long>(kQlxHeaderSize) ==
                                     dataSize;
    const bool intact = sizeFits && readEntryTable(file, dataOffset, header, password, facts);
    platform::secureClear(password);
    platform::closeFile(file);
    if (!intact) {
        return failure("the file " + console::printable(options.file) + " is damaged: its entry table does not fit");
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

}  // namespace qlx::cli
