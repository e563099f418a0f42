// The temporary copy of a .qlx file that decryption works on, so the user's file is never
// modified. The copy lies in the temporary folder and is created with owner-only access.
#include "container/staging_copy.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "bundle/path_helpers.h"
#include "jobs/job_settings.h"
#include "platform/error_text.h"
#include "platform/file.h"
#include "platform/files.h"
#include "platform/open_file_path.h"
#include "platform/ticks.h"
#include "platform/window_ops.h"

namespace qlx {

namespace {

// Large enough for fast copies, small enough that the progress bar moves.
constexpr std::int64_t kChunkSize = std::int64_t{4} << 20;
constexpr std::size_t kBufferSize = std::size_t{1} << 20;

void reportShortSource(const std::string& sourcePath) {
    ui::showMessage(formatMessage("Error reading from file %s\nReason: %s",
                                  {sourcePath, "The file ended before all of its data could be read.\n"}),
                    "Error", ui::Icon::Error);
}

struct Handles {
    platform::File source;
    platform::FileHandle copy = platform::kNoFile;
};

// Copies `count` bytes through a buffer; used where the kernel copy is refused. Reports
// its own failures. `done` advances with the bytes copied.
[[nodiscard]] bool copyBuffered(const Handles& files, const std::string& sourcePath, const std::string& copyName,
                                std::int64_t sourceOffset, std::int64_t count, std::int64_t& done,
                                platform::ProgressThrottle& throttle) {
    std::vector<char> buffer(kBufferSize);
    const std::int64_t end = done + count;
    while (done < end) {
        const std::int64_t want = std::min<std::int64_t>(static_cast<std::int64_t>(buffer.size()), end - done);
        const std::int64_t got = platform::readFileAt(files.source.handle(), buffer.data(),
                                                      static_cast<std::size_t>(want), sourceOffset + done);
        if (got < 0) {
            showSystemError("Error reading from file %s\nReason: %s", sourcePath);
            return false;
        }
        if (got != want) {
            reportShortSource(sourcePath);
            return false;
        }
        if (!platform::writeFileAt(files.copy, buffer.data(), static_cast<std::size_t>(got), done)) {
            showSystemError("Error writing temp file %s\nReason: %s", copyName);
            return false;
        }
        done += got;
        if (throttle.due())
            setJobProgressPosition(done);
    }
    return true;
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
        if (!copy.path.empty())
            return true;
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

}  // namespace

std::string StagingCopy::shownName() const {
    return unnamed ? platform::tempFolder() + "/" : path;
}

int makeStagingCopy(const std::string& sourcePath, StagingCopy& copy, long long offset, long long length) {
    copy = {};
    if (!createCopy(copy))
        return kFailed;

    Handles files;
    files.copy = copy.handle.handle();
    files.source = platform::File::open(sourcePath, platform::OpenMode::Read);
    if (!files.source) {
        showSystemError("Error opening file %s\nReason: %s", sourcePath);
        return kFailed;
    }

    const std::int64_t sourceSize = platform::fileSize(files.source.handle());
    if (sourceSize < 0) {
        showSystemError("Error reading from file %s\nReason: %s", sourcePath);
        return kFailed;
    }
    const std::int64_t total = length < 0 ? sourceSize - offset : length;
    if (offset < 0 || total < 0 || offset + total > sourceSize) {
        reportShortSource(sourcePath);
        return kFailed;
    }

    // The status line names the file, or for an unnamed one the folder it lives in.
    setJobStatus(
        formatMessage("Creating temp file: %s", {copy.unnamed ? platform::tempFolder() : lastComponent(copy.path)}));
    setJobProgressRange(total);
    platform::ProgressThrottle throttle;

    const std::string copyName = copy.shownName();
    std::int64_t done = 0;
    bool kernelCopy = true;
    while (done < total) {
        const std::int64_t want = std::min(kChunkSize, total - done);
        if (kernelCopy) {
            const std::int64_t got = platform::copyFileRange(files.source.handle(), offset + done, files.copy, done,
                                                             static_cast<std::size_t>(want));
            if (got > 0) {
                done += got;
                if (throttle.due())
                    setJobProgressPosition(done);
                continue;
            }
            if (got == 0) {
                reportShortSource(sourcePath);
                return kFailed;
            }
            // The kernel copy failed or is not offered here; the buffered copy tells a
            // failed read from a failed write and reports which.
            kernelCopy = false;
        }
        if (!copyBuffered(files, sourcePath, copyName, offset, want, done, throttle))
            return kFailed;
    }

    if (!copy.unnamed) {
        // A named copy is opened again by name; a close may report a write that was lost.
        if (!copy.handle.close()) {
            showSystemError("Error writing temp file %s\nReason: %s", copyName);
            return kFailed;
        }
    }
    setJobProgressPosition(0);
    return kDone;
}

bool removeStagingCopy(StagingCopy& copy) {
    copy.handle = platform::File{};
    const bool removed = copy.unnamed || copy.path.empty() || platform::deleteFile(copy.path);
    copy = {};
    return removed;
}

}  // namespace qlx
