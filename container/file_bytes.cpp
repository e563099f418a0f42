/*
 * Copies a byte span between two open files and reads the fixed-size record that ends a file.
 * copyBytes can first hand the span to platform::copyFileRange in 4 MiB chunks. It then reads and
 * writes through the caller's buffer from the point the kernel reached. Both phases add to the
 * same CopyWatch through advance, so `done` counts the whole span. readFileTail opens a file by
 * path, learns its length and reads `count` bytes ending at `end`.
 */
#include "container/file_bytes.h"

#include <algorithm>

#include "platform/file.h"
#include "platform/messages.h"

namespace qlx {

namespace {

// Chunks of the kernel copy: large enough for speed, small enough that the progress bar moves.
constexpr std::int64_t kKernelChunk = std::int64_t{4} << 20;

// `done` grows by every chunk, but the job only sees it when the throttle allows, so progress
// updates are rate-limited while the total stays exact.
void advance(CopyWatch& watch, std::int64_t bytes) {
    watch.done += bytes;
    if (watch.ctx != nullptr && watch.throttle.due()) {
        watch.ctx->setProgressPosition(watch.done);
    }
}

// The kernel's copy, chunk by chunk, while it works; `copied` tells how far it came.
// Done also when it stopped early and the buffered copy must take over.
CopyEnd copyInKernel(const CopySpan& span, CopyWatch& watch, std::int64_t& copied) {
    // Both offsets move by `copied`, so a later buffered copy resumes at the same place. Example:
    // a 10 MiB span goes over as 4, 4 and 2 MiB.
    while (copied < span.count) {
        const std::int64_t want = std::min(kKernelChunk, span.count - copied);
        const std::int64_t got = platform::copyFileRange(span.from, span.fromOffset + copied, span.to,
                                                         span.toOffset + copied, static_cast<std::size_t>(want));
        // A zero result means the source has no bytes at this offset, so the span runs past its
        // end. copyBytes returns this straight away.
        if (got == 0) {
            return CopyEnd::SourceEnded;
        }
        if (got < 0) {
            // Failed, or not offered here: the buffered copy tells a failed read from a
            // failed write.
            return CopyEnd::Done;
        }
        copied += got;
        advance(watch, got);
    }
    return CopyEnd::Done;
}

}  // namespace

CopyEnd copyBytes(const CopySpan& span, std::vector<std::uint8_t>& buffer, CopyWatch& watch) {
    std::int64_t copied = 0;
    // A count of -1 has no known end, so it always goes through the buffered loop. There are no
    // cancel checks while the kernel copies.
    if (watch.kernelCopy && span.count >= 0) {
        const CopyEnd kernel = copyInKernel(span, watch, copied);
        if (kernel != CopyEnd::Done) {
            return kernel;
        }
    }
    const auto chunk = static_cast<std::int64_t>(buffer.size());
    for (;;) {
        // When the kernel phase copied everything, this returns Done before any read.
        if (span.count >= 0 && copied >= span.count) {
            return CopyEnd::Done;
        }
        // Cancellation is checked once before each chunk, and only when both `cancellable` and
        // `ctx` are set.
        if (watch.cancellable && watch.ctx != nullptr && watch.ctx->cancelled()) {
            return CopyEnd::Cancelled;
        }
        // Example: a 2.5 MiB span with a 1 MiB buffer asks for 1, 1, then 0.5 MiB. With count -1,
        // each read asks for a full buffer until a read returns 0.
        const std::int64_t want = span.count < 0 ? chunk : std::min(chunk, span.count - copied);
        const std::int64_t got =
            platform::readFileAt(span.from, buffer.data(), static_cast<std::size_t>(want), span.fromOffset + copied);
        if (got < 0) {
            return CopyEnd::ReadFailed;
        }
        if (span.count < 0 && got == 0) {
            return CopyEnd::Done;
        }
        // With a known count, any short read ends the copy, even if it returned some bytes.
        if (span.count >= 0 && got != want) {
            return CopyEnd::SourceEnded;
        }
        if (!platform::writeFileAt(span.to, buffer.data(), static_cast<std::size_t>(got), span.toOffset + copied)) {
            return CopyEnd::WriteFailed;
        }
        copied += got;
        advance(watch, got);
    }
}

TailRead readFileTail(const std::string& path, void* bytes, std::size_t count, std::int64_t end,
                      std::int64_t& fileLength) {
    const platform::File file = platform::File::open(path, platform::OpenMode::Read);
    if (!file) {
        showSystemError("Error opening file %s\nReason: %s", path);
        return TailRead::Unreadable;
    }
    fileLength = platform::fileSize(file.handle());
    if (fileLength < 0) {
        showSystemError("Error reading from file %s\nReason: %s", path);
        return TailRead::Unreadable;
    }
    // Example: length 100, count 64, end -1 gives stop 100 and a read at offset 36. With end 50
    // instead, stop is less than 64, so the result is TooShort.
    const std::int64_t stop = end < 0 ? fileLength : end;
    const auto length = static_cast<std::int64_t>(count);
    if (stop > fileLength || stop < length) {
        return TailRead::TooShort;
    }
    const std::int64_t got = platform::readFileAt(file.handle(), bytes, count, stop - length);
    if (got < 0) {
        showSystemError("Error reading from file %s\nReason: %s", path);
        return TailRead::Unreadable;
    }
    // A short read counts as TooShort, not as an error, so no message is shown.
    return got == length ? TailRead::Read : TailRead::TooShort;
}

}  // namespace qlx
