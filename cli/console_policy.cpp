/*
 * Turns an --overwrite value into a policy; any value but all, never or ask gives Ask when a
 * terminal is available and Never otherwise.
 */
#include "cli/console_ui.h"

namespace qlx::console {

OverwritePolicy overwritePolicyFor(const std::string& name) {
    if (name == "all") {
        return OverwritePolicy::All;
    }
    if (name == "never") {
        return OverwritePolicy::Never;
    }
    if (name == "ask") {
        return OverwritePolicy::Ask;
    }
    return terminalAvailable() ? OverwritePolicy::Ask : OverwritePolicy::Never;
}

}  // namespace qlx::console
