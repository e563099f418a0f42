// The process-wide record of the program's windows: the main window, the two pages, the
// controls that live outside the pages (the main window's tab strip), and the page shown
// at the moment. The window operations find controls through it.
#pragma once

#include <QString>
#include <QWidget>

#include "platform/window_ops.h"

namespace qlx::app {

// The page shown at the moment (Encryption or Decryption); written by start-up and the tab
// switch, read by the drop handling. Window thread only.
extern ui::Page currentPage;

void registerMainWindow(QWidget* window);
[[nodiscard]] QWidget* mainWindow();
void registerPage(ui::Page page, QWidget* widget);
// The widget of a page (the main window for Page::MainWindow), or nullptr.
[[nodiscard]] QWidget* pageWidget(ui::Page page);
// Records a control that is not a direct template child of its page, e.g. the main
// window's tab strip as {Page::MainWindow, 1039}.
void registerControl(ui::Page page, int id, QWidget* widget);

// The widget of a control: a registered one first, else the page's template control with
// that id. Id 0 names the page (or main window) itself. nullptr when there is none.
[[nodiscard]] QWidget* findControl(ui::Control control);

// The window that owns message boxes: the main window, else the active window.
[[nodiscard]] QWidget* messageOwner();
// Sets the main window's title (the page's own window when no main window is registered).
void setMainWindowTitle(const QString& title);

// Forgets every registration (tests build fresh windows).
void clearRegistry();

}  // namespace qlx::app
