/*
 * Keeps the scripted answers and the log of modal boxes for the test hooks, all behind one mutex
 * so the worker and window threads can both call in. While hooks are active, takeAnswer logs each
 * modal it is asked about and hands out queued answers first in, first out. setActive resets both
 * lists, and scheduleDrive lets an answer act on a real box once it is open.
 */
#include "app/test_hooks.h"

#include <QPointer>
#include <QTimer>
#include <deque>
#include <mutex>

namespace qlx::app::test_hooks {
namespace {

std::mutex hookMutex;
bool hooksActive = false;
std::deque<Answer> answers;
std::vector<ModalRecord> modalRecords;
std::function<int(int)> worker;

}  // namespace

void setActive(bool on) {
    const std::lock_guard lock(hookMutex);
    hooksActive = on;
    answers.clear();
    modalRecords.clear();
}

bool active() {
    const std::lock_guard lock(hookMutex);
    return hooksActive;
}

void pushAnswer(Answer answer) {
    const std::lock_guard lock(hookMutex);
    answers.push_back(std::move(answer));
}

std::size_t pendingAnswers() {
    const std::lock_guard lock(hookMutex);
    return answers.size();
}

std::vector<ModalRecord> records() {
    const std::lock_guard lock(hookMutex);
    return modalRecords;
}

void clearRecords() {
    const std::lock_guard lock(hookMutex);
    modalRecords.clear();
}

std::optional<Answer> takeAnswer(ModalRecord record) {
    const std::lock_guard lock(hookMutex);
    if (!hooksActive) {
        return std::nullopt;
    }
    modalRecords.push_back(std::move(record));
    if (answers.empty()) {
        // An empty queue still returns a default-constructed Answer, not nullopt, so the caller
        // treats the modal as scripted.
        return Answer{};
    }
    Answer answer = std::move(answers.front());
    answers.pop_front();
    return answer;
}

void scheduleDrive(QWidget* window, const std::function<void(QWidget*)>& drive) {
    QPointer<QWidget> target = window;
    // The QPointer lets the timer skip the drive if the window was destroyed before the event loop
    // came round.
    QTimer::singleShot(0, window, [target, drive] {
        if (!target.isNull()) {
            drive(target.data());
        }
    });
}

void setWorkerOverride(std::function<int(int)> replacement) {
    const std::lock_guard lock(hookMutex);
    worker = std::move(replacement);
}

std::function<int(int)> workerOverride() {
    const std::lock_guard lock(hookMutex);
    return worker;
}

}  // namespace qlx::app::test_hooks
