/*
 * Shows the encryption page, built from its template and registered as the Encryption page.
 * Control commands are routed through sendCommand. The options are kept in the shared jobSettings,
 * and each toggle updates the setting, the matching box, the labels and the main window's title.
 * Choosing sources fills the source field with a quoted path list, counts the sources in
 * jobSettings.sourceCount and writes the default output name. outputConfirmed_ is true only while
 * the output came from the save chooser and has not been edited since. It is handed to the job as
 * replaceConfirmed before startWorker(0).
 */
#include "app/encryption_page.h"

#include <QComboBox>
#include <QLineEdit>
#include <vector>

#include "app/choosers.h"
#include "app/dialog_template.h"
#include "app/job_thread.h"
#include "app/page_controls.h"
#include "app/password_center.h"
#include "app/ui_registry.h"
#include "bundle/path_helpers.h"
#include "jobs/job_settings.h"
#include "resources/control_ids.h"

namespace qlx::app {
namespace {

constexpr int kSourceLabel = 1083;
constexpr int kOutputLabel = 1093;

// The default output name of the list's first path, in quotes; "" when the list has none.
std::string defaultOutputField(const std::string& list) {
    std::vector<std::string> firstPath;
    // Only the first quoted path is extracted. A nonzero result or an empty first path gives an
    // empty output field.
    if (extractQuotedPaths(firstPath, list, 1) != 0 || firstPath.empty() || firstPath.front().empty()) {
        return {};
    }
    // The second argument is true when a .qlx file is made and false when a self-decrypting file
    // is made.
    return quotePath(defaultOutputPath(firstPath.front(), !jobSettings.selfDecrypting));
}

// The quoted path list of a chooser's selection; counts the paths in sourceCount. A single
// path is written without the trailing space of a list.
std::string sourceList(const std::vector<std::string>& paths) {
    // paths must not be empty: chooseFile returns true only with at least one path.
    std::string list;
    jobSettings.sourceCount = 0;
    const std::string folder = folderOf(paths.front());
    bool oneFolder = true;
    std::vector<std::string> names;
    for (const std::string& path : paths) {
        oneFolder = oneFolder && folderOf(path) == folder;
        names.push_back(lastComponent(path));
    }
    // Paths that all share a folder are joined by joinMultiSelection, which also sets the count.
    // Otherwise each path is quoted and followed by a space. For example, /a/x and /b/y give two
    // quoted entries and a count of 2.
    if (oneFolder) {
        (void)joinMultiSelection(folder, names, list, jobSettings.sourceCount);
    } else {
        for (const std::string& path : paths) {
            list += quotePath(path) + ' ';
            ++jobSettings.sourceCount;
        }
    }
    // A count of 0 or 1 is always replaced by the single quoted first path, with a count of
    // exactly 1.
    if (jobSettings.sourceCount <= 1) {
        list = quotePath(paths.front());
        jobSettings.sourceCount = 1;
    }
    return list;
}

}  // namespace

// extension includes its dot. For example, a.qlx with ".exe" gives a.exe.
std::string replaceExtension(const std::string& path, const std::string& extension) {
    return withoutExtension(path) + extension;
}

EncryptionPage::EncryptionPage(QWidget* parent) : QWidget(parent) {
    (void)buildDialog(this, res::kEncryptionPageTemplate);
    setMouseTracking(true);
    registerPage(ui::Page::Encryption, this);
    for (const int id : {ids::kEncFolderMode, ids::kEncSelfDecrypting, ids::kEncDeleteSources, ids::kEncBrowseSource,
                         ids::kEncBrowseOutput, ids::kEncStart}) {
        connectCommand(this, id, [this](int command) { sendCommand(command); });
    }
    if (auto* output = qobject_cast<QLineEdit*>(control(ids::kEncOutput))) {
        // Any change to the output field withdraws the confirmation that the save chooser gave.
        connect(output, &QLineEdit::textChanged, this, [this] { outputConfirmed_ = false; });
    }
    if (auto* system = qobject_cast<QComboBox*>(control(ids::kEncSelfDecryptingFor))) {
        // Index 1 selects Windows; every other index selects Linux. setSelfDecryptingFor maps the
        // other way.
        connect(system, &QComboBox::currentIndexChanged, this, [](int index) {
            jobSettings.selfDecryptingFor = index == 1 ? StubSystem::Windows : StubSystem::Linux;
        });
    }
}

void EncryptionPage::setSelfDecryptingFor(StubSystem system) {
    jobSettings.selfDecryptingFor = system;
    if (auto* list = qobject_cast<QComboBox*>(control(ids::kEncSelfDecryptingFor))) {
        list->setCurrentIndex(system == StubSystem::Windows ? 1 : 0);
    }
}

QWidget* EncryptionPage::control(int id) const {
    return findControl(this, id);
}

void EncryptionPage::mouseMoveEvent(QMouseEvent* event) {
    emit pointerMoved();
    QWidget::mouseMoveEvent(event);
}

void EncryptionPage::sendCommand(int id) {
    switch (id) {
        case ids::kEncFolderMode:
            toggleFolderMode();
            break;
        case ids::kEncSelfDecrypting:
            toggleSelfDecrypting();
            break;
        case ids::kEncDeleteSources:
            toggleDeleteAfterEncrypt();
            break;
        case ids::kEncBrowseSource:
            chooseSource();
            break;
        case ids::kEncBrowseOutput:
            chooseOutput();
            break;
        case ids::kEncStart:
            startOrCancel();
            break;
        default:
            break;
    }
}

void EncryptionPage::toggleFolderMode() {
    jobSettings.folderMode = !jobSettings.folderMode;
    setBoxChecked(this, ids::kEncFolderMode, jobSettings.folderMode);
    if (jobSettings.folderMode) {
        setLabelText(this, kSourceLabel, QStringLiteral("Specify the folder that you want to encrypt:"));
        setMainWindowTitle(QStringLiteral("quillox 2.0 - Encrypting a folder"));
    } else {
        setLabelText(this, kSourceLabel, QStringLiteral("Specify the file(s) that you want to encrypt:"));
        setMainWindowTitle(QStringLiteral("quillox 2.0 - Encrypting file(s)"));
    }
    setFocus(Qt::OtherFocusReason);
}

void EncryptionPage::toggleSelfDecrypting() {
    std::string extension;
    // Each branch is chosen by the current setting, which is flipped only after the output field
    // has been rewritten.
    if (!jobSettings.selfDecrypting) {
        setBoxChecked(this, ids::kEncSelfDecrypting, true);
        setMainWindowTitle(QStringLiteral("quillox 2.0 - Creating a self-decrypting file"));
        setLabelText(this, kOutputLabel, QStringLiteral("Specify a name for the self-decryptable file:"));
        extension = ".exe";
    } else {
        setBoxChecked(this, ids::kEncSelfDecrypting, false);
        setMainWindowTitle(QStringLiteral("quillox 2.0 - Encrypting file(s)"));
        setLabelText(this, kOutputLabel, QStringLiteral("Specify a name for the qlx file:"));
        extension = ".qlx";
    }
    const std::string output = fieldText(this, ids::kEncOutput);
    std::vector<std::string> firstPath;
    // A field without a quoted path is left as it is.
    if (!output.empty() && extractQuotedPaths(firstPath, output, 1) == 0 && !firstPath.empty() &&
        !firstPath.front().empty()) {
        // Only the first quoted path of the output field is kept, with its extension swapped for
        // the new kind.
        setFieldText(this, ids::kEncOutput, quotePath(replaceExtension(firstPath.front(), extension)));
    }
    jobSettings.selfDecrypting = !jobSettings.selfDecrypting;
    if (QWidget* system = control(ids::kEncSelfDecryptingFor)) {
        // The target-system list is only enabled while self-decrypting files are made.
        system->setEnabled(jobSettings.selfDecrypting);
    }
    setFocus(Qt::OtherFocusReason);
}

void EncryptionPage::toggleDeleteAfterEncrypt() {
    jobSettings.deleteAfterEncrypt = !jobSettings.deleteAfterEncrypt;
    setBoxChecked(this, ids::kEncDeleteSources, jobSettings.deleteAfterEncrypt);
    setFocus(Qt::OtherFocusReason);
}

void EncryptionPage::chooseSource() {
    // The count is reset before the chooser runs, so it stays 0 when the choice is cancelled.
    jobSettings.sourceCount = 0;
    std::string list;
    if (!jobSettings.folderMode) {
        std::vector<std::string> paths;
        if (!chooseFile(this, paths, false, kChooseSourceFiles)) {
            return;
        }
        list = sourceList(paths);
    } else {
        std::string folder;
        if (!chooseFolder(this, folder, kChooseSourceFolder)) {
            return;
        }
        list = quotePath(folder);
        // A folder always counts as a single source.
        jobSettings.sourceCount = 1;
    }
    setFieldText(this, ids::kEncSource, list);
    // The default output replaces whatever the output field held before.
    setFieldText(this, ids::kEncOutput, defaultOutputField(list));
    if (QWidget* start = control(ids::kEncStart)) {
        start->setFocus(Qt::OtherFocusReason);
    }
}

void EncryptionPage::chooseOutput() {
    std::vector<std::string> paths;
    // The save chooser's kind, and with it its filter and extension, follows the self-decrypting
    // setting.
    const int kind = jobSettings.selfDecrypting ? kChooseSelfDecrypting : kChooseEncryptedFile;
    if (chooseFile(this, paths, true, kind)) {
        setFieldText(this, ids::kEncOutput, quotePath(paths.front()));
        // The flag is set after the field is written, so a textChanged signal caused by that write
        // cannot clear it.
        outputConfirmed_ = true;
    }
}

void EncryptionPage::startOrCancel() {
    if (jobSettings.jobRunning.load()) {
        offerCancel();
        return;
    }
    if (workerActive()) {
        return;  // the last job is still winding down, or the new one has not begun yet
    }
    if (fieldText(this, ids::kEncSource).empty()) {
        ui::showMessage("Please enter a valid filepath to encrypt", "quillox Error", ui::Icon::Error);
        return;
    }
    if (runPasswordCenter(this, ui::Page::Encryption) != 1) {
        return;
    }
    // replaceConfirmed is true only when the output came from the save chooser and was not edited
    // afterwards.
    jobSettings.replaceConfirmed = outputConfirmed_;
    (void)startWorker(0);
}

}  // namespace qlx::app
