/*
 * Reads the steady clock, which never goes backwards, as whole milliseconds.
 */
#include "platform/ticks.h"

#include <chrono>

namespace qlx::platform {

std::uint64_t tickCount() {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace qlx::platform
