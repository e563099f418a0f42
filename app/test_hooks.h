// Scripted answers for modal windows, so that tests can drive the pages headless. When the
// hooks are active, every message box, question, overwrite question, Password center and
// chooser is recorded before it opens. If an answer is queued it is used: either taken in
// place of opening the window, or, with `drive`, the window opens and `drive` is called
// with it once it is shown (the window stays open until `drive` or its own buttons close
// it). With no answer queued the window is not opened and gives its cancel answer.
#pragma once

#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/window_ops.h"

namespace qlx::app::test_hooks {

enum class ModalKind { Message, Question, Overwrite, PasswordCenter, FileChooser, FolderChooser };

struct ModalRecord {
    ModalKind kind = ModalKind::Message;
    std::string caption;  // title of a box or chooser
    std::string text;     // text of a box, target path of an overwrite question
    ui::Icon icon = ui::Icon::None;
    int chooserKind = -1;
};

struct Answer {
    // Question: 1 Yes, 0 No. Overwrite: an OverwriteAnswer value. Password center and
    // choosers: 1 confirmed, 0 cancelled.
    int result = 0;
    std::vector<std::string> paths;       // a chooser's choice (full paths)
    std::string password;                 // the Password center's password
    std::function<void(QWidget*)> drive;  // open the window and act on it instead
};

// Turns the hooks on or off (off: windows open normally). Clears queue and records.
void setActive(bool active);
[[nodiscard]] bool active();
void pushAnswer(Answer answer);
[[nodiscard]] std::size_t pendingAnswers();
[[nodiscard]] std::vector<ModalRecord> records();
void clearRecords();

// For the windows themselves: records `record` and hands back the queued answer, if any.
// Returns std::nullopt when the hooks are off (the window opens normally). With the hooks
// on and nothing queued, returns an Answer with result 0.
[[nodiscard]] std::optional<Answer> takeAnswer(ModalRecord record);
// Calls `drive` on `window` as soon as the window's modal loop runs.
void scheduleDrive(QWidget* window, const std::function<void(QWidget*)>& drive);

// Replaces the job worker for tests (the function receives 0 or 1); empty: the real one.
void setWorkerOverride(std::function<int(int)> worker);
[[nodiscard]] std::function<int(int)> workerOverride();

}  // namespace qlx::app::test_hooks
