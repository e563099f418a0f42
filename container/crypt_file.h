// The in-place cipher pass that turns a plain bundle file into a .qlx file and back.
#pragma once

#include <cstdint>
#include <string>

namespace qlx {

struct QlxHeader;

// Encrypts (`encrypt` true) or decrypts the file at `path` in place with `password`.
// Returns 0 done, 1 failed (message shown, except for a file too short to hold a header),
// 6 cancelled. Encryption reads `entryCount` and `fromFolder` from `qlxHeader`; decryption
// fills `qlxHeader` from the file. `storedNameSource` is the path whose last component is
// recorded as `storedName` when encrypting (empty: `path` itself); the encryption job
// writes under a temporary name and passes the final name here.
[[nodiscard]] int cryptFileInPlace(const std::string& path, const std::string& password, bool encrypt,
                                   const std::string& storedNameSource = {});

// Reads and decrypts only the header of a .qlx file (or of the .qlx data that ends at
// `endOffset` within a larger file; -1 for the file's end). Returns 0 with `header` filled
// and checked, 1 when the file cannot be read (message shown), 2 when it is too short or the
// header is not valid (wrong password or not a .qlx file; no message), 3 when the header
// decrypts to the magic text with this password but its fields do not fit the file (a
// damaged file; no message).
[[nodiscard]] int readQlxHeader(const std::string& path, const std::string& password, QlxHeader& header,
                                long long endOffset = -1);

// The header part of readQlxHeader over the 216 encrypted bytes at `encrypted`, for a body
// of `bodyLength` bytes before them (exactly, or at least with `exact` false): 0 with
// `header` filled, 2 not a header under this password, 3 the magic text but fields that do
// not fit. The password must not be empty.
[[nodiscard]] int judgeQlxHeader(const std::uint8_t* encrypted, const std::string& password, QlxHeader& header,
                                 long long bodyLength, bool exact);

// True when a decrypted header is sound for a body of `bodyLength` bytes: the magic text,
// padCount 0..7 and equal to the filler of plainSize's last block, plainSize >= 0, and the
// body exactly paddedLength(plainSize) bytes (`exact`) or at least that long.
[[nodiscard]] bool qlxHeaderFits(const QlxHeader& header, long long bodyLength, bool exact);

}  // namespace qlx
