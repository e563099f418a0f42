/*
 * Shows the decryption page, built from its template and registered as the Decryption page. Each
 * control command, whether clicked or sent by other code, goes through sendCommand. The options
 * are kept in the shared jobSettings. Starting checks, in order: a running job, which is offered
 * cancellation; a worker still active; an empty source field; and the password center's answer.
 * Only then does it call startWorker(1).
 */
#include "app/decryption_page.h"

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

DecryptionPage::DecryptionPage(QWidget* parent) : QWidget(parent) {
    (void)buildDialog(this, res::kDecryptionPageTemplate);
    setMouseTracking(true);
    registerPage(ui::Page::Decryption, this);
    for (const int id : {ids::kDecBrowseSource, ids::kDecBrowseDestination, ids::kDecDeleteQlx, ids::kDecStart}) {
        // The handler receives the command id that the control sends, so one lambda serves all
        // four controls.
        connectCommand(this, id, [this](int command) { sendCommand(command); });
    }
}

QWidget* DecryptionPage::control(int id) const {
    return findControl(this, id);
}

void DecryptionPage::mouseMoveEvent(QMouseEvent* event) {
    // The signal is sent before the base handler runs.
    emit pointerMoved();
    QWidget::mouseMoveEvent(event);
}

void DecryptionPage::sendCommand(int id) {
    switch (id) {
        case ids::kDecBrowseSource:
            chooseSource();
            break;
        case ids::kDecBrowseDestination:
            chooseDestination();
            break;
        case ids::kDecDeleteQlx:
            toggleDeleteAfterDecrypt();
            break;
        case ids::kDecStart:
            startOrCancel();
            break;
        default:
            break;
    }
}

void DecryptionPage::chooseSource() {
    std::vector<std::string> paths;
    if (chooseFile(this, paths, false, kChooseQlxFile)) {
        // A true result from chooseFile guarantees at least one path.
        setFieldText(this, ids::kDecSource, quotePath(paths.front()));
    }
}

void DecryptionPage::chooseDestination() {
    std::string folder;
    if (chooseFolder(this, folder, kChooseDestinationFolder)) {
        setFieldText(this, ids::kDecDestination, quotePath(folder));
    }
}

void DecryptionPage::toggleDeleteAfterDecrypt() {
    // The setting is flipped first and the box is then set from it, so the box and jobSettings
    // always agree.
    jobSettings.deleteAfterDecrypt = !jobSettings.deleteAfterDecrypt;
    setBoxChecked(this, ids::kDecDeleteQlx, jobSettings.deleteAfterDecrypt);
    // Focus returns to the page rather than staying on the check box.
    setFocus(Qt::OtherFocusReason);
}

void DecryptionPage::startOrCancel() {
    // While a job runs, the same button acts as Cancel.
    if (jobSettings.jobRunning.load()) {
        offerCancel();
        return;
    }
    if (workerActive()) {
        return;  // the last job is still winding down, or the new one has not begun yet
    }
    if (fieldText(this, ids::kDecSource).empty()) {
        ui::showMessage("Please enter a valid filepath to decrypt", "quillox Error", ui::Icon::Error);
        return;
    }
    // Anything other than 1 from the password center abandons the start.
    if (runPasswordCenter(this, ui::Page::Decryption) != 1) {
        return;
    }
    (void)startWorker(1);
}

}  // namespace qlx::app
