/*
 * Forwards a job's status text and progress range and position to its page's controls; each call
 * is silently dropped when that control is not valid(), so console jobs can call them freely.
 */
#include "platform/job_context.h"

namespace qlx {

void JobContext::setStatus(std::string_view text) const {
    if (statusLine.valid()) {
        ui::setControlText(statusLine, text);
    }
}

void JobContext::setProgressRange(long long maximum, ui::ProgressUnit unit) const {
    if (progressBar.valid()) {
        ui::setProgressRange(progressBar, maximum, unit);
    }
}

void JobContext::setProgressPosition(long long position) const {
    if (progressBar.valid()) {
        ui::setProgressPosition(progressBar, position);
    }
}

}  // namespace qlx
