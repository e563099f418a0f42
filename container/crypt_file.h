// The in-place cipher pass that turns a plain bundle file into a .qlx file and back, and
// the check of a .qlx header under a password.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "cipher/blowfish_cipher.h"
#include "container/cipher_stream.h"
#include "format/qlx_header_layout.h"
#include "platform/file.h"
#include "platform/job_context.h"

namespace qlx {

// Encrypts (`encrypt` true) or decrypts the file at `path` in place with `password`.
// Failed: message shown, except for a file too short to hold a header. Encryption reads
// `entryCount` and `fromFolder` from `header` and fills in the rest; decryption fills
// `header` from the file. `storedNameSource` is the path whose last component is recorded
// as `storedName` when encrypting (empty: `path` itself); the encryption job writes under a
// temporary name and passes the final name here.
[[nodiscard]] StepResult cryptFileInPlace(const JobContext& ctx, const std::string& path, const std::string& password,
                                          bool encrypt, QlxHeader& header, const std::string& storedNameSource = {});

// A .qlx file written in one pass: the plain body goes through `stream` as it is made,
// and the header follows once its size is known. Lives where it was begun (the stream
// refers to the cipher).
struct QlxEncryption {
    std::string path;  // the file written (messages name it)
    platform::File file;
    BlowfishCipher cipher;
    std::unique_ptr<CipherStream> stream;
};

// How the body of a .qlx file reaches the disk. Direct: past the page cache where the file
// system takes that (the cache's cost of new pages is saved, and the flush before the file is
// named finds the data written), for a file that is not read again soon. Cached: for a file
// that is read again at once (the .qlx data copied into a self-decrypting file), which then
// comes from memory instead of the disk.
enum class QlxWrites { Direct, Cached };

// Opens the empty file at `path` for a one-pass encryption under `password`. Failed:
// message shown.
[[nodiscard]] StepResult beginQlxEncryption(const JobContext& ctx, const std::string& path, const std::string& password,
                                            QlxEncryption& encryption, QlxWrites writes = QlxWrites::Direct);
// Once the whole body has gone through the stream: waits until it is written, then appends
// the header, filled as cryptFileInPlace fills it, and closes the file. Failed: message shown.
[[nodiscard]] StepResult finishQlxEncryption(const JobContext& ctx, QlxEncryption& encryption, QlxHeader& header,
                                             const std::string& storedNameSource);

// What the header at the end of a .qlx file (or .qlx data) says under a password.
enum class HeaderCheck {
    Valid,       // the header decrypts, and its fields fit the data before it
    Unreadable,  // the file cannot be read (message shown)
    NotQlx,      // too short, or not a header under this password (no message)
    Damaged,     // the magic text under this password, but fields that do not fit (no message)
};

// Reads and decrypts only the header of a .qlx file (or of the .qlx data that ends at
// `endOffset` within a larger file; -1 for the file's end). `header` is filled when Valid.
[[nodiscard]] HeaderCheck readQlxHeader(const std::string& path, const std::string& password, QlxHeader& header,
                                        long long endOffset = -1);

// The header part of readQlxHeader over the 216 encrypted bytes at `encrypted`, for a body
// of `bodyLength` bytes before them (exactly, or at least with `exact` false); never
// Unreadable. The password must not be empty.
[[nodiscard]] HeaderCheck judgeQlxHeader(const std::uint8_t* encrypted, const std::string& password, QlxHeader& header,
                                         long long bodyLength, bool exact);

// True when a decrypted header is sound for a body of `bodyLength` bytes: the magic text,
// padCount 0..7 and equal to the filler of plainSize's last block, plainSize >= 0, and the
// body exactly paddedLength(plainSize) bytes (`exact`) or at least that long.
[[nodiscard]] bool qlxHeaderFits(const QlxHeader& header, long long bodyLength, bool exact);

}  // namespace qlx
