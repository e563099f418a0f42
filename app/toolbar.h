// The main window's toolbar: Browse, Always on top (a check button), Exit, Help and About,
// with separators between the groups, their tooltips from the string table, and the
// donate label placed on the bar after the buttons.
#pragma once

#include <QAction>
#include <QLabel>
#include <QString>
#include <QToolBar>

#include "resources/control_ids.h"

namespace qlx::app {

// Toolbar id and command ids.
inline constexpr int kToolbarId = 1200;
inline constexpr int kCmdAbout = 40010;
inline constexpr int kCmdAlwaysOnTop = ids::kCmdAlwaysOnTop;
inline constexpr int kCmdExit = 40012;
inline constexpr int kCmdBrowse = 40014;
inline constexpr int kCmdHelp = 40015;
// String id of the Always on top tooltip while the option is on.
inline constexpr int kStrAlwaysOnTopOn = 40016;

// A string of the string table by id ("" for an unknown id).
[[nodiscard]] QString stringTableText(int id);

// The tooltip of a toolbar button: the string with the command's id, except for Always on
// top while it is on.
[[nodiscard]] QString toolbarTooltip(int commandId, bool alwaysOnTop);

class Toolbar : public QToolBar {
    Q_OBJECT
public:
    explicit Toolbar(QWidget* parent);

    // The button of a command, or nullptr.
    [[nodiscard]] QAction* action(int commandId) const;
    [[nodiscard]] QLabel* donateLabel() const { return donateLabel_; }
    // Shows Always on top pressed or up, with the matching tooltip.
    void showAlwaysOnTop(bool on);

signals:
    // A button was pressed; carries its command id.
    void command(int commandId);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    void placeDonateLabel();

    QLabel* donateLabel_ = nullptr;
};

}  // namespace qlx::app
