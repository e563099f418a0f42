#include "app/signal_quit.h"

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <atomic>

#include "app/job_thread.h"
#include "jobs/job_settings.h"
#include "platform/signals.h"

namespace qlx::app {
namespace {

std::atomic<int> endingSignal{0};

// Dismisses every open dialog as its Cancel (or No) would: a message box the worker waits
// on returns, the Password center starts no job, a chooser chooses nothing.
void dismissDialogs() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<QDialog*>(widget); dialog != nullptr && dialog->isVisible()) {
            dialog->done(QDialog::Rejected);
        }
    }
}

void beginQuitting(int signal, QPointer<QWidget> window) {
    int none = 0;
    if (!endingSignal.compare_exchange_strong(none, signal)) {
        return;  // already on the way out
    }
    jobSettings.cancelRequested.store(true);
    dismissDialogs();
    // Waiting here would nest inside a dialog's event loop that the worker may still need
    // to return from: poll from the main loop instead.
    auto* poll = new QTimer(QCoreApplication::instance());
    QObject::connect(poll, &QTimer::timeout, poll, [poll, window, signal] {
        if (workerActive()) {
            dismissDialogs();
            return;
        }
        poll->stop();
        poll->deleteLater();
        waitForWorker();
        if (window) {
            window->close();
        }
        QCoreApplication::exit(128 + signal);
    });
    poll->start(10);
}

}  // namespace

void quitOnSignals(QWidget* window) {
    const int pipe = platform::routeEndingSignalsToPipe();
    if (pipe < 0) {
        return;
    }
    auto* notifier = new QSocketNotifier(pipe, QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [pipe, window = QPointer<QWidget>(window)] {
        while (const int signal = platform::takeArrivedSignal(pipe)) {
            beginQuitting(signal, window);
        }
    });
}

int quitSignal() {
    return endingSignal.load();
}

bool quitting() {
    return endingSignal.load() != 0;
}

}  // namespace qlx::app
