/*
 * Formats a job's progress-bar text from the byte position, the maximum and the elapsed
 * milliseconds. Time is measured with progressClock, which setProgressClock lets a test replace.
 */
#include "app/progress_text.h"

#include <algorithm>
#include <cmath>

#include "platform/ticks.h"

namespace qlx::app {
namespace {

std::function<std::uint64_t()> clockOverride;

// Minutes wrap at 60 only when hours are shown: 3725 s gives 1:02:05, and 125 s gives 2:05.
QString durationText(long long seconds) {
    const long long hours = seconds / 3600;
    const long long minutes = seconds / 60 % 60;
    const long long rest = seconds % 60;
    if (hours > 0) {
        return QStringLiteral("%1:%2:%3")
            .arg(hours)
            .arg(minutes, 2, 10, QLatin1Char('0'))
            .arg(rest, 2, 10, QLatin1Char('0'));
    }
    return QStringLiteral("%1:%2").arg(minutes).arg(rest, 2, 10, QLatin1Char('0'));
}

}  // namespace

QString progressBarText(long long position, long long maximum, std::uint64_t elapsedMs) {
    const long long total = std::max(0LL, maximum);
    // A negative maximum counts as 0, and the position is clamped into 0 to maximum.
    const long long done = std::clamp(position, 0LL, total);
    // The percentage truncates and reaches 100 only at the end: 999 of 1000 gives 99%. A maximum
    // of 0 gives 0%.
    const long long percent = total == 0 ? 0 : (done >= total ? 100 : static_cast<long long>(done * 100.0L / total));
    QString text = QStringLiteral("%1%").arg(percent);
    if (elapsedMs == 0 || done == 0) {
        return text;
    }
    // For example, 50,000,000 bytes in 4,000 ms is 12.5 MB/s. With 100,000,000 in all, the
    // remaining 50,000,000 take ceil(4) = 4 s, shown as 0:04.
    const double bytesPerSecond = static_cast<double>(done) * 1000.0 / static_cast<double>(elapsedMs);
    text += QStringLiteral(" \u00b7 %1 MB/s").arg(bytesPerSecond / 1e6, 0, 'f', 1);
    if (done < total) {
        const auto secondsLeft = static_cast<long long>(std::ceil(static_cast<double>(total - done) / bytesPerSecond));
        text += QStringLiteral(" \u00b7 %1 left").arg(durationText(secondsLeft));
    }
    return text;
}

std::uint64_t progressClock() {
    return clockOverride ? clockOverride() : platform::tickCount();
}

void setProgressClock(std::function<std::uint64_t()> clock) {
    clockOverride = std::move(clock);
}

}  // namespace qlx::app
