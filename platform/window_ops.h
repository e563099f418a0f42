// The user-interface operations the jobs and long operations need. They are declared here
// and defined once per front end, chosen at link time: the Qt program (app/), the console
// (cli/, also used by the stub), and a recording double for tests (tests/support/).
//
// Every call may be made from the worker thread. Message boxes are modal and owned by the
// main window; the overwrite question runs while the worker waits for its answer.
#pragma once

#include <string>
#include <string_view>

namespace qlx::ui {

enum class Page { None, Encryption, Decryption, MainWindow };

// One control of a page, by its id (0: no control).
struct Control {
    Page page = Page::None;
    int id = 0;
    [[nodiscard]] bool valid() const { return page != Page::None && id != 0; }
    friend bool operator==(const Control&, const Control&) = default;
};

enum class Icon { None, Error, Warning, Information, Question };

enum class OverwriteAnswer { No = 0, Yes = 1, YesToAll = 2 };

// What a progress range counts: bytes (the desktop's bar then also shows the speed and the
// time left) or items, such as the files of a folder walk.
enum class ProgressUnit { Bytes, Items };

// The text of a control, at most `limit` bytes (the rest is cut).
[[nodiscard]] std::string controlText(Control control, std::size_t limit);
void setControlText(Control control, std::string_view text);
void enableControl(Control control, bool enabled);
void focusControl(Control control);
// Gives the keyboard focus to a page itself.
void focusPage(Page page);
// Replaces the tooltip text of a page control.
void updateTooltip(Control control, std::string_view text);
// Progress bar: range 0..maximum, and the position.
void setProgressRange(Control bar, long long maximum, ProgressUnit unit = ProgressUnit::Bytes);
void setProgressPosition(Control bar, long long position);
// Modal message box owned by the main window.
void showMessage(std::string_view text, std::string_view caption, Icon icon);
// Modal Yes/No question with the question icon; true for Yes.
[[nodiscard]] bool askYesNo(std::string_view text, std::string_view caption);
// The overwrite question of an extraction, for the target path.
[[nodiscard]] OverwriteAnswer askOverwrite(std::string_view targetPath);
// A file name or path as it is put into a message: a terminal shows control characters
// escaped (a name must not move the cursor or start a line of its own); a window shows it
// as it is.
[[nodiscard]] std::string shownName(std::string_view name);

}  // namespace qlx::ui
