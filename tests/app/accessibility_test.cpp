// Screen readers and the keyboard: every shown control of every window announces a name
// and a description, the tab order follows the visual order, and the pages and the
// Password center work from the keyboard alone.
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTabBar>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "app/about_box.h"
#include "app/decryption_page.h"
#include "app/encryption_page.h"
#include "app/link_label.h"
#include "app/main_window.h"
#include "app/overwrite_dialog.h"
#include "app/password_center.h"
#include "app/startup.h"
#include "app/toolbar.h"
#include "app_test_env.h"
#include "jobs/job_settings.h"
#include "resources/control_ids.h"

using namespace qlx;
using namespace qlx::testapp;

namespace {

// Roles that only structure the tree and need no words of their own. A tab strip is
// announced through its tabs (Qt names it after the current tab and gives it no
// description of its own).
bool silentRole(QAccessible::Role role) {
    // Nodes with these roles skip the name and description check, but walk still visits their
    // children.
    return role == QAccessible::Separator || role == QAccessible::Client || role == QAccessible::Pane ||
           role == QAccessible::PageTabList;
}

// Failure text: the node's class and object name, its numeric role and its accessible name, or
// item when it has no QObject.
QString describe(QAccessibleInterface* node) {
    QObject* object = node->object();
    return QStringLiteral("%1 (role %2, name \"%3\")")
        .arg(object != nullptr ? QString::fromLatin1(object->metaObject()->className()) + " " + object->objectName()
                               : QStringLiteral("item"))
        .arg(static_cast<int>(node->role()))
        .arg(node->text(QAccessible::Name));
}

// Walks the accessibility tree below `node`: every shown node that is not a mere
// container must have a name and a description. Names are collected for the checks that
// look for particular ones.
void walk(QAccessibleInterface* node, QStringList& missing, QStringList& names) {
    // An invalid or invisible node is skipped together with its whole subtree, so hidden controls
    // and everything under them are not checked.
    if (node == nullptr || !node->isValid() || node->state().invisible) {
        return;
    }
    if (!silentRole(node->role())) {
        const QString name = node->text(QAccessible::Name).trimmed();
        // Every checked name is kept, even an empty one, before the check that reports it.
        names << name;
        if (name.isEmpty() || node->text(QAccessible::Description).trimmed().isEmpty()) {
            missing << describe(node);
        }
    }
    for (int i = 0; i < node->childCount(); ++i) {
        walk(node->child(i), missing, names);
    }
}

// Names are appended to *names, so callers can gather those of several walks. The result lists the
// nodes that lack a name or a description.
QStringList walkWindow(QWidget* window, QStringList* names = nullptr) {
    QStringList missing;
    QStringList found;
    walk(QAccessible::queryAccessibleInterface(window), missing, found);
    if (names != nullptr) {
        *names += found;
    }
    return missing;
}

// The ids of the controls of `dialog` that Tab visits, in order, starting at `first`.
QList<int> tabOrder(QWidget* dialog, QWidget* first) {
    // Follows the focus chain from first, keeping only enabled, tab-focusable direct children of
    // dialog. It stops at the first id seen twice, which happens when the chain wraps, or after 60
    // steps. A widget without the id property counts as 0.
    QList<int> order;
    QWidget* widget = first;
    for (int step = 0; step < 60; ++step) {
        if ((widget->focusPolicy() & Qt::TabFocus) != 0 && widget->parentWidget() == dialog && widget->isEnabled()) {
            const int id = widget->property(app::kControlIdProperty).toInt();
            if (order.contains(id)) {
                break;
            }
            order.append(id);
        }
        widget = widget->nextInFocusChain();
    }
    return order;
}

// What a screen reader would call the widget that has the focus.
QString focusName() {
    QWidget* focused = QApplication::focusWidget();
    if (focused == nullptr) {
        return QStringLiteral("<none>");
    }
    return QAccessible::queryAccessibleInterface(focused)->text(QAccessible::Name);
}

// Presses Tab `count` times and names each widget the focus lands on.
QStringList tabThrough(int count) {
    QStringList visited;
    for (int i = 0; i < count; ++i) {
        // The focus widget is looked up again before each press, so each Tab starts from where the
        // last one landed.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited << focusName();
    }
    return visited;
}

}  // namespace

// Holds a main window made fresh for each test by init and destroyed by cleanup.
class AccessibilityTest : public QObject {
    Q_OBJECT
    AppTestEnvironment environment;
    std::unique_ptr<app::MainWindow> window_;

private slots:
    // Clearing the saved password and rememberPassword before startUp keeps one test's password
    // out of the next. startUp gets an empty command line.
    void init() {
        environment.reset();
        jobSettings.password.clear();
        app::rememberPassword = false;
        window_ = app::startUp({});
        window_->show();
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    }
    void cleanup() { window_.reset(); }

