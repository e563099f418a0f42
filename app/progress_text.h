// The text a job's progress bar shows while its range counts bytes: the percentage, the
// speed in MB/s (10^6 bytes per second) and the time left, from the positions the job
// reports (the job decides how often: at most every 100 ms) and the time since the range
// was set. The status line keeps its own texts.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>

namespace qlx::app {

// "42% · 12.5 MB/s · 0:17 left"; only the percentage while no time has passed or nothing
// has moved yet; no time left once the position reaches the maximum.
[[nodiscard]] QString progressBarText(long long position, long long maximum, std::uint64_t elapsedMs);

// The clock of the speed, in milliseconds: the platform's tick count unless a test has put
// its own in place (empty: back to the tick count).
[[nodiscard]] std::uint64_t progressClock();
void setProgressClock(std::function<std::uint64_t()> clock);

}  // namespace qlx::app
