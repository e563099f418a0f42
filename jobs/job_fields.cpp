/*
 * Checks a job's password before any work starts; an empty or over-long one is refused with its
 * reason shown, so callers act on the bool alone.
 */
#include "jobs/job_fields.h"

#include "jobs/job_settings.h"
#include "platform/window_ops.h"

namespace qlx {

bool passwordUsable(const std::string& password) {
    if (password.empty()) {
        ui::showMessage(kEmptyPasswordMessage, "quillox Error", ui::Icon::Error);
        return false;
    }
    if (password.size() > kMaxPasswordLength) {
        ui::showMessage(kLongPasswordMessage, "quillox Error", ui::Icon::Error);
        return false;
    }
    return true;
}

}  // namespace qlx
