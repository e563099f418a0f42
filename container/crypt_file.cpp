// The in-place cipher pass. The file is transformed through one handle in large chunks:
// every 8-byte block is encrypted on its own (ECB), so a chunk gives exactly the bytes the
// block-by-block pass would write, and a chunk can be split between two cores.
#include "container/crypt_file.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <new>

#include "cipher/blowfish_cipher.h"
#include "cipher/split_cipher.h"
#include "container/file_bytes.h"
#include "platform/error_text.h"
#include "platform/file.h"
#include "platform/files.h"
#include "platform/messages.h"
#include "platform/open_file_path.h"
#include "platform/secure_clear.h"
#include "platform/ticks.h"
#include "platform/window_ops.h"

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

// The file a pass works on, and the name its messages give.
struct PassFile {
    platform::File file;
    const std::string& path;
};

void showError(std::string_view text) {
    ui::showMessage(text, "quillox Error", ui::Icon::Error);
}

void keyCipher(BlowfishCipher& cipher, const std::string& password) {
    cipher.setKey(reinterpret_cast<const std::uint8_t*>(password.data()), password.size());
}

StepResult reportNoMemory() {
    platform::setLastError(ENOMEM);
    ui::showMessage(formatMessage("Internal quillox error\nReason: %s", {systemErrorText()}), "Error", ui::Icon::Error);
    return StepResult::Failed;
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

// Runs `transform(data, length, offset)` over the first `end` bytes of the file, chunk by
// chunk; it writes the chunk back and answers false when that failed (message
// `writeError`). Progress counts up to `progressEnd`.
template <typename Transform>
StepResult runChunks(const JobContext& ctx, const PassFile& pass, std::int64_t end, std::int64_t progressEnd,
                     std::string_view writeError, Transform transform) {
    platform::ProgressThrottle throttle;
    ChunkBuffer buffer(std::min<std::size_t>(kChunkSize, BlowfishCipher::paddedLength(end)) + 8);
    if (!buffer.valid()) {
        return reportNoMemory();
    }
    for (std::int64_t offset = 0; offset < end;) {
        const std::size_t length = static_cast<std::size_t>(std::min<std::int64_t>(kChunkSize, end - offset));
        if (!readExactly(pass.file.handle(), buffer.data(), length, offset)) {
            showSystemError(kReadError, pass.path);
            return StepResult::Failed;
        }
        if (!transform(buffer.data(), length, offset)) {
            showSystemError(writeError, pass.path);
            return StepResult::Failed;
        }
        offset += static_cast<std::int64_t>(length);
        if (ctx.cancelled()) {
            return StepResult::Cancelled;
        }
        if (throttle.due()) {
            ctx.setProgressPosition(std::min(offset, progressEnd));
        }
    }
    return StepResult::Done;
}

// The header fields encryption fills in; entryCount and fromFolder are the caller's.
void fillHeader(QlxHeader& header, std::int64_t plainSize, const std::string& storedNameSource) {
    header.version = 2;
    header.reserved = 0;
    header.magic = {};
    std::copy(std::begin(kQlxMagic), std::end(kQlxMagic), header.magic.begin());
    header.plainSize = static_cast<std::int32_t>(plainSize);
    header.padCount = static_cast<std::int32_t>(BlowfishCipher::paddedLength(plainSize) - plainSize);
    header.setStoredName(storedNameSource);
}

// Appends the encrypted header after the body and closes the file. A file without its
// header cannot be decrypted: a failed append (or a close that reports a lost write) is a
// failure, never a success.
StepResult appendHeader(PassFile& pass, const BlowfishCipher& cipher, const QlxHeader& header) {
    std::array<std::uint8_t, kQlxHeaderSize> bytes = header.toBytes();
    cipher.encryptBuffer(bytes.data(), bytes.data(), bytes.size());
    const bool written =
        platform::writeFileAt(pass.file.handle(), bytes.data(), bytes.size(),
                              static_cast<std::int64_t>(BlowfishCipher::paddedLength(header.plainSize)));
    if (!written || !pass.file.close()) {
        showSystemError(kEncryptError, pass.path);
        return StepResult::Failed;
    }
    return StepResult::Done;
}

StepResult encryptFile(const JobContext& ctx, const std::string& path, const std::string& password, QlxHeader& header,
                       const std::string& storedNameSource) {
    PassFile pass{platform::File::open(path, platform::OpenMode::ReadWrite), path};
    if (!pass.file) {
        showSystemError(kOpenError, path);
        return StepResult::Failed;
    }
    const std::int64_t plainSize = platform::fileSize(pass.file.handle());
    if (plainSize < 0) {
        showSystemError(kReadError, path);
        return StepResult::Failed;
    }
    if (plainSize > kLargestPlainSize) {
        showError(formatMessage(kTooLarge, {platform::nameInMessages(path)}));
        return StepResult::Failed;
    }
    if (ctx.cancelled()) {
        return StepResult::Cancelled;
    }
    fillHeader(header, plainSize, storedNameSource.empty() ? path : storedNameSource);
    BlowfishCipher cipher;
    keyCipher(cipher, password);
    ctx.setStatus(formatMessage("Encrypting file: %s", {header.storedNameText()}));
    ctx.setProgressRange(plainSize);

    SplitCipher split(cipher);
    // A short last block is completed with zero bytes; the file grows by padCount.
    const StepResult body = runChunks(ctx, pass, plainSize, plainSize, kEncryptError,
                                      [&](std::uint8_t* data, std::size_t length, std::int64_t offset) {
                                          const std::size_t padded = split.encryptInPlace(data, length);
                                          return platform::writeFileAt(pass.file.handle(), data, padded, offset);
                                      });
    if (body != StepResult::Done) {
        return body;
    }
    const StepResult appended = appendHeader(pass, cipher, header);
    if (appended == StepResult::Done) {
        ctx.setProgressPosition(0);
    }
    return appended;
}

// Reads and decrypts the header at the end of the file and checks it against the body
// before it; nothing is written yet, so a wrong password or a damaged header leaves the
// file as it was. Returns the body's length, or -1 when the file is refused.
std::int64_t takeHeader(const PassFile& pass, const BlowfishCipher& cipher, QlxHeader& header) {
    const std::int64_t fileLength = platform::fileSize(pass.file.handle());
    std::array<std::uint8_t, kQlxHeaderSize> bytes{};
    if (fileLength < static_cast<std::int64_t>(kQlxHeaderSize) ||
        !readExactly(pass.file.handle(), bytes.data(), bytes.size(), fileLength - kQlxHeaderSize)) {
        return -1;
    }
    cipher.decryptBuffer(bytes.data(), bytes.data(), bytes.size());
    header = QlxHeader::fromBytes(bytes.data());
    platform::secureClear(bytes.data(), bytes.size());
    const std::int64_t bodyLength = fileLength - static_cast<std::int64_t>(kQlxHeaderSize);
    if (!qlxHeaderFits(header, bodyLength, true)) {
        showError(kInvalidFile);
        return -1;
    }
    return bodyLength;
}

StepResult decryptFile(const JobContext& ctx, const std::string& path, const std::string& password, QlxHeader& header) {
    PassFile pass{platform::File::open(path, platform::OpenMode::ReadWrite), path};
    if (!pass.file) {
        showSystemError(kOpenError, path);
        return StepResult::Failed;
    }
    BlowfishCipher cipher;
    keyCipher(cipher, password);
    const std::int64_t bodyLength = takeHeader(pass, cipher, header);
    if (bodyLength < 0) {
        return StepResult::Failed;
    }
    if (!platform::truncateFile(pass.file.handle(), bodyLength)) {
        showSystemError(kDecryptError, path);
        return StepResult::Failed;
    }
    if (ctx.cancelled()) {
        return StepResult::Cancelled;
    }
    const std::int64_t total = header.plainSize;
    ctx.setStatus(formatMessage("Decrypting file: %s", {header.storedNameText()}));
    ctx.setProgressRange(total);

    SplitCipher split(cipher);
    // The filler bytes of the last block are dropped and the file is cut after the data.
    const StepResult body = runChunks(
        ctx, pass, bodyLength, total, kDecryptError, [&](std::uint8_t* data, std::size_t length, std::int64_t offset) {
            split.decryptInPlace(data, length);
            const auto keep =
                static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(length), total - offset));
            return platform::writeFileAt(pass.file.handle(), data, keep, offset) &&
                   (keep == length || platform::truncateFile(pass.file.handle(), total));
        });
    if (body != StepResult::Done) {
        return body;
    }
    if (!pass.file.close()) {
        showSystemError(kDecryptError, path);
        return StepResult::Failed;
    }
    ctx.setProgressPosition(0);
    return StepResult::Done;
}

}  // namespace

