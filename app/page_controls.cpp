/*
 * Gives the pages access to their template controls by id. Each helper finds the control with
 * findControl and casts it to the expected kind, and does nothing (or returns "") when the id is
 * missing or has another kind. Text crosses between pages and jobs as bytes, through toBytes and
 * fromBytes.
 */
#include "app/page_controls.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>

#include "app/dialog_template.h"
#include "app/text_bytes.h"
#include "jobs/job_settings.h"
#include "platform/window_ops.h"

namespace qlx::app {

std::string fieldText(const QWidget* page, int id) {
    if (auto* edit = qobject_cast<QLineEdit*>(findControl(page, id))) {
        return toBytes(edit->text());
    }
    return {};
}

void setFieldText(const QWidget* page, int id, std::string_view text) {
    if (auto* edit = qobject_cast<QLineEdit*>(findControl(page, id))) {
        edit->setText(fromBytes(text));
    }
}

void setLabelText(const QWidget* page, int id, const QString& text) {
    if (auto* label = qobject_cast<QLabel*>(findControl(page, id))) {
        label->setText(text);
    }
}

void setBoxChecked(const QWidget* page, int id, bool checked) {
    if (auto* box = qobject_cast<QAbstractButton*>(findControl(page, id))) {
        box->setChecked(checked);
    }
}

void connectCommand(QWidget* page, int id, const std::function<void(int)>& target) {
    if (auto* button = qobject_cast<QAbstractButton*>(findControl(page, id))) {
        // The id is captured so that one target can serve several buttons and still tell them
        // apart.
        QObject::connect(button, &QAbstractButton::clicked, page, [target, id] { target(id); });
    }
}

void offerCancel() {
    const auto jobRuns = [] { return jobSettings.jobRunning.load(); };
    // jobRuns is tested again after a Yes because the job may have ended while the question was
    // open, and then no stale cancel request is set.
    if (askYesNoWhile("Are you sure you want to cancel the job?", "quillox", jobRuns) && jobRuns()) {
        jobSettings.cancelRequested.store(true);
    }
}

}  // namespace qlx::app
