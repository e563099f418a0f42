// The Password center: the modal dialog that asks for the job's password (twice when
// encrypting, OK enabled only while both boxes match) and can remember it for the user,
// scrambled with Blowfish under a fixed key in the settings store.
#pragma once

#include <QByteArray>
#include <QDialog>
#include <string>

#include "platform/window_ops.h"

class QAction;
class QLineEdit;

namespace qlx::app {

// Remember the password: loaded from "SavedPW" at every opening, toggled by the check box,
// acted on by OK. Off at start.
extern bool rememberPassword;

class PasswordCenter : public QDialog {
    Q_OBJECT
public:
    // `page`: the page that asks (Encryption or Decryption).
    PasswordCenter(ui::Page page, QWidget* owner);
    ~PasswordCenter() override;

    [[nodiscard]] QWidget* control(int id) const;

    // Escape and the window's close do nothing: only OK and Cancel end the dialog.
    void reject() override {}
    // Ends the dialog with both passwords hidden again.
    void done(int result) override;

    // The Show password button of a box (1065 or 1064), or nullptr.
    [[nodiscard]] QAction* showPasswordAction(int boxId) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void loadRemembered();
    void updateOkOnKeyRelease();
    void toggleRemember();
    void accept() override;
    void wipeBoxes();
    void addShowPasswordButton(QLineEdit* box);
    void updateStrength();

    ui::Page page_;
    QLineEdit* password_ = nullptr;
    QLineEdit* confirmation_ = nullptr;
};

// Opens the Password center modally over `owner`. Returns 1 when the user confirmed a
// password (it is then in jobSettings.password), 0 when cancelled.
[[nodiscard]] int runPasswordCenter(QWidget* owner, ui::Page page);

// The stored form of a remembered password: its bytes zero-filled to a multiple of 8 and
// encrypted under the fixed key; and the way back (the text up to its first zero byte).
[[nodiscard]] QByteArray scramblePassword(const std::string& password);
[[nodiscard]] std::string unscramblePassword(const QByteArray& stored);

}  // namespace qlx::app
