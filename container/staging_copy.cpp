// The temporary copy of a .qlx file that decryption works on, so the user's file is never
// modified. The copy lies in the temporary folder and is created with owner-only access.
#include "container/staging_copy.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "bundle/path_helpers.h"
#include "cipher/blowfish_cipher.h"
#include "container/cipher_stream.h"
#include "container/file_bytes.h"
#include "platform/files.h"
#include "platform/messages.h"
#include "platform/open_file_path.h"
#include "platform/ticks.h"
#include "platform/window_ops.h"

namespace qlx {

namespace {

constexpr std::size_t kBufferSize = std::size_t{1} << 20;
constexpr char kReadError[] = "Error reading from file %s\nReason: %s";
constexpr char kDecryptError[] = "Error Decrypting file %s\nReason: %s";

void reportShortSource(const std::string& sourcePath) {
    ui::showMessage(formatMessage(kReadError, {sourcePath, "The file ended before all of its data could be read.\n"}),
                    "Error", ui::Icon::Error);
}

// Makes the copy: unnamed in the temporary folder where the file system allows, else a
// named owner-only file there. False with the message shown when neither can be made.
bool createCopy(StagingCopy& copy) {
    const std::string folder = platform::tempFolder();
    copy.handle = platform::File(platform::openUnnamedFile(folder));
    if (copy.handle) {
        // Opened again by path (the pass and the reader have handles of their own): the
        // handle's entry under /proc, where /proc is there.
        copy.unnamed = true;
        copy.path = platform::openFilePath(copy.handle.handle(), copy.shownName());
        if (!copy.path.empty()) {
            return true;
        }
        copy = {};
    }
    copy.path = platform::makeTempFile("qlx");
    if (copy.path.empty()) {
        showSystemError("Error creating temp file %s\nReason: %s", folder + "/");
        return false;
    }
    copy.handle = platform::File::open(copy.path, platform::OpenMode::CreateTruncate, 0600);
    if (!copy.handle) {
        showSystemError("Error creating temp file %s\nReason: %s", copy.path);
        return false;
    }
    return true;
}

// Opens the source and finds the span to copy: `length` bytes (-1: to the end) from
// `offset`. False with the message shown when the source cannot be read or is too short.
bool openSource(const std::string& sourcePath, platform::File& source, CopySpan& span, long long length) {
    source = platform::File::open(sourcePath, platform::OpenMode::Read);
    if (!source) {
        showSystemError("Error opening file %s\nReason: %s", sourcePath);
        return false;
    }
    const std::int64_t sourceSize = platform::fileSize(source.handle());
    if (sourceSize < 0) {
        showSystemError(kReadError, sourcePath);
        return false;
    }
    span.from = source.handle();
    span.count = length < 0 ? sourceSize - span.fromOffset : length;
    if (span.fromOffset < 0 || span.count < 0 || span.fromOffset + span.count > sourceSize) {
        reportShortSource(sourcePath);
        return false;
    }
    return true;
}

// Copies the span into the copy; the kernel copies where the file system allows.
bool fillCopy(const JobContext& ctx, const CopySpan& span, const std::string& sourcePath, const std::string& copyName) {
    std::vector<std::uint8_t> buffer(kBufferSize);
    CopyWatch watch{.ctx = &ctx, .kernelCopy = true};
    switch (copyBytes(span, buffer, watch)) {
        case CopyEnd::Done:
        case CopyEnd::Cancelled:
            return true;
        case CopyEnd::ReadFailed:
            showSystemError(kReadError, sourcePath);
            return false;
        case CopyEnd::SourceEnded:
            reportShortSource(sourcePath);
            return false;
        case CopyEnd::WriteFailed:
            showSystemError("Error writing temp file %s\nReason: %s", copyName);
            return false;
    }
    return false;
}

// The status line names the copy, or for an unnamed one the folder it lives in.
void showCopyStatus(const JobContext& ctx, const StagingCopy& copy) {
    ctx.setStatus(
        formatMessage("Creating temp file: %s", {copy.unnamed ? platform::tempFolder() : lastComponent(copy.path)}));
}

// The body to decipher: where it is read and where its plain bytes go.
struct DecryptPass {
    const std::string& sourcePath;
    platform::FileHandle source;
    std::int64_t offset;      // of the body in the source
    std::int64_t bodyLength;  // whole blocks
    std::int64_t plainSize;   // what is kept of it
    const std::string& copyName;
};

// Reads the body chunk by chunk straight into the stream's buffers; the stream deciphers
// and writes them to the copy while the next chunk is read.
DecryptedCopy streamBody(const JobContext& ctx, const DecryptPass& pass, CipherStream& stream) {
    platform::ProgressThrottle throttle;
    for (std::int64_t done = 0; done < pass.bodyLength;) {
        std::span<std::uint8_t> room;
        const StreamEnd got = stream.space(room);
        if (got == StreamEnd::Cancelled) {
            return DecryptedCopy::Cancelled;
        }
        if (got == StreamEnd::WriteFailed) {
            showSystemError(kDecryptError, pass.copyName);
            return DecryptedCopy::DecryptFailed;
        }
        const auto wanted = static_cast<std::size_t>(
            std::min<std::int64_t>(static_cast<std::int64_t>(room.size()), pass.bodyLength - done));
        const std::int64_t read = platform::readFileAt(pass.source, room.data(), wanted, pass.offset + done);
        if (read < 0) {
            showSystemError(kReadError, pass.sourcePath);
            return DecryptedCopy::CopyFailed;
        }
        if (read != static_cast<std::int64_t>(wanted)) {
            reportShortSource(pass.sourcePath);
            return DecryptedCopy::CopyFailed;
        }
        stream.commit(wanted);
        done += read;
        if (throttle.due()) {
            ctx.setProgressPosition(std::min(done, pass.plainSize));
        }
    }
    return DecryptedCopy::Done;
}

// Deciphers the body into the copy and waits until all of it is written.
DecryptedCopy decryptInto(const JobContext& ctx, const DecryptPass& pass, const std::string& password,
                          platform::FileHandle copy) {
    BlowfishCipher cipher;
    cipher.setKey(reinterpret_cast<const std::uint8_t*>(password.data()), password.size());
    CipherStream stream(
        ctx, cipher,
        CipherStreamSetup{.direction = CipherDirection::Decrypt, .file = copy, .keepBytes = pass.plainSize});
    const DecryptedCopy streamed = streamBody(ctx, pass, stream);
    if (streamed != DecryptedCopy::Done) {
        return streamed;
    }
    if (ctx.cancelled()) {
        return DecryptedCopy::Cancelled;
    }
    if (stream.finish() != StreamEnd::Done) {
        showSystemError(kDecryptError, pass.copyName);
        return DecryptedCopy::DecryptFailed;
    }
    return DecryptedCopy::Done;
}

}  // namespace

DecryptedCopy makeDecryptedCopy(const JobContext& ctx, const std::string& sourcePath, long long offset,
                                const std::string& password, const QlxHeader& header, StagingCopy& copy) {
    copy = {};
    if (!createCopy(copy)) {
        return DecryptedCopy::CopyFailed;
    }
    const auto bodyLength = static_cast<std::int64_t>(BlowfishCipher::paddedLength(header.plainSize));
    platform::File source;
    CopySpan span{.fromOffset = offset, .to = copy.handle.handle()};
    if (!openSource(sourcePath, source, span, bodyLength)) {
        return DecryptedCopy::CopyFailed;
    }
    showCopyStatus(ctx, copy);
    ctx.setStatus(formatMessage("Decrypting file: %s", {header.storedNameText()}));
    ctx.setProgressRange(header.plainSize);
    const std::string copyName = copy.shownName();
    const DecryptPass pass{sourcePath, source.handle(), offset, bodyLength, header.plainSize, copyName};
    if (ctx.cancelled()) {
        return DecryptedCopy::Cancelled;
    }
    const DecryptedCopy decrypted = decryptInto(ctx, pass, password, copy.handle.handle());
    if (decrypted != DecryptedCopy::Done) {
        return decrypted;
    }
    // A named copy is opened again by name; a close may report a write that was lost.
    if (!copy.unnamed && !copy.handle.close()) {
        showSystemError(kDecryptError, copyName);
        return DecryptedCopy::DecryptFailed;
    }
    ctx.setProgressPosition(0);
    return DecryptedCopy::Done;
}

std::string StagingCopy::shownName() const {
    return unnamed ? platform::tempFolder() + "/" : path;
}

StepResult makeStagingCopy(const JobContext& ctx, const std::string& sourcePath, StagingCopy& copy, long long offset,
                           long long length) {
    copy = {};
    if (!createCopy(copy)) {
        return StepResult::Failed;
    }
    platform::File source;
    CopySpan span{.fromOffset = offset, .to = copy.handle.handle()};
    if (!openSource(sourcePath, source, span, length)) {
        return StepResult::Failed;
    }
    showCopyStatus(ctx, copy);
    ctx.setProgressRange(span.count);
    const std::string copyName = copy.shownName();
    if (!fillCopy(ctx, span, sourcePath, copyName)) {
        return StepResult::Failed;
    }
    // A named copy is opened again by name; a close may report a write that was lost.
    if (!copy.unnamed && !copy.handle.close()) {
        showSystemError("Error writing temp file %s\nReason: %s", copyName);
        return StepResult::Failed;
    }
    ctx.setProgressPosition(0);
    return StepResult::Done;
}

bool removeStagingCopy(StagingCopy& copy) {
    copy.handle = platform::File{};
    const bool removed = copy.unnamed || copy.path.empty() || platform::deleteFile(copy.path);
    copy = {};
    return removed;
}

}  // namespace qlx
