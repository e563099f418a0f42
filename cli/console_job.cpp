// The worker thread and the signal handling of a console job.

#include "cli/console_job.h"

#ifdef _WIN32
#include "platform/win32/win32_support.h"
#else
#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#endif

#include <atomic>
#include <thread>

#include "cli/console_ui.h"
#include "jobs/decryption_job.h"
#include "jobs/job_settings.h"
#include "resources/control_ids.h"

namespace qlx::console {
namespace {

#ifndef _WIN32
constexpr int kCancelSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int kSignalCount = sizeof kCancelSignals / sizeof kCancelSignals[0];

std::atomic<int> firstSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the cancel signal is recorded from a signal handler");

extern "C" void requestCancel(int signal) {
    jobSettings.cancelRequested.store(true);
    int none = 0;
    if (firstSignal.compare_exchange_strong(none, signal)) {
        static const char note[] = "\nCancelling...\n";
        (void)!write(STDERR_FILENO, note, sizeof note - 1);
    }
}

sigset_t cancelSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : kCancelSignals) {
        sigaddset(&set, signal);
    }
    return set;
}
#endif

}  // namespace

JobContext startConsoleJob(ui::Page page, int progressBar, int statusLine) {
    jobSettings.jobRunning = true;
    jobProgressBar = {page, progressBar};
    jobStatusLine = {page, statusLine};
    return currentJobContext();
}

void endConsoleJob(ui::Page page, const std::optional<ClosingMessage>& closing) {
    resetJobState(page);
    if (closing) {
        ui::showMessage(closing->text, closing->caption, closing->icon);
    }
}

DecryptOutcome runConsoleDecryption(const DecryptRequest& request) {
    const DecryptOutcome outcome =
        runDecryption(startConsoleJob(ui::Page::Decryption, ids::kDecProgress, ids::kDecStatus), request);
    endConsoleJob(ui::Page::Decryption, outcome.closing);
    return outcome;
}

#ifdef _WIN32
namespace {

// The numbers the console events stand for: Ctrl-C is SIGINT, Ctrl-Break SIGQUIT, and the
// console's closing (also at log-off or shut-down) SIGHUP.
constexpr int kInterrupt = 2;
constexpr int kQuit = 3;
constexpr int kHangUp = 1;

std::atomic<int> firstEvent{0};
std::atomic<bool> jobActive{false};
// Set when the job has ended: a closing console waits for its clean-up.
HANDLE jobEnded = nullptr;

BOOL WINAPI cancelOnConsoleEvent(DWORD event) {
    if (!jobActive.load()) {
        return TRUE;  // the job's outcome stands: ignored until the program exits
    }
    const int number = event == CTRL_C_EVENT ? kInterrupt : event == CTRL_BREAK_EVENT ? kQuit : kHangUp;
    jobSettings.cancelRequested.store(true);
    int none = 0;
    if (firstEvent.compare_exchange_strong(none, number)) {
        static const char note[] = "\nCancelling...\n";
        DWORD written = 0;
        (void)WriteFile(GetStdHandle(STD_ERROR_HANDLE), note, sizeof note - 1, &written, nullptr);
    }
    // The system ends the process once this returns from a closing event: the clean-up
    // first (the system allows a few seconds).
    if (number == kHangUp && jobEnded != nullptr) {
        WaitForSingleObject(jobEnded, 4500);
    }
    return TRUE;
}

}  // namespace

int runJobCancellable(const std::function<void()>& job) {
    firstEvent.store(0);
    if (jobEnded == nullptr) {
        jobEnded = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    ResetEvent(jobEnded);
    jobActive.store(true);
    SetConsoleCtrlHandler(cancelOnConsoleEvent, TRUE);
    std::thread worker(job);
    worker.join();
    clearProgressLine();
    jobActive.store(false);
    SetEvent(jobEnded);
    return firstEvent.load();
}
#else
int runJobCancellable(const std::function<void()>& job) {
    firstSignal.store(0);
    struct sigaction cancel {};
    cancel.sa_handler = requestCancel;
    sigemptyset(&cancel.sa_mask);
    cancel.sa_flags = 0;  // no restart: a question waiting on the terminal gives up
    for (const int signal : kCancelSignals) {
        sigaction(signal, &cancel, nullptr);
    }

    std::thread worker(job);
    // The waiting thread blocks the signals, so they reach the worker and interrupt a
    // question it may be waiting on.
    const sigset_t blocked = cancelSignalSet();
    sigset_t oldMask;
    pthread_sigmask(SIG_BLOCK, &blocked, &oldMask);
    worker.join();
    clearProgressLine();

    // The job has ended and its outcome stands: until the program exits these signals are
    // ignored, so one that comes now cannot end the program of a finished job as if it had
    // been cancelled. One already pending is dropped with them.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (const int signal : kCancelSignals) {
        sigaction(signal, &ignore, nullptr);
    }
    pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
    return firstSignal.load();
}
#endif

int exitCodeFor(JobOutcome outcome, int signal) {
    switch (outcome) {
        case JobOutcome::Success:
            return kExitSuccess;
        case JobOutcome::Cancelled:
            return signal != 0 ? 128 + signal : kExitCancelled;
        case JobOutcome::BadPassword:
            return kExitBadPassword;
        case JobOutcome::Usage:
            return kExitUsage;
        case JobOutcome::Incomplete:
            return kExitIncomplete;
        case JobOutcome::None:
        case JobOutcome::Failed:
            break;
    }
    return kExitFailure;
}

}  // namespace qlx::console
