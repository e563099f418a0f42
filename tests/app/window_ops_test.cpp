// The Qt window operations: calls from a worker thread reach the widgets on the window
// thread, controls are found by page and id (the main window's tab strip included),
// large progress ranges are scaled and, while they count bytes, show the speed and the
// time left, and the overwrite dialog ends only through its three buttons.
#include "platform/window_ops.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTabBar>
#include <QtTest>
#include <atomic>
#include <memory>
#include <thread>

#include "app/decryption_page.h"
#include "app/encryption_page.h"
#include "app/overwrite_dialog.h"
#include "app/progress_text.h"
#include "app/ui_registry.h"
#include "app_test_env.h"
#include "resources/control_ids.h"

using namespace qlx;
using namespace qlx::testapp;

namespace {

// Runs `work` on a thread of its own while the window thread keeps handling events.
template <typename Work>
void onWorker(Work work) {
    // The flag is atomic because the worker sets it while this thread polls it. The loop keeps the
    // window thread handling events so that the calls the worker sends to the widgets can run; a
    // worker call that waits on the window thread could not finish if this thread only blocked in
    // join.
    std::atomic<bool> done{false};
    std::thread worker([&] {
        work();
        done = true;
    });
    // Each pass handles pending events for at most 5 ms and then checks the flag again. This runs
    // the worker's queued calls soon after they are posted.
    while (!done) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    // By now the work has finished, so join only reclaims the thread. The references the lambda
    // captured stay valid until this point.
    worker.join();
}

}  // namespace

// mainWindow owns the whole widget tree. The two pages and the tab strip are its children, so the
// raw pointers below are not owners and go stale once cleanup resets mainWindow.
class WindowOpsTest : public QObject {
    Q_OBJECT
    AppTestEnvironment environment;
    std::unique_ptr<QWidget> mainWindow;
    app::EncryptionPage* encryption = nullptr;
    app::DecryptionPage* decryption = nullptr;
    QTabBar* tabs = nullptr;

private slots:
    // The environment and the registry are cleared before anything is built, so that no control
    // registered for the previous test's window can be found. The tab strip has no page of its own
    // and is registered by hand under the main window's page and kTabControl. A Control naming
    // that page and id reaches it that way.
    void init() {
        environment.reset();
        app::clearRegistry();
        mainWindow = std::make_unique<QWidget>();
        app::registerMainWindow(mainWindow.get());
        encryption = new app::EncryptionPage(mainWindow.get());
        decryption = new app::DecryptionPage(mainWindow.get());
        tabs = new QTabBar(mainWindow.get());
        app::registerControl(ui::Page::MainWindow, ids::kTabControl, tabs);
        mainWindow->show();
    }
    // Deleting the window also deletes the pages and the tab strip. The next init assigns the raw
    // pointers again.
    void cleanup() { mainWindow.reset(); }

    void workerCallsReachTheControls() {
        const ui::Control source{ui::Page::Encryption, ids::kEncSource};
        const ui::Control status{ui::Page::Decryption, ids::kDecStatus};
        const ui::Control start{ui::Page::Decryption, ids::kDecStart};
        const ui::Control tabStrip{ui::Page::MainWindow, ids::kTabControl};
        std::string read;
        onWorker([&] {
            ui::setControlText(source, "\"/d/\xc3\xa4.txt\"");
            read = ui::controlText(source, 8);
            ui::setControlText(status, "Extracting: a.txt");
            ui::setControlText(start, "Cancel");
            ui::updateTooltip(start, "Cancel operation...");
            ui::enableControl(tabStrip, false);
            ui::enableControl({ui::Page::Encryption, ids::kEncBrowseSource}, false);
            // Id 0 on the main window's page addresses the window title, as the check on
            // windowTitle below confirms.
            ui::setControlText({ui::Page::MainWindow, 0}, "quillox 2.0 - Decrypting a file");
        });
        QCOMPARE(text(encryption, ids::kEncSource), QString::fromUtf8("\"/d/\xc3\xa4.txt\""));
        // The limit counts UTF-8 bytes, not characters. The quote, slash, d and slash make 4
        // bytes, ä adds 2 for a total of 6, and ".t" brings it to 8. The cut therefore falls after
        // ".t" and never inside the two bytes of ä.
        QCOMPARE(read, std::string("\"/d/\xc3\xa4.t"));  // cut at 8 bytes
        QCOMPARE(text(decryption, ids::kDecStatus), QString("Extracting: a.txt"));
        QCOMPARE(text(decryption, ids::kDecStart), QString("Cancel"));
        QCOMPARE(control(decryption, ids::kDecStart)->toolTip(), QString("Cancel operation..."));
        QVERIFY(!tabs->isEnabled());
        QVERIFY(!control(encryption, ids::kEncBrowseSource)->isEnabled());
        QCOMPARE(mainWindow->windowTitle(), QString("quillox 2.0 - Decrypting a file"));
        // Controls that do not exist are ignored.
        ui::setControlText({ui::Page::Encryption, 9999}, "nothing");
        // These two calls run on the window thread itself, not through onWorker. An unknown id
        // reads as an empty string.
        QCOMPARE(ui::controlText({ui::Page::Encryption, 9999}, 100), std::string());
    }

