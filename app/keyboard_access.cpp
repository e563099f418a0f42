/*
 * Sets up keyboard use once the window has its toolbar, tab bar and pages. The Help and Exit
 * actions get their shortcuts, and each tab takes its page's accessible description as tooltip.
 * QWidget::setTabOrder is then chained through the toolbar's buttons, the donate label, the tab
 * bar, both pages and the maker line.
 */
#include "app/keyboard_access.h"

#include <QKeySequence>
#include <QToolButton>
#include <vector>

#include "app/decryption_page.h"
#include "app/encryption_page.h"
#include "app/link_label.h"
#include "app/main_window.h"
#include "app/toolbar.h"

namespace qlx::app {

void setUpKeyboardAccess(MainWindow& window) {
    Toolbar* toolbar = window.toolbar();
    QTabBar* tabs = window.tabBar();
    // Without a toolbar or a tab bar nothing is set up, not even the shortcuts.
    if (toolbar == nullptr || tabs == nullptr) {
        return;
    }
    toolbar->setAccessibleName(QStringLiteral("Toolbar"));
    toolbar->setAccessibleDescription(QStringLiteral("Browse, Always on top, Exit, Help and About"));
    if (QAction* help = toolbar->action(kCmdHelp)) {
        help->setShortcut(QKeySequence(Qt::Key_F1));
    }
    if (QAction* exit = toolbar->action(kCmdExit)) {
        exit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    }

    // Each tab is described by its page.
    const QWidget* pages[] = {window.encryptionPage(), window.decryptionPage()};
    // Only the first two tabs are matched to pages, fewer if the bar holds fewer tabs.
    for (int index = 0; index < 2 && index < tabs->count(); ++index) {
        if (pages[index] != nullptr) {
            tabs->setTabToolTip(index, pages[index]->accessibleDescription());
        }
    }

    // Tab runs as the window reads: the toolbar's buttons, the donate label, the tab strip,
    // the page shown (hidden pages are skipped), the maker line.
    std::vector<QWidget*> order;
    for (QAction* entry : toolbar->actions()) {
        if (auto* button = qobject_cast<QToolButton*>(toolbar->widgetForAction(entry)); button != nullptr) {
            // TabFocus lets Tab reach a tool button while a mouse click does not give it the
            // focus.
            button->setFocusPolicy(Qt::TabFocus);
            order.push_back(button);
        }
    }
    if (toolbar->donateLabel() != nullptr) {
        order.push_back(toolbar->donateLabel());
    }
    order.push_back(tabs);
    order.push_back(window.encryptionPage());
    order.push_back(window.decryptionPage());
    if (window.makerLine() != nullptr) {
        order.push_back(window.makerLine()->label());
    }
    // A pair is linked only when both widgets exist, so a null entry breaks the chain there
    // instead of being stepped over.
    for (std::size_t i = 1; i < order.size(); ++i) {
        if (order[i - 1] != nullptr && order[i] != nullptr) {
            QWidget::setTabOrder(order[i - 1], order[i]);
        }
    }
}

}  // namespace qlx::app
