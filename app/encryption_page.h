// The encryption page: the source (files or one folder), the output name, the three
// options and the Encrypt button, which becomes Cancel while a job runs. Built from
// template 124. Other parts drive it with the same command ids its controls send.
#pragma once

#include <QWidget>

#include "container/stub_system.h"

namespace qlx::app {

class EncryptionPage : public QWidget {
    Q_OBJECT
public:
    explicit EncryptionPage(QWidget* parent = nullptr);

    // Acts as command `id`: 1049 folder mode, 1087 self-decrypting output, 1088 delete
    // after encryption, 1066 choose the source, 1069 choose the output name, 1061 start or
    // cancel. Other ids are ignored.
    void sendCommand(int id);
    // The control with template id `id`, or nullptr.
    [[nodiscard]] QWidget* control(int id) const;
    // Chooses the system a self-decrypting file is made for (list 1103 and the job's
    // setting), as the user's choice in the list does.
    void setSelfDecryptingFor(StubSystem system);

signals:
    // The mouse moved over the page outside its controls (ends a link label's highlight).
    void pointerMoved();

protected:
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void toggleFolderMode();
    void toggleSelfDecrypting();
    void toggleDeleteAfterEncrypt();
    void chooseSource();
    void chooseOutput();
    void startOrCancel();

    // The output name was confirmed in the save chooser (which asks before it picks an
    // existing file): the job does not ask again. Cleared whenever the output field changes.
    bool outputConfirmed_ = false;
};

// The output name with its extension replaced by `extension` (".exe" or ".qlx"): the
// name is cut at the last '.' of its last component, or the extension is appended.
[[nodiscard]] std::string replaceExtension(const std::string& path, const std::string& extension);

}  // namespace qlx::app
