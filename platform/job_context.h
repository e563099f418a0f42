// What a running job's steps report to and listen to: the progress bar and status line of
// the page (or console) running it, and the cancel flag. Steps take it as an argument; it
// holds no state of its own beyond what it points at.
#pragma once

#include <atomic>
#include <string_view>

#include "platform/window_ops.h"

namespace qlx {

// How a long step ended. Failed: the step has shown its message.
enum class StepResult { Done, Failed, Cancelled };

struct JobContext {
    ui::Control progressBar;                        // no control: progress goes nowhere
    ui::Control statusLine;                         // no control: status goes nowhere
    const std::atomic<bool>* cancelFlag = nullptr;  // nullptr: the job cannot be cancelled

    // True when the user confirmed cancelling the job.
    [[nodiscard]] bool cancelled() const {
        return cancelFlag != nullptr && cancelFlag->load(std::memory_order_relaxed);
    }
    void setStatus(std::string_view text) const;
    void setProgressRange(long long maximum, ui::ProgressUnit unit = ui::ProgressUnit::Bytes) const;
    void setProgressPosition(long long position) const;
};

}  // namespace qlx
