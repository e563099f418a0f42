#include "app/link_label.h"

#include <QCursor>
#include <QDesktopServices>
#include <QEvent>
#include <QMouseEvent>
#include <QPixmap>
#include <map>

namespace qlx::app {
namespace {

int theHoveredLinkId = 0;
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
    if (hand.isNull()) {
        return QCursor(Qt::PointingHandCursor);
    }
    return QCursor(hand, 11, 2);
}

LinkLabel* linkLabel(int id) {
    const auto found = labelsById.find(id);
    return found == labelsById.end() ? nullptr : found->second;
}

LinkLabel::LinkLabel(QLabel* label, int id, QUrl url) : QObject(label), label_(label), id_(id), url_(std::move(url)) {
    plainPalette_ = label->palette();
    plainFont_ = label->font();
    label->setMouseTracking(true);
    label->setAttribute(Qt::WA_Hover, true);
    label->setCursor(handCursor());
    label->installEventFilter(this);
    labelsById[id] = this;
}

LinkLabel::~LinkLabel() {
    const auto found = labelsById.find(id_);
    if (found != labelsById.end() && found->second == this) {
        labelsById.erase(found);
    }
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
        QPalette palette = plainPalette_;
        // Labels on the toolbar draw with the button text colour, others with the window text.
        const QColor blue(0, 0, 255);
        palette.setColor(QPalette::WindowText, blue);
        palette.setColor(label_->foregroundRole(), blue);
        QFont font = plainFont_;
        font.setUnderline(true);
        label_->setPalette(palette);
        label_->setFont(font);
    } else {
        label_->setPalette(plainPalette_);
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
            if (theHoveredLinkId != id_) {
                clearLinkHighlight();
                theHoveredLinkId = id_;
                showHighlight(true);
            }
            return event->type() == QEvent::MouseMove;
        case QEvent::Leave:
            if (theHoveredLinkId == id_) {
                clearLinkHighlight();
            }
            return false;
        case QEvent::MouseButtonPress:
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
