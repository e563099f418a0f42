// The main window for the keyboard and for screen readers: every toolbar button and link
// label can be reached with Tab (Space or Enter presses it), F1 opens the help and Ctrl+Q
// ends the program, the tab order runs as the window reads (toolbar, donate label, tab
// strip, the shown page, maker line), and the toolbar and the tabs describe themselves.
#pragma once

namespace qlx::app {

class MainWindow;

void setUpKeyboardAccess(MainWindow& window);

}  // namespace qlx::app