StepResult beginQlxEncryption(const JobContext& ctx, const std::string& path, const std::string& password,
                              QlxEncryption& encryption, QlxWrites writes) {
    if (password.empty()) {
        showError(kEmptyPassword);
        return StepResult::Failed;
    }
    encryption.path = path;
    encryption.file = platform::File::open(path, platform::OpenMode::ReadWrite);
    if (!encryption.file) {
        showSystemError(kOpenError, path);
        return StepResult::Failed;
    }
    keyCipher(encryption.cipher, password);
    const CipherStreamSetup setup{.direction = CipherDirection::Encrypt,
                                  .file = encryption.file.handle(),
                                  .directWrites = writes == QlxWrites::Direct};
    encryption.stream = std::make_unique<CipherStream>(ctx, encryption.cipher, setup);
    return encryption.stream->ready() ? StepResult::Done : reportNoMemory();
}

StepResult finishQlxEncryption(const JobContext& ctx, QlxEncryption& encryption, QlxHeader& header,
                               const std::string& storedNameSource) {
    const std::int64_t plainSize = encryption.stream->taken();
    if (plainSize > kLargestPlainSize) {
        showError(formatMessage(kTooLarge, {platform::nameInMessages(encryption.path)}));
        return StepResult::Failed;
    }
    fillHeader(header, plainSize, storedNameSource.empty() ? encryption.path : storedNameSource);
    ctx.setStatus(formatMessage("Encrypting file: %s", {header.storedNameText()}));
    ctx.setProgressRange(plainSize);
    if (ctx.cancelled()) {
        return StepResult::Cancelled;
    }
    switch (encryption.stream->finish()) {
        case StreamEnd::Done:
            break;
        case StreamEnd::Cancelled:
            return StepResult::Cancelled;
        case StreamEnd::WriteFailed:
            showSystemError(kEncryptError, encryption.path);
            return StepResult::Failed;
    }
    PassFile pass{std::move(encryption.file), encryption.path};
    const StepResult appended = appendHeader(pass, encryption.cipher, header);
    if (appended == StepResult::Done) {
        ctx.setProgressPosition(0);
    }
    return appended;
}

