// The in-place cipher pass. The file is transformed through one handle in large chunks:
// every 8-byte block is encrypted on its own (ECB), so a chunk gives exactly the bytes the
// block-by-block pass would write, and a chunk can be split between two cores.
#include "container/crypt_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <new>

#include "cipher/blowfish_cipher.h"
#include "cipher/split_cipher.h"
#include "container/qlx_header.h"
#include "jobs/job_settings.h"
#include "platform/error_text.h"
#include "platform/file.h"
#include "platform/files.h"
#include "platform/open_file_path.h"
#include "platform/secure_clear.h"
#include "platform/ticks.h"

namespace qlx {

namespace {

constexpr std::size_t kChunkSize = std::size_t{1} << 20;
// Sizes and offsets in the format are signed 32-bit numbers.
constexpr std::int64_t kLargestPlainSize = 0x7FFFFFFF;

constexpr char kOpenError[] = "Error opening file %s\nReason: %s";
constexpr char kReadError[] = "Error reading from file %s\nReason: %s";
constexpr char kEncryptError[] = "Error Encrypting file %s\nReason: %s";
constexpr char kDecryptError[] = "Error Decrypting file %s\nReason: %s";
constexpr char kInvalidFile[] =
    "Error, this is not a valid quillox file!\r\n Make sure your password is typed in correctly!";
constexpr char kEmptyPassword[] = "The password must not be empty.";
constexpr char kTooLarge[] = "File %s is too large to encrypt: quillox files hold less than 2 GiB.";

// The chunk buffer; wiped before it is released, since it held plain data.
class ChunkBuffer {
public:
    explicit ChunkBuffer(std::size_t size) : data_(new (std::nothrow) std::uint8_t[size]), size_(size) {}
    ~ChunkBuffer() {
        if (data_) {
            platform::secureClear(data_.get(), size_);
        }
    }
    ChunkBuffer(const ChunkBuffer&) = delete;
    ChunkBuffer& operator=(const ChunkBuffer&) = delete;
    [[nodiscard]] bool valid() const { return data_ != nullptr; }
    [[nodiscard]] std::uint8_t* data() const { return data_.get(); }

private:
    std::unique_ptr<std::uint8_t[]> data_;
    std::size_t size_;
};

void keyCipher(BlowfishCipher& cipher, const std::string& password) {
    cipher.setKey(reinterpret_cast<const std::uint8_t*>(password.data()), password.size());
}

bool refuseEmptyPassword(const std::string& password) {
    if (!password.empty()) {
        return false;
    }
    ui::showMessage(kEmptyPassword, "quillox Error", ui::Icon::Error);
    return true;
}

int reportNoMemory() {
    platform::setLastError(ENOMEM);
    ui::showMessage(formatMessage("Internal quillox error\nReason: %s", {systemErrorText()}), "Error", ui::Icon::Error);
    return kFailed;
}

// Reads exactly `count` bytes at `offset`; a short read means the file changed under the
// pass and counts as a failed read.
bool readExactly(platform::FileHandle file, std::uint8_t* buffer, std::size_t count, std::int64_t offset) {
    const std::int64_t got = platform::readFileAt(file, buffer, count, offset);
    if (got == static_cast<std::int64_t>(count)) {
        return true;
    }
    if (got >= 0) {
        platform::setLastError(EIO);
    }
    return false;
}

int encryptFile(const std::string& path, const std::string& password, const std::string& storedNameSource) {
    platform::File file = platform::File::open(path, platform::OpenMode::ReadWrite);
    if (!file) {
        showSystemError(kOpenError, path);
        return kFailed;
    }
    const std::int64_t plainSize = platform::fileSize(file.handle());
    if (plainSize < 0) {
        showSystemError(kReadError, path);
        return kFailed;
    }
    if (plainSize > kLargestPlainSize) {
        ui::showMessage(formatMessage(kTooLarge, {platform::nameInMessages(path)}), "quillox Error", ui::Icon::Error);
        return kFailed;
    }
    qlxHeader.version = 2;
    qlxHeader.reserved = 0;
    qlxHeader.magic = {};
    std::copy(std::begin(kQlxMagic), std::end(kQlxMagic), qlxHeader.magic.begin());
    if (cancelSeen()) {
        return kCancelled;
    }
    qlxHeader.plainSize = static_cast<std::int32_t>(plainSize);
    qlxHeader.padCount = static_cast<std::int32_t>(BlowfishCipher::paddedLength(plainSize) - plainSize);
    BlowfishCipher cipher;
    keyCipher(cipher, password);

    qlxHeader.setStoredName(storedNameSource.empty() ? path : storedNameSource);
    setJobStatus(formatMessage("Encrypting file: %s", {qlxHeader.storedNameText()}));
    setJobProgressRange(plainSize);
    platform::ProgressThrottle throttle;

    ChunkBuffer buffer(std::min<std::size_t>(kChunkSize, BlowfishCipher::paddedLength(plainSize)) + 8);
    if (!buffer.valid()) {
        return reportNoMemory();
    }
    SplitCipher split(cipher);
    for (std::int64_t offset = 0; offset < plainSize;) {
        const std::size_t length = static_cast<std::size_t>(std::min<std::int64_t>(kChunkSize, plainSize - offset));
        if (!readExactly(file.handle(), buffer.data(), length, offset)) {
            showSystemError(kReadError, path);
            return kFailed;
        }
        // A short last block is completed with zero bytes; the file grows by padCount.
        const std::size_t padded = split.encryptInPlace(buffer.data(), length);
        if (!platform::writeFileAt(file.handle(), buffer.data(), padded, offset)) {
            showSystemError(kEncryptError, path);
            return kFailed;
        }
        offset += static_cast<std::int64_t>(length);
        if (cancelSeen()) {
            return kCancelled;
        }
        if (throttle.due()) {
            setJobProgressPosition(offset);
        }
    }

    std::array<std::uint8_t, kQlxHeaderSize> header = qlxHeader.toBytes();
    cipher.encryptBuffer(header.data(), header.data(), header.size());
    const bool headerWritten =
        platform::writeFileAt(file.handle(), header.data(), header.size(),
                              static_cast<std::int64_t>(BlowfishCipher::paddedLength(plainSize)));
    // A file without its header cannot be decrypted: a failed append (or a close that
    // reports a lost write) is a failure, never a success.
    if (!headerWritten || !file.close()) {
        showSystemError(kEncryptError, path);
        return kFailed;
    }
    setJobProgressPosition(0);
    return kDone;
}

int decryptFile(const std::string& path, const std::string& password) {
    platform::File file = platform::File::open(path, platform::OpenMode::ReadWrite);
    if (!file) {
        showSystemError(kOpenError, path);
        return kFailed;
    }
    BlowfishCipher cipher;
    keyCipher(cipher, password);
    const std::int64_t fileLength = platform::fileSize(file.handle());
    std::array<std::uint8_t, kQlxHeaderSize> header{};
    if (fileLength < static_cast<std::int64_t>(kQlxHeaderSize) ||
        !readExactly(file.handle(), header.data(), header.size(), fileLength - kQlxHeaderSize)) {
        return kFailed;
    }
    cipher.decryptBuffer(header.data(), header.data(), header.size());
    qlxHeader = QlxHeader::fromBytes(header.data());
    platform::secureClear(header.data(), header.size());
    const std::int64_t bodyLength = fileLength - static_cast<std::int64_t>(kQlxHeaderSize);
    // Nothing has been written yet: a wrong password or a damaged header leaves the file as it was.
    if (!qlxHeaderFits(qlxHeader, bodyLength, true)) {
        ui::showMessage(kInvalidFile, "quillox Error", ui::Icon::Error);
        return kFailed;
    }
    if (!platform::truncateFile(file.handle(), bodyLength)) {
        showSystemError(kDecryptError, path);
        return kFailed;
    }
    if (cancelSeen()) {
        return kCancelled;
    }

    const std::int64_t total = qlxHeader.plainSize;
    setJobStatus(formatMessage("Decrypting file: %s", {qlxHeader.storedNameText()}));
    setJobProgressRange(total);
    platform::ProgressThrottle throttle;

    ChunkBuffer buffer(static_cast<std::size_t>(std::min<std::int64_t>(kChunkSize, bodyLength)) + 8);
    if (!buffer.valid()) {
        return reportNoMemory();
    }
    SplitCipher split(cipher);
    for (std::int64_t offset = 0; offset < bodyLength;) {
        const std::size_t length = static_cast<std::size_t>(std::min<std::int64_t>(kChunkSize, bodyLength - offset));
        if (!readExactly(file.handle(), buffer.data(), length, offset)) {
            showSystemError(kReadError, path);
            return kFailed;
        }
        split.decryptInPlace(buffer.data(), length);
        // The filler bytes of the last block are dropped and the file is cut after the data.
        const std::size_t keep = static_cast<std::size_t>(std::min<std::int64_t>(length, total - offset));
        if (!platform::writeFileAt(file.handle(), buffer.data(), keep, offset) ||
            (keep < length && !platform::truncateFile(file.handle(), total))) {
            showSystemError(kDecryptError, path);
            return kFailed;
        }
        offset += static_cast<std::int64_t>(length);
        if (cancelSeen()) {
            return kCancelled;
        }
        if (throttle.due()) {
            setJobProgressPosition(std::min(offset, total));
        }
    }
    if (!file.close()) {
        showSystemError(kDecryptError, path);
        return kFailed;
    }
    setJobProgressPosition(0);
    return kDone;
}

}  // namespace

bool qlxHeaderFits(const QlxHeader& header, long long bodyLength, bool exact) {
    return !checkQlxHeaderFits(header, bodyLength, exact);
}

int cryptFileInPlace(const std::string& path, const std::string& password, bool encrypt,
                     const std::string& storedNameSource) {
    if (refuseEmptyPassword(password)) {
        return kFailed;
    }
    return encrypt ? encryptFile(path, password, storedNameSource) : decryptFile(path, password);
}

int readQlxHeader(const std::string& path, const std::string& password, QlxHeader& header, long long endOffset) {
    if (password.empty()) {
        return 2;
    }
    platform::File file = platform::File::open(path, platform::OpenMode::Read);
    if (!file) {
        showSystemError(kOpenError, path);
        return kFailed;
    }
    const std::int64_t fileLength = platform::fileSize(file.handle());
    if (fileLength < 0) {
        showSystemError(kReadError, path);
        return kFailed;
    }
    const std::int64_t end = endOffset < 0 ? fileLength : endOffset;
    if (end > fileLength || end < static_cast<std::int64_t>(kQlxHeaderSize)) {
        return 2;
    }
    std::array<std::uint8_t, kQlxHeaderSize> bytes{};
    const std::int64_t got = platform::readFileAt(file.handle(), bytes.data(), bytes.size(), end - kQlxHeaderSize);
    if (got < 0) {
        showSystemError(kReadError, path);
        return kFailed;
    }
    if (got != static_cast<std::int64_t>(bytes.size())) {
        return 2;
    }
    return judgeQlxHeader(bytes.data(), password, header, end - static_cast<std::int64_t>(kQlxHeaderSize),
                          endOffset < 0);
}

int judgeQlxHeader(const std::uint8_t* encrypted, const std::string& password, QlxHeader& header, long long bodyLength,
                   bool exact) {
    std::array<std::uint8_t, kQlxHeaderSize> bytes{};
    BlowfishCipher cipher;
    keyCipher(cipher, password);
    cipher.decryptBuffer(encrypted, bytes.data(), bytes.size());
    const QlxHeader decrypted = QlxHeader::fromBytes(bytes.data());
    platform::secureClear(bytes.data(), bytes.size());
    // A plain .qlx file has exactly the body its header names; embedded data may follow a
    // stub, so there the body only has to fit before the header.
    if (!qlxHeaderFits(decrypted, bodyLength, exact)) {
        return decrypted.magicMatches() ? 3 : 2;
    }
    header = decrypted;
    return kDone;
}

}  // namespace qlx