    void everyControlOfEachPageHasANameAndADescription() {
        QStringList names;
        // Tabs 0 and 1 are walked in turn, so each page is the shown one once. Names from both are
        // pooled for the check below.
        for (int tab : {0, 1}) {
            window_->tabBar()->setCurrentIndex(tab);
            const QStringList missing = walkWindow(window_.get(), &names);
            QVERIFY2(missing.isEmpty(), qPrintable(missing.join('\n')));
        }
        for (const char* expected : {"Files to encrypt", "Encrypted file name", "Encrypt a folder recursively",
                                     "File to decrypt", "Destination folder", "Progress", "Status"}) {
            QVERIFY2(names.contains(QString::fromUtf8(expected)), qPrintable(names.join(" / ")));
        }
    }

    void everyControlOfTheDialogsHasANameAndADescription_data() {
        QTest::addColumn<int>("page");
        QTest::newRow("Password center, encrypting") << static_cast<int>(ui::Page::Encryption);
        QTest::newRow("Password center, decrypting") << static_cast<int>(ui::Page::Decryption);
    }
    void everyControlOfTheDialogsHasANameAndADescription() {
        QFETCH(int, page);
        app::PasswordCenter dialog(static_cast<ui::Page>(page), window_.get());
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QStringList names;
        const QStringList missing = walkWindow(&dialog, &names);
        QVERIFY2(missing.isEmpty(), qPrintable(missing.join('\n')));
        QVERIFY(names.contains("Password"));
        QVERIFY(names.contains("Confirm password"));
        QVERIFY(names.contains("Show password"));
        // Only the encryption variant must name a strength meter; the decryption one must not.
        QCOMPARE(names.contains("Password strength"), page == static_cast<int>(ui::Page::Encryption));
    }

    // Both dialogs are shown so that their controls are not skipped as invisible.
    void theAboutBoxAndTheOverwriteQuestionAreNamedToo() {
        app::AboutBox about(window_.get());
        about.show();
        QStringList missing = walkWindow(&about);
        QVERIFY2(missing.isEmpty(), qPrintable(missing.join('\n')));
        app::OverwriteDialog overwrite(QStringLiteral("/out/a.txt"), window_.get());
        overwrite.show();
        missing = walkWindow(&overwrite);
        QVERIFY2(missing.isEmpty(), qPrintable(missing.join('\n')));
    }