    // Each row gives a total, a position and the percentage the bar must show. Two rows have
    // totals above the int range that QProgressBar takes.
    void progressRangesBeyondIntAreScaled_data() {
        QTest::addColumn<qlonglong>("maximum");
        QTest::addColumn<qlonglong>("position");
        QTest::addColumn<int>("percent");
        QTest::newRow("small") << 200LL << 50LL << 25;
        // In Qt, a bar whose minimum and maximum are both 0 is drawn as a busy indicator. The test
        // therefore checks that the maximum handed to the bar stays above 0 even for an empty
        // total.
        QTest::newRow("empty total is an empty bar, not a busy indicator") << 0LL << 0LL << 0;
        // 5 GiB is 5,368,709,120, beyond INT_MAX (2,147,483,647), so the range must be scaled
        // down. Half of it must still read as 50%.
        QTest::newRow("5 GiB") << 5LL * 1024 * 1024 * 1024 << 5LL * 1024 * 1024 * 1024 / 2 << 50;
        QTest::newRow("at the end") << 3LL * 1024 * 1024 * 1024 << 3LL * 1024 * 1024 * 1024 << 100;
    }
    void progressRangesBeyondIntAreScaled() {
        QFETCH(qlonglong, maximum);
        QFETCH(qlonglong, position);
        QFETCH(int, percent);
        const ui::Control bar{ui::Page::Encryption, ids::kEncProgress};
        onWorker([&] {
            ui::setProgressRange(bar, maximum);
            ui::setProgressPosition(bar, position);
        });
        auto* progress = qobject_cast<QProgressBar*>(control(encryption, ids::kEncProgress));
        QVERIFY(progress->maximum() > 0);
        // The percentage is computed from the bar's own value and maximum, so the check does not
        // depend on the scale factor chosen. For the "small" row, 100 × 50 / 200 gives 25.
        QCOMPARE(static_cast<int>(100LL * progress->value() / progress->maximum()), percent);
    }

