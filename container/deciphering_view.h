// The plain bundle inside .qlx data, read straight from the user's file: any byte range is
// read as the whole cipher blocks that hold it and deciphered on the way (Blowfish ECB
// deciphers each block on its own), so no deciphered copy is ever written anywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "bundle/bundle_reader.h"
#include "cipher/blowfish_cipher.h"
#include "cipher/split_cipher.h"
#include "format/qlx_header_layout.h"
#include "platform/file.h"

namespace qlx {

// How opening the view ended. CannotOpen: the file cannot be opened or holds less than the
// body the header names (message shown).
enum class ViewOpen { Opened, CannotOpen };

class DecipheringView {
public:
    // The largest piece read and deciphered at once (a multiple of the block size).
    static constexpr std::size_t kPieceSize = std::size_t{1} << 20;

    // The .qlx data starting at `offset` in `path`, whose header has been checked under
    // `password` and fits the body.
    DecipheringView(std::string path, long long offset, const std::string& password, const QlxHeader& header);
    // Wipes the buffer that held plain bytes.
    ~DecipheringView();
    DecipheringView(const DecipheringView&) = delete;
    DecipheringView& operator=(const DecipheringView&) = delete;

    // Opens the file for reading only.
    [[nodiscard]] ViewOpen open();
    // The bundle as a source for the reader; the view must outlive it. A failed read is
    // reported here ("Error reading from file ...") before -1 is returned.
    [[nodiscard]] BundleSource source();
    // Reads `count` bytes of the plain bundle at `offset` (cut where the bundle ends);
    // returns the count, or -1 with the message shown.
    [[nodiscard]] std::int64_t readAt(void* buffer, std::size_t count, std::int64_t offset);
    // The plain bundle's length.
    [[nodiscard]] std::int64_t length() const { return plainSize_; }

private:
    // Reads and deciphers the blocks holding [offset, offset + count) into `buffer`; count
    // stays within one piece.
    [[nodiscard]] bool readPiece(std::uint8_t* buffer, std::size_t count, std::int64_t offset);

    std::string path_;
    std::int64_t dataOffset_;
    std::int64_t plainSize_;
    std::int64_t bodyLength_;
    BlowfishCipher cipher_;
    std::unique_ptr<SplitCipher> split_;
    platform::File file_;
    std::unique_ptr<std::uint8_t[]> scratch_;  // a piece and one block either side
};

}  // namespace qlx
