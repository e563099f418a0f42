// The recording definitions of the window operations, linked into the core's test programs.
#include "support/recording_ui.h"

#include "platform/ticks.h"
#include "resources/control_ids.h"

namespace qlx {
namespace test {

// One recorder, built on first use and shared by every test in the program; every access below
// holds its mutex.
RecordingUi& recordingUi() {
    static RecordingUi recorder;
    return recorder;
}

// Drops the scripted answers and the event hook as well as the recordings, so nothing from one
// test answers prompts or fires in the next.
void resetRecordingUi() {
    RecordingUi& r = recordingUi();
    std::lock_guard lock(r.mutex);
    r.texts.clear();
    r.enabled.clear();
    r.tooltips.clear();
    r.focusHistory.clear();
    r.messages.clear();
    r.overwritePrompts.clear();
    r.progress.clear();
    r.statusHistory.clear();
    r.yesNoAnswers.clear();
    r.overwriteAnswers.clear();
    r.onEvent = nullptr;
}

std::string recordedText(ui::Control control) {
    RecordingUi& r = recordingUi();
    std::lock_guard lock(r.mutex);
    // A control that was never set reads as an empty string.
    auto it = r.texts.find({static_cast<int>(control.page), control.id});
    return it == r.texts.end() ? std::string{} : it->second;
}

std::vector<RecordedMessage> recordedMessages() {
    RecordingUi& r = recordingUi();
    std::lock_guard lock(r.mutex);
    return r.messages;
}

void setRecordedText(ui::Control control, const std::string& text) {
    RecordingUi& r = recordingUi();
    std::lock_guard lock(r.mutex);
    r.texts[{static_cast<int>(control.page), control.id}] = text;
}

}  // namespace test

namespace {

using test::recordingUi;
using test::RecordingUi;

// The map key is the page as an int plus the id, the same pair that recordedText and
// setRecordedText use.
std::pair<int, int> key(ui::Control control) {
    return {static_cast<int>(control.page), control.id};
}

// Runs the test's event hook outside the lock, so it may call back into the recorder.
void notify() {
    std::function<void()> hook;
    {
        RecordingUi& r = recordingUi();
        std::lock_guard lock(r.mutex);
        // The hook is copied, so it can run after the lock is released even if it clears onEvent
        // or resets the recorder.
        hook = r.onEvent;
    }
    if (hook) {
        hook();
    }
}

}  // namespace

namespace ui {

std::string controlText(Control control, std::size_t limit) {
    std::string text = test::recordedText(control);
    // Truncates to the caller's limit; for example, recorded "abcdef" with limit 4 returns "abcd".
    if (text.size() > limit) {
        text.resize(limit);
    }
    return text;
}

void setControlText(Control control, std::string_view text) {
    {
        RecordingUi& r = recordingUi();
        std::lock_guard lock(r.mutex);
        r.texts[key(control)] = std::string(text);
        // Text set on either page's status control is also added to statusHistory, so a test sees
        // every status shown and not only the last one.
        if ((control.page == Page::Encryption && control.id == ids::kEncStatus) ||
            (control.page == Page::Decryption && control.id == ids::kDecStatus)) {
            r.statusHistory.emplace_back(text);
        }
    }
    // Fires the hook only after the lock is released, since the hook may read the recorder.
    notify();
}

void enableControl(Control control, bool enabled) {
    RecordingUi& r = recordingUi();
    std::lock_guard lock(r.mutex);
    r.enabled[key(control)] = enabled;
}

void focusControl(Control control) {
    RecordingUi& r = recordingUi();
    std::lock_guard lock(r.mutex);
    r.focusHistory.push_back(control);
}

void focusPage(Page page) {
    RecordingUi& r = recordingUi();
    std::lock_guard lock(r.mutex);
    // A whole page is recorded in the focus history as that page with control id 0.
    r.focusHistory.push_back({page, 0});
}

void updateTooltip(Control control, std::string_view text) {
    RecordingUi& r = recordingUi();
    std::lock_guard lock(r.mutex);
    r.tooltips[key(control)] = std::string(text);
}

void setProgressRange(Control bar, long long maximum, ProgressUnit unit) {
    {
        RecordingUi& r = recordingUi();
        std::lock_guard lock(r.mutex);
        // Range entries are flagged true and carry the maximum and unit; position entries below
        // are flagged false. Both are stamped with tickCount, so tests can check when the updates
        // happened.
        r.progress.push_back({bar, true, maximum, platform::tickCount(), unit});
    }
    notify();
}

void setProgressPosition(Control bar, long long position) {
    {
        RecordingUi& r = recordingUi();
        std::lock_guard lock(r.mutex);
        r.progress.push_back({bar, false, position, platform::tickCount()});
    }
    notify();
}

void showMessage(std::string_view text, std::string_view caption, Icon icon) {
    {
        RecordingUi& r = recordingUi();
        std::lock_guard lock(r.mutex);
        r.messages.push_back({std::string(text), std::string(caption), icon});
    }
    notify();
}

bool askYesNo(std::string_view text, std::string_view caption) {
    bool answer = false;
    {
        RecordingUi& r = recordingUi();
        std::lock_guard lock(r.mutex);
        // The question is also recorded as a Question message; queued answers are used first in,
        // first out, and without one the answer is no.
        r.messages.push_back({std::string(text), std::string(caption), Icon::Question});
        if (!r.yesNoAnswers.empty()) {
            answer = r.yesNoAnswers.front();
            r.yesNoAnswers.pop_front();
        }
    }
    notify();
    return answer;
}

OverwriteAnswer askOverwrite(std::string_view targetPath) {
    // Each prompt records its path; queued answers are used in order, and once they run out the
    // answer is No.
    OverwriteAnswer answer = OverwriteAnswer::No;
    {
        RecordingUi& r = recordingUi();
        std::lock_guard lock(r.mutex);
        r.overwritePrompts.emplace_back(targetPath);
        if (!r.overwriteAnswers.empty()) {
            answer = r.overwriteAnswers.front();
            r.overwriteAnswers.pop_front();
        }
    }
    notify();
    return answer;
}

std::string shownName(std::string_view name) {
    // The name is returned unchanged.
    return std::string(name);
}

}  // namespace ui
}  // namespace qlx
