/*
 * Shows the About box: a dialog built from its template, with the program icon, a bold title, the
 * build label and an OK button that ends it with result 0. Each control is looked up by id, and
 * one that the template lacks is skipped.
 */
#include "app/about_box.h"

#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <algorithm>

#include "app/dialog_template.h"
#include "app/images.h"

namespace qlx::app {
namespace {

constexpr int kIconId = 1073;
constexpr int kTitleId = 1054;
constexpr int kBuildId = 1072;
constexpr int kOkId = 1051;

}  // namespace

AboutBox::AboutBox(QWidget* owner) : QDialog(owner) {
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    (void)buildDialog(this, res::kAboutTemplate);
    setObjectName(QStringLiteral("aboutBox"));

    // findControl returns nullptr when the template was not built or lacks the id, so each block
    // below only runs for a control that exists.
    if (auto* icon = qobject_cast<QLabel*>(findControl(this, kIconId)); icon != nullptr) {
        // A square of the label's shorter side keeps the icon from being stretched. The device
        // pixel ratio makes the pixmap sharp on high-density screens.
        const int side = std::min(icon->width(), icon->height());
        icon->setPixmap(programIcon().pixmap(QSize(side, side), icon->devicePixelRatioF()));
    }
    if (auto* title = qobject_cast<QLabel*>(findControl(this, kTitleId)); title != nullptr) {
        QFont bold = title->font();
        bold.setWeight(QFont::ExtraBold);
        title->setFont(bold);
    }
    if (auto* build = qobject_cast<QLabel*>(findControl(this, kBuildId)); build != nullptr) {
        build->setText(QString::fromLatin1(kBuildLabel));
    }
    if (auto* ok = qobject_cast<QPushButton*>(findControl(this, kOkId)); ok != nullptr) {
        // done(0) ends exec() in showAboutBox with 0.
        connect(ok, &QPushButton::clicked, this, [this] { done(0); });
    }
}

int showAboutBox(QWidget* owner) {
    AboutBox box(owner);
    return box.exec();
}

}  // namespace qlx::app
