// The recording double of the window operations: it keeps every control's text, enabled
// state, tooltip and progress, records every message box, and answers questions from a
// script. Thread-safe, so jobs can run on a worker thread in tests.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/window_ops.h"

namespace qlx::test {

struct RecordedMessage {
    std::string text;
    std::string caption;
    ui::Icon icon = ui::Icon::None;
    friend bool operator==(const RecordedMessage&, const RecordedMessage&) = default;
};

struct ProgressEvent {
    ui::Control bar;
    bool isRange = false;  // range (value = maximum) or position
    long long value = 0;
    std::uint64_t tick = 0;
    ui::ProgressUnit unit = ui::ProgressUnit::Bytes;  // what a range counts
};

struct RecordingUi {
    std::mutex mutex;
    std::map<std::pair<int, int>, std::string> texts;     // (page, id) -> text
    std::map<std::pair<int, int>, bool> enabled;          // (page, id) -> enabled
    std::map<std::pair<int, int>, std::string> tooltips;  // (page, id) -> tooltip
    std::vector<ui::Control> focusHistory;                // focused controls; id 0 = the page
    std::vector<RecordedMessage> messages;                // every message box and question, in order
    std::vector<std::string> overwritePrompts;            // target paths asked about
    std::vector<ProgressEvent> progress;
    std::vector<std::string> statusHistory;            // every status line text set
    std::deque<bool> yesNoAnswers;                     // scripted answers; default No
    std::deque<ui::OverwriteAnswer> overwriteAnswers;  // scripted answers; default No
    // Called (outside the lock) after each recorded event; lets a test act mid-job,
    // for example request a cancel when a status text appears.
    std::function<void()> onEvent;
};

// The process-wide recorder used by the window operations in test programs.
RecordingUi& recordingUi();
// Forgets everything recorded and every scripted answer.
void resetRecordingUi();

// Convenience accessors.
std::string recordedText(ui::Control control);
std::vector<RecordedMessage> recordedMessages();
void setRecordedText(ui::Control control, const std::string& text);

}  // namespace qlx::test
