// The bundle writer: records the sources, then writes markers, table and contents front to
// back through one reusable copy buffer, feeding every byte written to the contents digest.
#include "bundle/bundle_writer.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "bundle/source_kind.h"
#include "jobs/job_settings.h"
#include "platform/error_text.h"
#include "platform/file.h"
#include "platform/files.h"
#include "platform/ticks.h"

namespace qlx {

namespace {

constexpr char kOpenError[] = "Error opening file %s\nReason: %s";
constexpr char kWriteError[] = "Error writing file %s\nReason: %s";
constexpr char kReadError[] = "Error reading file %s\nReason: %s";
constexpr char kChangedError[] = "File %s changed while it was being encrypted";

struct WriterState {
    std::vector<BundleEntry> table;
    std::size_t capacity = 0;
    std::int64_t totalSize = kBundleOverhead;  // the length the bundle will have
    BundleDigest digest;
    std::vector<platform::FileIdentity> identities;
    std::int64_t selfDecryptingOverhead = 0;
};

WriterState& writer() {
    static WriterState state;
    return state;
}

// The copy buffer, allocated on first use and kept for every later bundle.
unsigned char* copyBuffer() {
    static std::unique_ptr<unsigned char[]> buffer;
    if (!buffer) {
        buffer.reset(new (std::nothrow) unsigned char[kCopyBufferSize]);
    }
    return buffer.get();
}

// Collects output in the copy buffer and writes it in pieces of up to its size; every byte
// goes through the digest on its way to the file.
class BundleOutput {
public:
    BundleOutput(platform::FileHandle file, unsigned char* buffer, BundleDigest& digest)
        : file_(file), buffer_(buffer), digest_(digest) {}

