/*
 * Draws the eye icon with a QPainter rather than from an image file. eyeIcon wraps an
 * EyeIconEngine, and every paint or pixmap request ends in paintEye with the engine's struck flag.
 * pixmap asks scaledPixmap at scale 1. scaledPixmap makes a pixmap of size times scale with that
 * device pixel ratio, so the drawing keeps logical coordinates yet fills every device pixel. The
 * icon mode picks the palette's disabled or active text colour, and the icon state is ignored.
 */
#include "app/eye_icon.h"

#include <QApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>
#include <algorithm>

namespace qlx::app {
namespace {

void paintEye(QPainter& painter, const QRectF& area, QIcon::Mode mode, bool struck) {
    const QPalette palette = QApplication::palette();
    const QColor ink = palette.color(mode == QIcon::Disabled ? QPalette::Disabled : QPalette::Active, QPalette::Text);
    // The eye fills the largest centred square of the area; the pen is a twelfth of its side but
    // at least 1, e.g. 16 gives 1.33 and 8 gives 1.
    const qreal side = std::min(area.width(), area.height());
    const QRectF box(area.center().x() - side / 2, area.center().y() - side / 2, side, side);
    const qreal pen = std::max<qreal>(1.0, side / 12);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(QPen(ink, pen, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);

    const qreal left = box.left() + side * 0.08;
    const qreal right = box.right() - side * 0.08;
    const qreal middle = box.center().y();
    QPainterPath outline;
    outline.moveTo(left, middle);
    // A quadratic curve bulges half its control offset, so the lids reach 0.275 side above and
    // below the middle and the eye is 0.55 side tall.
    outline.quadTo(box.center().x(), middle - side * 0.55, right, middle);
    outline.quadTo(box.center().x(), middle + side * 0.55, left, middle);
    painter.drawPath(outline);
    // The brush is set only after the outline, so the pupil alone is filled.
    painter.setBrush(ink);
    painter.drawEllipse(box.center(), side * 0.14, side * 0.14);
    if (struck) {
        painter.drawLine(QPointF(box.left() + side * 0.15, box.bottom() - side * 0.15),
                         QPointF(box.right() - side * 0.15, box.top() + side * 0.15));
    }
}

class EyeIconEngine : public QIconEngine {
public:
    explicit EyeIconEngine(bool struck) : struck_(struck) {}
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        paintEye(*painter, rect, mode, struck_);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return scaledPixmap(size, mode, state, 1.0);
    }
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State, qreal scale) override {
        QPixmap pixmap(size * scale);
        pixmap.setDevicePixelRatio(scale);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paintEye(painter, QRectF(QPointF(0, 0), QSizeF(size)), mode, struck_);
        return pixmap;
    }
    // A clone keeps the struck flag, so a copied engine draws the same eye.
    QIconEngine* clone() const override { return new EyeIconEngine(struck_); }

private:
    bool struck_;
};

}  // namespace

QIcon eyeIcon(bool struck) {
    return QIcon(new EyeIconEngine(struck));
}

}  // namespace qlx::app
