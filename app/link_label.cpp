/*
 * Keeps one highlight shared by all link labels. theHoveredLinkId names the highlighted label, and
 * labelsById maps ids to live LinkLabel objects so clearLinkHighlight can find the previous one
 * and draw it plain. Each LinkLabel filters its label's events: entering, moving over or focusing
 * it moves the highlight there, while leaving or losing focus clears it. A left click, Return,
 * Enter or Space opens its URL through openExternally, which tests redirect with
 * setExternalOpener.
 */
#include "app/link_label.h"

#include <QCursor>
#include <QDesktopServices>
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPixmap>
#include <algorithm>
#include <cmath>
#include <map>

namespace qlx::app {
namespace {

int theHoveredLinkId = 0;
// One entry per id: a later label with the same id replaces the earlier one's entry.
std::map<int, LinkLabel*> labelsById;
std::function<bool(const QUrl&)> externalOpener;

}  // namespace

int hoveredLinkId() {
    return theHoveredLinkId;
}

void clearLinkHighlight() {
    if (theHoveredLinkId == 0) {
        return;
    }
    LinkLabel* label = linkLabel(theHoveredLinkId);
    // Reset before redrawing, so the label already reads as not highlighted while
    // showHighlight(false) runs.
    theHoveredLinkId = 0;
    if (label != nullptr) {
        label->showHighlight(false);
    }
}

bool openExternally(const QUrl& url) {
    if (externalOpener) {
        return externalOpener(url);
    }
    return QDesktopServices::openUrl(url);
}

void setExternalOpener(std::function<bool(const QUrl&)> opener) {
    externalOpener = std::move(opener);
}

QCursor handCursor() {
    const QPixmap hand(QStringLiteral(":/quillox/hand_cursor.png"));
    // When the image resource does not load, Qt's own pointing hand is used.
    if (hand.isNull()) {
        return QCursor(Qt::PointingHandCursor);
    }
    return QCursor(hand, 11, 2);
}

double contrastRatio(const QColor& first, const QColor& second) {
    auto luminance = [](const QColor& colour) {
        auto channel = [](double value) {
            // Converts an sRGB channel from 0..1 to linear light. The weights sum to 1, so white
            // has luminance 1 and black 0, and their ratio is 1.05 / 0.05 = 21.
            return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
    };
    const double a = luminance(first);
    const double b = luminance(second);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

QColor linkColour(const QPalette& palette, QPalette::ColorRole background) {
    const QColor ground = palette.color(background);
    const QColor text = palette.color(QPalette::WindowText);
    // The palette counts as dark when its background is darker than its window text.
    const bool dark = ground.lightnessF() < text.lightnessF();
    if (!dark) {
        return QColor(0, 0, 255);
    }
    constexpr double kReadable = 4.5;
    const QColor link = palette.color(QPalette::Link);
    if (contrastRatio(link, ground) >= kReadable) {
        return link;
    }
    const QColor lightBlue(0x8a, 0xb4, 0xf8);
    // When even the light blue stays under 4.5 against the background, the window text colour is
    // used.
    return contrastRatio(lightBlue, ground) >= kReadable ? lightBlue : text;
}

LinkLabel* linkLabel(int id) {
    const auto found = labelsById.find(id);
    return found == labelsById.end() ? nullptr : found->second;
}

// Parented to the label, so it is deleted with it. The plain font is taken now, before any
// highlight underlines it.
LinkLabel::LinkLabel(QLabel* label, int id, QUrl url) : QObject(label), label_(label), id_(id), url_(std::move(url)) {
    plainFont_ = label->font();
    label->setMouseTracking(true);
    label->setAttribute(Qt::WA_Hover, true);
    label->setCursor(handCursor());
    // From the keyboard: Tab reaches the label (it shows highlighted while it has the
    // focus) and Enter or Space opens its page.
    label->setFocusPolicy(Qt::TabFocus);
    // A description the label already has is kept.
    if (label->accessibleDescription().isEmpty()) {
        label->setAccessibleDescription(QStringLiteral("Opens %1 in the web browser").arg(url_.toDisplayString()));
    }
    label->installEventFilter(this);
    labelsById[id] = this;
}

LinkLabel::~LinkLabel() {
    const auto found = labelsById.find(id_);
    // Erased only while the entry still points to this object, so destroying a replaced label
    // leaves its successor registered.
    if (found != labelsById.end() && found->second == this) {
        labelsById.erase(found);
    }
    // The shared id is cleared without redrawing, as the label may already be gone.
    if (theHoveredLinkId == id_) {
        theHoveredLinkId = 0;
    }
}

bool LinkLabel::highlighted() const {
    return theHoveredLinkId == id_;
}

void LinkLabel::showHighlight(bool on) {
    if (label_.isNull()) {
        return;
    }
    if (on) {
        // Only the text colour is set, so the label keeps following the desktop's palette.
        const QWidget* ground = label_->parentWidget() != nullptr ? label_->parentWidget() : label_.data();
        const QColor colour = linkColour(label_->palette(), ground->backgroundRole());
        QPalette palette;
        // Labels on the toolbar draw with the button text colour, others with the window text.
        palette.setColor(QPalette::WindowText, colour);
        palette.setColor(label_->foregroundRole(), colour);
        QFont font = plainFont_;
        font.setUnderline(true);
        label_->setPalette(palette);
        label_->setFont(font);
    } else {
        // Back to the palette it inherits, whatever the desktop's palette is now.
        label_->setPalette(QPalette());
        label_->setFont(plainFont_);
    }
    label_->update();
}

bool LinkLabel::eventFilter(QObject* watched, QEvent* event) {
    if (watched != label_) {
        return false;
    }
    switch (event->type()) {
        case QEvent::Enter:
        case QEvent::MouseMove:
        case QEvent::HoverMove:
            // Only a change of label redraws, so repeated moves over the same label cost nothing.
            if (theHoveredLinkId != id_) {
                clearLinkHighlight();
                theHoveredLinkId = id_;
                showHighlight(true);
            }
            // Mouse moves are consumed so they never reach the page or window below, whose move
            // handlers would clear this highlight at once.
            return event->type() == QEvent::MouseMove;
        case QEvent::Leave:
            if (theHoveredLinkId == id_) {
                clearLinkHighlight();
            }
            return false;
        case QEvent::FocusIn:
            if (theHoveredLinkId != id_) {
                clearLinkHighlight();
                theHoveredLinkId = id_;
                showHighlight(true);
            }
            return false;
        case QEvent::FocusOut:
            if (theHoveredLinkId == id_) {
                clearLinkHighlight();
            }
            return false;
        case QEvent::KeyPress: {
            const int key = static_cast<QKeyEvent*>(event)->key();
            // Other keys pass on to the label unchanged.
            if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
                (void)openExternally(url_);
                return true;
            }
            return false;
        }
        case QEvent::MouseButtonPress:
            // Other buttons pass on; the left press is consumed once the page is opened.
            if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
                (void)openExternally(url_);
                return true;
            }
            return false;
        default:
            return false;
    }
}

}  // namespace qlx::app