    void bytesRangesShowSpeedAndTimeLeftOnTheBar_data() {
        QTest::addColumn<int>("unit");
        QTest::addColumn<qlonglong>("maximum");
        QTest::addColumn<qlonglong>("position");
        QTest::addColumn<qlonglong>("elapsedMs");
        QTest::addColumn<QString>("shown");  // "": no text on the bar
        const int bytes = static_cast<int>(ui::ProgressUnit::Bytes);
        const int items = static_cast<int>(ui::ProgressUnit::Items);
        QTest::newRow("a quarter in two seconds")
            << bytes << 100'000'000LL << 25'000'000LL << 2000LL << QString::fromUtf8("25% · 12.5 MB/s · 0:06 left");
        QTest::newRow("the end has no time left")
            << bytes << 100'000'000LL << 100'000'000LL << 4000LL << QString::fromUtf8("100% · 25.0 MB/s");
        QTest::newRow("hours left on a scaled 10 GB range")
            << bytes << 10'000'000'000LL << 1'000'000LL << 1000LL << QString::fromUtf8("0% · 1.0 MB/s · 2:46:39 left");
        QTest::newRow("a partial second rounds the time up")
            << bytes << 1'000'000LL << 300'000LL << 1000LL << QString::fromUtf8("30% · 0.3 MB/s · 0:03 left");
        // With no time elapsed there is no speed to compute, so only 10 / 1000 = 1% is shown.
        QTest::newRow("no time passed yet: the percentage only") << bytes << 1000LL << 10LL << 0LL << "1%";
        QTest::newRow("back at 0: no text") << bytes << 1000LL << 0LL << 500LL << "";
        QTest::newRow("counting files: no text") << items << 10LL << 3LL << 500LL << "";
    }
    void bytesRangesShowSpeedAndTimeLeftOnTheBar() {
        QFETCH(int, unit);
        QFETCH(qlonglong, maximum);
        QFETCH(qlonglong, position);
        QFETCH(qlonglong, elapsedMs);
        QFETCH(QString, shown);
        // The fake clock starts at an arbitrary nonzero time. Advancing it between setting the
        // range and setting the position makes elapsedMs the time the text is computed from.
        std::uint64_t now = 50'000;
        app::setProgressClock([&] { return now; });
        const ui::Control bar{ui::Page::Encryption, ids::kEncProgress};
        auto* progress = qobject_cast<QProgressBar*>(control(encryption, ids::kEncProgress));
        const QString statusBefore = text(encryption, ids::kEncStatus);
        onWorker([&] {
            ui::setProgressRange(bar, maximum, static_cast<ui::ProgressUnit>(unit));
            now += static_cast<std::uint64_t>(elapsedMs);
            ui::setProgressPosition(bar, position);
        });
        // When the bar hides its text, the result is compared as an empty string, matching the ""
        // rows.
        QCOMPARE(progress->isTextVisible() ? progress->text() : QString(), shown);
        // The text changes with the bar only: time passing alone changes nothing.
        now += 60'000;
        QCOMPARE(progress->isTextVisible() ? progress->text() : QString(), shown);
        // The status line keeps its own texts.
        QCOMPARE(text(encryption, ids::kEncStatus), statusBefore);
        // A new range starts without text, and a range of files after one of bytes shows none.
        ui::setProgressRange(bar, maximum, ui::ProgressUnit::Items);
        ui::setProgressPosition(bar, position);
        QVERIFY(!progress->isTextVisible());
        // An empty function puts the default clock back. The fake clock captures `now` by
        // reference, so it would point at a dead stack variable once this test returns.
        app::setProgressClock({});
    }

    void messageBoxesFromTheWorkerAreRecordedAsGiven() {
        // Answers are queued in the order the worker opens its boxes. The default one goes to
        // showMessage, and the one whose first field is 1 goes to askYesNo, which the test then
        // expects to return true.
        app::test_hooks::pushAnswer(app::test_hooks::Answer{});
        app::test_hooks::pushAnswer(app::test_hooks::Answer{1, {}, {}, {}});
        bool yes = false;
        onWorker([&] {
            ui::showMessage("Error opening file /a <b>\nReason: No such file\n", "Error", ui::Icon::Error);
            yes = ui::askYesNo("Question?", "quillox");
        });
        QVERIFY(yes);
        const auto records = app::test_hooks::records();
        QCOMPARE(records.size(), std::size_t{2});
        // The text is recorded exactly as given, with its "<b>" and newlines kept as they are.
        QCOMPARE(records[0].text, std::string("Error opening file /a <b>\nReason: No such file\n"));
        QCOMPARE(records[0].caption, std::string("Error"));
        QCOMPARE(records[0].icon, ui::Icon::Error);
        QCOMPARE(records[1].kind, app::test_hooks::ModalKind::Question);
    }

