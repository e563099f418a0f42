// The read-back check: the finished output is decrypted in memory, chunk by chunk, and
// compared with the bundle that was written, before anything irreversible happens.
#include "container/read_back.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <vector>

#include "bundle/bundle_format.h"
#include "cipher/blowfish_cipher.h"
#include "container/crypt_file.h"
#include "container/self_decrypting.h"
#include "platform/file.h"
#include "platform/files.h"
#include "platform/messages.h"
#include "platform/secure_clear.h"
#include "platform/ticks.h"

namespace qlx {

namespace {

constexpr std::size_t kChunkSize = std::size_t{1} << 20;

// Follows the decrypted bundle as it streams past: keeps its leading part (markers and
// entry table) to compare with the writer's table, and digests every byte.
class BundleCheck {
public:
    explicit BundleCheck(const std::vector<BundleEntry>& expected)
        : expected_(expected),
          headLength_(static_cast<std::size_t>(bundleDataStart(static_cast<std::int64_t>(expected.size())))) {}

    void feed(const std::uint8_t* data, std::size_t size) {
        digest_.update(data, size);
        const std::size_t take = std::min(size, headLength_ - head_.size());
        head_.insert(head_.end(), data, data + take);
    }

    // Empty when the bundle read back matches the one written; else why not.
    [[nodiscard]] std::string verdict(const BundleDigest& written) const {
        const std::span<const std::byte> head = std::as_bytes(std::span(head_));
        const Parsed<std::int32_t> count = parseBundleStart(head);
        if (head_.size() < headLength_ || !count) {
            return "the decrypted data is not the bundle that was written";
        }
        if (*count != static_cast<std::int32_t>(expected_.size())) {
            return "the number of files in it differs from the number packed";
        }
        for (std::size_t i = 0; i < expected_.size(); ++i) {
            const Parsed<BundleEntry> entry = parseEntryRecord(head.subspan(kBundleStartSize + i * kEntryRecordSize));
            if (!entry || entry->name != expected_[i].name || entry->size != expected_[i].size) {
                return "the entry " + expected_[i].name + " differs from the one packed";
            }
        }
        if (checkDataMarker(head.subspan(headLength_ - sizeof kDataMarker))) {
            return "the decrypted data is not the bundle that was written";
        }
        if (digest_.length() != written.length() || digest_.value() != written.value()) {
            return "the decrypted contents differ from the contents packed";
        }
        return {};
    }

    ~BundleCheck() { platform::secureClear(head_.data(), head_.size()); }

private:
    const std::vector<BundleEntry>& expected_;
    std::size_t headLength_;
    std::vector<std::uint8_t> head_;
    BundleDigest digest_;
};

// Where the .qlx data lies in the output, and the output opened for reading it.
struct QlxData {
    platform::File input;
    long long offset = 0;
    long long size = 0;
};

bool openQlxData(const std::string& path, bool selfDecrypting, QlxData& data, std::string& reason) {
    if (selfDecrypting) {
        const EmbeddedLookup located = locateEmbeddedQlx(path, data.offset, data.size);
        if (located != EmbeddedLookup::Found) {
            reason = located == EmbeddedLookup::Unreadable ? "the file cannot be read"
                                                           : "the self-decrypting file has no valid trailer";
            return false;
        }
    }
    data.input = platform::File::open(path, platform::OpenMode::Read);
    if (!data.input) {
        reason = "the file cannot be opened: " + systemErrorText();
        return false;
    }
    if (!selfDecrypting) {
        data.size = platform::fileSize(data.input.handle());
        if (data.size < 0) {
            reason = "the file cannot be read: " + systemErrorText();
            return false;
        }
    }
    return true;
}

// The header decrypts with the password, names exactly the body that precedes it and as
// many entries as were packed.
bool checkHeader(const std::string& path, const std::string& password, bool selfDecrypting, const QlxData& data,
                 std::size_t packedCount, QlxHeader& header, std::string& reason) {
    const HeaderCheck headerResult =
        readQlxHeader(path, password, header, selfDecrypting ? data.offset + data.size : -1);
    if (headerResult != HeaderCheck::Valid) {
        reason = headerResult == HeaderCheck::Unreadable ? "the file cannot be read"
                                                         : "its header does not decrypt with the password";
        return false;
    }
    const std::int64_t bodyLength = data.size - static_cast<std::int64_t>(kQlxHeaderSize);
    if (checkQlxHeaderFits(header, bodyLength, true)) {
        reason = "its header does not match the length of the encrypted data";
        return false;
    }
    if (header.entryCount != static_cast<std::int32_t>(packedCount)) {
        reason = "its header names a different number of files than were packed";
        return false;
    }
    return true;
}

// Decrypts the body chunk by chunk and feeds its plain bytes to `check`.
bool decryptBody(const JobContext& ctx, const QlxData& data, const std::string& password, std::int64_t plainSize,
                 BundleCheck& check, std::string& reason) {
    const std::int64_t bodyLength = data.size - static_cast<std::int64_t>(kQlxHeaderSize);
    BlowfishCipher cipher;
    cipher.setKey(reinterpret_cast<const std::uint8_t*>(password.data()), password.size());
    std::vector<std::uint8_t> chunk(kChunkSize);
    ctx.setStatus("Checking the encrypted file...");
    ctx.setProgressRange(bodyLength);
    platform::ProgressThrottle throttle;

    std::int64_t plainLeft = plainSize;
    bool ok = true;
    for (std::int64_t done = 0; done < bodyLength;) {
        if (ctx.cancelled()) {
            reason = "the check was canceled";
            ok = false;
            break;
        }
        const auto want = static_cast<std::size_t>(std::min<std::int64_t>(kChunkSize, bodyLength - done));
        const std::int64_t got = platform::readFileAt(data.input.handle(), chunk.data(), want, data.offset + done);
        if (got != static_cast<std::int64_t>(want)) {
            reason = got < 0 ? "the file cannot be read: " + systemErrorText() : "the file is shorter than expected";
            ok = false;
            break;
        }
        cipher.decryptBuffer(chunk.data(), chunk.data(), want);
        const auto plain = static_cast<std::size_t>(std::min<std::int64_t>(plainLeft, static_cast<std::int64_t>(want)));
        check.feed(chunk.data(), plain);
        plainLeft -= static_cast<std::int64_t>(plain);
        done += static_cast<std::int64_t>(want);
        if (throttle.due()) {
            ctx.setProgressPosition(done);
        }
    }
    platform::secureClear(chunk.data(), chunk.size());
    ctx.setProgressPosition(0);
    return ok;
}

}  // namespace

bool verifyOutputReadsBack(const JobContext& ctx, const std::string& path, const std::string& password,
                           bool selfDecrypting, const BuiltBundle& packed, std::string& reason) {
    reason.clear();
    QlxData data;
    if (!openQlxData(path, selfDecrypting, data, reason)) {
        return false;
    }
    QlxHeader header;
    if (!checkHeader(path, password, selfDecrypting, data, packed.entries.size(), header, reason)) {
        return false;
    }
    BundleCheck check(packed.entries);
    if (!decryptBody(ctx, data, password, header.plainSize, check, reason)) {
        return false;
    }
    reason = check.verdict(packed.digest);
    return reason.empty();
}

}  // namespace qlx
