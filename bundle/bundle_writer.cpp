// The bundle writer: records the sources, then writes markers, table and contents front to
// back through one copy buffer, feeding every byte written to the contents digest where the
// sink keeps one.
#include "bundle/bundle_writer.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "bundle/source_kind.h"
#include "platform/dir_handles.h"
#include "platform/error_text.h"
#include "platform/file.h"
#include "platform/files.h"
#include "platform/messages.h"
#include "platform/secure_clear.h"
#include "platform/ticks.h"
#include "platform/window_ops.h"

namespace qlx {

namespace {

constexpr char kOpenError[] = "Error opening file %s\nReason: %s";
constexpr char kWriteError[] = "Error writing file %s\nReason: %s";
constexpr char kReadError[] = "Error reading file %s\nReason: %s";
constexpr char kChangedError[] = "File %s changed while it was being encrypted";
// The copy buffer that gathers the bundle's bytes for the sink. Small: a sink that passes
// them on (the cipher stream) has buffers of its own, and every page of a buffer is fresh
// memory the system must hand over at each job.
constexpr std::size_t kOutputBufferSize = std::size_t{64} << 10;

// Collects output in the copy buffer and hands it to the sink in pieces of up to its size;
// where the sink keeps the digest, every byte goes through it on its way out.
class BundleOutput {
public:
    BundleOutput(const BundleSink& sink, unsigned char* buffer, BundleDigest& digest)
        : sink_(sink), buffer_(buffer), digest_(sink.keepsDigest ? &digest : nullptr) {}

    [[nodiscard]] SinkWrite put(const void* data, std::size_t size) {
        auto bytes = static_cast<const unsigned char*>(data);
        while (size != 0) {
            if (space() == 0) {
                if (const SinkWrite flushed = flush(); flushed != SinkWrite::Written) {
                    return flushed;
                }
            }
            const std::size_t piece = size < space() ? size : space();
            std::memcpy(tail(), bytes, piece);
            used_ += piece;
            bytes += piece;
            size -= piece;
        }
        return SinkWrite::Written;
    }
    [[nodiscard]] SinkWrite flush() {
        if (used_ == 0) {
            return SinkWrite::Written;
        }
        if (digest_ != nullptr) {
            digest_->update(buffer_, used_);
        }
        const SinkWrite written = sink_.write(buffer_, used_);
        used_ = 0;
        return written;
    }
    [[nodiscard]] unsigned char* tail() { return buffer_ + used_; }
    [[nodiscard]] std::size_t space() const { return kOutputBufferSize - used_; }
    void commit(std::size_t size) { used_ += size; }

private:
    const BundleSink& sink_;
    unsigned char* buffer_;
    std::size_t used_ = 0;
    BundleDigest* digest_;
};

// The step's end after handing bytes to the sink; a failed write is reported naming `name`.
StepResult afterWrite(SinkWrite written, const std::string& name) {
    switch (written) {
        case SinkWrite::Written:
            return StepResult::Done;
        case SinkWrite::Cancelled:
            return StepResult::Cancelled;
        case SinkWrite::Failed:
            break;
    }
    showSystemError(kWriteError, name);
    return StepResult::Failed;
}

void showRefusal(const char* pattern, const std::string& subject) {
    ui::showMessage(formatMessage(pattern, {subject}), "quillox Error", ui::Icon::Error);
}

void showChanged(const std::string& sourcePath) {
    ui::showMessage(formatMessage(kChangedError, {sourcePath}), "Error", ui::Icon::Error);
}

// The folder the sources being copied come from, held open while they do: each one is
// looked at and opened by its own name there, not by its whole path again.
class SourceFolder {
public:
    SourceFolder() = default;
    ~SourceFolder() { platform::closeFolder(handle_); }
    SourceFolder(const SourceFolder&) = delete;
    SourceFolder& operator=(const SourceFolder&) = delete;