    void overwriteDialogEndsOnlyThroughItsButtons_data() {
        QTest::addColumn<int>("buttonId");
        QTest::addColumn<int>("answer");
        QTest::newRow("yes") << ids::kOverwriteYes << static_cast<int>(ui::OverwriteAnswer::Yes);
        QTest::newRow("no") << ids::kOverwriteNo << static_cast<int>(ui::OverwriteAnswer::No);
        QTest::newRow("yes to all") << ids::kOverwriteYesToAll << static_cast<int>(ui::OverwriteAnswer::YesToAll);
    }
    void overwriteDialogEndsOnlyThroughItsButtons() {
        QFETCH(int, buttonId);
        QFETCH(int, answer);
        QString shownText;
        QString shownTitle;
        bool stayedOpen = false;
        app::test_hooks::Answer reply;
        // drive runs while the dialog is open. It first tries every way to end the dialog other
        // than its buttons, then clicks the chosen button.
        reply.drive = [&](QWidget* dialog) {
            shownText = text(dialog, ids::kOverwriteText);
            shownTitle = dialog->windowTitle();
            // Return, Enter and Escape go to whichever widget has focus, or to the dialog when
            // none does. None of them may end the dialog.
            for (const auto key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
                QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : dialog, key);
            }
            dialog->close();
            // The visibility is read right after close(). The dialog must still be showing,
            // because only a button ends it.
            stayedOpen = dialog->isVisible();
            for (const int id : {ids::kOverwriteYes, ids::kOverwriteNo, ids::kOverwriteYesToAll}) {
                // No button may be the default, since a default button would take Return and
                // answer for the user.
                QVERIFY(!qobject_cast<QPushButton*>(control(dialog, id))->isDefault());
            }
            QTest::mouseClick(button(dialog, buttonId), Qt::LeftButton);
        };
        app::test_hooks::pushAnswer(reply);
        ui::OverwriteAnswer result = ui::OverwriteAnswer::No;
        onWorker([&] { result = ui::askOverwrite("/out/photos/a.txt"); });
        QVERIFY(stayedOpen);
        QCOMPARE(static_cast<int>(result), answer);
        QCOMPARE(shownText, QString("Would you like to overwrite the file: /out/photos/a.txt?"));
        QCOMPARE(shownTitle, QString("quillox 2.0 - Confirm file overwrite"));
    }

    void aLongOverwritePathIsNeverHiddenBehindTheButtons() {
        // The path is 1 + 7 × 40 + 8 = 289 characters, far wider than the dialog, so the label has
        // to wrap.
        const QString path = "/" + QString("folder/").repeated(40) + "name.txt";
        app::OverwriteDialog dialog(path, nullptr);
        auto* label = qobject_cast<QLabel*>(control(&dialog, ids::kOverwriteText));
        // The label must be at least as tall as its wrapped text needs at its current width, and
        // its bottom must lie above the Yes button. Together these mean no line of the path is
        // clipped or covered.
        QVERIFY(label->heightForWidth(label->width()) <= label->height());
        QVERIFY(label->geometry().bottom() < control(&dialog, ids::kOverwriteYes)->geometry().top());
        QVERIFY(dialog.rect().contains(control(&dialog, ids::kOverwriteYesToAll)->geometry()));
    }

    void templatesKeepTheirOrderAndIds() {
        // Tab order follows the template: source field, Browse, the three boxes (the
        // self-decrypting one with its system list), output Browse, output field, Encrypt.
        QList<int> order;
        QWidget* widget = control(encryption, ids::kEncSource);
        // The walk is capped at 40 steps, so a focus chain that cycles without producing nine ids
        // still ends. Only widgets that take Tab focus and sit directly on the page are counted.
        for (int step = 0; step < 40 && order.size() < 9; ++step) {
            if ((widget->focusPolicy() & Qt::TabFocus) != 0 && widget->parentWidget() == encryption) {
                order.append(widget->property(app::kControlIdProperty).toInt());
            }
            widget = widget->nextInFocusChain();
        }
        QCOMPARE(order, (QList<int>{ids::kEncSource, ids::kEncBrowseSource, ids::kEncFolderMode,
                                    ids::kEncSelfDecrypting, ids::kEncSelfDecryptingFor, ids::kEncDeleteSources,
                                    ids::kEncBrowseOutput, ids::kEncOutput, ids::kEncStart}));
        QCOMPARE(control(encryption, ids::kEncStart)->objectName(), QString("ctl1061"));
        // Controls do not overlap the page's edge.
        for (QWidget* page : {static_cast<QWidget*>(encryption), static_cast<QWidget*>(decryption)}) {
            // Only direct children are checked, since the geometry of a nested widget is relative
            // to its own parent.
            for (QWidget* child : page->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
                QVERIFY2(page->rect().contains(child->geometry()), qPrintable(child->objectName()));
            }
        }
    }
};

// With QtWidgets linked in, QTEST_MAIN creates the QApplication that the widgets in these tests
// need.
QTEST_MAIN(WindowOpsTest)
#include "window_ops_test.moc"