    void theMainWindowWorksFromTheKeyboardAlone() {
        std::vector<QUrl> opened;
        // URLs are recorded instead of opened, so the link and F1 checks can read them.
        app::setExternalOpener([&](const QUrl& url) {
            opened.push_back(url);
            return true;
        });
        // The window must be active for the key clicks and shortcuts below to reach it.
        QApplication::setActiveWindow(window_.get());
        QVERIFY(QTest::qWaitForWindowActive(window_.get()));
        QWidget* browse = window_->toolbar()->widgetForAction(window_->toolbar()->action(app::kCmdBrowse));
        browse->setFocus(Qt::TabFocusReason);
        QCOMPARE(focusName(), QStringLiteral("Browse for a file or folder"));
        // Fourteen Tabs from Browse cover the toolbar, the tab bar and the encryption page. Two
        // more reach the home page link and wrap back to Browse, which shows the chain is closed.
        const QStringList visited = tabThrough(14);
        QCOMPARE(visited, (QStringList{"Always on top -OFF-", "Exit quillox", "View the quillox help file",
                                       "About quillox", "Donate $10 to ensure further development.", "Encryption",
                                       "Files to encrypt", "Browse for the source", "Encrypt a folder recursively",
                                       "Create a self-decrypting file", "Delete files after encryption",
                                       "Browse for the output name", "Encrypted file name", "Encrypt"}));
        QCOMPARE(tabThrough(2), (QStringList{"Visit the quillox home page", "Browse for a file or folder"}));

        // The toolbar's check button from the keyboard.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QVERIFY(app::alwaysOnTop);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QVERIFY(!app::alwaysOnTop);

        // Link labels open their pages with Enter; the arrow keys switch the tabs.
        window_->toolbar()->donateLabel()->setFocus(Qt::TabFocusReason);
        // Focusing a link label marks it as the hovered link, and focusing the tab bar clears that
        // back to 0.
        QCOMPARE(app::hoveredLinkId(), app::kDonateLabelId);
        QTest::keyClick(window_->toolbar()->donateLabel(), Qt::Key_Return);
        QCOMPARE(opened.size(), std::size_t(1));
        window_->tabBar()->setFocus(Qt::TabFocusReason);
        QCOMPARE(app::hoveredLinkId(), 0);
        // The Right arrow switches to the decryption page, and focus moves to its first control.
        QTest::keyClick(window_->tabBar(), Qt::Key_Right);
        QCOMPARE(app::currentPage, ui::Page::Decryption);
        QCOMPARE(focusName(), QStringLiteral("File to decrypt"));
        QCOMPARE(tabThrough(1), QStringList{"Delete .qlx file after decryption"});

        // F1 opens the help page, Ctrl+Q ends the program.
        QTemporaryDir helpFolder;
        // An empty quillox.html in a temporary help folder gives F1 a file whose URL it must pass
        // to the opener.
        app::MainWindow::setHelpFolder(helpFolder.path());
        QFile page(helpFolder.filePath(QStringLiteral("quillox.html")));
        QVERIFY(page.open(QIODevice::WriteOnly));
        page.close();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F1);
        QCOMPARE(opened.back(), QUrl::fromLocalFile(page.fileName()));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Q, Qt::ControlModifier);
        // Ctrl+Q hides the window. The help folder and the opener are then restored for the tests
        // that follow.
        QVERIFY(!window_->isVisible());
        app::MainWindow::setHelpFolder(QString());
        app::setExternalOpener({});
    }

    void thePasswordCenterWorksFromTheKeyboardAlone() {
        app::PasswordCenter dialog(ui::Page::Encryption, window_.get());
        dialog.show();
        QApplication::setActiveWindow(&dialog);
        // The dialog must be active for its Alt mnemonics and key clicks. Focus starts in the
        // Password box.
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        QCOMPARE(focusName(), QStringLiteral("Password"));
        QTest::keyClicks(QApplication::focusWidget(), "Tr0ub4dor&3");
        // Alt+S toggles Show password, which shows as the password box's echo mode switching to
        // Normal and back.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_S, Qt::AltModifier);
        QCOMPARE(edit(&dialog, kPasswordBox)->echoMode(), QLineEdit::Normal);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_S, Qt::AltModifier);
        QCOMPARE(edit(&dialog, kPasswordBox)->echoMode(), QLineEdit::Password);
        QCOMPARE(tabThrough(1), QStringList{"Confirm password"});
        QTest::keyClicks(QApplication::focusWidget(), "Tr0ub4dor&3");
        QCOMPARE(tabThrough(2), (QStringList{"Remember password", "OK"}));
        // Space presses OK: the dialog accepts with result 1, and the typed password lands in
        // jobSettings.password.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QCOMPARE(dialog.result(), 1);
        QCOMPARE(jobSettings.password, std::string("Tr0ub4dor&3"));
    }

    void tabOrderFollowsTheVisualOrder_data() {
        QTest::addColumn<int>("which");
        QTest::addColumn<QList<int>>("expected");
        // which selects the page: 0 encryption, 1 decryption, 2 Password center, and 3 encryption
        // after the self-decrypting box is toggled, which adds the system list.
        QTest::newRow("encryption page") << 0 << QList<int>{ids::kEncSource,        ids::kEncBrowseSource,
                                                            ids::kEncFolderMode,    ids::kEncSelfDecrypting,
                                                            ids::kEncDeleteSources, ids::kEncBrowseOutput,
                                                            ids::kEncOutput,        ids::kEncStart};
        // The system list sits right of its box, on the same row.
        QTest::newRow("encryption page, self-decrypting") << 3 << QList<int>{ids::kEncSource,
                                                                             ids::kEncBrowseSource,
                                                                             ids::kEncFolderMode,
                                                                             ids::kEncSelfDecrypting,
                                                                             ids::kEncSelfDecryptingFor,
                                                                             ids::kEncDeleteSources,
                                                                             ids::kEncBrowseOutput,
                                                                             ids::kEncOutput,
                                                                             ids::kEncStart};
        // The delete box sits left of Browse on the same row.
        QTest::newRow("decryption page") << 1
                                         << QList<int>{
                                                ids::kDecSource,      ids::kDecDeleteQlx,         ids::kDecBrowseSource,
                                                ids::kDecDestination, ids::kDecBrowseDestination, ids::kDecStart};
        QTest::newRow("Password center") << 2
                                         << QList<int>{kPasswordBox, kConfirmationBox, kRememberBox, kOkButton,
                                                       kCancelButton};
    }
    void tabOrderFollowsTheVisualOrder() {
        QFETCH(int, which);
        QFETCH(QList<int>, expected);
        // tabOrder skips disabled widgets, so both boxes get matching text and OK is enabled to
        // make it reachable.
        if (which == 2) {
            app::PasswordCenter dialog(ui::Page::Encryption, window_.get());
            dialog.show();
            edit(&dialog, kPasswordBox)->setText("same");
            edit(&dialog, kConfirmationBox)->setText("same");
            control(&dialog, kOkButton)->setEnabled(true);
            QCOMPARE(tabOrder(&dialog, control(&dialog, expected.front())), expected);
            return;
        }
        if (which == 3) {
            // The command toggles the self-decrypting box, which brings kEncSelfDecryptingFor into
            // the order.
            window_->encryptionPage()->sendCommand(ids::kEncSelfDecrypting);
        }
        QWidget* page = which != 1 ? static_cast<QWidget*>(window_->encryptionPage())
                                   : static_cast<QWidget*>(window_->decryptionPage());
        // Each walk starts at the first expected control, so only the order from there on is
        // compared.
        QCOMPARE(tabOrder(page, control(page, expected.front())), expected);
    }
};

// Creates the QApplication the widgets need and runs every private slot as a test.
QTEST_MAIN(AccessibilityTest)
#include "accessibility_test.moc"
