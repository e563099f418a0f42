// The overwrite question of an extraction: "Would you like to overwrite the file: %s?"
// with the buttons Yes, No and Yes to All. No button is the default, and Enter, Escape
// and the window's close leave it open: only the three buttons end it.
#pragma once

#include <QDialog>
#include <QString>

#include "platform/window_ops.h"

namespace qlx::app {

class OverwriteDialog : public QDialog {
    Q_OBJECT
public:
    OverwriteDialog(const QString& targetPath, QWidget* owner);

    // The control with the given template id.
    [[nodiscard]] QWidget* control(int id) const;

    void reject() override {}

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

// Shows the dialog modally for `targetPath` (bytes of the path) and returns the answer.
[[nodiscard]] ui::OverwriteAnswer runOverwriteDialog(QWidget* owner, const std::string& targetPath);

}  // namespace qlx::app
