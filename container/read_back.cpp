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
#include "platform/error_text.h"
#include "platform/file.h"
#include "platform/files.h"
#include "platform/messages.h"
#include "platform/secure_clear.h"
#include "platform/ticks.h"

namespace qlx {

namespace {

// Each loop pass reads, decrypts and feeds one chunk of this size. The last chunk is smaller.
constexpr std::size_t kChunkSize = std::size_t{1} << 20;

// Follows the decrypted bundle as it streams past: compares its start, its entry table
// record by record with the entries packed, and its data marker, and digests every byte.
// Only the record in hand is kept.
class BundleCheck {
public:
    // One unit for the bundle start, one per entry record, and one for the data marker. Example: 3
    // entries give 5 units.
    explicit BundleCheck(const EntryList& expected)
        : cursor_(expected), count_(expected.size()), units_(expected.size() + 2) {}

    // The digest takes every byte, including the file data after the last unit. Units are rebuilt
    // in `pending_` across feed calls, so a record split between two chunks is checked once its
    // last byte arrives. Once all units are done, the loop stops and bytes only reach the digest.
    void feed(const std::uint8_t* data, std::size_t size) {
        digest_.update(data, size);
        while (size > 0 && unitsDone_ < units_) {
            // This takes what is still missing from the current unit, or less if this feed has
            // fewer bytes left.
            const std::size_t take = std::min(size, unitSize() - pending_.size());
            pending_.insert(pending_.end(), data, data + take);
            data += take;
            size -= take;
            if (pending_.size() == unitSize()) {
                checkUnit();
                // The plain unit bytes are wiped as soon as they are checked, so at most one unit
                // is ever held.
                platform::secureClear(pending_.data(), pending_.size());
                pending_.clear();
                ++unitsDone_;
            }
        }
    }

    // Empty when the bundle read back matches the one written; else why not.
    [[nodiscard]] std::string verdict(const BundleDigest& written) const {
        // Missing units mean the plain data ended before the entry table and marker did. That
        // outranks every other finding, and the digest is compared only when the structure
        // matched.
        if (unitsDone_ < units_ || notTheBundle_) {
            return "the decrypted data is not the bundle that was written";
        }
        if (!mismatch_.empty()) {
            return mismatch_;
        }
        if (badDataMarker_) {
            return "the decrypted data is not the bundle that was written";
        }
        // Length and value are both compared, so a digest of the same value over a different
        // length still fails.
        if (digest_.length() != written.length() || digest_.value() != written.value()) {
            return "the decrypted contents differ from the contents packed";
        }
        return {};
    }

    // This wipes a partly gathered unit left by a short or cancelled pass.
    ~BundleCheck() { platform::secureClear(pending_.data(), pending_.size()); }

private:
    // The start marker and count, then the records, then the data marker.
    [[nodiscard]] std::size_t unitSize() const {
        // `unitsDone_` chooses the layout: 0 is the start, 1 to `count_` are entry records, and
        // `count_`+1 is the data marker.
        if (unitsDone_ == 0)
            return kBundleStartSize;
        return unitsDone_ <= count_ ? kEntryRecordSize : sizeof kDataMarker;
    }

    void checkUnit() {
        const std::span<const std::byte> unit = std::as_bytes(std::span(pending_));
        if (unitsDone_ == 0) {
            const Parsed<std::int32_t> count = parseBundleStart(unit);
            if (!count) {
                notTheBundle_ = true;
            } else if (*count != static_cast<std::int32_t>(count_)) {
                noteMismatch("the number of files in it differs from the number packed");
            }
        } else if (unitsDone_ <= count_) {
            BundleEntry packed;
            // The packed list is walked in step with the records read back. Running out early
            // means fewer entries were listed than were counted.
            if (!cursor_.next(packed)) {
                noteMismatch(cursor_.failed() ? "the list of the files packed cannot be read: " + systemErrorText()
                                              : "the number of files in it differs from the number packed");
                // Without a packed entry there is nothing to compare the record with.
                return;
            }
            const Parsed<BundleEntry> entry = parseEntryRecord(unit);
            // Only name and size are compared here. The contents are covered by the digest.
            if (!entry || entry->name != packed.name || entry->size != packed.size) {
                noteMismatch("the entry " + packed.name + " differs from the one packed");
            }
        } else if (checkDataMarker(unit)) {
            badDataMarker_ = true;
        }
    }

