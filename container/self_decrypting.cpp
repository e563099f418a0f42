// The self-decrypting file builder, the trailer that lets the stub find its .qlx data,
// and the small file probe used by the encryption job.
#include "container/self_decrypting.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "bundle/path_helpers.h"
#include "container/qlx_header.h"
#include "jobs/job_settings.h"
#include "platform/error_text.h"
#include "platform/ticks.h"

namespace qlx {

namespace {

using platform::FileHandle;
using platform::kNoFile;

// Copy buffer of the builder: large chunks, one progress check and one cancel check each.
constexpr std::size_t kCopyChunk = std::size_t{1} << 20;
constexpr char kCleanupCaption[] = "quillox Self-decryptable creation Error";
constexpr char kAltSuffix[] = "_qlx.exe";

std::string& stubOverride() {
    static std::string path;
    return path;
}

// Everything before the last '/' ("" when there is none) and the part after it.
void splitPath(const std::string& path, std::string& folder, std::string& name) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        folder.clear();
        name = path;
    } else {
        folder = path.substr(0, slash + 1);
        name = path.substr(slash + 1);
    }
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

// The executable being assembled under its temporary name: closed and removed on every way
// out unless it was renamed into place.
class TempExecutable {
public:
    ~TempExecutable() {
        close();
        if (!path.empty())
            (void)platform::deleteFile(path);
    }
    void close() {
        if (file != kNoFile)
            platform::closeFile(file);
        file = kNoFile;
    }
    std::string path;
    FileHandle file = kNoFile;
};

struct OpenFile {
    FileHandle file = kNoFile;
    ~OpenFile() {
        if (file != kNoFile)
            platform::closeFile(file);
    }
};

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
    const FileHandle file = platform::openFile(path, platform::OpenMode::Read);
    if (file == kNoFile)
        return 0;
    platform::closeFile(file);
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

FileHandle createTempBeside(const std::string& finalPath, unsigned permissions, std::string& tempPath) {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);

    std::string folder;
    std::string name;
    splitPath(finalPath, folder, name);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = folder + "." + name + ".";
        for (int i = 0; i < 6; ++i)
            candidate += kLetters[pick(generator)];
        const FileHandle file = platform::openFile(candidate, platform::OpenMode::CreateNew, permissions);
        if (file != kNoFile) {
            tempPath = candidate;
            return file;
        }
        if (platform::lastError() != EEXIST)
            return kNoFile;
    }
    return kNoFile;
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

    // The file is assembled under a temporary name beside the chosen one.
    TempExecutable exe;
    exe.file = createTempBeside(exeName, 0755, exe.path);
    if (exe.file == kNoFile) {
        showReasonOnly("Error creating self-decrypting stub.\nReason: %s");
        discardQlx(qlxPath);
        return kFailed;
    }

    if (cancelSeen())
        return kCancelled;

    // The stub, byte for byte.
    std::vector<std::uint8_t> buffer(kCopyChunk);
    {
        OpenFile stub;
        stub.file = platform::openFile(stubPath(), platform::OpenMode::Read);
        const bool copied = stub.file != kNoFile && copyAll(stub.file, exe.file, buffer);
        std::string reason = copied ? std::string{} : systemErrorText();
        const bool closed = platform::closeFile(exe.file);
        exe.file = kNoFile;
        if (copied && !closed)
            reason = systemErrorText();
        if (!copied || !closed) {
            ui::showMessage(formatMessage("Error copying the self-decrypting stub to the destination filename. Try "
                                          "Reinstalling quillox.\nReason:%s",
                                          {reason}),
                            "quillox Error", ui::Icon::Error);
            discardQlx(qlxPath);
            return kFailed;
        }
    }

    // Reopen the copy to append the .qlx data.
    exe.file = platform::openFile(exe.path, platform::OpenMode::WriteExisting);
    if (exe.file == kNoFile) {
        showReasonOnly("Error opening the self-decrypting stub for writing the qlx file.\nReason:%s");
        discardQlx(qlxPath);
        return kFailed;
    }
    if (cancelSeen())
        return kCancelled;
    if (platform::seekFile(exe.file, 0, platform::SeekFrom::End) < 0) {
        showSystemError("Error writing self-decryptable file %s\nReason: %s", qlxPath);
        return kFailed;
    }

    // The .qlx data to append.
    OpenFile qlx;
    qlx.file = platform::openFile(qlxPath, platform::OpenMode::Read);
    if (qlx.file == kNoFile) {
        showReasonOnly("Error opening the qlx file for input/output.\nReason:%s");
        exe.close();
        discardQlx(qlxPath);
        return kFailed;
    }
    if (cancelSeen())
        return kCancelled;

    // The trailer's size field is a signed 32-bit number.
    const std::int64_t qlxSize = platform::fileSize(qlx.file);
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
        const std::int64_t got = platform::readFile(qlx.file, buffer.data(), want);
        if (got != static_cast<std::int64_t>(want)) {
            if (got >= 0)
                platform::setLastError(EIO);  // the file shrank under us
            showSystemError("Error reading from file %s\nReason: %s", qlxPath);
            return kFailed;
        }
        if (!platform::writeFile(exe.file, buffer.data(), want)) {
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
    bool written =
        platform::writeFile(exe.file, trailerBytes.data(), trailerBytes.size()) && platform::syncFile(exe.file);
    std::string reason = written ? std::string{} : systemErrorText();
    if (written) {
        written = platform::closeFile(exe.file);
        exe.file = kNoFile;
        if (written)
            written = platform::renamePath(exe.path, exeName);
        if (!written)
            reason = systemErrorText();
    }
    if (!written) {
        ui::showMessage(formatMessage("Error writing self-decryptable file %s\nReason: %s", {exeName, reason}), "Error",
                        ui::Icon::Error);
        return kFailed;
    }
    exe.path.clear();  // renamed into place: no longer ours to remove
    platform::closeFile(qlx.file);
    qlx.file = kNoFile;

    // The .qlx file has been consumed.
    if (consumeQlx && !platform::deleteFile(qlxPath)) {
        showSystemError("Error deleting file %s\nReason: %s", qlxPath, kCleanupCaption);
    }
    return kDone;
}

int locateEmbeddedQlx(const std::string& path, long long& offset, long long& size) {
    OpenFile file;
    file.file = platform::openFile(path, platform::OpenMode::Read);
    if (file.file == kNoFile) {
        showSystemError("Error opening file %s\nReason: %s", path);
        return 1;
    }
    const std::int64_t total = platform::fileSize(file.file);
    if (total < 0) {
        showSystemError("Error reading from file %s\nReason: %s", path);
        return 1;
    }
    if (total < static_cast<std::int64_t>(kTrailerSize))
        return 2;
    std::array<std::byte, kTrailerSize> bytes{};
    const std::int64_t got =
        platform::readFileAt(file.file, bytes.data(), bytes.size(), total - static_cast<std::int64_t>(kTrailerSize));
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
