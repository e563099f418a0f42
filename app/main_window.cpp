/*
 * Builds the main window from its template and ties its parts together. The toolbar sends command
 * ids to sendCommand. The tab bar switches between the encryption and decryption pages through
 * onTabChanged and showPage, and dropped paths are written into the shown page's source field. The
 * window shares jobSettings with the pages and the worker: while jobRunning is set, browsing,
 * drops and closing are refused. alwaysOnTop and the job options are written to the settings store
 * in closeEvent; switching always on top on is also stored at once.
 */
#include "app/main_window.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QLabel>
#include <QMimeData>
#include <QUrl>
#include <QWindow>
#include <array>

#include "app/about_box.h"
#include "app/choosers.h"
#include "app/decryption_page.h"
#include "app/dialog_template.h"
#include "app/encryption_page.h"
#include "app/images.h"
#include "app/keyboard_access.h"
#include "app/link_label.h"
#include "app/settings_store.h"
#include "app/text_bytes.h"
#include "app/toolbar.h"
#include "app/ui_registry.h"
#include "bundle/path_helpers.h"
#include "jobs/job_settings.h"
#include "platform/files.h"
#include "resources/control_ids.h"
#include "resources/web_addresses.h"

namespace qlx::app {

// Whether the window stays on top now; toggled by toggleAlwaysOnTop.
bool alwaysOnTop = false;

namespace {

// When not empty, helpFilePath looks for quillox.html in this folder instead of the installed
// companion folder.
QString helpFolderOverride;

struct TooltipRegistration {
    ui::Page page;
    int id;
};

// The page controls whose tooltips the main window registers, in registration order.
constexpr std::array kTooltipRegistrations{
    TooltipRegistration{ui::Page::Encryption, ids::kEncBrowseSource},
    TooltipRegistration{ui::Page::Decryption, ids::kDecBrowseSource},
    TooltipRegistration{ui::Page::Encryption, ids::kEncStart},
    TooltipRegistration{ui::Page::Decryption, ids::kDecStart},
    TooltipRegistration{ui::Page::Encryption, ids::kEncFolderMode},
    TooltipRegistration{ui::Page::Encryption, ids::kEncBrowseOutput},
    TooltipRegistration{ui::Page::Decryption, ids::kDecBrowseDestination},
    TooltipRegistration{ui::Page::Encryption, ids::kEncSelfDecrypting},
    TooltipRegistration{ui::Page::Encryption, ids::kEncDeleteSources},
    TooltipRegistration{ui::Page::Encryption, ids::kEncOutput},
    TooltipRegistration{ui::Page::Decryption, ids::kDecDestination},
};

// The tooltip text a page's template gives a control ("" when none).
QString templateTooltip(ui::Page page, int id) {
    // The page chooses which template is searched. The first control with the id and a tooltip
    // wins, and a missing template or control gives an empty tooltip.
    const int templateId = page == ui::Page::Encryption ? res::kEncryptionPageTemplate : res::kDecryptionPageTemplate;
    const res::DialogTemplate* dialog = res::dialogTemplate(templateId);
    if (dialog == nullptr) {
        return {};
    }
    for (const res::ControlTemplate& control : dialog->controls) {
        if (control.id == id && control.tooltip != nullptr) {
            return QString::fromUtf8(control.tooltip);
        }
    }
    return {};
}

// Registers `text` as the tooltip of a page control.
void addTooltip(ui::Page page, int id, const QString& text) {
    // A control that is not registered is skipped.
    if (QWidget* control = findControl(ui::Control{page, id}); control != nullptr) {
        control->setToolTip(text);
    }
}

void focus(ui::Page page, int id) {
    if (QWidget* control = findControl(ui::Control{page, id}); control != nullptr) {
        control->setFocus(Qt::OtherFocusReason);
    }
}

void setField(ui::Page page, int id, const std::string& text) {
    ui::setControlText(ui::Control{page, id}, text);
}

}  // namespace

MainWindow::MainWindow() : QWidget(nullptr) {
    // The flags leave out the maximize button, so the window keeps its template size.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setObjectName(QStringLiteral("mainWindow"));
    (void)buildDialog(this, res::kMainWindowTemplate);
    registerMainWindow(this);
    setAcceptDrops(true);
    // The pages' tooltips show also while another window is active.
    setAttribute(Qt::WA_AlwaysShowToolTips);
    setMouseTracking(true);

    toolbar_ = new Toolbar(this);
    // The toolbar spans the full width at its preferred height; resizeEvent repeats this.
    toolbar_->setGeometry(0, 0, width(), toolbar_->sizeHint().height());
    toolbar_->show();
    connect(toolbar_, &Toolbar::command, this, &MainWindow::sendCommand);

    // The maker line becomes a link label only when the template has a QLabel with its id.
    if (auto* maker = qobject_cast<QLabel*>(app::findControl(this, kMakerLineId)); maker != nullptr) {
        makerLine_ = new LinkLabel(maker, kMakerLineId, QUrl(QString::fromLatin1(web::kProductPage)));
    }
    placeholder_ = app::findControl(this, kPlaceholderId);

    tabs_ = qobject_cast<QTabBar*>(app::findControl(this, kTabControlId));
    // Without a tab bar in the template, one is created at Qt's default geometry.
    if (tabs_ == nullptr) {
        tabs_ = new QTabBar(this);
    }
    tabs_->setDrawBase(false);
    tabs_->setIconSize(QSize(16, 16));
    tabs_->addTab(vectorIcon("tab_encryption"), QStringLiteral("Encryption"));
    tabs_->addTab(vectorIcon("tab_decryption"), QStringLiteral("Decryption"));
    registerControl(ui::Page::MainWindow, kTabControlId, tabs_);

    encryptionPage_ = new EncryptionPage(this);
    decryptionPage_ = new DecryptionPage(this);
    registerPage(ui::Page::Encryption, encryptionPage_);
    registerPage(ui::Page::Decryption, decryptionPage_);
    // Moving over a page, outside its controls, ends a link label's highlight.
    connect(encryptionPage_, &EncryptionPage::pointerMoved, this, [] { clearLinkHighlight(); });
    connect(decryptionPage_, &DecryptionPage::pointerMoved, this, [] { clearLinkHighlight(); });

    registerTooltips();

    decryptionPage_->hide();
    encryptionPage_->move(pageCorner());
    currentPage = ui::Page::Encryption;
    encryptionPage_->show();
    // The pages, created later, would otherwise stack above the tab bar and the toolbar where they
    // overlap.
    tabs_->raise();
    toolbar_->raise();

    // Connected last, so adding the tabs above does not reach onTabChanged.
    connect(tabs_, &QTabBar::currentChanged, this, &MainWindow::onTabChanged);
    setUpKeyboardAccess(*this);
}

MainWindow::~MainWindow() {
    // Only the registered main window clears the registry, so destroying any other MainWindow
    // leaves it intact.
    if (mainWindow() == this) {
        clearRegistry();
    }
}

void MainWindow::registerTooltips() {
    for (const TooltipRegistration& entry : kTooltipRegistrations) {
        addTooltip(entry.page, entry.id, templateTooltip(entry.page, entry.id));
    }
}

QPoint MainWindow::pageCorner() const {
    // Pages sit at the placeholder's top-left corner, or at the window's origin without one.
    return placeholder_ != nullptr ? placeholder_->geometry().topLeft() : QPoint();
}

void MainWindow::showPage(int index) {
    QWidget* shown = index == 0 ? static_cast<QWidget*>(encryptionPage_) : static_cast<QWidget*>(decryptionPage_);
    QWidget* hidden = index == 0 ? static_cast<QWidget*>(decryptionPage_) : static_cast<QWidget*>(encryptionPage_);
    {
        // Signals are blocked so that setting the index from code does not call onTabChanged
        // again.
        const QSignalBlocker quiet(tabs_);
        tabs_->setCurrentIndex(index);
    }
    hidden->hide();
    shown->move(pageCorner());
    currentPage = index == 0 ? ui::Page::Encryption : ui::Page::Decryption;
    shown->show();
}

void MainWindow::onTabChanged(int index) {
    // Any other index, such as -1 from an emptied tab bar, changes nothing.
    if (index == 0) {
        showPage(0);
        setMainWindowTitle(QString::fromUtf8(kTitleEncryptingFiles));
        focus(ui::Page::Encryption, ids::kEncSource);
    } else if (index == 1) {
        showPage(1);
        setMainWindowTitle(QString::fromUtf8(kTitleDecrypting));
        focus(ui::Page::Decryption, ids::kDecSource);
    }
}

void MainWindow::sendCommand(int commandId) {
    switch (commandId) {
        case kCmdAbout:
            (void)showAboutBox(this);
            break;
        case kCmdAlwaysOnTop:
            toggleAlwaysOnTop();
            break;
        case kCmdExit:
            close();
            break;
        case kCmdBrowse:
            browse();
            break;
        case kCmdHelp:
            openHelp();
            break;
        // Unknown command ids are ignored.
        default:
            break;
    }
}

void MainWindow::setStaysOnTop(bool onTop) {
    const Qt::WindowFlags flags =
        onTop ? windowFlags() | Qt::WindowStaysOnTopHint : windowFlags() & ~Qt::WindowStaysOnTopHint;
    if (QWindow* shown = windowHandle()) {
        // Told to the shown window directly: changing a widget's flags would hide it and
        // show it again. A window system that ignores the hint (Wayland) still gets the
        // request, and the stored setting follows the button either way.
        overrideWindowFlags(flags);
        shown->setFlags(flags);
    } else {
        setWindowFlags(flags);
    }
}

void MainWindow::toggleAlwaysOnTop() {
    if (alwaysOnTop) {
        // Stored at close only.
        setStaysOnTop(false);
        toolbar_->showAlwaysOnTop(false);
        alwaysOnTop = false;
    } else {
        // Switching on is written to the settings at once, as well as at close.
        settings::writeInt(settings::kTopmost, 1);
        setStaysOnTop(true);
        toolbar_->showAlwaysOnTop(true);
        alwaysOnTop = true;
    }
}

void MainWindow::browse() {
    // The pages' own Browse buttons are disabled during a job; the toolbar's must not
    // change the sources under the worker either.
    if (jobSettings.jobRunning.load()) {
        return;
    }
    if (currentPage == ui::Page::Encryption) {
        // Sent as the page's own command, so the toolbar's Browse acts like the page's Browse
        // button.
        encryptionPage_->sendCommand(ids::kEncBrowseSource);
    } else if (currentPage == ui::Page::Decryption) {
        decryptionPage_->sendCommand(ids::kDecBrowseSource);
    }
}

QString MainWindow::helpFilePath() {
    if (helpFolderOverride.isEmpty()) {
        // Without an override the file is looked up with companionFile under share/quillox and its
        // bytes turned into a QString.
        return fromBytes(platform::companionFile("share/quillox", "quillox.html"));
    }
    return helpFolderOverride + QStringLiteral("/quillox.html");
}

void MainWindow::setHelpFolder(const QString& folder) {
    helpFolderOverride = folder;
}

void MainWindow::openHelp() {
    const QString path = helpFilePath();
    // A missing help file shows an error instead of handing the desktop a path to nothing.
    if (!QFileInfo(path).isFile()) {
        ui::showMessage(kHelpMissingMessage, "Error", ui::Icon::Error);
        return;
    }
    (void)openExternally(QUrl::fromLocalFile(path));
}

void MainWindow::dropPaths(const std::vector<std::string>& paths) {
    // The running job reads the source list, the mode and the count: a drop now is ignored.
    if (jobSettings.jobRunning.load()) {
        return;
    }
    // The list holds quoted paths, each followed by a space; count counts only paths added before
    // any folder.
    std::string list;
    int count = 0;
    bool folderDropped = false;
    for (const std::string& path : paths) {
        // A path the list cannot carry would be read back as another path: refuse the drop.
        if (!quotablePath(path)) {
            ui::showMessage(formatMessage(kUnquotablePathMessage, {path}), "quillox Error", ui::Icon::Error);
            return;
        }
        // Example: dropping a.txt, dir and b.txt leaves the list as the quoted dir alone, and
        // b.txt is never read.
        if (platform::canEnterFolder(path)) {
            // A folder replaces everything before it and ends the drop in folder mode.
            list = quotePath(path);
            folderDropped = true;
            break;
        }
        list += quotePath(path);
        list += ' ';
        ++count;
    }
    jobSettings.sourceCount = count;
    if (folderDropped) {
        // The command is a toggle: when folder mode is already on it is first switched off, so the
        // second send always switches it on.
        if (jobSettings.folderMode) {
            encryptionPage_->sendCommand(ids::kEncFolderMode);
        }
        encryptionPage_->sendCommand(ids::kEncFolderMode);
    }

    if (currentPage == ui::Page::Encryption) {
        setField(ui::Page::Encryption, ids::kEncSource, list);
        std::vector<std::string> first(1);
        // Only the first path is read back from the list; when that succeeds, the output field
        // gets its default output name, chosen by the self-decrypting option.
        if (extractQuotedPaths(first, list, 1) == 0 && !first[0].empty()) {
            setField(ui::Page::Encryption, ids::kEncOutput,
                     quotePath(defaultOutputPath(first[0], !jobSettings.selfDecrypting)));
        }
        focus(ui::Page::Encryption, ids::kEncStart);
    } else if (currentPage == ui::Page::Decryption) {
        setField(ui::Page::Decryption, ids::kDecSource, list);
    }
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
    // Only drags carrying URLs are accepted, and none while a job runs.
    if (event->mimeData()->hasUrls() && !jobSettings.jobRunning.load()) {
        event->acceptProposedAction();
    }
}

void MainWindow::dropEvent(QDropEvent* event) {
    // The raw list keeps names that are not UTF-8 byte for byte; Qt's URLs would not.
    const std::vector<std::string> paths =
        localPathsFromUriList(event->mimeData()->data(QStringLiteral("text/uri-list")));
    // A drop without any local path is neither accepted nor applied.
    if (paths.empty()) {
        return;
    }
    event->acceptProposedAction();
    dropPaths(paths);
}

void MainWindow::mouseMoveEvent(QMouseEvent* event) {
    // A move over the window outside any link label ends the highlight; link labels consume their
    // own moves.
    clearLinkHighlight();
    QWidget::mouseMoveEvent(event);
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (toolbar_ != nullptr) {
        toolbar_->setGeometry(0, 0, width(), toolbar_->sizeHint().height());
    }
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // Closing is refused with a warning while a job runs, and nothing is stored.
    if (jobSettings.jobRunning.load()) {
        ui::showMessage(kBusyMessage, "quillox", ui::Icon::Warning);
        event->ignore();
        return;
    }
    settings::writeInt(settings::kTopmost, alwaysOnTop ? 1 : 0);
    settings::writeInt(settings::kDeleteOK, jobSettings.deleteAfterEncrypt ? 1 : 0);
    settings::writeInt(settings::kDeleteQLX, jobSettings.deleteAfterDecrypt ? 1 : 0);
    // Stored as 1 for Windows and 0 for every other system.
    settings::writeInt(settings::kSelfDecryptingFor, jobSettings.selfDecryptingFor == StubSystem::Windows ? 1 : 0);
    event->accept();
}

}  // namespace qlx::app