bool qlxHeaderFits(const QlxHeader& header, long long bodyLength, bool exact) {
    return !checkQlxHeaderFits(header, bodyLength, exact);
}

StepResult cryptFileInPlace(const JobContext& ctx, const std::string& path, const std::string& password, bool encrypt,
                            QlxHeader& header, const std::string& storedNameSource) {
    if (password.empty()) {
        showError(kEmptyPassword);
        return StepResult::Failed;
    }
    return encrypt ? encryptFile(ctx, path, password, header, storedNameSource)
                   : decryptFile(ctx, path, password, header);
}

HeaderCheck readQlxHeader(const std::string& path, const std::string& password, QlxHeader& header,
                          long long endOffset) {
    if (password.empty()) {
        return HeaderCheck::NotQlx;
    }
    std::array<std::uint8_t, kQlxHeaderSize> bytes{};
    std::int64_t fileLength = 0;
    switch (readFileTail(path, bytes.data(), bytes.size(), endOffset, fileLength)) {
        case TailRead::Read:
            break;
        case TailRead::Unreadable:
            return HeaderCheck::Unreadable;
        case TailRead::TooShort:
            return HeaderCheck::NotQlx;
    }
    const std::int64_t end = endOffset < 0 ? fileLength : endOffset;
    return judgeQlxHeader(bytes.data(), password, header, end - static_cast<std::int64_t>(kQlxHeaderSize),
                          endOffset < 0);
}

HeaderCheck judgeQlxHeader(const std::uint8_t* encrypted, const std::string& password, QlxHeader& header,
                           long long bodyLength, bool exact) {
    std::array<std::uint8_t, kQlxHeaderSize> bytes{};
    BlowfishCipher cipher;
    keyCipher(cipher, password);
    cipher.decryptBuffer(encrypted, bytes.data(), bytes.size());
    const QlxHeader decrypted = QlxHeader::fromBytes(bytes.data());
    platform::secureClear(bytes.data(), bytes.size());
    // A plain .qlx file has exactly the body its header names; embedded data may follow a
    // stub, so there the body only has to fit before the header.
    if (!qlxHeaderFits(decrypted, bodyLength, exact)) {
        return decrypted.magicMatches() ? HeaderCheck::Damaged : HeaderCheck::NotQlx;
    }
    header = decrypted;
    return HeaderCheck::Valid;
}

}  // namespace qlx
