// The main window: tab switching, always on top and its stored value, dropped files and
// folders, Browse routing, help, link labels, the About box and the close sequence.
#include "app/main_window.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>
#include <optional>

#include "app/about_box.h"
#include "app/decryption_page.h"
#include "app/encryption_page.h"
#include "app/link_label.h"
#include "app/settings_store.h"
#include "app/startup.h"
#include "app/test_hooks.h"
#include "app/text_bytes.h"
#include "app/toolbar.h"
#include "app/ui_registry.h"
#include "app_test_env.h"
#include "jobs/job_settings.h"
#include "resources/control_ids.h"
#include "resources/web_addresses.h"

using namespace qlx;
using namespace qlx::app;
using qlx::testapp::fieldText;

namespace {

// Keeps only message-box records, in the order they were shown.
std::vector<test_hooks::ModalRecord> messages() {
    std::vector<test_hooks::ModalRecord> found;
    for (const test_hooks::ModalRecord& record : test_hooks::records()) {
        if (record.kind == test_hooks::ModalKind::Message) {
            found.push_back(record);
        }
    }
    return found;
}

// Drops `paths` on the window the way the desktop does: as a list of file URLs.
void drop(QWidget& window, const QStringList& paths) {
    // The event positions are arbitrary points inside the window. The drag-enter must be accepted
    // for the drop to mean anything, and a failed check here leaves only this helper.
    QMimeData data;
    QList<QUrl> urls;
    for (const QString& path : paths) {
        urls << QUrl::fromLocalFile(path);
    }
    data.setUrls(urls);
    QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent event(QPointF(50, 50), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &event);
}

// Counts the hide events of the widget it watches.
struct HideCounter : QObject {
    int count = 0;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Hide) {
            ++count;
        }
        return QObject::eventFilter(watched, event);
    }
};