    // The open folder of `sourcePath`, with the source's name in it; kNoFolder when the
    // path names no folder or it cannot be held open.
    [[nodiscard]] platform::FolderHandle of(const std::string& sourcePath, std::string& name) {
        const std::size_t slash = sourcePath.rfind('/');
        if (slash == std::string::npos || slash + 1 == sourcePath.size()) {
            return platform::kNoFolder;
        }
        const std::string_view folder(sourcePath.data(), slash == 0 ? 1 : slash);
        if (folder != path_) {
            platform::closeFolder(handle_);
            path_.assign(folder);
            handle_ = platform::openFolderOfFiles(path_);
        }
        name.assign(sourcePath, slash + 1);
        return handle_;
    }

private:
    std::string path_;
    platform::FolderHandle handle_ = platform::kNoFolder;
};

// Opens an entry's source for copying and checks that it still has the recorded size;
// `identity` records what was opened (the sources are deleted later only while they are
// still this file).
StepResult openSource(const BundleEntry& entry, SourceFolder& folders, platform::File& source,
                      platform::FileIdentity& identity) {
    // A regular file is opened by its name in its folder. Anything else (a link, a special
    // file, one that is gone or cannot be looked at) is taken by its whole path, which
    // tells what it is or why it cannot be opened.
    std::string name;
    const platform::FolderHandle folder = folders.of(entry.sourcePath, name);
    platform::EntryStatus status;
    const bool plainFile = folder != platform::kNoFolder && platform::entryStatus(folder, name, status) &&
                           status.kind == platform::PathKind::File;
    if (!plainFile && isSpecialFile(entry.sourcePath)) {
        showSpecialFileRefused(entry.sourcePath);
        return StepResult::Failed;
    }
    source = plainFile ? platform::File(platform::openFileToReadIn(folder, name, entry.sourcePath, identity))
                       : platform::File::openToRead(entry.sourcePath, identity);
    if (!source) {
        showSystemError(kOpenError, entry.sourcePath);
        return StepResult::Failed;
    }
    if (identity.size != entry.size) {
        showChanged(entry.sourcePath);
        return StepResult::Failed;
    }
    return StepResult::Done;
}

// Copies exactly the recorded size of one entry from its open source into the output.
// `endSeen` tells whether the last read also found the file's end: it asked for one byte
// more than was left, where the copy buffer had room for it.
StepResult copyContents(const JobContext& ctx, const BundleEntry& entry, platform::FileHandle source, BundleOutput& out,
                        bool& endSeen) {
    platform::ProgressThrottle throttle;
    std::int64_t copied = 0;
    endSeen = false;
    while (copied < entry.size) {
        if (ctx.cancelled()) {
            return StepResult::Cancelled;
        }
        if (out.space() == 0) {
            if (const StepResult flushed = afterWrite(out.flush(), entry.sourcePath); flushed != StepResult::Done) {
                return flushed;
            }
        }
        const std::int64_t remaining = entry.size - copied;
        const bool last = remaining < static_cast<std::int64_t>(out.space());
        const std::size_t wanted = last ? static_cast<std::size_t>(remaining) : out.space();
        // A regular file gives all that is asked for up to its end: the last read asks for one
        // byte more, which only a file that grew can give.
        const std::int64_t got = platform::readFile(source, out.tail(), last ? wanted + 1 : wanted);
        if (got < 0) {
            showSystemError(kReadError, entry.sourcePath);
            return StepResult::Failed;
        }
        if (static_cast<std::size_t>(got) != wanted) {
            showChanged(entry.sourcePath);
            return StepResult::Failed;
        }
        endSeen = last;
        out.commit(wanted);
        copied += got;
        if (throttle.due()) {
            ctx.setProgressPosition(copied);
        }
    }
    return StepResult::Done;
}

// Copies one entry into the output. The source must still have the recorded size: one that
// shrank or grew since it was recorded fails with its name.
StepResult copyEntry(const JobContext& ctx, const BundleEntry& entry, SourceFolder& folders, BundleOutput& out,
                     platform::FileIdentity& identity) {
    platform::File source;
    if (const StepResult opened = openSource(entry, folders, source, identity); opened != StepResult::Done) {
        return opened;
    }
    ctx.setStatus(formatMessage("Adding file: %s", {entry.name}));
    ctx.setProgressRange(entry.size);
    bool endSeen = false;
    if (const StepResult copied = copyContents(ctx, entry, source.handle(), out, endSeen); copied != StepResult::Done) {
        return copied;
    }
    // Each write holds one entry's contents only, so a failure names the right source.
    if (const StepResult flushed = afterWrite(out.flush(), entry.sourcePath); flushed != StepResult::Done) {
        return flushed;
    }
    // Anything beyond the recorded size means the file grew while it was being copied.
    if (!endSeen) {
        unsigned char probe;
        const std::int64_t extra = platform::readFile(source.handle(), &probe, 1);
        if (extra < 0) {
            showSystemError(kReadError, entry.sourcePath);
            return StepResult::Failed;
        }
        if (extra != 0) {
            showChanged(entry.sourcePath);
            return StepResult::Failed;
        }
    }
    ctx.setProgressPosition(0);
    return StepResult::Done;
}

// A list kept in its file could not be read back.
StepResult listUnreadable(const std::string& listPath) {
    showSystemError(kReadError, listPath);
    return StepResult::Failed;
}

// The start marker, the entry table and the data marker.
StepResult putTable(const EntryList& entries, BundleOutput& out, const std::string& bundleName) {
    const auto start = writeBundleStart(static_cast<std::int32_t>(entries.size()));
    SinkWrite written = out.put(start.data(), start.size());
    EntryList::Cursor cursor(entries);
    BundleEntry entry;
    while (written == SinkWrite::Written && cursor.next(entry)) {
        const auto record = writeEntryRecord(entry.name, static_cast<std::int32_t>(entry.size));
        written = out.put(record.data(), record.size());
    }
    if (cursor.failed())
        return listUnreadable(entries.fileShownPath());
    if (written == SinkWrite::Written) {
        written = out.put(kDataMarker, sizeof kDataMarker);
    }
    return afterWrite(written == SinkWrite::Written ? out.flush() : written, bundleName);
}

// Writes the whole bundle into `sink`; the digest of what was written goes to `digest`.
StepResult writeInto(const JobContext& ctx, BundleWriter& writer, const BundleSink& sink, unsigned char* buffer,
                     const std::string& bundleName, BundleDigest& digest) {
    BundleOutput out(sink, buffer, digest);
    if (const StepResult table = putTable(writer.entries, out, bundleName); table != StepResult::Done) {
        return table;
    }
    if (ctx.cancelled()) {
        return StepResult::Cancelled;
    }
    EntryList::Cursor cursor(writer.entries);
    BundleEntry entry;
    SourceFolder folders;
    while (cursor.next(entry)) {
        platform::FileIdentity identity;
        const StepResult copied = copyEntry(ctx, entry, folders, out, identity);
        if (copied != StepResult::Done) {
            return copied;
        }
        writer.identities.add(identity);
    }
    if (cursor.failed()) {
        return listUnreadable(writer.entries.fileShownPath());
    }
    SinkWrite written = out.put(kEndMarker, sizeof kEndMarker);
    if (written == SinkWrite::Written) {
        written = out.flush();
    }
    return afterWrite(written, bundleName);
}

// The copy buffer; wiped before it is released, since it held plain contents.
class CopyBuffer {
public:
    CopyBuffer() : data_(new (std::nothrow) unsigned char[kOutputBufferSize]) {}
    ~CopyBuffer() {
        if (data_) {
            platform::secureClear(data_.get(), kOutputBufferSize);
        }
    }
    CopyBuffer(const CopyBuffer&) = delete;
    CopyBuffer& operator=(const CopyBuffer&) = delete;
    [[nodiscard]] unsigned char* data() const { return data_.get(); }

private:
    std::unique_ptr<unsigned char[]> data_;
};

}  // namespace

namespace {

// An empty list of identities, kept where the entries are kept.
IdentityList freshIdentities(const BundleWriter& writer) {
    IdentityList identities(writer.listMemoryBytes);
    if (!writer.spillFolder.empty())
        identities.spillTo(writer.spillFolder, writer.spillFolder + "/(list of the files copied)");
    return identities;
}

}  // namespace

BundleWriter beginBundle(int capacity, std::int64_t selfDecryptingOverhead) {
    BundleWriter writer;
    writer.capacity = capacity > 0 ? static_cast<std::size_t>(capacity) : 0;
    writer.selfDecryptingOverhead = selfDecryptingOverhead > 0 ? selfDecryptingOverhead : 0;
    return writer;
}

namespace {

// The size of an openable regular file, or -1 with its message shown. A source listed as a
// regular file is only opened: the open itself refuses anything else (without waiting on a
// pipe), should it have been swapped since. `look` is that open, made already.
std::int64_t sourceSize(const std::string& sourcePath, platform::PathKind listedKind, const SourceLook* look) {
    if (listedKind == platform::PathKind::File && look != nullptr) {
        if (look->size < 0) {
            platform::setLastError(look->error);
            showSystemError(kOpenError, sourcePath);
        }
        return look->size;
    }
    const platform::PathKind kind =
        listedKind == platform::PathKind::File ? listedKind : platform::pathKind(sourcePath);
    if (isSpecialKind(sourcePath, kind)) {
        showSpecialFileRefused(sourcePath);
        return -1;
    }
    const bool folder = kind == platform::PathKind::Folder || kind == platform::PathKind::SymlinkToFolder;
    if (folder && platform::canEnterFolder(sourcePath)) {
        platform::setLastError(EISDIR);
        showSystemError(kOpenError, sourcePath);
        return -1;
    }
    platform::FileIdentity opened;
    const platform::File source = platform::File::openToRead(sourcePath, opened);
    const std::int64_t size = source ? opened.size : -1;
    if (size < 0) {
        showSystemError(kOpenError, sourcePath);
    }
    return size;
}

// False (message shown) when a bundle of `newTotal` bytes, or the self-decrypting file
// around it, would reach the format's 2 GiB limit.
bool withinLimits(const BundleWriter& writer, const std::string& sourcePath, std::int64_t size, std::int64_t newTotal) {
    if (size > kMaxFormatSize) {
        showRefusal("File %s is 2 GiB or larger and cannot be encrypted", sourcePath);
        return false;
    }
    if (newTotal > kMaxFormatSize) {
        showRefusal("Adding file %s would make the qlx file 2 GiB or larger", sourcePath);
        return false;
    }
    // The cipher pads the bundle to whole 8-byte blocks.
    const std::int64_t padded = (newTotal + 7) / 8 * 8;
    if (writer.selfDecryptingOverhead > 0 && padded > kMaxFormatSize - writer.selfDecryptingOverhead) {
        showRefusal(
            "Adding file %s would make the self-decrypting file 2 GiB or larger: a self-decrypting file "
            "holds less than 2 GiB",
            sourcePath);
        return false;
    }
    return true;
}

}  // namespace

void keepListsIn(BundleWriter& writer, const std::string& folder, std::size_t memoryBytes) {
    writer.spillFolder = folder;
    writer.listMemoryBytes = memoryBytes;
    writer.entries = EntryList(memoryBytes);
    writer.entries.spillTo(folder, folder + "/(list of the files to encrypt)");
}

SourceLook lookAtListedFileIn(platform::FolderHandle folder, const std::string& name, const std::string& sourcePath) {
    platform::FileIdentity opened;
    const platform::File source = folder == platform::kNoFolder
                                      ? platform::File::openToRead(sourcePath, opened)
                                      : platform::File(platform::openFileToReadIn(folder, name, sourcePath, opened));
    if (!source) {
        return {-1, platform::lastError()};
    }
    return {opened.size, 0};
}

EntryResult addBundleEntry(BundleWriter& writer, const std::string& sourcePath, const std::string& name,
                           platform::PathKind listedKind, const SourceLook* look) {
    if (name.size() > kNameFieldSize) {
        showRefusal("The name %s is longer than 259 bytes and cannot be stored in a qlx file", name);
        return EntryResult::Refused;
    }
    const std::int64_t size = sourceSize(sourcePath, listedKind, look);
    if (size < 0) {
        return EntryResult::Skipped;
    }
    if (writer.entries.size() >= writer.capacity) {
        showRefusal("File %s appeared after the files were counted and is left out", sourcePath);
        return EntryResult::Skipped;
    }
    const std::int64_t newTotal = writer.totalSize + static_cast<std::int64_t>(kEntryRecordSize) + size;
    if (!withinLimits(writer, sourcePath, size, newTotal)) {
        return EntryResult::Refused;
    }
    writer.entries.add(BundleEntry{sourcePath, name, 0, size});
    writer.totalSize = newTotal;
    return EntryResult::Added;
}

StepResult writeBundleTo(const JobContext& ctx, BundleWriter& writer, const BundleSink& sink,
                         const std::string& bundleName) {
    writer.digest = BundleDigest{};
    writer.identities = freshIdentities(writer);
    if (writer.totalSize > kMaxFormatSize) {
        showRefusal("The qlx file %s would be 2 GiB or larger", bundleName);
        return StepResult::Failed;
    }
    const CopyBuffer buffer;
    if (!buffer.data()) {
        platform::setLastError(ENOMEM);
        ui::showMessage(formatMessage("Internal quillox error\nReason: %s", {systemErrorText()}), "Error",
                        ui::Icon::Error);
        return StepResult::Failed;
    }
    BundleDigest digest;
    const StepResult written = writeInto(ctx, writer, sink, buffer.data(), bundleName, digest);
    if (written == StepResult::Done) {
        writer.digest = digest;
    }
    return written;
}

StepResult writeBundle(const JobContext& ctx, BundleWriter& writer, const std::string& bundlePath) {
    writer.digest = BundleDigest{};
    writer.identities = freshIdentities(writer);
    if (writer.totalSize > kMaxFormatSize) {
        showRefusal("The qlx file %s would be 2 GiB or larger", bundlePath);
        return StepResult::Failed;
    }
    platform::File file = platform::File::open(bundlePath, platform::OpenMode::CreateTruncate);
    if (!file) {
        showSystemError(kOpenError, bundlePath);
        return StepResult::Failed;
    }
    const BundleSink sink{[&file](const unsigned char* data, std::size_t size) {
        return platform::writeFile(file.handle(), data, size) ? SinkWrite::Written : SinkWrite::Failed;
    }};
    const StepResult written = writeBundleTo(ctx, writer, sink, bundlePath);
    if (written == StepResult::Done && !file.close()) {
        writer.digest = BundleDigest{};
        showSystemError(kWriteError, bundlePath);
        return StepResult::Failed;
    }
    return written;
}

}  // namespace qlx
