// The self-decrypting file builder, the trailer that lets the stub find its .qlx data,
// and the small file probe used by the encryption job.
#include "container/self_decrypting.h"

#include <cerrno>
#include <limits>
#include <vector>

#include "bundle/path_helpers.h"
#include "container/file_bytes.h"
#include "platform/atomic_output.h"
#include "platform/error_text.h"
#include "platform/file.h"
#include "platform/messages.h"
#include "platform/window_ops.h"

namespace qlx {

namespace {

// Copy buffer of the builder: large chunks, one progress check and one cancel check each.
constexpr std::size_t kCopyChunk = std::size_t{1} << 20;
constexpr char kCleanupCaption[] = "quillox Self-decryptable creation Error";
constexpr char kAltSuffix[] = "_qlx.exe";
constexpr char kReadError[] = "Error reading from file %s\nReason: %s";
constexpr char kWriteError[] = "Error writing self-decryptable file %s\nReason: %s";

std::string& stubOverride(StubSystem system) {
    static std::array<std::string, 2> paths;
    return paths[system == StubSystem::Windows ? 1 : 0];
}

// A message whose only argument is the system's text for the last error.
void showReasonOnly(std::string_view pattern) {
    ui::showMessage(formatMessage(pattern, {systemErrorText()}), "quillox Error", ui::Icon::Error);
}

// One build: the executable being assembled and where its next bytes go.
struct Build {
    const JobContext& ctx;
    const std::string& qlxPath;
    bool consumeQlx;
    StubSystem system;
    platform::AtomicOutput exe{};
    std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(kCopyChunk);
    std::int64_t written = 0;
};

// Removes a consumed .qlx file after a failure; a second message when it stays.
void discardQlx(const Build& build) {
    if (build.consumeQlx && !platform::deleteFile(build.qlxPath)) {
        showSystemError("Error deleting file %s\nReason: %s", build.qlxPath, kCleanupCaption);
    }
}

// Free name: anything standing at a name (unreadable files, folders, dangling links
// included) makes the search move on, so nothing that exists is ever replaced.
void chooseFreeName(std::string& exeName) {
    while (platform::pathExists(exeName)) {
        exeName = alternativeExeName(exeName);
    }
}

// The stub, byte for byte, at the start of the executable.
StepResult copyStub(Build& build) {
    const platform::File stub = platform::File::open(stubPath(build.system), platform::OpenMode::Read);
    CopyWatch watch;
    if (!stub || copyBytes({.from = stub.handle(), .to = build.exe.handle()}, build.buffer, watch) != CopyEnd::Done) {
        showReasonOnly(
            "Error copying the self-decrypting stub to the destination filename. Try Reinstalling quillox.\nReason:%s");
        discardQlx(build);
        return StepResult::Failed;
    }
    build.written = watch.done;
    return StepResult::Done;
}

// The .qlx data after the stub, in large chunks.
StepResult appendQlx(Build& build, const platform::File& qlx, std::int64_t qlxSize) {
    build.ctx.setStatus("Creating Self-decryptable archive...");
    build.ctx.setProgressRange(qlxSize);
    CopyWatch watch{.ctx = &build.ctx, .cancellable = true};
    const CopySpan span{.from = qlx.handle(), .to = build.exe.handle(), .toOffset = build.written, .count = qlxSize};
    switch (copyBytes(span, build.buffer, watch)) {
        case CopyEnd::Done:
            break;
        case CopyEnd::Cancelled:
            return StepResult::Cancelled;
        case CopyEnd::WriteFailed:
            showSystemError(kWriteError, build.qlxPath);
            return StepResult::Failed;
        case CopyEnd::SourceEnded:
            platform::setLastError(EIO);  // the file shrank under us
            [[fallthrough]];
        case CopyEnd::ReadFailed:
            showSystemError(kReadError, build.qlxPath);
            return StepResult::Failed;
    }
    build.written += qlxSize;
    build.ctx.setProgressPosition(0);
    return StepResult::Done;
}

// Opens the .qlx data and appends it; the trailer records its size, a signed 32-bit number.
StepResult appendQlxFile(Build& build, SelfDecryptTrailer& trailer) {
    const platform::File qlx = platform::File::open(build.qlxPath, platform::OpenMode::Read);
    if (!qlx) {
        showReasonOnly("Error opening the qlx file for input/output.\nReason:%s");
        (void)build.exe.discard();
        discardQlx(build);
        return StepResult::Failed;
    }
    if (build.ctx.cancelled()) {
        return StepResult::Cancelled;
    }
    const std::int64_t qlxSize = platform::fileSize(qlx.handle());
    if (qlxSize < 0 || qlxSize > std::numeric_limits<std::int32_t>::max()) {
        if (qlxSize >= 0) {
            platform::setLastError(EFBIG);
        }
        showSystemError(kReadError, build.qlxPath);
        return StepResult::Failed;
    }
    trailer.qlxSize = static_cast<std::int32_t>(qlxSize);
    return appendQlx(build, qlx, qlxSize);
}

// The trailer, then the data on the disk before the name appears.
StepResult finishExe(Build& build, const SelfDecryptTrailer& trailer, const std::string& exeName) {
    build.ctx.setStatus("Cleaning up...");
    const auto bytes = writeTrailer(trailer);
    if (!platform::writeFileAt(build.exe.handle(), bytes.data(), bytes.size(), build.written) || !build.exe.commit()) {
        ui::showMessage(formatMessage(kWriteError, {exeName, systemErrorText()}), "Error", ui::Icon::Error);
        return StepResult::Failed;
    }
    // The .qlx file has been consumed.
    if (build.consumeQlx && !platform::deleteFile(build.qlxPath)) {
        showSystemError("Error deleting file %s\nReason: %s", build.qlxPath, kCleanupCaption);
    }
    return StepResult::Done;
}

}  // namespace

std::string alternativeExeName(const std::string& path) {
    return withoutExtension(path) + kAltSuffix;
}

bool probeFile(const std::string& path, std::string* altName, bool makeAltName) {
    const platform::PathKind kind = platform::pathKind(path);
    if (kind != platform::PathKind::File && kind != platform::PathKind::SymlinkToFile) {
        return false;
    }
    if (!platform::File::open(path, platform::OpenMode::Read)) {
        return false;
    }
    if (makeAltName && altName != nullptr) {
        *altName = alternativeExeName(path);
    }
    return true;
}

std::string stubPath(StubSystem system) {
    if (const std::string& chosen = stubOverride(system); !chosen.empty()) {
        return chosen;
    }
    return platform::companionFile("lib/quillox", system == StubSystem::Windows ? kWindowsStubName : kStubName);
}

void setStubPathForTesting(const std::string& path, StubSystem system) {
    stubOverride(system) = path;
}

StepResult buildSelfDecryptingFile(const JobContext& ctx, const std::string& qlxPath, std::string& exeName,
                                   bool consumeQlx, StubSystem system) {
    Build build{.ctx = ctx, .qlxPath = qlxPath, .consumeQlx = consumeQlx, .system = system};
    chooseFreeName(exeName);
    // The file is assembled beside the chosen name, unnamed where the file system allows,
    // and gets that name only when complete.
    if (!build.exe.open(exeName, 0755)) {
        showReasonOnly("Error creating self-decrypting stub.\nReason: %s");
        discardQlx(build);
        return StepResult::Failed;
    }
    if (ctx.cancelled()) {
        return StepResult::Cancelled;
    }
    if (const StepResult stub = copyStub(build); stub != StepResult::Done) {
        return stub;
    }
    if (ctx.cancelled()) {
        return StepResult::Cancelled;
    }
    SelfDecryptTrailer trailer;
    if (const StepResult data = appendQlxFile(build, trailer); data != StepResult::Done) {
        return data;
    }
    return finishExe(build, trailer, exeName);
}

EmbeddedLookup locateEmbeddedQlx(const std::string& path, long long& offset, long long& size) {
    std::array<std::byte, kTrailerSize> bytes{};
    std::int64_t total = 0;
    switch (readFileTail(path, bytes.data(), bytes.size(), -1, total)) {
        case TailRead::Read:
            break;
        case TailRead::Unreadable:
            return EmbeddedLookup::Unreadable;
        case TailRead::TooShort:
            return EmbeddedLookup::NoTrailer;
    }
    const Parsed<SelfDecryptTrailer> trailer = parseTrailer(bytes);
    if (!trailer) {
        return EmbeddedLookup::NoTrailer;
    }
    const Parsed<EmbeddedQlx> embedded = embeddedQlxRange(*trailer, total);
    if (!embedded) {
        return EmbeddedLookup::NoTrailer;
    }
    size = embedded->size;
    offset = embedded->offset;
    return EmbeddedLookup::Found;
}

}  // namespace qlx
