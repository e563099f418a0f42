/*
 * Holds the main window, both pages and the extra controls as QPointers in file-level statics, so
 * a destroyed widget reads as null rather than dangling. findControl looks in the map of
 * registered controls first, then falls back to the page widget and a lookup by id inside it.
 * currentPage is a plain global shared with the tab switch and the drop handling.
 */
#include "app/ui_registry.h"

#include <QApplication>
#include <QPointer>
#include <map>

#include "app/dialog_template.h"

namespace qlx::app {

// Starts as Encryption, and clearRegistry sets it back to Encryption.
ui::Page currentPage = ui::Page::Encryption;

namespace {

QPointer<QWidget> theMainWindow;
QPointer<QWidget> theEncryptionPage;
QPointer<QWidget> theDecryptionPage;
// Keyed by page and id; an entry whose widget was destroyed stays in the map, but findControl
// passes over it.
std::map<std::pair<ui::Page, int>, QPointer<QWidget>> extraControls;

}  // namespace

void registerMainWindow(QWidget* window) {
    theMainWindow = window;
}

QWidget* mainWindow() {
    return theMainWindow.data();
}

// Page::MainWindow sets the same pointer as registerMainWindow; Page::None is ignored.
void registerPage(ui::Page page, QWidget* widget) {
    if (page == ui::Page::Encryption) {
        theEncryptionPage = widget;
    } else if (page == ui::Page::Decryption) {
        theDecryptionPage = widget;
    } else if (page == ui::Page::MainWindow) {
        theMainWindow = widget;
    }
}

QWidget* pageWidget(ui::Page page) {
    switch (page) {
        case ui::Page::Encryption:
            return theEncryptionPage.data();
        case ui::Page::Decryption:
            return theDecryptionPage.data();
        case ui::Page::MainWindow:
            return theMainWindow.data();
        case ui::Page::None:
            break;
    }
    return nullptr;
}

void registerControl(ui::Page page, int id, QWidget* widget) {
    // Registering the same page and id again replaces the earlier widget.
    extraControls[{page, id}] = widget;
}

QWidget* findControl(ui::Control control) {
    const auto found = extraControls.find({control.page, control.id});
    // A registered control that has been destroyed falls through to the page lookup below.
    if (found != extraControls.end() && !found->second.isNull()) {
        return found->second.data();
    }
    QWidget* owner = pageWidget(control.page);
    // Id 0 returns the page itself, which may be nullptr.
    if (control.id == 0) {
        return owner;
    }
    // This calls the two-argument findControl, which searches the page owner for the id.
    return findControl(owner, control.id);
}

QWidget* messageOwner() {
    if (!theMainWindow.isNull()) {
        return theMainWindow.data();
    }
    // Gives nullptr when no main window is registered and no window is active.
    return QApplication::activeWindow();
}

void setMainWindowTitle(const QString& title) {
    QWidget* window = mainWindow();
    if (window == nullptr) {
        QWidget* page = pageWidget(currentPage);
        // Without a main window, the title goes to the top-level window of the page shown at the
        // moment.
        window = page != nullptr ? page->window() : nullptr;
    }
    if (window != nullptr) {
        window->setWindowTitle(title);
    }
}

void clearRegistry() {
    theMainWindow = nullptr;
    theEncryptionPage = nullptr;
    theDecryptionPage = nullptr;
    extraControls.clear();
    currentPage = ui::Page::Encryption;
}

}  // namespace qlx::app
