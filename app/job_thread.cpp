#include "app/job_thread.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "app/test_hooks.h"
#include "jobs/job_worker.h"

namespace qlx::app {
namespace {

// The last started worker. At program exit a thread object that was never joined is let go
// rather than destroyed while joinable (which would end the program abnormally).
struct WorkerThread {
    std::thread thread;
    ~WorkerThread() {
        if (thread.joinable()) {
            thread.detach();
        }
    }
};
WorkerThread workerHolder;
std::thread& worker = workerHolder.thread;
// Set by the worker as its very last step.
std::shared_ptr<std::atomic<bool>> workerDone;

void joinIfDone() {
    if (worker.joinable() && workerDone && workerDone->load()) {
        worker.join();
        workerDone.reset();
    }
}

}  // namespace

bool workerActive() {
    return worker.joinable() && workerDone && !workerDone->load();
}

bool startWorker(int parameter) {
    joinIfDone();
    if (worker.joinable()) {
        return false;
    }
    std::function<int(int)> body = test_hooks::workerOverride();
    if (!body) {
        body = jobWorker;
    }
    workerDone = std::make_shared<std::atomic<bool>>(false);
    worker = std::thread([body = std::move(body), parameter, done = workerDone] {
        (void)body(parameter);
        done->store(true);
    });
    return true;
}

void waitForWorker() {
    while (workerActive()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    joinIfDone();
}

}  // namespace qlx::app
