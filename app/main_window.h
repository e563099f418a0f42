// The main window: the toolbar, the tab strip that switches between the encryption page
// and the decryption page, the maker line, dropped files and folders, help, the About box,
// always on top, and the close sequence that stores the options.
#pragma once

#include <QString>
#include <QTabBar>
#include <QWidget>
#include <string>
#include <vector>

namespace qlx::app {

class EncryptionPage;
class DecryptionPage;
class LinkLabel;
class Toolbar;

// Main window control ids.
inline constexpr int kTabControlId = 1039;
inline constexpr int kPlaceholderId = 1070;

// The titles the main window shows.
inline constexpr const char* kTitleEncryptingFiles = "quillox 2.0 - Encrypting file(s)";
inline constexpr const char* kTitleDecrypting = "quillox 2.0 - Decrypting a file";
inline constexpr const char* kHelpMissingMessage = "Could not find quillox.html, no help available!";
inline constexpr const char* kBusyMessage = "quillox is processing files right now, please wait until it's finished!";

// Always on top; false at start.
extern bool alwaysOnTop;

class MainWindow : public QWidget {
    Q_OBJECT
public:
    MainWindow();
    ~MainWindow() override;

    // Carries out a command id (the toolbar's, or one sent by start-up); others are ignored.
    void sendCommand(int commandId);

    [[nodiscard]] EncryptionPage* encryptionPage() const { return encryptionPage_; }
    [[nodiscard]] DecryptionPage* decryptionPage() const { return decryptionPage_; }
    [[nodiscard]] QTabBar* tabBar() const { return tabs_; }
    [[nodiscard]] Toolbar* toolbar() const { return toolbar_; }
    [[nodiscard]] LinkLabel* makerLine() const { return makerLine_; }

    // Selects tab `index` (0 encryption, 1 decryption) without the tab-change handling:
    // hides the other page and shows this one at the placeholder, as the current page.
    // Title and focus are left to the caller.
    void showPage(int index);

    // Puts dropped paths (bytes, the file system's form) into the shown page.
    void dropPaths(const std::vector<std::string>& paths);

    // The file the Help command opens: quillox.html beside the program.
    [[nodiscard]] static QString helpFilePath();
    // Tests point the help lookup at another folder ("" restores the program's folder).
    static void setHelpFolder(const QString& folder);

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void onTabChanged(int index);
    void toggleAlwaysOnTop();
    void setStaysOnTop(bool onTop);
    void browse();
    void openHelp();
    void registerTooltips();
    [[nodiscard]] QPoint pageCorner() const;

    Toolbar* toolbar_ = nullptr;
    QTabBar* tabs_ = nullptr;
    QWidget* placeholder_ = nullptr;
    LinkLabel* makerLine_ = nullptr;
    EncryptionPage* encryptionPage_ = nullptr;
    DecryptionPage* decryptionPage_ = nullptr;
};

}  // namespace qlx::app
