// The window operations of the console front ends: controls in memory, message boxes on
// stderr, progress as one refreshed stderr line, questions on the controlling terminal.

#ifdef _WIN32
#include "platform/win32/win32_support.h"
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "cli/console_paths.h"
#include "cli/console_ui.h"
#include "platform/window_ops.h"
#include "resources/control_ids.h"

namespace qlx {
namespace {

// A control with no entry reads as empty text and as enabled, the same as a freshly made entry
// here.
struct ControlState {
    std::string text;
    std::string tooltip;
    bool enabled = true;
};

using Clock = std::chrono::steady_clock;

// The one progress line that both pages' status lines and progress bars feed. The percent comes
// from position over maximum, and the speed from position over the time since phaseStart.
struct ProgressLine {
    std::string status;            // the job's status text
    long long maximum = 0;         // range of the current phase
    long long position = 0;        // position in it
    bool countsBytes = true;       // the range counts bytes (else files: no speed is shown)
    Clock::time_point phaseStart;  // when the range was set
    Clock::time_point lastDrawn;   // when the line was last written
    bool shown = false;            // something is on the line now
};

// Everything the front end and the job thread share; every read or write of it holds mutex.
// Controls are keyed by page number and control id, and the overwrite policy is Never until a
// front end sets it.
struct ConsoleState {
    std::mutex mutex;
    std::map<std::pair<int, int>, ControlState> controls;
    bool quiet = false;
    console::OverwritePolicy overwritePolicy = console::OverwritePolicy::Never;
    int messages = 0;
    ProgressLine progress;
};

// Made on first use; a function-local static is initialised only once, even when threads reach it
// together.
ConsoleState& state() {
    static ConsoleState instance;
    return instance;
}

std::pair<int, int> keyOf(ui::Control control) {
    return {static_cast<int>(control.page), control.id};
}

// Only these two controls drive the progress line's text; every other control is kept in memory
// only.
bool isStatusLine(ui::Control control) {
    return (control.page == ui::Page::Encryption && control.id == ids::kEncStatus) ||
           (control.page == ui::Page::Decryption && control.id == ids::kDecStatus);
}

#ifdef _WIN32
bool stderrIsTerminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

std::size_t terminalWidth() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    // Uses the width of the visible window, not of the screen buffer, which can be far wider; 80
    // when stderr is not a console.
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info) && info.dwSize.X > 0) {
        return static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1);
    }
    return 80;
}

