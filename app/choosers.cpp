/*
 * Runs the modal file and folder choosers for a fixed table of kinds. A test hook may answer a
 * chooser outright or drive the real dialog. Each chosen path is turned into bytes and checked to
 * be quotable. Only then is it written to the caller's output.
 */
#include "app/choosers.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QStandardPaths>

#include "app/test_hooks.h"
#include "app/text_bytes.h"
#include "bundle/path_helpers.h"
#include "jobs/job_settings.h"
#include "platform/files.h"
#include "platform/window_ops.h"

namespace qlx::app {
namespace {

// One row of kFileKinds per file chooser kind, indexed by the kind number.
struct FileKind {
    const char* title;
    const char* filter;         // the filters the user can pick, separated by ";;"
    const char* defaultSuffix;  // "" for none
    bool hideFilterPattern;
};

// The filter of kind 0 lists every file: "*.*" would only match names with a dot here, so
// the pattern is "*" and the description is shown without it.
constexpr FileKind kFileKinds[] = {
    {"quillox 2.0 - Choose file(s) to encrypt", "All Files (*.*) (*)", "", true},
    {"quillox 2.0 - Choose a file to decrypt", "quillox Files (*.qlx);;quillox Self-decrypting files (*.exe)", "qlx",
     false},
    {"quillox 2.0 - Choose name for the self-decrypting file", "quillox Self-decrypting files (*.exe)", "exe", false},
    {"quillox 2.0 - Choose a name for the encrypted file", "quillox Files (*.qlx)", "qlx", false},
};

// A save chooser that takes a name only in a folder that exists ("path must exist"): the
// dialog's own check lets a typed name in a missing folder through.
class SaveChooser : public QFileDialog {
public:
    using QFileDialog::QFileDialog;

    // Only the folder of the first selected file is checked. A save name has one file, and every
    // file of a multi-selection comes from the folder being shown.
    void accept() override {
        const QStringList files = selectedFiles();
        if (!files.isEmpty()) {
            const QString folder = QFileInfo(files.first()).absolutePath();
            // The folder is tested in byte form, the same form that the paths are handed back in.
            if (!platform::canEnterFolder(toBytes(folder))) {
                QMessageBox::warning(
                    this, windowTitle(),
                    QStringLiteral("The folder %1 does not exist.\nCheck the path and try again.").arg(folder));
                // Returning without calling the base accept() keeps the dialog open, so the user
                // can correct the path.
                return;
            }
        }
        QFileDialog::accept();
    }
};

// Refuses paths that a quoted path list cannot hold, with a message naming the first.
bool allQuotable(const std::vector<std::string>& paths) {
    // The check stops at the first bad path. The whole selection is then refused, so the caller
    // never gets only part of it.
    for (const std::string& path : paths) {
        if (!quotablePath(path)) {
            ui::showMessage(formatMessage(kUnquotablePathMessage, {path}), "quillox Error", ui::Icon::Error);
            return false;
        }
    }
    return true;
}

// Used only as the folder chooser's starting folder. The home folder is used when the desktop
// folder does not exist.
QString startFolder() {
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    return QDir(desktop).exists() ? desktop : QDir::homePath();
}

}  // namespace

QString fileChooserTitle(int kind) {
    // Kinds outside 0 to 3 have no row in kFileKinds.
    if (kind < 0 || kind >= static_cast<int>(std::size(kFileKinds))) {
        return {};
    }
    return QString::fromUtf8(kFileKinds[kind].title);
}

QString folderChooserTitle(int kind) {
    switch (kind) {
        case kChooseSourceFolder:
            return QStringLiteral("quillox 2.0 - Choose folder to encrypt");
        case kChooseDestinationFolder:
            return QStringLiteral("quillox 2.0 - Choose folder to save the decrypted file to");
        default:
            return {};
    }
}

// paths is cleared first, so that every false return leaves it empty, including the early ones.
bool chooseFile(QWidget* owner, std::vector<std::string>& paths, bool save, int kind) {
    paths.clear();
    if (kind < 0 || kind >= static_cast<int>(std::size(kFileKinds))) {
        return false;
    }
    const FileKind& settings = kFileKinds[kind];
    // A scripted answer with no drive stands in for the dialog entirely. Result 1 means the user
    // accepted, and its paths are used as given. With a drive, the real dialog runs and the script
    // operates it.
    auto scripted =
        test_hooks::takeAnswer({test_hooks::ModalKind::FileChooser, settings.title, "", ui::Icon::None, kind});
    std::vector<std::string> chosen;
    if (scripted && !scripted->drive) {
        if (scripted->result != 1) {
            return false;
        }
        chosen = scripted->paths;
    } else {
        // SaveChooser's folder check also runs for open choosers. There it passes whenever an
        // existing file was picked.
        SaveChooser dialog(owner, QString::fromUtf8(settings.title));
        dialog.setOption(QFileDialog::DontUseNativeDialog, true);
        dialog.setOption(QFileDialog::HideNameFilterDetails, settings.hideFilterPattern);
        // The table holds the filters joined by ";;". Kind 1 yields two filters.
        dialog.setNameFilters(QString::fromUtf8(settings.filter).split(QStringLiteral(";;")));
        // An empty suffix sets no default suffix.
        dialog.setDefaultSuffix(QString::fromUtf8(settings.defaultSuffix));
        if (save) {
            dialog.setAcceptMode(QFileDialog::AcceptSave);
            dialog.setFileMode(QFileDialog::AnyFile);
        } else {
            dialog.setAcceptMode(QFileDialog::AcceptOpen);
            // Only kind 0 allows several files to be picked at once.
            dialog.setFileMode(kind == kChooseSourceFiles ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
        }
        if (scripted) {
            test_hooks::scheduleDrive(&dialog, scripted->drive);
        }
        if (dialog.exec() != QDialog::Accepted) {
            return false;
        }
        for (const QString& file : dialog.selectedFiles()) {
            chosen.push_back(toBytes(file));
        }
    }
    // A selection with no paths counts as a cancel, just as an unquotable path does.
    if (chosen.empty() || !allQuotable(chosen)) {
        return false;
    }
    paths = std::move(chosen);
    return true;
}

// folder is assigned only on success, so any false return leaves it unchanged.
bool chooseFolder(QWidget* owner, std::string& folder, int kind) {
    // An unknown kind still runs a chooser, with an empty title.
    const QString title = folderChooserTitle(kind);
    auto scripted =
        test_hooks::takeAnswer({test_hooks::ModalKind::FolderChooser, title.toStdString(), "", ui::Icon::None, kind});
    std::string chosen;
    if (scripted && !scripted->drive) {
        if (scripted->result != 1 || scripted->paths.empty()) {
            return false;
        }
        chosen = scripted->paths.front();
    } else {
        QFileDialog dialog(owner, title, startFolder());
        dialog.setOption(QFileDialog::DontUseNativeDialog, true);
        dialog.setOption(QFileDialog::ShowDirsOnly, true);
        dialog.setFileMode(QFileDialog::Directory);
        if (scripted) {
            test_hooks::scheduleDrive(&dialog, scripted->drive);
        }
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
            return false;
        }
        chosen = toBytes(dialog.selectedFiles().front());
    }
    if (chosen.empty() || !allQuotable({chosen})) {
        return false;
    }
    folder = std::move(chosen);
    return true;
}

}  // namespace qlx::app
