// The decryption page: the .qlx file, the destination folder, the delete option and the
// Decrypt button, which becomes Cancel while a job runs. Built from template 125. Other
// parts drive it with the same command ids its controls send.
#pragma once

#include <QWidget>

namespace qlx::app {

class DecryptionPage : public QWidget {
    Q_OBJECT
public:
    explicit DecryptionPage(QWidget* parent = nullptr);

    // Acts as command `id`: 1059 choose the .qlx file, 1061 choose the destination
    // folder, 1098 delete after decryption, 1060 start or cancel. Other ids are ignored.
    void sendCommand(int id);
    [[nodiscard]] QWidget* control(int id) const;

signals:
    // The mouse moved over the page outside its controls (ends a link label's highlight).
    void pointerMoved();

protected:
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void chooseSource();
    void chooseDestination();
    void toggleDeleteAfterDecrypt();
    void startOrCancel();
};

}  // namespace qlx::app