// What clears the rest of the line after `shown` (UTF-8) text: spaces up to the console's
// width, as every Windows console takes them.
std::string clearRestOfLine(std::string_view shown) {
    // Counts characters by skipping UTF-8 continuation bytes (10xxxxxx), so a two-byte "é" counts
    // once; the padding stops one column short of the width.
    const auto used = static_cast<std::size_t>(std::count_if(
        shown.begin(), shown.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
    const std::size_t width = terminalWidth();
    return std::string(width > used + 1 ? width - used - 1 : 0, ' ');
}

std::string erasedLine() {
    return "\r" + clearRestOfLine({}) + "\r";
}
#else
bool stderrIsTerminal() {
    return isatty(STDERR_FILENO) == 1;
}

std::string clearRestOfLine(std::string_view) {
    return "\033[K";
}

std::string erasedLine() {
    return "\r\033[K";
}

std::size_t terminalWidth() {
    winsize size{};
    // The column count of the terminal that stderr is on; 80 when stderr is not a terminal or the
    // terminal reports zero columns.
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
    return 80;
}
#endif

// A redirected stderr gets no carriage-return progress lines, only messages.
bool progressWanted(const ConsoleState& s) {
    return !s.quiet && stderrIsTerminal();
}

void writeStderr(const std::string& text) {
    // Flushed every time, so a line without a newline shows at once.
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

// Clears the progress line; the caller holds the lock.
void eraseProgressLocked(ConsoleState& s) {
    if (s.progress.shown) {
        writeStderr(erasedLine());
        s.progress.shown = false;
    }
}

// Draws the progress line: status text, percent and throughput. The caller holds the lock.
void drawProgressLocked(ConsoleState& s, bool force) {
    if (!progressWanted(s)) {
        return;
    }
    ProgressLine& line = s.progress;
    const Clock::time_point now = Clock::now();
    // Redraws at most once per 100 ms unless forced. A line that is not shown is never held back,
    // so the first draw after an erase happens at once.
    if (!force && line.shown && now - line.lastDrawn <= std::chrono::milliseconds(100)) {
        return;
    }
    if (line.status.empty()) {
        eraseProgressLocked(s);
        return;
    }
    std::string suffix;
    if (line.maximum > 0 && line.position > 0) {
        // Capped at 100, so 250 of 1000 gives "   25%". Nothing is added before the first position
        // or when there is no range.
        const long long percent = line.position >= line.maximum ? 100 : line.position * 100 / line.maximum;
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "  %3lld%%", percent);
        suffix = buffer;
        const double seconds = std::chrono::duration<double>(now - line.phaseStart).count();
        // Speed is shown only for byte ranges and once 0.2 s have passed: 50,000,000 bytes in 2 s
        // shows "  25.0 MB/s".
        if (line.countsBytes && seconds > 0.2) {
            std::snprintf(buffer, sizeof buffer, "  %.1f MB/s", static_cast<double>(line.position) / 1e6 / seconds);
            suffix += buffer;
        }
    }
    // Control characters in a file name would break the single line.
    std::string status;
    for (char c : line.status) {
        status += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? '?' : c;
    }
    const std::size_t width = terminalWidth();
    // At width 80, with the 17-byte suffix "   25%  25.0 MB/s", room is 62. A longer status keeps
    // its last 59 bytes after "...", so the end of a file name stays; with room of 3 or less, the
    // status is dropped.
    const std::size_t room = width > suffix.size() + 1 ? width - suffix.size() - 1 : 0;
    if (status.size() > room) {
        status = room > 3 ? "..." + status.substr(status.size() - (room - 3)) : std::string{};
    }
    // The clearing after the text wipes whatever a longer earlier line left behind.
    writeStderr("\r" + status + suffix + clearRestOfLine(status + suffix));
    line.shown = true;
    line.lastDrawn = now;
}

// "a\r\nb\r\n" becomes "a\nb": each CR before an LF is dropped, then the trailing breaks go, and a
// lone CR left inside a line shows as \r.
std::string tidyMessage(std::string_view text) {
    std::string tidy;
    tidy.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            continue;
        }
        tidy += text[i];
    }
    while (!tidy.empty() && (tidy.back() == '\n' || tidy.back() == '\r')) {
        tidy.pop_back();
    }
    // Line breaks are the message's own; any other control character (a name that was not
    // passed through ui::shownName) must not reach the terminal.
    std::string safe;
    safe.reserve(tidy.size());
    std::size_t start = 0;
    // start may reach the size, so the last line is kept; an empty message gives an empty result.
    while (start <= tidy.size()) {
        std::size_t end = tidy.find('\n', start);
        if (end == std::string::npos) {
            end = tidy.size();
        }
        safe += console::printable(tidy.substr(start, end - start));
        if (end < tidy.size()) {
            safe += '\n';
        }
        start = end + 1;
    }
    return safe;
}

// Leading spaces and tabs are skipped and the letter matches in either case, so " Yes" answers
// 'y'. letter must be lower case for the upper-case form to be right.
bool startsWithAnswer(const std::string& answer, char letter) {
    std::size_t i = 0;
    while (i < answer.size() && (answer[i] == ' ' || answer[i] == '\t')) {
        ++i;
    }
    return i < answer.size() && (answer[i] == letter || answer[i] == letter - 'a' + 'A');
}

}  // namespace

namespace console {

void setQuiet(bool value) {
    std::lock_guard lock(state().mutex);
    state().quiet = value;
}

bool quiet() {
    std::lock_guard lock(state().mutex);
    return state().quiet;
}

void setOverwritePolicy(OverwritePolicy policy) {
    std::lock_guard lock(state().mutex);
    state().overwritePolicy = policy;
}

OverwritePolicy overwritePolicy() {
    std::lock_guard lock(state().mutex);
    return state().overwritePolicy;
}

std::string controlValue(ui::Control control) {
    std::lock_guard lock(state().mutex);
    const auto found = state().controls.find(keyOf(control));
    return found == state().controls.end() ? std::string{} : found->second.text;
}

bool controlEnabled(ui::Control control) {
    std::lock_guard lock(state().mutex);
    const auto found = state().controls.find(keyOf(control));
    // An untouched control counts as enabled.
    return found == state().controls.end() || found->second.enabled;
}

std::string controlTooltip(ui::Control control) {
    std::lock_guard lock(state().mutex);
    const auto found = state().controls.find(keyOf(control));
    return found == state().controls.end() ? std::string{} : found->second.tooltip;
}

int messageCount() {
    std::lock_guard lock(state().mutex);
    return state().messages;
}

void clearProgressLine() {
    std::lock_guard lock(state().mutex);
    eraseProgressLocked(state());
}

void printMessage(std::string_view caption, std::string_view text) {
    std::lock_guard lock(state().mutex);
    // Erasing the progress line first makes the message start at the beginning of the line; the
    // next progress update draws the line again below the message.
    eraseProgressLocked(state());
    std::string line(caption);
    line += ": ";
    line += tidyMessage(text);
    line += '\n';
    writeStderr(line);
}

}  // namespace console