    [[nodiscard]] bool put(const void* data, std::size_t size) {
        auto bytes = static_cast<const unsigned char*>(data);
        while (size != 0) {
            if (space() == 0 && !flush()) {
                return false;
            }
            const std::size_t piece = size < space() ? size : space();
            std::memcpy(tail(), bytes, piece);
            used_ += piece;
            bytes += piece;
            size -= piece;
        }
        return true;
    }
    [[nodiscard]] bool flush() {
        if (used_ == 0) {
            return true;
        }
        digest_.update(buffer_, used_);
        const bool written = platform::writeFile(file_, buffer_, used_);
        used_ = 0;
        return written;
    }
    [[nodiscard]] unsigned char* tail() { return buffer_ + used_; }
    [[nodiscard]] std::size_t space() const { return kCopyBufferSize - used_; }
    void commit(std::size_t size) { used_ += size; }

private:
    platform::FileHandle file_;
    unsigned char* buffer_;
    std::size_t used_ = 0;
    BundleDigest& digest_;
};

void showChanged(const std::string& sourcePath) {
    ui::showMessage(formatMessage(kChangedError, {sourcePath}), "Error", ui::Icon::Error);
}

enum class CopyResult { Done, Failed, Cancelled };

// Copies exactly the recorded size of one entry into the output. The source must still
// have that size: one that shrank or grew since it was recorded fails with its name.
CopyResult copyEntry(const BundleEntry& entry, BundleOutput& out, platform::FileIdentity& identity) {
    if (isSpecialFile(entry.sourcePath)) {
        showSpecialFileRefused(entry.sourcePath);
        return CopyResult::Failed;
    }
    const platform::File sourceFile = platform::File::open(entry.sourcePath, platform::OpenMode::Read);
    if (!sourceFile) {
        showSystemError(kOpenError, entry.sourcePath);
        return CopyResult::Failed;
    }
    const platform::FileHandle source = sourceFile.handle();
    // What was read: the sources are deleted later only while they are still this file.
    identity = platform::fileIdentity(source);

    const std::int64_t currentSize = platform::fileSize(source);
    if (currentSize < 0) {
        showSystemError(kReadError, entry.sourcePath);
        return CopyResult::Failed;
    }
    if (currentSize != entry.size) {
        showChanged(entry.sourcePath);
        return CopyResult::Failed;
    }

    setJobStatus(formatMessage("Adding file: %s", {entry.name}));
    setJobProgressRange(entry.size);
    platform::ProgressThrottle throttle;

    std::int64_t copied = 0;
    while (copied < entry.size) {
        if (cancelSeen()) {
            return CopyResult::Cancelled;
        }
        if (out.space() == 0 && !out.flush()) {
            showSystemError(kWriteError, entry.sourcePath);
            return CopyResult::Failed;
        }
        const std::int64_t remaining = entry.size - copied;
        const std::size_t wanted =
            remaining < static_cast<std::int64_t>(out.space()) ? static_cast<std::size_t>(remaining) : out.space();
        const std::int64_t got = platform::readFile(source, out.tail(), wanted);
        if (got < 0) {
            showSystemError(kReadError, entry.sourcePath);
            return CopyResult::Failed;
        }
        if (static_cast<std::size_t>(got) != wanted) {
            showChanged(entry.sourcePath);
            return CopyResult::Failed;
        }
        out.commit(wanted);
        copied += got;
        if (throttle.due()) {
            setJobProgressPosition(copied);
        }
    }
    // Each write holds one entry's contents only, so a failure names the right source.
    if (!out.flush()) {
        showSystemError(kWriteError, entry.sourcePath);
        return CopyResult::Failed;
    }
    // Anything beyond the recorded size means the file grew while it was being copied.
    unsigned char probe;
    const std::int64_t extra = platform::readFile(source, &probe, 1);
    if (extra < 0) {
        showSystemError(kReadError, entry.sourcePath);
        return CopyResult::Failed;
    }
    if (extra != 0) {
        showChanged(entry.sourcePath);
        return CopyResult::Failed;
    }
    setJobProgressPosition(0);
    return CopyResult::Done;
}

}  // namespace

void beginBundle(int capacity) {
    WriterState& w = writer();
    w.table.clear();
    w.table.shrink_to_fit();
    w.capacity = capacity > 0 ? static_cast<std::size_t>(capacity) : 0;
    w.table.reserve(w.capacity);
    w.totalSize = kBundleOverhead;
    w.identities.clear();
}

void setSelfDecryptingOverhead(std::int64_t bytes) {
    writer().selfDecryptingOverhead = bytes > 0 ? bytes : 0;
}

int addBundleEntry(const std::string& sourcePath, const std::string& name) {
    WriterState& w = writer();
    if (name.size() > kNameFieldSize) {
        ui::showMessage(
            formatMessage("The name %s is longer than 259 bytes and cannot be stored in a qlx file", {name}),
            "quillox Error", ui::Icon::Error);
        return kBundleRefused;
    }
    if (isSpecialFile(sourcePath)) {
        showSpecialFileRefused(sourcePath);
        return kFailed;
    }
    if (platform::canEnterFolder(sourcePath)) {
        platform::setLastError(EISDIR);
        showSystemError(kOpenError, sourcePath);
        return kFailed;
    }
    std::int64_t size = -1;
    {
        const platform::File source = platform::File::open(sourcePath, platform::OpenMode::Read);
        if (source)
            size = platform::fileSize(source.handle());
        if (size < 0) {
            showSystemError(kOpenError, sourcePath);
            return kFailed;
        }
    }

    if (w.table.size() >= w.capacity) {
        ui::showMessage(formatMessage("File %s appeared after the files were counted and is left out", {sourcePath}),
                        "quillox Error", ui::Icon::Error);
        return kFailed;
    }
    if (size > kMaxFormatSize) {
        ui::showMessage(formatMessage("File %s is 2 GiB or larger and cannot be encrypted", {sourcePath}),
                        "quillox Error", ui::Icon::Error);
        return kBundleRefused;
    }
    const std::int64_t newTotal = w.totalSize + static_cast<std::int64_t>(kEntryRecordSize) + size;
    if (newTotal > kMaxFormatSize) {
        ui::showMessage(formatMessage("Adding file %s would make the qlx file 2 GiB or larger", {sourcePath}),
                        "quillox Error", ui::Icon::Error);
        return kBundleRefused;
    }
    // The cipher pads the bundle to whole 8-byte blocks.
    const std::int64_t padded = (newTotal + 7) / 8 * 8;
    if (w.selfDecryptingOverhead > 0 && padded > kMaxFormatSize - w.selfDecryptingOverhead) {
        ui::showMessage(formatMessage("Adding file %s would make the self-decrypting file 2 GiB or larger: a "
                                      "self-decrypting file holds less than 2 GiB",
                                      {sourcePath}),
                        "quillox Error", ui::Icon::Error);
        return kBundleRefused;
    }
    w.table.push_back(BundleEntry{sourcePath, name, 0, size});
    w.totalSize = newTotal;
    return kDone;
}

int writeBundle(const std::string& bundlePath) {
    WriterState& w = writer();
    w.digest = BundleDigest{};
    w.identities.assign(w.table.size(), platform::FileIdentity{});
    if (w.totalSize > kMaxFormatSize) {
        ui::showMessage(formatMessage("The qlx file %s would be 2 GiB or larger", {bundlePath}), "quillox Error",
                        ui::Icon::Error);
        return kFailed;
    }
    unsigned char* buffer = copyBuffer();
    if (buffer == nullptr) {
        platform::setLastError(ENOMEM);
        ui::showMessage(formatMessage("Internal quillox error\nReason: %s", {systemErrorText()}), "Error",
                        ui::Icon::Error);
        return kFailed;
    }
    platform::File file = platform::File::open(bundlePath, platform::OpenMode::CreateTruncate);
    if (!file) {
        showSystemError(kOpenError, bundlePath);
        return kFailed;
    }

    BundleDigest digest;
    BundleOutput out(file.handle(), buffer, digest);

    const auto start = writeBundleStart(static_cast<std::int32_t>(w.table.size()));
    bool ok = out.put(start.data(), start.size());
    for (const BundleEntry& entry : w.table) {
        if (!ok) {
            break;
        }
        const auto record = writeEntryRecord(entry.name, static_cast<std::int32_t>(entry.size));
        ok = out.put(record.data(), record.size());
    }
    ok = ok && out.put(kDataMarker, sizeof kDataMarker) && out.flush();
    if (!ok) {
        showSystemError(kWriteError, bundlePath);
        return kFailed;
    }

    if (cancelSeen()) {
        return kCancelled;
    }
    for (std::size_t i = 0; i < w.table.size(); ++i) {
        switch (copyEntry(w.table[i], out, w.identities[i])) {
            case CopyResult::Done:
                break;
            case CopyResult::Failed:
                return kFailed;
            case CopyResult::Cancelled:
                return kCancelled;
        }
    }

    if (!out.put(kEndMarker, sizeof kEndMarker) || !out.flush()) {
        showSystemError(kWriteError, bundlePath);
        return kFailed;
    }
    if (!file.close()) {
        showSystemError(kWriteError, bundlePath);
        return kFailed;
    }
    w.digest = digest;
    return kDone;
}

void endBundle() {
    // The table stays readable (names and sizes of the bundle just written) until the next
    // beginBundle; only the room reserved for entries never added is given back.
    writer().table.shrink_to_fit();
}

const std::vector<BundleEntry>& writerEntries() {
    return writer().table;
}

const BundleDigest& lastWrittenDigest() {
    return writer().digest;
}

const std::vector<platform::FileIdentity>& writtenIdentities() {
    return writer().identities;
}

}  // namespace qlx
