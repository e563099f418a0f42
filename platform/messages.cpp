/*
 * Builds the text of user-facing messages. systemErrorText turns the recorded last error into
 * words. formatMessage fills a template's placeholders in order. showSystemError joins both with
 * the name the user knows the path by and shows the result in an error box.
 */
#include "platform/messages.h"

#include "platform/error_text.h"
#include "platform/open_file_path.h"
#include "platform/window_ops.h"

namespace qlx {

std::string systemErrorText() {
    return platform::errorText(platform::lastError());
}

std::string formatMessage(std::string_view pattern, std::initializer_list<std::string_view> args) {
    std::string out;
    out.reserve(pattern.size() + 64);
    auto next = args.begin();
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        // Each %s or %d takes the next argument as text; once the arguments run out, the
        // placeholder is dropped, and any other % is copied as is. Example: "a %s b %d" with {"x"}
        // gives "a x b ".
        if (pattern[i] == '%' && i + 1 < pattern.size() && (pattern[i + 1] == 's' || pattern[i + 1] == 'd')) {
            if (next != args.end()) {
                out.append(*next++);
            }
            ++i;
        } else {
            out.push_back(pattern[i]);
        }
    }
    return out;
}

void showSystemError(std::string_view pattern, std::string_view path, std::string_view caption) {
    const std::string reason = systemErrorText();
    // A path from openFilePath is swapped for the name it was shown as before shownName formats
    // it.
    ui::showMessage(formatMessage(pattern, {ui::shownName(platform::nameInMessages(path)), reason}), caption,
                    ui::Icon::Error);
}

}  // namespace qlx
