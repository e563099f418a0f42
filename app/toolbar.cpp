/*
 * Builds the bar from the kButtons table. Each button is an action whose data holds its command
 * id, and triggering it emits command(id). Tooltips come from kStringTable through toolbarTooltip,
 * and showAlwaysOnTop lets the window set the check state and the matching tooltip. The donate
 * label is a plain child widget rather than an action. placeDonateLabel positions it by hand, and
 * it runs again on every resize, layout request and show so the label stays after the buttons.
 */
#include "app/toolbar.h"

#include <QEvent>
#include <QToolButton>
#include <algorithm>
#include <array>

#include "app/images.h"
#include "app/link_label.h"
#include "resources/web_addresses.h"

namespace qlx::app {
namespace {

struct StringEntry {
    int id;
    const char* text;
};

// The command's own entry is the Always on top text for the off state; kStrAlwaysOnTopOn holds the
// on-state text.
constexpr std::array kStringTable{
    StringEntry{kCmdAbout, "About quillox"},
    StringEntry{kCmdAlwaysOnTop, "Always on top -OFF-"},
    StringEntry{kCmdExit, "Exit quillox"},
    StringEntry{kCmdBrowse, "Browse for a file or folder"},
    StringEntry{kCmdHelp, "View the quillox help file"},
    StringEntry{kStrAlwaysOnTopOn, "Always on top -ON-"},
};

// The buttons in bar order: 0 is a separator, otherwise the command id and its image.
struct ButtonEntry {
    int commandId;
    const char* image;
};

// Separators come before Browse, between the groups and after About; Help and About share one
// group.
constexpr std::array kButtons{
    ButtonEntry{0, nullptr},         ButtonEntry{kCmdBrowse, "browse"},
    ButtonEntry{0, nullptr},         ButtonEntry{kCmdAlwaysOnTop, "always_on_top"},
    ButtonEntry{0, nullptr},         ButtonEntry{kCmdExit, "exit"},
    ButtonEntry{0, nullptr},         ButtonEntry{kCmdHelp, "help"},
    ButtonEntry{kCmdAbout, "about"}, ButtonEntry{0, nullptr},
};

constexpr int kImageSize = 16;
// This is only the smallest left edge; placeDonateLabel moves the label right past any wider
// buttons.
constexpr int kDonateLeft = 165;  // the label's place on the bar, in pixels
constexpr int kDonateGap = 8;     // space kept after the last button when the bar is wider

}  // namespace

// Linear search; an unknown id gives an empty QString.
QString stringTableText(int id) {
    for (const StringEntry& entry : kStringTable) {
        if (entry.id == id) {
            return QString::fromUtf8(entry.text);
        }
    }
    return {};
}

QString toolbarTooltip(int commandId, bool alwaysOnTop) {
    if (commandId == kCmdAlwaysOnTop && alwaysOnTop) {
        return stringTableText(kStrAlwaysOnTopOn);
    }
    return stringTableText(commandId);
}

Toolbar::Toolbar(QWidget* parent) : QToolBar(parent) {
    // The object name has the form ctl<id>, here ctl1200, and the same id is also stored in the
    // controlId property.
    setObjectName(QStringLiteral("ctl%1").arg(kToolbarId));
    setProperty("controlId", kToolbarId);
    setMovable(false);
    setFloatable(false);
    setIconSize(QSize(kImageSize, kImageSize));
    setToolButtonStyle(Qt::ToolButtonIconOnly);
    setContextMenuPolicy(Qt::PreventContextMenu);

    for (const ButtonEntry& entry : kButtons) {
        if (entry.commandId == 0) {
            addSeparator();
            continue;
        }
        // Text and tooltip both use the off-state string; Always on top shows off until
        // showAlwaysOnTop is called.
        QAction* button = addAction(vectorIcon(entry.image), toolbarTooltip(entry.commandId, false));
        button->setData(entry.commandId);
        button->setToolTip(toolbarTooltip(entry.commandId, false));
        // Only Always on top is checkable.
        button->setCheckable(entry.commandId == kCmdAlwaysOnTop);
        const int id = entry.commandId;
        // A check button flips its own state when clicked; the window decides the state.
        connect(button, &QAction::triggered, this, [this, id] { emit command(id); });
    }

    donateLabel_ = new QLabel(QStringLiteral("Donate $10 to ensure further development."), this);
    donateLabel_->setObjectName(QStringLiteral("ctl%1").arg(kDonateLabelId));
    donateLabel_->setProperty("controlId", kDonateLabelId);
    donateLabel_->setTextFormat(Qt::PlainText);
    // The label uses the bar's font at normal weight.
    QFont labelFont = font();
    labelFont.setWeight(QFont::Normal);
    donateLabel_->setFont(labelFont);
    // The LinkLabel is given the label, its id and the donation page address; its pointer is not
    // kept.
    new LinkLabel(donateLabel_, kDonateLabelId, QUrl(QString::fromLatin1(web::kDonationPage)));
    // Button geometry may not be final yet, so the Show and LayoutRequest handling in event places
    // the label again.
    placeDonateLabel();
}

QAction* Toolbar::action(int commandId) const {
    for (QAction* candidate : actions()) {
        // A separator's data reads as 0, which matches no command id, and separators are also
        // skipped explicitly.
        if (candidate->data().toInt() == commandId && !candidate->isSeparator()) {
            return candidate;
        }
    }
    return nullptr;
}

void Toolbar::showAlwaysOnTop(bool on) {
    QAction* button = action(kCmdAlwaysOnTop);
    if (button == nullptr) {
        return;
    }
    button->setEnabled(true);
    button->setChecked(on);
    button->setToolTip(toolbarTooltip(kCmdAlwaysOnTop, on));
}

void Toolbar::resizeEvent(QResizeEvent* event) {
    QToolBar::resizeEvent(event);
    placeDonateLabel();
}

// The base class handles the event first, so the buttons have their new geometry before the label
// is placed.
bool Toolbar::event(QEvent* event) {
    if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show) {
        const bool handled = QToolBar::event(event);
        placeDonateLabel();
        return handled;
    }
    return QToolBar::event(event);
}

void Toolbar::placeDonateLabel() {
    if (donateLabel_ == nullptr) {
        return;
    }
    // After the last button, at its usual place when the buttons leave room for it.
    int left = kDonateLeft;
    for (QAction* entry : actions()) {
        if (QWidget* button = widgetForAction(entry); button != nullptr && button->isVisible()) {
            // For example, a last visible button whose right edge is at 199 gives max(165, 199 + 1
            // + 8) = 208.
            left = std::max(left, button->geometry().right() + 1 + kDonateGap);
        }
    }
    const QSize wanted = donateLabel_->sizeHint();
    // The label keeps a 2-pixel margin on the right and is narrowed rather than overflowing. For
    // example, with a bar 300 wide and left 208, a 250-wide label shrinks to 90; the width never
    // goes below 0.
    const int labelWidth = std::min(wanted.width(), std::max(0, width() - left - 2));
    // The label is centred vertically, with its top clamped at 0.
    donateLabel_->setGeometry(left, std::max(0, (height() - wanted.height()) / 2), labelWidth, wanted.height());
    // Raising it keeps the label drawn above the bar's own child widgets.
    donateLabel_->raise();
}

}  // namespace qlx::app
