// The self-decrypting file's own decryption request.

#include "stub/stub_job.h"

#include <algorithm>

#include "container/self_decrypting.h"
#include "format/little_endian.h"
#include "format/trailer_layout.h"
#include "jobs/password_encodings.h"
#include "platform/file.h"
#include "platform/files.h"
#include "platform/messages.h"
#include "platform/window_ops.h"

namespace qlx::stub {

// request.file is the executable itself, and embedded limits the job to the size bytes at offset
// that locateEmbeddedQlx reported.
DecryptRequest embeddedRequest(const std::string& executable, long long offset, long long size,
                               const std::string& destination, const std::string& password) {
    DecryptRequest request;
    request.file = executable;
    request.embedded = EmbeddedData{offset, size};
    request.destination = destination;
    request.password.text = password;
    // Files made on Windows were keyed with the bytes of its Western code page.
    request.legacyEncodings = {kDefaultLegacyEncodings};
    return request;
}

// Reads only the last 2 × kTrailerSize bytes, or the whole file when it is shorter, and asks
// holdsTrailerMagic about them. A file that cannot be opened, or cannot be read in full, counts as
// not cut, so the caller reports a bare stub instead.
bool trailerLooksCut(const std::string& executable) {
    const platform::File file = platform::File::open(executable, platform::OpenMode::Read);
    if (!file) {
        return false;
    }
    const std::int64_t total = platform::fileSize(file.handle());
    const std::int64_t span = std::min<std::int64_t>(total, 2 * static_cast<std::int64_t>(kTrailerSize));
    // A negative size gives an empty buffer, and the span > 0 test then skips the read.
    std::string tail(static_cast<std::size_t>(std::max<std::int64_t>(span, 0)), '\0');
    const bool read = span > 0 && platform::readFileAt(file.handle(), tail.data(), tail.size(), total - span) == span;
    return read && holdsTrailerMagic(byteView(tail.data(), tail.size()));
}

void reportDamagedFile(const std::string& executable) {
    ui::showMessage(formatMessage("The qlx file %s is damaged and cannot be decrypted.", {ui::shownName(executable)}),
                    "quillox Error", ui::Icon::Error);
}

}  // namespace qlx::stub
