// Signals that end a program the way its user would (Ctrl-C, kill, a closed terminal),
// delivered to an event loop instead of interrupting whatever runs.
#pragma once

namespace qlx::platform {

// Routes SIGINT, SIGTERM, SIGHUP and SIGQUIT into a pipe: each arrival writes its number
// there. Returns the pipe's read end (non-blocking) to watch, or -1 when it cannot be made.
[[nodiscard]] int routeEndingSignalsToPipe();
// The number of the next signal waiting in that pipe, or 0 when none is waiting.
[[nodiscard]] int takeArrivedSignal(int pipeReadEnd);

}  // namespace qlx::platform
