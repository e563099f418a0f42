/*
 * Keeps one fault slot per kind of file operation, all guarded by one mutex, and faultHit decides
 * whether a call must fail. Each function that changes the slots calls refreshActive before
 * releasing the lock, so the atomic flag is true exactly while a slot is armed or counting is on.
 * faultHit reads that flag first and takes the lock only when it is set.
 */
#include "platform/fault_injection.h"

#include <array>
#include <atomic>
#include <mutex>

#include "platform/error_text.h"

namespace qlx::platform {

namespace {

struct Fault {
    bool armed = false;
    bool persistent = false;
    int nth = 0;
    int errorCode = 0;
    std::string pathPart;
    int calls = 0;
};

constexpr std::size_t kOps = static_cast<std::size_t>(FaultOp::Count);

std::mutex faultMutex;
std::array<Fault, kOps> faults;
bool counting = false;
std::string countingPathPart;
// Fast path: nothing armed and nothing counted.
std::atomic<bool> active{false};

void refreshActive() {
    bool any = counting;
    for (const Fault& f : faults) {
        any = any || f.armed;
    }
    active.store(any, std::memory_order_release);
}

}  // namespace

void injectFault(FaultOp op, int nth, int errorCode, const std::string& pathPart) {
    std::lock_guard lock(faultMutex);
    // Replacing the whole slot also resets calls to 0, so nth counts from this call on.
    faults[static_cast<std::size_t>(op)] = Fault{true, false, nth, errorCode, pathPart, 0};
    refreshActive();
}

void injectPersistentFault(FaultOp op, int nth, int errorCode, const std::string& pathPart) {
    std::lock_guard lock(faultMutex);
    faults[static_cast<std::size_t>(op)] = Fault{true, true, nth, errorCode, pathPart, 0};
    refreshActive();
}

void clearFaults() {
    std::lock_guard lock(faultMutex);
    faults = {};
    counting = false;
    countingPathPart.clear();
    refreshActive();
}

void startCountingCalls(const std::string& pathPart) {
    std::lock_guard lock(faultMutex);
    faults = {};
    counting = true;
    countingPathPart = pathPart;
    refreshActive();
}

int faultCallCount(FaultOp op) {
    std::lock_guard lock(faultMutex);
    return faults[static_cast<std::size_t>(op)].calls;
}

bool faultsArmed() {
    return active.load(std::memory_order_acquire);
}

bool faultHit(FaultOp op, const std::string& path) {
    if (!active.load(std::memory_order_acquire)) {
        return false;
    }
    std::lock_guard lock(faultMutex);
    Fault& f = faults[static_cast<std::size_t>(op)];
    if (!f.armed) {
        // An unarmed slot only counts, and only while counting is on; an empty filter matches
        // every path.
        if (counting && (countingPathPart.empty() || path.find(countingPathPart) != std::string::npos)) {
            ++f.calls;
        }
        return false;
    }
    if (!f.pathPart.empty() && path.find(f.pathPart) == std::string::npos) {
        return false;
    }
    ++f.calls;
    // With nth 2, matching calls give calls 1, 2, 3: a one-shot fault fails only the second, a
    // persistent one the second and third.
    const bool hit = f.persistent ? f.calls >= f.nth : f.calls == f.nth;
    if (hit) {
        setLastError(f.errorCode);
    }
    return hit;
}

}  // namespace qlx::platform
