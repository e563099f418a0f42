// Test switch that makes the Nth call of one kind of file operation fail with a chosen
// error code. Counting starts when the fault is armed; a disarmed switch costs one atomic
// load per call.
#pragma once

#include <string>

namespace qlx::platform {

// Writeback: starting to write a finished file back to the disk early (a flush that is not
// waited for, so it is kept apart from Sync).
enum class FaultOp {
    Open,
    Read,
    Write,
    Seek,
    Truncate,
    Rename,
    Delete,
    RemoveFolder,
    MakeFolder,
    Sync,
    Close,
    Writeback,
    Count
};

// Makes the `nth` (1-based) call of `op` from now on fail with `errorCode`.
// When `pathPart` is not empty only calls whose path contains it are counted
// (for operations on an open handle, the path it was opened with).
void injectFault(FaultOp op, int nth, int errorCode, const std::string& pathPart = {});
// Makes every call of `op` from the `nth` on fail (a disk that stays full, a file that stays locked).
void injectPersistentFault(FaultOp op, int nth, int errorCode, const std::string& pathPart = {});
// Disarms every fault and resets the counters.
void clearFaults();
// Number of calls of `op` counted since the last clearFaults() (matching the path filter of
// the armed fault, if any). Lets a test find every failure point of a job.
[[nodiscard]] int faultCallCount(FaultOp op);
// Starts counting calls of every kind without failing any (for a first, clean run).
void startCountingCalls(const std::string& pathPart = {});

// Used by the file operations: true when this call must fail; it then records the error.
[[nodiscard]] bool faultHit(FaultOp op, const std::string& path);
// True while a fault is armed or calls are counted: a file operation that has to look up
// its path first checks this, so that a disarmed switch stays one atomic load per call.
[[nodiscard]] bool faultsArmed();

}  // namespace qlx::platform
