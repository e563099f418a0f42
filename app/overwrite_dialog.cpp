/*
 * Builds the overwrite question from its dialog template, grows it to fit a long path, and ties
 * each of the three buttons to an answer that becomes the dialog's exit code. runOverwriteDialog
 * first asks the test hooks for a scripted answer, which can replace the dialog entirely or drive
 * the real one. Otherwise the button press, through done(), becomes the result of exec(), and that
 * result is turned back into an answer.
 */
#include "app/overwrite_dialog.h"

#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>

#include "app/dialog_template.h"
#include "app/test_hooks.h"
#include "app/text_bytes.h"
#include "resources/control_ids.h"

namespace qlx::app {

OverwriteDialog::OverwriteDialog(const QString& targetPath, QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    (void)buildDialog(this, res::kOverwriteTemplate);
    setModal(true);
    if (auto* text = qobject_cast<QLabel*>(control(ids::kOverwriteText))) {
        text->setText(QStringLiteral("Would you like to overwrite the file: %1?").arg(targetPath));
        // A long path takes more lines than the template has room for: make room below the
        // text so that it is never hidden behind the buttons.
        const int extra = text->heightForWidth(text->width()) - text->height();
        // The shortfall is what the label needs at its width minus what it has. For example, 48 px
        // needed against 32 px given makes extra 16: the label grows by 16, each of the three
        // buttons moves 16 down, and the fixed window height grows by 16.
        if (extra > 0) {
            text->resize(text->width(), text->height() + extra);
            for (const int id : {ids::kOverwriteYes, ids::kOverwriteNo, ids::kOverwriteYesToAll}) {
                if (QWidget* button = control(id)) {
                    button->move(button->x(), button->y() + extra);
                }
            }
            setFixedSize(width(), height() + extra);
        }
    }
    const std::pair<int, ui::OverwriteAnswer> buttons[] = {
        {ids::kOverwriteYes, ui::OverwriteAnswer::Yes},
        {ids::kOverwriteNo, ui::OverwriteAnswer::No},
        {ids::kOverwriteYesToAll, ui::OverwriteAnswer::YesToAll},
    };
    for (const auto& [id, answer] : buttons) {
        if (auto* button = qobject_cast<QPushButton*>(control(id))) {
            // Neither default nor auto-default, so no button stands ready to be pressed by Enter.
            button->setAutoDefault(false);
            button->setDefault(false);
            // The answer is copied into each lambda, so every button ends the dialog with its own
            // code rather than the loop's last one.
            connect(button, &QPushButton::clicked, this, [this, answer = answer] { done(static_cast<int>(answer)); });
        }
    }
}

QWidget* OverwriteDialog::control(int id) const {
    return findControl(this, id);
}

void OverwriteDialog::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        // Return, Enter and Escape are swallowed here instead of reaching QDialog, which would
        // press a default button or call reject().
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Escape:
            event->accept();
            return;
        default:
            QDialog::keyPressEvent(event);
    }
}

ui::OverwriteAnswer runOverwriteDialog(QWidget* owner, const std::string& targetPath) {
    auto scripted = test_hooks::takeAnswer(
        {test_hooks::ModalKind::Overwrite, "quillox 2.0 - Confirm file overwrite", targetPath, ui::Icon::None, -1});
    // A scripted answer with no drive step returns its stored result before any dialog exists; one
    // with a drive step lets the test work the real dialog.
    if (scripted && !scripted->drive) {
        return static_cast<ui::OverwriteAnswer>(scripted->result);
    }
    OverwriteDialog dialog(fromBytes(targetPath), owner);
    if (scripted) {
        test_hooks::scheduleDrive(&dialog, scripted->drive);
    }
    const int result = dialog.exec();
    // A result outside 0 to 2 is read as No instead of being cast to an answer.
    if (result < 0 || result > 2) {
        return ui::OverwriteAnswer::No;
    }
    return static_cast<ui::OverwriteAnswer>(result);
}

}  // namespace qlx::app
