// The worker thread and the signal handling of a console job.

#include "cli/console_job.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "cli/console_ui.h"
#include "jobs/job_settings.h"

namespace qlx::console {
namespace {

std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the cancel flag is set from a signal handler");

extern "C" void requestCancel(int) {
    jobSettings.cancelRequested.store(true);
    if (!interrupted.exchange(true)) {
        static const char note[] = "\nCancelling...\n";
        (void)!write(STDERR_FILENO, note, sizeof note - 1);
    }
}

}  // namespace

bool runJobCancellable(const std::function<void()>& job) {
    interrupted.store(false);
    const int signals[2] = {SIGINT, SIGTERM};
    struct sigaction previous[2];
    struct sigaction cancel {};
    cancel.sa_handler = requestCancel;
    sigemptyset(&cancel.sa_mask);
    cancel.sa_flags = 0;  // no restart: a question waiting on the terminal gives up
    for (int i = 0; i < 2; ++i) {
        sigaction(signals[i], &cancel, &previous[i]);
    }

    std::thread worker(job);
    // The waiting thread blocks the signals, so they reach the worker and interrupt a
    // question it may be waiting on.
    sigset_t blocked;
    sigset_t oldMask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &blocked, &oldMask);
    worker.join();
    clearProgressLine();

    for (int i = 0; i < 2; ++i) {
        sigaction(signals[i], &previous[i], nullptr);
    }
    // A signal that arrived after the worker ended is dropped with the handler gone.
    sigset_t pending;
    sigpending(&pending);
    if (sigismember(&pending, SIGINT) || sigismember(&pending, SIGTERM)) {
        interrupted.store(true);
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        for (int i = 0; i < 2; ++i) {
            sigaction(signals[i], &ignore, nullptr);
        }
        pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
        for (int i = 0; i < 2; ++i) {
            sigaction(signals[i], &previous[i], nullptr);
        }
    } else {
        pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
    }
    return interrupted.load();
}

int exitCodeFor(JobOutcome outcome) {
    switch (outcome) {
        case JobOutcome::Success:
            return kExitSuccess;
        case JobOutcome::Cancelled:
            return kExitCancelled;
        case JobOutcome::BadPassword:
            return kExitBadPassword;
        case JobOutcome::Usage:
            return kExitUsage;
        case JobOutcome::None:
        case JobOutcome::Failed:
            break;
    }
    return kExitFailure;
}

}  // namespace qlx::console