// True when the rendered widget shows text in a strong blue.
bool drawsBlueText(QWidget* widget) {
    // The widget is rendered off screen and scanned pixel by pixel: pure blue (0,0,255) matches,
    // while grey (128,128,128) or black text does not.
    const QImage image = widget->grab().toImage();
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor colour = image.pixelColor(x, y);
            if (colour.blue() > 200 && colour.red() < 90 && colour.green() < 90) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

// A new main window is started for each test function in init and destroyed in cleanup, so no
// window state carries from one test to the next.
class MainWindowTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir config_;
    QTemporaryDir files_;
    std::unique_ptr<MainWindow> window_;
    // URLs that the window asks to open are recorded here instead of being launched.
    std::vector<QUrl> opened_;

    QString path(const char* name) const { return QDir(files_.path()).filePath(QString::fromUtf8(name)); }

private slots:
    void initTestCase() {
        QVERIFY(config_.isValid() && files_.isValid());
        // The configuration folder is redirected before any window reads its settings.
        qputenv("XDG_CONFIG_HOME", config_.path().toUtf8());
        test_hooks::setActive(true);
        setExternalOpener([this](const QUrl& url) {
            opened_.push_back(url);
            return true;
        });
        QDir(files_.path()).mkdir(QStringLiteral("photos"));
        // The quoted name is a file that a quoted path list cannot carry; the refusal test drops
        // it.
        for (const char* name : {"a.txt", "b.txt", "say \"hi\".txt"}) {
            QFile file(path(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
    }

    void init() {
        QFile::remove(settings::settingsFilePath());
        // Start-up runs with no arguments, giving the default page and empty fields.
        window_ = startUp({});
        window_->show();
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
        // Records are cleared after start-up so that only modals raised by the test itself are
        // counted.
        test_hooks::clearRecords();
        opened_.clear();
    }

    void cleanup() {
        // jobSettings outlives the window, so a running flag set by one test would otherwise carry
        // into the next.
        jobSettings.jobRunning = false;
        window_.reset();
        MainWindow::setHelpFolder(QString());
    }

    void tabsSwitchPagesTitlesAndFocus() {
        // Both pages must sit at the same spot; switching tabs swaps which one is visible without
        // moving it.
        const QPoint corner = window_->encryptionPage()->pos();
        window_->tabBar()->setCurrentIndex(1);
        QVERIFY(!window_->encryptionPage()->isVisible());
        QVERIFY(window_->decryptionPage()->isVisible());
        QCOMPARE(window_->decryptionPage()->pos(), corner);
        QCOMPARE(currentPage, ui::Page::Decryption);
        QCOMPARE(window_->windowTitle(), QStringLiteral("quillox 2.0 - Decrypting a file"));
        QCOMPARE(window_->focusWidget(), findControl(ui::Control{ui::Page::Decryption, ids::kDecSource}));

        // The Encryption tab always brings the file(s) title, whatever the page's mode.
        window_->encryptionPage()->sendCommand(ids::kEncFolderMode);
        // Index 0 is the encryption page; its source field must get the focus.
        window_->tabBar()->setCurrentIndex(0);
        QVERIFY(window_->encryptionPage()->isVisible());
        QVERIFY(!window_->decryptionPage()->isVisible());
        QCOMPARE(currentPage, ui::Page::Encryption);
        QCOMPARE(window_->windowTitle(), QStringLiteral("quillox 2.0 - Encrypting file(s)"));
        QCOMPARE(window_->focusWidget(), findControl(ui::Control{ui::Page::Encryption, ids::kEncSource}));
    }

    // Turning the setting on writes 1 at once; turning it off writes nothing until close, which
    // then stores 0.
    void alwaysOnTopIsStoredAtOnceWhenOnAndAtCloseOtherwise() {
        QAction* button = window_->toolbar()->action(kCmdAlwaysOnTop);
        QVERIFY(button != nullptr && button->isCheckable());
        QCOMPARE(button->toolTip(), QStringLiteral("Always on top -OFF-"));

        // The window is never hidden and shown again (a visible flicker).
        HideCounter hides;
        // Any hide event while the flag is toggled would show up in the counter, which must stay
        // at 0.
        window_->installEventFilter(&hides);
        button->trigger();
        QVERIFY(alwaysOnTop);
        QVERIFY(window_->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        // The flag is checked both on the widget and on its native window, so it has reached the
        // window system.
        QVERIFY(window_->windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint));
        QVERIFY(window_->isVisible());
        QVERIFY(button->isChecked());
        QCOMPARE(button->toolTip(), QStringLiteral("Always on top -ON-"));
        QCOMPARE(settings::readInt(settings::kTopmost), std::optional<int>(1));

        button->trigger();
        QVERIFY(!alwaysOnTop);
        QVERIFY(!window_->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        QVERIFY(!button->isChecked());
        QCOMPARE(button->toolTip(), QStringLiteral("Always on top -OFF-"));
        QCOMPARE(settings::readInt(settings::kTopmost), std::optional<int>(1));
        QCOMPARE(hides.count, 0);

        QVERIFY(window_->close());
        QCOMPARE(settings::readInt(settings::kTopmost), std::optional<int>(0));
    }

    void imagesAreDrawnAtEveryDisplayScale() {
        // A raster image never gives a pixmap larger than itself: at 200 % a 16-pixel
        // image would be enlarged (blurred) instead of drawn at 32 pixels.
        std::vector<QIcon> icons{window_->windowIcon(), window_->tabBar()->tabIcon(0), window_->tabBar()->tabIcon(1)};
        for (QAction* action : window_->toolbar()->actions()) {
            if (!action->isSeparator() && action->data().toInt() != 0) {
                icons.push_back(action->icon());
            }
        }
        // Three icons come from the window and the tabs, and five from the toolbar actions with
        // non-zero data.
        QCOMPARE(icons.size(), std::size_t{8});
        for (const QIcon& icon : icons) {
            QVERIFY(!icon.isNull());
            for (const qreal scale : {1.0, 1.5, 2.0}) {
                // The pixmap is asked for at a device pixel ratio, so its size is in device
                // pixels: 16 at 1.5 must give 24 by 24, and allGray rejects a blank or grey-only
                // result.
                const QPixmap pixmap = icon.pixmap(QSize(16, 16), scale);
                QCOMPARE(pixmap.size(), QSize(16, 16) * scale);
                QVERIFY(!pixmap.toImage().allGray());
            }
        }
    }

    void toolbarTooltipsComeFromTheStringTable() {
        const std::pair<int, const char*> expected[] = {{kCmdBrowse, "Browse for a file or folder"},
                                                        {kCmdExit, "Exit quillox"},
                                                        {kCmdHelp, "View the quillox help file"},
                                                        {kCmdAbout, "About quillox"}};
        for (const auto& [id, text] : expected) {
            QCOMPARE(window_->toolbar()->action(id)->toolTip(), QString::fromUtf8(text));
        }
        QCOMPARE(findControl(ui::Control{ui::Page::Encryption, ids::kEncStart})->toolTip(),
                 QStringLiteral("Press this button to start the encryption process"));
        QCOMPARE(findControl(ui::Control{ui::Page::Decryption, ids::kDecDestination})->toolTip(),
                 QStringLiteral("Decrypted content will be saved to chosen directory, if the directory is invalid the "
                                "file will be saved in the directory of the content being decrypted."));
    }

    // `source` is read from the source field of the page shown at the drop; `output` is always
    // read from the encryption page.
    void drops_data() {
        QTest::addColumn<int>("tab");
        QTest::addColumn<QStringList>("dropped");
        QTest::addColumn<bool>("folderModeBefore");
        QTest::addColumn<QString>("source");  // the shown page's source field
        QTest::addColumn<QString>("output");  // the encryption output field
        QTest::addColumn<int>("sourceCount");
        QTest::addColumn<bool>("folderMode");
        QTest::addColumn<QString>("title");

        const QString a = path("a.txt");
        const QString b = path("b.txt");
        const QString photos = path("photos");
        const QString files = QStringLiteral("quillox 2.0 - Encrypting file(s)");
        const QString folder = QStringLiteral("quillox 2.0 - Encrypting a folder");
        // Each file is quoted and followed by a space, and the output is built from the first
        // file's stem: a.txt gives "a.qlx".
        QTest::newRow("two files") << 0 << QStringList{a, b} << false << QStringLiteral("\"%1\" \"%2\" ").arg(a, b)
                                   << QStringLiteral("\"%1\"").arg(path("a.qlx")) << 2 << false << files;
        // A folder anywhere in the drop wins: only the folder is taken, folder mode is switched
        // on, and the output is the folder name plus .qlx.
        QTest::newRow("a file then a folder")
            << 0 << QStringList{a, photos, b} << false << QStringLiteral("\"%1\"").arg(photos)
            << QStringLiteral("\"%1.qlx\"").arg(photos) << 1 << true << folder;
        QTest::newRow("a folder in folder mode stays in folder mode")
            << 0 << QStringList{photos} << true << QStringLiteral("\"%1\"").arg(photos)
            << QStringLiteral("\"%1.qlx\"").arg(photos) << 0 << true << folder;
        QTest::newRow("files on the decryption page")
            << 1 << QStringList{a, b} << false << QStringLiteral("\"%1\" \"%2\" ").arg(a, b) << QString() << 2 << false
            << QStringLiteral("quillox 2.0 - Decrypting a file");
        // A folder dropped on the decryption page still switches to folder mode and shows the
        // folder-encryption title, yet is written into the decryption source field.
        QTest::newRow("a folder on the decryption page")
            << 1 << QStringList{photos} << false << QStringLiteral("\"%1\"").arg(photos) << QString() << 0 << true
            << folder;
    }

    void drops() {
        QFETCH(int, tab);
        QFETCH(QStringList, dropped);
        QFETCH(bool, folderModeBefore);
        QFETCH(QString, source);
        QFETCH(QString, output);
        QFETCH(int, sourceCount);
        QFETCH(bool, folderMode);
        QFETCH(QString, title);
        window_->tabBar()->setCurrentIndex(tab);
        if (folderModeBefore) {
            window_->encryptionPage()->sendCommand(ids::kEncFolderMode);
        }
        if (tab == 1) {
            window_->tabBar()->setCurrentIndex(1);
        }

        drop(*window_, dropped);

        if (tab == 0) {
            QCOMPARE(fieldText(ui::Page::Encryption, ids::kEncSource), source);
            // After a drop on the encryption page, focus moves to its Start button.
            QCOMPARE(window_->focusWidget(), findControl(ui::Control{ui::Page::Encryption, ids::kEncStart}));
        } else {
            QCOMPARE(fieldText(ui::Page::Decryption, ids::kDecSource), source);
            QCOMPARE(fieldText(ui::Page::Encryption, ids::kEncSource), QString());
        }
        QCOMPARE(fieldText(ui::Page::Encryption, ids::kEncOutput), output);
        QCOMPARE(jobSettings.sourceCount, sourceCount);
        QCOMPARE(jobSettings.folderMode, folderMode);
        QCOMPARE(window_->windowTitle(), title);
        // None of these drops may raise a message.
        QVERIFY(messages().empty());
    }

    void aDroppedNameThatIsNotUtf8ReachesTheFieldByteForByte() {
        // 0xE9 alone is not valid UTF-8. The URI list is written by hand with %E9 so that the raw
        // byte reaches the window instead of a UTF-8 encoding of a character.
        const std::string name = path("caf").toStdString() + "\xe9.txt";
        QMimeData data;
        data.setData(QStringLiteral("text/uri-list"),
                     "file://" + QUrl::toPercentEncoding(QString::fromStdString(path("caf").toStdString()), "/") +
                         "%E9.txt\r\n");
        QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window_.get(), &enter);
        QDropEvent event(QPointF(50, 50), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window_.get(), &event);
        // Converting the field text back with toBytes must give exactly the original bytes, both
        // for the source and for the derived output name.
        QCOMPARE(app::toBytes(fieldText(ui::Page::Encryption, ids::kEncSource)), "\"" + name + "\" ");
        QCOMPARE(app::toBytes(fieldText(ui::Page::Encryption, ids::kEncOutput)),
                 "\"" + path("caf").toStdString() + "\xe9.qlx\"");
    }

    // A drop on a line edit must not insert text into it; the window's handling fills the source
    // field and derives the output name as usual.
    void filesDroppedOnAFieldGoToTheWindowsDropHandling() {
        QWidget* field = findControl(ui::Control{ui::Page::Encryption, ids::kEncOutput});
        drop(*field, {path("a.txt")});
        QCOMPARE(fieldText(ui::Page::Encryption, ids::kEncSource), QStringLiteral("\"%1\" ").arg(path("a.txt")));
        QCOMPARE(fieldText(ui::Page::Encryption, ids::kEncOutput), QStringLiteral("\"%1.qlx\"").arg(path("a")));
    }

    void tooltipsShowWhileTheWindowIsInactive() { QVERIFY(window_->testAttribute(Qt::WA_AlwaysShowToolTips)); }

    // One bad name refuses the whole drop: a single error message names it, and both fields stay
    // empty, even for the good file.
    void aDroppedPathTheListCannotCarryIsRefused() {
        drop(*window_, {path("a.txt"), path("say \"hi\".txt")});
        const auto shown = messages();
        QCOMPARE(shown.size(), std::size_t(1));
        QCOMPARE(shown[0].caption, std::string("quillox Error"));
        QVERIFY(shown[0].text.find("say \"hi\".txt") != std::string::npos);
        QCOMPARE(fieldText(ui::Page::Encryption, ids::kEncSource), QString());
        QCOMPARE(fieldText(ui::Page::Encryption, ids::kEncOutput), QString());
    }

    // The toolbar button on the encryption page and the command on the decryption page each open a
    // chooser; the recorded kinds 0 and 1 follow the page shown at the time.
    void browseActsOnTheShownPage() {
        window_->toolbar()->action(kCmdBrowse)->trigger();
        window_->tabBar()->setCurrentIndex(1);
        window_->sendCommand(kCmdBrowse);
        std::vector<int> kinds;
        for (const test_hooks::ModalRecord& record : test_hooks::records()) {
            if (record.kind == test_hooks::ModalKind::FileChooser) {
                kinds.push_back(record.chooserKind);
            }
        }
        QCOMPARE(kinds, (std::vector<int>{0, 1}));
    }

    // While a job runs, the drag-enter is not accepted, a direct call to dropPaths changes
    // nothing, and Browse opens no chooser, so no modal is recorded at all.
    void dropsAndBrowseAreIgnoredWhileAJobRuns() {
        ui::setControlText({ui::Page::Encryption, ids::kEncSource}, "\"/running/job.txt\"");
        jobSettings.sourceCount = 1;
        jobSettings.jobRunning = true;

        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(path("photos"))});
        QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window_.get(), &enter);
        QVERIFY(!enter.isAccepted());
        window_->dropPaths({path("photos").toStdString()});
        window_->toolbar()->action(kCmdBrowse)->trigger();

        QCOMPARE(fieldText(ui::Page::Encryption, ids::kEncSource), QStringLiteral("\"/running/job.txt\""));
        QCOMPARE(jobSettings.sourceCount, 1);
        QVERIFY(!jobSettings.folderMode);
        QVERIFY(test_hooks::records().empty());
    }

    // With no help page in the folder, an error box appears and nothing is opened; once the file
    // exists, the page is opened as a local file URL with no further message.
    void helpOpensThePageBesideTheProgramOrSaysItIsMissing() {
        QTemporaryDir folder;
        MainWindow::setHelpFolder(folder.path());
        window_->toolbar()->action(kCmdHelp)->trigger();
        auto shown = messages();
        QCOMPARE(shown.size(), std::size_t(1));
        QCOMPARE(shown[0].text, std::string("Could not find quillox.html, no help available!"));
        QCOMPARE(shown[0].caption, std::string("Error"));
        QCOMPARE(shown[0].icon, ui::Icon::Error);
        QVERIFY(opened_.empty());

        QFile page(folder.filePath(QStringLiteral("quillox.html")));
        QVERIFY(page.open(QIODevice::WriteOnly));
        page.close();
        window_->sendCommand(kCmdHelp);
        QCOMPARE(messages().size(), std::size_t(1));
        QCOMPARE(opened_, (std::vector<QUrl>{QUrl::fromLocalFile(page.fileName())}));
    }

    void linkLabelsHighlightWhileHoveredAndOpenTheirPages() {
        QLabel* donate = window_->toolbar()->donateLabel();
        QLabel* maker = window_->makerLine()->label();
        QVERIFY(donate->isVisible() && maker->isVisible());
        const QColor plain = donate->palette().color(donate->foregroundRole());

        // Hovering makes the label blue (0,0,255) and underlined. The pixel scan confirms that the
        // colour reaches the rendering, not only the palette.
        QTest::mouseMove(donate);
        QCOMPARE(hoveredLinkId(), kDonateLabelId);
        QCOMPARE(donate->palette().color(donate->foregroundRole()), QColor(0, 0, 255));
        QVERIFY(drawsBlueText(donate));
        QVERIFY(donate->font().underline());

        // Onto the maker line: the donate label is plain again at once.
        QTest::mouseMove(maker);
        QCOMPARE(hoveredLinkId(), kMakerLineId);
        QCOMPARE(donate->palette().color(donate->foregroundRole()), plain);
        QVERIFY(!donate->font().underline());
        QVERIFY(maker->font().underline());

        // Onto a page.
        QTest::mouseMove(window_->encryptionPage(), QPoint(2, 2));
        // A hovered id of 0 means that no link is under the mouse.
        QCOMPARE(hoveredLinkId(), 0);
        QVERIFY(!maker->font().underline());
        QVERIFY(!drawsBlueText(maker));

        QTest::mouseClick(maker, Qt::LeftButton);
        QTest::mouseClick(donate, Qt::LeftButton);
        // Clicks open the link pages in click order.
        QCOMPARE(opened_, (std::vector<QUrl>{QUrl(QString::fromLatin1(web::kProductPage)),
                                             QUrl(QString::fromLatin1(web::kDonationPage))}));
        QVERIFY(QUrl(QString::fromLatin1(web::kProductPage)).host().endsWith(QStringLiteral(".example")));
        QVERIFY(QUrl(QString::fromLatin1(web::kDonationPage)).host().endsWith(QStringLiteral(".example")));
    }

    void aboutBoxShowsTheBuildAndClosesWithOk() {
        // The labels and the Ok button are found by their object names.
        AboutBox box(window_.get());
        QCOMPARE(box.windowTitle(), QStringLiteral("About quillox..."));
        auto* build = box.findChild<QLabel*>(QStringLiteral("ctl1072"));
        QVERIFY(build != nullptr);
        QCOMPARE(build->text(), QStringLiteral("build 2588"));
        auto* title = box.findChild<QLabel*>(QStringLiteral("ctl1054"));
        QVERIFY(title != nullptr && title->font().bold());
        box.show();
        box.findChild<QPushButton*>(QStringLiteral("ctl1051"))->click();
        QVERIFY(!box.isVisible());
        // Closing with Ok hides the box with result 0.
        QCOMPARE(box.result(), 0);
    }

    // A refused close keeps the window visible and shows one warning. The delete option toggled
    // before it is not stored until the close actually happens.
    void closeIsRefusedWhileAJobRuns() {
        window_->encryptionPage()->sendCommand(ids::kEncDeleteSources);
        jobSettings.jobRunning = true;
        window_->toolbar()->action(kCmdExit)->trigger();
        QVERIFY(window_->isVisible());
        const auto shown = messages();
        QCOMPARE(shown.size(), std::size_t(1));
        QCOMPARE(shown[0].text, std::string("quillox is processing files right now, please wait until it's finished!"));
        QCOMPARE(shown[0].caption, std::string("quillox"));
        QCOMPARE(shown[0].icon, ui::Icon::Warning);
        QCOMPARE(settings::readInt(settings::kDeleteOK), std::optional<int>(0));

        jobSettings.jobRunning = false;
        // Once the job flag is cleared, close succeeds and stores the toggled option as 1, while
        // the other delete setting is stored as 0.
        QVERIFY(window_->close());
        QVERIFY(!window_->isVisible());
        QCOMPARE(settings::readInt(settings::kDeleteOK), std::optional<int>(1));
        QCOMPARE(settings::readInt(settings::kDeleteQLX), std::optional<int>(0));
    }
};

QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
