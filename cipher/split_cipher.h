// Runs a keyed cipher over a large buffer on two cores: ECB blocks are independent, so a
// helper thread takes the first half of the buffer while the calling thread does the rest.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

#include "cipher/blowfish_cipher.h"

namespace qlx {

class SplitCipher {
public:
    // Buffers shorter than this are not worth handing to a second thread.
    static constexpr std::size_t kSplitThreshold = std::size_t{128} * 1024;

    explicit SplitCipher(const BlowfishCipher& cipher) : cipher_(cipher) {}
    ~SplitCipher();
    SplitCipher(const SplitCipher&) = delete;
    SplitCipher& operator=(const SplitCipher&) = delete;

    // Same bytes and results as the cipher's own encryptBuffer/decryptBuffer on `data` in
    // place (the buffer holds the padded length).
    std::size_t encryptInPlace(std::uint8_t* data, std::size_t length);
    void decryptInPlace(std::uint8_t* data, std::size_t length);

private:
    struct Task {
        std::uint8_t* data = nullptr;
        std::size_t length = 0;
        bool encrypt = false;
    };

    // Splits at a block boundary; the short last block, if any, stays with the caller's half.
    std::size_t run(std::uint8_t* data, std::size_t length, bool encrypt);
    bool startHelper();
    void helperLoop();
    void apply(const Task& task) const;

    const BlowfishCipher& cipher_;
    std::thread helper_;
    bool helperFailed_ = false;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable finished_;
    Task task_;
    bool pending_ = false;
    bool stop_ = false;
};

}  // namespace qlx
