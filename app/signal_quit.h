// Ending the desktop program by a signal (Ctrl-C in its terminal, kill, a closed session)
// the way a user would end it: the running job is cancelled and cleans up (removing its
// partial output, undoing its extraction), the open dialogs are dismissed, and once the
// worker has returned the main window closes.
#pragma once

#include <QWidget>

namespace qlx::app {

// Starts watching SIGINT, SIGTERM, SIGHUP and SIGQUIT for `window`. Once per program.
void quitOnSignals(QWidget* window);
// The signal that is ending the program, or 0.
[[nodiscard]] int quitSignal();
// True once a signal is ending the program: no further box is shown and every question
// the job asks is answered No, so its clean-up never waits for a user who is gone.
[[nodiscard]] bool quitting();

}  // namespace qlx::app
