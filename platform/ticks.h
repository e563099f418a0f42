// A steady millisecond clock, the tick count used to throttle progress updates.
#pragma once

#include <cstdint>

namespace qlx::platform {

[[nodiscard]] std::uint64_t tickCount();

// Progress throttle: true when strictly more than 100 ms have passed since the last
// update it allowed (which it then notes).
class ProgressThrottle {
public:
    ProgressThrottle() : last_(tickCount()) {}
    [[nodiscard]] bool due() {
        const std::uint64_t now = tickCount();
        if (now - last_ > 100) {
            last_ = now;
            return true;
        }
        return false;
    }

private:
    std::uint64_t last_;
};

}  // namespace qlx::platform
