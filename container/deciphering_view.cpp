// The deciphering view. A read of any range rounds it out to whole blocks of the body, reads
// them from the file, deciphers them on both cores (for large pieces) and copies out the
// bytes asked for; the scratch buffer is wiped when the view goes.
#include "container/deciphering_view.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "platform/error_text.h"
#include "platform/files.h"
#include "platform/messages.h"
#include "platform/secure_clear.h"
#include "platform/window_ops.h"

namespace qlx {

namespace {

constexpr char kReadError[] = "Error reading from file %s\nReason: %s";
constexpr std::int64_t kBlock = 8;
constexpr std::size_t kScratchSize = DecipheringView::kPieceSize + 2 * kBlock;

void reportShortSource(const std::string& path) {
    ui::showMessage(formatMessage(kReadError, {path, "The file ended before all of its data could be read.\n"}),
                    "Error", ui::Icon::Error);
}

}  // namespace

DecipheringView::DecipheringView(std::string path, long long offset, const std::string& password,
                                 const QlxHeader& header)
    : path_(std::move(path)),
      dataOffset_(offset),
      plainSize_(header.plainSize),
      bodyLength_(static_cast<std::int64_t>(BlowfishCipher::paddedLength(header.plainSize))) {
    cipher_.setKey(reinterpret_cast<const std::uint8_t*>(password.data()), password.size());
}

DecipheringView::~DecipheringView() {
    split_.reset();
    if (scratch_)
        platform::secureClear(scratch_.get(), kScratchSize);
}

ViewOpen DecipheringView::open() {
    file_ = platform::File::open(path_, platform::OpenMode::Read);
    if (!file_) {
        showSystemError("Error opening file %s\nReason: %s", path_);
        return ViewOpen::CannotOpen;
    }
    const std::int64_t size = platform::fileSize(file_.handle());
    if (size < 0) {
        showSystemError(kReadError, path_);
        return ViewOpen::CannotOpen;
    }
    if (dataOffset_ < 0 || dataOffset_ + bodyLength_ > size) {
        reportShortSource(path_);
        return ViewOpen::CannotOpen;
    }
    scratch_.reset(new (std::nothrow) std::uint8_t[kScratchSize]);
    if (!scratch_) {
        platform::setLastError(ENOMEM);
        showSystemError(kReadError, path_);
        return ViewOpen::CannotOpen;
    }
    split_ = std::make_unique<SplitCipher>(cipher_);
    return ViewOpen::Opened;
}

BundleSource DecipheringView::source() {
    return BundleSource{
        .readAt = [this](void* buffer, std::size_t count,
                         std::int64_t offset) { return readAt(buffer, count, offset); },
        .length = plainSize_,
        .reportsFailures = true,
    };
}

std::int64_t DecipheringView::readAt(void* buffer, std::size_t count, std::int64_t offset) {
    if (!file_ || !scratch_ || offset < 0) {
        platform::setLastError(EBADF);
        return -1;
    }
    const auto total =
        static_cast<std::size_t>(std::clamp<std::int64_t>(plainSize_ - offset, 0, static_cast<std::int64_t>(count)));
    auto out = static_cast<std::uint8_t*>(buffer);
    for (std::size_t done = 0; done < total;) {
        const std::size_t piece = std::min(total - done, kPieceSize);
        if (!readPiece(out + done, piece, offset + static_cast<std::int64_t>(done)))
            return -1;
        done += piece;
    }
    return static_cast<std::int64_t>(total);
}

bool DecipheringView::readPiece(std::uint8_t* buffer, std::size_t count, std::int64_t offset) {
    const std::int64_t first = offset / kBlock * kBlock;
    const std::int64_t end =
        std::min(bodyLength_, (offset + static_cast<std::int64_t>(count) + kBlock - 1) / kBlock * kBlock);
    const auto span = static_cast<std::size_t>(end - first);
    const std::int64_t got = platform::readFileAt(file_.handle(), scratch_.get(), span, dataOffset_ + first);
    if (got < 0) {
        showSystemError(kReadError, path_);
        return false;
    }
    if (got != static_cast<std::int64_t>(span)) {
        platform::setLastError(EIO);
        reportShortSource(path_);
        return false;
    }
    split_->decryptInPlace(scratch_.get(), span);
    std::memcpy(buffer, scratch_.get() + (offset - first), count);
    return true;
}

}  // namespace qlx
