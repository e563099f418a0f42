// The self-decrypting file builder, the trailer that lets the stub find its .qlx data,
// and the small file probe used by the encryption job.
#include "container/self_decrypting.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

#include "bundle/path_helpers.h"
#include "container/qlx_header.h"
#include "jobs/job_settings.h"
#include "platform/atomic_output.h"
#include "platform/error_text.h"
#include "platform/file.h"
#include "platform/ticks.h"

namespace qlx {

namespace {

using platform::FileHandle;

// Copy buffer of the builder: large chunks, one progress check and one cancel check each.
constexpr std::size_t kCopyChunk = std::size_t{1} << 20;
constexpr char kCleanupCaption[] = "quillox Self-decryptable creation Error";
constexpr char kAltSuffix[] = "_qlx.exe";

std::string& stubOverride() {
    static std::string path;
    return path;
}

// A message whose only argument is the system's text for the last error.
void showReasonOnly(std::string_view pattern) {
    ui::showMessage(formatMessage(pattern, {systemErrorText()}), "quillox Error", ui::Icon::Error);
}

// Removes the .qlx file after a failure that consumes it; a second message when it stays.
void discardQlx(const std::string& qlxPath) {
    if (!platform::deleteFile(qlxPath)) {
        showSystemError("Error deleting file %s\nReason: %s", qlxPath, kCleanupCaption);
    }
}

// Copies the whole of `from` onto the end of `to`; false on any failure (error recorded).
bool copyAll(FileHandle from, FileHandle to, std::vector<std::uint8_t>& buffer) {
    for (;;) {
        const std::int64_t got = platform::readFile(from, buffer.data(), buffer.size());
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        if (!platform::writeFile(to, buffer.data(), static_cast<std::size_t>(got)))
            return false;
    }
}

}  // namespace

std::string alternativeExeName(const std::string& path) {
    return withoutExtension(path) + kAltSuffix;
}

int probeFile(const std::string& path, std::string* altName, bool makeAltName) {
    const platform::PathKind kind = platform::pathKind(path);
    if (kind != platform::PathKind::File && kind != platform::PathKind::SymlinkToFile)
        return 0;
    if (!platform::File::open(path, platform::OpenMode::Read))
        return 0;
    if (makeAltName && altName != nullptr)
        *altName = alternativeExeName(path);
    return 1;
}

std::string stubPath() {
    if (!stubOverride().empty())
        return stubOverride();
    return platform::companionFile("lib/quillox", kStubName);
}

void setStubPathForTesting(const std::string& path) {
    stubOverride() = path;
}

int buildSelfDecryptingFile(const std::string& qlxPath, std::string& exeName, bool consumeQlx) {
    const auto discardQlx = [consumeQlx](const std::string& path) {
        if (consumeQlx)
            qlx::discardQlx(path);
    };
    // Free name: anything standing at a name (unreadable files, folders, dangling links
    // included) makes the search move on, so nothing that exists is ever replaced.
    while (platform::pathExists(exeName))
        exeName = alternativeExeName(exeName);

    // The file is assembled beside the chosen name, unnamed where the file system allows,
    // and gets that name only when complete.
    platform::AtomicOutput exe;
    if (!exe.open(exeName, 0755)) {
        showReasonOnly("Error creating self-decrypting stub.\nReason: %s");
        discardQlx(qlxPath);
        return kFailed;
    }

    if (cancelSeen())
        return kCancelled;

    // The stub, byte for byte.
    std::vector<std::uint8_t> buffer(kCopyChunk);
    {
        const platform::File stub = platform::File::open(stubPath(), platform::OpenMode::Read);
        if (!stub || !copyAll(stub.handle(), exe.handle(), buffer)) {
            ui::showMessage(formatMessage("Error copying the self-decrypting stub to the destination filename. Try "
                                          "Reinstalling quillox.\nReason:%s",
                                          {systemErrorText()}),
                            "quillox Error", ui::Icon::Error);
            discardQlx(qlxPath);
            return kFailed;
        }
    }
    if (cancelSeen())
        return kCancelled;

    // The .qlx data to append.
    const platform::File qlx = platform::File::open(qlxPath, platform::OpenMode::Read);
    if (!qlx) {
        showReasonOnly("Error opening the qlx file for input/output.\nReason:%s");
        (void)exe.discard();
        discardQlx(qlxPath);
        return kFailed;
    }
    if (cancelSeen())
        return kCancelled;

    // The trailer's size field is a signed 32-bit number.
    const std::int64_t qlxSize = platform::fileSize(qlx.handle());
    if (qlxSize < 0 || qlxSize > std::numeric_limits<std::int32_t>::max()) {
        if (qlxSize >= 0)
            platform::setLastError(EFBIG);
        showSystemError("Error reading from file %s\nReason: %s", qlxPath);
        return kFailed;
    }
    SelfDecryptTrailer trailer;
    trailer.qlxSize = static_cast<std::int32_t>(qlxSize);

    setJobStatus("Creating Self-decryptable archive...");
    setJobProgressRange(qlxSize);
    platform::ProgressThrottle throttle;

    // Copy the .qlx data in large chunks.
    for (std::int64_t offset = 0; offset < qlxSize;) {
        if (cancelSeen())
            return kCancelled;
        const auto want = static_cast<std::size_t>(std::min<std::int64_t>(kCopyChunk, qlxSize - offset));
        const std::int64_t got = platform::readFile(qlx.handle(), buffer.data(), want);
        if (got != static_cast<std::int64_t>(want)) {
            if (got >= 0)
                platform::setLastError(EIO);  // the file shrank under us
            showSystemError("Error reading from file %s\nReason: %s", qlxPath);
            return kFailed;
        }
        if (!platform::writeFile(exe.handle(), buffer.data(), want)) {
            showSystemError("Error writing self-decryptable file %s\nReason: %s", qlxPath);
            return kFailed;
        }
        offset += static_cast<std::int64_t>(want);
        if (throttle.due())
            setJobProgressPosition(offset);
    }

    setJobProgressPosition(0);
    setJobStatus("Cleaning up...");

    // The trailer, then the data on the disk before the name appears.
    const auto trailerBytes = writeTrailer(trailer);
    if (!platform::writeFile(exe.handle(), trailerBytes.data(), trailerBytes.size()) || !exe.commit()) {
        ui::showMessage(
            formatMessage("Error writing self-decryptable file %s\nReason: %s", {exeName, systemErrorText()}), "Error",
            ui::Icon::Error);
        return kFailed;
    }

    // The .qlx file has been consumed.
    if (consumeQlx && !platform::deleteFile(qlxPath)) {
        showSystemError("Error deleting file %s\nReason: %s", qlxPath, kCleanupCaption);
    }
    return kDone;
}

int locateEmbeddedQlx(const std::string& path, long long& offset, long long& size) {
    const platform::File file = platform::File::open(path, platform::OpenMode::Read);
    if (!file) {
        showSystemError("Error opening file %s\nReason: %s", path);
        return 1;
    }
    const std::int64_t total = platform::fileSize(file.handle());
    if (total < 0) {
        showSystemError("Error reading from file %s\nReason: %s", path);
        return 1;
    }
    if (total < static_cast<std::int64_t>(kTrailerSize))
        return 2;
    std::array<std::byte, kTrailerSize> bytes{};
    const std::int64_t got = platform::readFileAt(file.handle(), bytes.data(), bytes.size(),
                                                  total - static_cast<std::int64_t>(kTrailerSize));
    if (got < 0) {
        showSystemError("Error reading from file %s\nReason: %s", path);
        return 1;
    }
    if (got != static_cast<std::int64_t>(kTrailerSize))
        return 2;
    const Parsed<SelfDecryptTrailer> trailer = parseTrailer(bytes);
    if (!trailer)
        return 2;
    const Parsed<EmbeddedQlx> embedded = embeddedQlxRange(*trailer, total);
    if (!embedded)
        return 2;
    size = embedded->size;
    offset = embedded->offset;
    return 0;
}

}  // namespace qlx