namespace ui {

std::string controlText(Control control, std::size_t limit) {
    std::string text = console::controlValue(control);
    // The limit is in bytes; the stored text itself stays whole.
    if (text.size() > limit) {
        text.resize(limit);
    }
    return text;
}

void setControlText(Control control, std::string_view text) {
    ConsoleState& s = state();
    std::lock_guard lock(s.mutex);
    s.controls[keyOf(control)].text = std::string(text);
    if (isStatusLine(control)) {
        // The status line's text is also the progress line's status; empty text removes the line
        // from the terminal.
        s.progress.status = std::string(text);
        if (text.empty()) {
            eraseProgressLocked(s);
        } else {
            drawProgressLocked(s, false);
        }
    }
}

void enableControl(Control control, bool enabled) {
    std::lock_guard lock(state().mutex);
    state().controls[keyOf(control)].enabled = enabled;
}

// Focus has no meaning on the console.
void focusControl(Control) {}

void focusPage(Page) {}

void updateTooltip(Control control, std::string_view text) {
    std::lock_guard lock(state().mutex);
    state().controls[keyOf(control)].tooltip = std::string(text);
}

void setProgressRange(Control, long long maximum, ProgressUnit unit) {
    ConsoleState& s = state();
    std::lock_guard lock(s.mutex);
    // A new range starts a new phase: the position goes back to 0 and the speed is timed from now.
    s.progress.maximum = maximum;
    s.progress.countsBytes = unit == ProgressUnit::Bytes;
    s.progress.position = 0;
    s.progress.phaseStart = Clock::now();
    drawProgressLocked(s, false);
}

void setProgressPosition(Control, long long position) {
    ConsoleState& s = state();
    std::lock_guard lock(s.mutex);
    s.progress.position = position;
    drawProgressLocked(s, false);
}

void showMessage(std::string_view text, std::string_view caption, Icon icon) {
    {
        // Every box is counted, including an information box that quiet mode hides. The lock is
        // released before printMessage, because printMessage takes the same mutex.
        std::lock_guard lock(state().mutex);
        ++state().messages;
        if (icon == Icon::Information && state().quiet) {
            return;
        }
    }
    console::printMessage(caption, text);
}

bool askYesNo(std::string_view text, std::string_view caption) {
    console::clearProgressLine();
    std::string prompt(caption);
    prompt += ": ";
    prompt += tidyMessage(text);
    prompt += " [y/N] ";
    std::string answer;
    // No terminal, end of input or an interrupted read counts as No, as does any answer that does
    // not start with y.
    if (!console::askTerminalLine(prompt, answer, true)) {
        return false;
    }
    return startsWithAnswer(answer, 'y');
}

OverwriteAnswer askOverwrite(std::string_view targetPath) {
    // All and Never answer without a terminal; only Ask reads from one.
    switch (console::overwritePolicy()) {
        case console::OverwritePolicy::All:
            return OverwriteAnswer::YesToAll;
        case console::OverwritePolicy::Never:
            return OverwriteAnswer::No;
        case console::OverwritePolicy::Ask:
            break;
    }
    console::clearProgressLine();
    std::string prompt = "quillox 2.0 - Confirm file overwrite: Would you like to overwrite the file: ";
    prompt += console::printable(std::string(targetPath));
    prompt += "? [y]es, [n]o, yes to [a]ll: ";
    // Asks again until the answer starts with y, n or a, so an empty line asks again; a failed
    // read gives No.
    for (;;) {
        std::string answer;
        if (!console::askTerminalLine(prompt, answer, true)) {
            return OverwriteAnswer::No;
        }
        if (startsWithAnswer(answer, 'y')) {
            return OverwriteAnswer::Yes;
        }
        if (startsWithAnswer(answer, 'n')) {
            return OverwriteAnswer::No;
        }
        if (startsWithAnswer(answer, 'a')) {
            return OverwriteAnswer::YesToAll;
        }
    }
}

std::string shownName(std::string_view name) {
    // Control characters in names are escaped here the same way printable does it for messages.
    return console::printable(std::string(name));
}

}  // namespace ui
}  // namespace qlx
