// A signal ends the desktop program the way its user would: the running job is cancelled
// while the worker waits on a question, its clean-up runs without waiting for a user who
// is gone, and the program then quits with 128 + the signal's number.
#include "app/signal_quit.h"

#include <signal.h>
#include <unistd.h>

#include <QtTest>
#include <atomic>
#include <memory>
#include <thread>

#include "app/job_thread.h"
#include "app/main_window.h"
#include "app/startup.h"
#include "app/test_hooks.h"
#include "app_test_env.h"
#include "jobs/job_settings.h"
#include "platform/window_ops.h"

using namespace qlx;

class SignalQuitTest : public QObject {
    Q_OBJECT
    testapp::AppTestEnvironment environment;

private slots:
    void sigtermCancelsTheJobAtItsQuestionAndQuitsAfterTheCleanUp() {
        std::atomic<bool> answeredYes{true};
        std::atomic<bool> cleanedUp{false};
        std::atomic<bool> asking{false};
        app::test_hooks::setWorkerOverride([&](int) {
            jobSettings.jobRunning = true;
            asking = true;
            answeredYes = ui::askYesNo("Replace it?", "quillox");
            while (!jobSettings.cancelRequested.load()) {
                QThread::msleep(1);
            }
            // The job's own clean-up and its message: no box may wait for an answer now.
            ui::showMessage("Operation canceled!", "quillox", ui::Icon::Warning);
            cleanedUp = true;
            jobSettings.cancelRequested = false;
            jobSettings.jobRunning = false;
            return 0;
        });
        // Real windows from here on: the question is a real modal box.
        app::test_hooks::setActive(false);
        std::unique_ptr<app::MainWindow> window = app::startUp({});
        window->show();
        app::quitOnSignals(window.get());
        QVERIFY(app::startWorker(0));
        // The question runs in a modal loop of the window thread: the signal comes from
        // elsewhere, as it would from a terminal or kill.
        std::thread sender([&] {
            while (!asking.load()) {
                QThread::msleep(1);
            }
            QThread::msleep(100);  // the question is open on the window thread
            ::kill(::getpid(), SIGTERM);
        });

        const int exitCode = QCoreApplication::exec();
        sender.join();

        QCOMPARE(exitCode, 128 + SIGTERM);
        QCOMPARE(app::quitSignal(), SIGTERM);
        QVERIFY(!answeredYes.load());
        QVERIFY(cleanedUp.load());
        QVERIFY(!app::workerActive());
        QVERIFY(!window->isVisible());
        app::test_hooks::setWorkerOverride({});
    }
};

QTEST_MAIN(SignalQuitTest)
#include "signal_quit_test.moc"
