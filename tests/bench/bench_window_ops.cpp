// Silent window operations for the benchmarks: the jobs' status and progress go nowhere.
#include "platform/window_ops.h"

namespace qlx::ui {

std::string controlText(Control, std::size_t) {
    return {};
}
void setControlText(Control, std::string_view) {}
void enableControl(Control, bool) {}
void focusControl(Control) {}
void focusPage(Page) {}
void updateTooltip(Control, std::string_view) {}
void setProgressRange(Control, long long, ProgressUnit) {}
void setProgressPosition(Control, long long) {}
void showMessage(std::string_view, std::string_view, Icon) {}
bool askYesNo(std::string_view, std::string_view) {
    return false;
}
OverwriteAnswer askOverwrite(std::string_view) {
    return OverwriteAnswer::No;
}

std::string shownName(std::string_view name) {
    return std::string(name);
}

}  // namespace qlx::ui