    // The first difference found is the one told.
    void noteMismatch(std::string reason) {
        if (mismatch_.empty())
            mismatch_ = std::move(reason);
    }

    // This is a cursor over the expected entries, advanced once per entry record.
    EntryList::Cursor cursor_;
    std::size_t count_;
    // This holds the total units expected: `count_` + 2.
    std::size_t units_;
    std::size_t unitsDone_ = 0;
    // This holds only the bytes of the unit now being gathered.
    std::vector<std::uint8_t> pending_;
    bool notTheBundle_ = false;
    bool badDataMarker_ = false;
    std::string mismatch_;
    BundleDigest digest_;
};

// Where the .qlx data lies in the output, and the output opened for reading it.
struct QlxData {
    platform::File input;
    // The offset is 0 for a plain .qlx file, or where the embedded data starts in a
    // self-decrypting file.
    long long offset = 0;
    // This is the length of the .qlx data, header included.
    long long size = 0;
};

// For a self-decrypting file, the trailer supplies offset and size before the file is opened. For
// a plain file, the offset stays 0 and the size is the file's length.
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
    // The header ends where the .qlx data ends: at offset+size inside a self-decrypting file, or
    // at the file's end (-1) for a plain one.
    const HeaderCheck headerResult =
        readQlxHeader(path, password, header, selfDecrypting ? data.offset + data.size : -1);
    if (headerResult != HeaderCheck::Valid) {
        reason = headerResult == HeaderCheck::Unreadable ? "the file cannot be read"
                                                         : "its header does not decrypt with the password";
        return false;
    }
    // The header follows the body, so the body is the data minus the header. This value is passed
    // as the body length the header must fit.
    const std::int64_t bodyLength = data.size - static_cast<std::int64_t>(kQlxHeaderSize);
    // A true result from checkQlxHeaderFits is treated as the header not fitting the body.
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
    // The key is the password's raw bytes, with no terminator.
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
        // Example: a 2.5 MiB body is read as 1, 1, then 0.5 MiB, each from data.offset plus
        // `done`.
        const auto want = static_cast<std::size_t>(std::min<std::int64_t>(kChunkSize, bodyLength - done));
        const std::int64_t got = platform::readFileAt(data.input.handle(), chunk.data(), want, data.offset + done);
        // A read error and a short file get different reasons. Both stop the loop.
        if (got != static_cast<std::int64_t>(want)) {
            reason = got < 0 ? "the file cannot be read: " + systemErrorText() : "the file is shorter than expected";
            ok = false;
            break;
        }
        // Decryption works in place, so no second buffer is needed.
        cipher.decryptBuffer(chunk.data(), chunk.data(), want);
        // Only `plainSize` bytes reach the check, so the padding of the last block is left out.
        // Example: plainSize 10 in a 16-byte body feeds 10 bytes.
        const auto plain = static_cast<std::size_t>(std::min<std::int64_t>(plainLeft, static_cast<std::int64_t>(want)));
        check.feed(chunk.data(), plain);
        plainLeft -= static_cast<std::int64_t>(plain);
        done += static_cast<std::int64_t>(want);
        if (throttle.due()) {
            ctx.setProgressPosition(done);
        }
    }
    // This runs after every exit from the loop, including a break, so no plain bytes stay in the
    // buffer.
    platform::secureClear(chunk.data(), chunk.size());
    ctx.setProgressPosition(0);
    return ok;
}

}  // namespace

// Steps run in order, each needing the last: open and locate the data, decrypt and check the
// header, then decrypt the body. The first failure leaves its reason and returns false.
bool verifyOutputReadsBack(const JobContext& ctx, const std::string& path, const std::string& password,
                           bool selfDecrypting, const BuiltBundle& packed, std::string& reason) {
    // Cleared so that an empty reason afterwards always means success.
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
    // The header's `plainSize` sets how many decrypted bytes count as the bundle.
    if (!decryptBody(ctx, data, password, header.plainSize, check, reason)) {
        return false;
    }
    // The verdict is empty exactly when everything matched, which makes the result true.
    reason = check.verdict(packed.digest);
    return reason.empty();
}

}  // namespace qlx
