/*
 * Turns dialog templates into Qt widgets. A template's font gives the dialog base units. The units
 * are widened by one factor, measured once per font over the controls of every template. They then
 * convert each control's dialog-unit rectangle to pixels. Widgets are created in template order,
 * so widget i matches control i when the tab order is built.
 */
#include "app/dialog_template.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabBar>
#include <algorithm>
#include <map>
#include <memory>
#include <vector>

namespace qlx::app {

// The face and point size are applied together, and only when the face is installed; the face name
// is matched without regard to case.
QFont dialogFont(const res::DialogTemplate& dialog) {
    QFont font = QApplication::font();
    const QString face = QString::fromLatin1(dialog.fontFace);
    if (QFontDatabase::families().contains(face, Qt::CaseInsensitive)) {
        font.setFamily(face);
        font.setPointSize(dialog.pointSize);
    }
    return font;
}

DialogBaseUnits dialogBaseUnits(const QFont& font) {
    const QFontMetrics metrics(font);
    static const QString alphabet = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    // Average width of the 52 letters, rounded to the nearest pixel.
    const int width = (metrics.horizontalAdvance(alphabet) / 26 + 1) / 2;
    return DialogBaseUnits{static_cast<double>(width), metrics.height()};
}

QRect dialogUnitsToPixels(const DialogBaseUnits& units, int x, int y, int width, int height) {
    // Four horizontal units make one average character width; adding 0.5 rounds it. With a width
    // of 7, an x of 10 gives 70/4 = 17.5, which becomes 18.
    auto horizontal = [&](int value) { return static_cast<int>(value * units.averageCharWidth / 4 + 0.5); };
    // Eight vertical units make one character height, rounded to the nearest pixel. With a height
    // of 16, a y of 10 gives (160+4)/8 = 20.
    auto vertical = [&](int value) { return (value * units.charHeight + 4) / 8; };
    return QRect(horizontal(x), vertical(y), horizontal(width), vertical(height));
}

QString controlObjectName(int id) {
    return QStringLiteral("ctl%1").arg(id);
}

namespace {

// Every widget is created as a child of host, so findControl finds it as a direct child.
QWidget* makeControl(const res::ControlTemplate& control, QWidget* host) {
    const QString text = QString::fromUtf8(control.text);
    switch (control.kind) {
        case res::ControlKind::Label:
        case res::ControlKind::CenteredLabel: {
            auto* label = new QLabel(text, host);
            label->setTextFormat(Qt::PlainText);
            label->setWordWrap((control.style & res::kStyleWordWrap) != 0);
            const Qt::Alignment horizontal =
                control.kind == res::ControlKind::CenteredLabel ? Qt::AlignHCenter : Qt::AlignLeft;
            label->setAlignment(horizontal | Qt::AlignTop);
            return label;
        }
        case res::ControlKind::Edit:
        case res::ControlKind::PasswordEdit: {
            auto* edit = new QLineEdit(text, host);
            if (control.kind == res::ControlKind::PasswordEdit) {
                edit->setEchoMode(QLineEdit::Password);
            }
            // Files dropped on a field go to the window's drop handling (quoted paths, the
            // default output, folder mode), never into the text as a raw URL.
            edit->setAcceptDrops(false);
            return edit;
        }
        case res::ControlKind::PushButton:
        case res::ControlKind::DefaultPushButton: {
            auto* button = new QPushButton(text, host);
            // Buttons never become the default by taking focus. Only a template's
            // DefaultPushButton is the default.
            button->setAutoDefault(false);
            button->setDefault(control.kind == res::ControlKind::DefaultPushButton);
            return button;
        }
        case res::ControlKind::CheckBox:
            return new QCheckBox(text, host);
        case res::ControlKind::GroupBox:
            return new QGroupBox(text, host);
        case res::ControlKind::ProgressBar: {
            auto* bar = new QProgressBar(host);
            bar->setRange(0, 100);
            bar->setValue(0);
            bar->setTextVisible(false);
            return bar;
        }
        case res::ControlKind::TabControl: {
            auto* tabs = new QTabBar(host);
            tabs->setExpanding(false);
            return tabs;
        }
        case res::ControlKind::Placeholder:
            return new QWidget(host);
        case res::ControlKind::Icon: {
            auto* icon = new QLabel(host);
            icon->setAlignment(Qt::AlignCenter);
            return icon;
        }
        case res::ControlKind::DropDownList: {
            auto* list = new QComboBox(host);
            // The template text holds the list items, separated by line breaks.
            list->addItems(text.split(QLatin1Char('\n')));
            return list;
        }
    }
    // A kind that matches no case still gets a plain widget, so every control has a widget and the
    // index pairing holds.
    return new QWidget(host);
}

// The width a control's text needs, or 0 when its text may wrap or it has none.
int neededWidth(const res::ControlTemplate& control, QWidget* widget) {
    const QString text = QString::fromUtf8(control.text);
    if (text.isEmpty() || (control.style & res::kStyleWordWrap) != 0) {
        return 0;
    }
    const QFontMetrics metrics(widget->font());
    switch (control.kind) {
        case res::ControlKind::Label:
        case res::ControlKind::CenteredLabel:
            // Two pixels of slack over the text's advance.
            return metrics.horizontalAdvance(text) + 2;
        case res::ControlKind::CheckBox:
            return widget->sizeHint().width();
        case res::ControlKind::PushButton:
        case res::ControlKind::DefaultPushButton:
            // Ampersands are taken out before measuring. Twelve pixels are added for the button's
            // frame and padding.
            return metrics.horizontalAdvance(QString(text).remove(QLatin1Char('&'))) + 12;
        case res::ControlKind::DropDownList:
            return widget->sizeHint().width();
        default:
            return 0;
    }
}

// Largest widening any control needs so that its text is not cut.
constexpr double kMaxStretch = 1.5;

// The common widening of all templates for `font`, measured once per font.
double textStretch(const QFont& font) {
    // The cache is keyed by QFont::key(), so every font is measured only once per run, whatever
    // template asks for it.
    static std::map<QString, double> measured;
    const QString key = font.key();
    if (const auto found = measured.find(key); found != measured.end()) {
        return found->second;
    }
    const DialogBaseUnits units = dialogBaseUnits(font);
    double stretch = 1.0;
    // The scratch parent owns nothing for long. Each measured control is deleted by its unique_ptr
    // after it is used.
    QWidget scratch;
    scratch.setFont(font);
    for (const res::DialogTemplate& dialog : res::dialogTemplates()) {
        for (const res::ControlTemplate& control : dialog.controls) {
            std::unique_ptr<QWidget> widget(makeControl(control, &scratch));
            widget->setFont(font);
            // The control's width is measured in unstretched units, so the ratio is taken against
            // the template's own layout.
            const int available = dialogUnitsToPixels(units, 0, 0, control.width, 0).width();
            const int needed = neededWidth(control, widget.get());
            // Controls with no width, or with no measurable text, never raise the factor. For
            // example, 130 pixels needed in 100 available gives 1.3.
            if (available > 0 && needed > available) {
                stretch = std::max(stretch, static_cast<double>(needed) / available);
            }
        }
    }
    // The factor is capped at 1.5, so a very long text can still be cut.
    stretch = std::min(stretch, kMaxStretch);
    measured.emplace(key, stretch);
    return stretch;
}

// Names and descriptions for screen readers from the template's table; without a row a
// control keeps what Qt gives it (its text as the name, its tooltip as the description).
void applyAccessibleText(QWidget* widget, int templateId, int controlId, const char* controlText) {
    // The entry is looked up by template id, control id and control text. A missing name or
    // description leaves that property as it was.
    const res::AccessibleText* entry = res::accessibleText(templateId, controlId, controlText);
    if (entry == nullptr) {
        return;
    }
    if (entry->name != nullptr) {
        widget->setAccessibleName(QString::fromUtf8(entry->name));
    }
    if (entry->description != nullptr) {
        widget->setAccessibleDescription(QString::fromUtf8(entry->description));
    }
}

// Template positions within this many dialog units of each other count as one row.
constexpr int kRowTolerance = 2;

// The tab order follows the visual order: rows from top to bottom, each from left to right.
void orderTabsVisually(const res::DialogTemplate& dialog, const std::vector<QWidget*>& widgets) {
    struct Stop {
        QWidget* widget;
        int x;
        int y;
    };
    std::vector<Stop> stops;
    // Controls that take no keyboard focus, such as labels, are left out. Indexing dialog.controls
    // by i depends on widgets being in template order.
    for (std::size_t i = 0; i < widgets.size(); ++i) {
        if ((widgets[i]->focusPolicy() & Qt::TabFocus) != 0) {
            stops.push_back({widgets[i], dialog.controls[i].x, dialog.controls[i].y});
        }
    }
    std::stable_sort(stops.begin(), stops.end(), [](const Stop& a, const Stop& b) { return a.y < b.y; });
    for (std::size_t rowStart = 0; rowStart < stops.size();) {
        std::size_t rowEnd = rowStart + 1;
        // A row is measured from its first stop's y, not from the previous stop's. With y values
        // 10, 11, 12 and 13, the first row holds 10 to 12, and 13 starts a new row.
        while (rowEnd < stops.size() && stops[rowEnd].y - stops[rowStart].y <= kRowTolerance) {
            ++rowEnd;
        }
        std::stable_sort(stops.begin() + static_cast<std::ptrdiff_t>(rowStart),
                         stops.begin() + static_cast<std::ptrdiff_t>(rowEnd),
                         [](const Stop& a, const Stop& b) { return a.x < b.x; });
        rowStart = rowEnd;
    }
    for (std::size_t i = 1; i < stops.size(); ++i) {
        // Chaining each pair fixes the whole order from first stop to last.
        QWidget::setTabOrder(stops[i - 1].widget, stops[i].widget);
    }
}

}  // namespace

bool buildDialog(QWidget* host, int templateId) {
    const res::DialogTemplate* dialog = res::dialogTemplate(templateId);
    if (dialog == nullptr) {
        return false;
    }
    const QFont font = dialogFont(*dialog);
    host->setFont(font);
    DialogBaseUnits units = dialogBaseUnits(font);
    // Only the width is stretched. x, width and the dialog's own width all widen by the same
    // factor, while vertical sizes stay as they are.
    units.averageCharWidth *= textStretch(font);
    std::vector<QWidget*> widgets;
    for (const res::ControlTemplate& control : dialog->controls) {
        // Controls must be created in template order, because orderTabsVisually pairs each widget
        // with the template control at the same index.
        QWidget* widget = makeControl(control, host);
        widgets.push_back(widget);
        applyAccessibleText(widget, dialog->id, control.id, control.text);
        widget->setFont(font);
        widget->setGeometry(dialogUnitsToPixels(units, control.x, control.y, control.width, control.height));
        // A control with id 0 gets no name and no property, so findControl cannot reach it.
        if (control.id != 0) {
            widget->setObjectName(controlObjectName(control.id));
            widget->setProperty(kControlIdProperty, control.id);
        }
        if (control.tooltip != nullptr) {
            widget->setToolTip(QString::fromUtf8(control.tooltip));
        }
        if ((control.style & res::kStyleDisabled) != 0) {
            widget->setEnabled(false);
        }
        if ((control.style & res::kStyleHidden) != 0) {
            widget->hide();
        }
    }
    orderTabsVisually(*dialog, widgets);
    // The dialog itself is looked up with the kDialogItself id and no text.
    applyAccessibleText(host, dialog->id, res::kDialogItself, nullptr);
    // The host's size is fixed, so the page cannot be resized.
    host->setFixedSize(dialogUnitsToPixels(units, 0, 0, dialog->width, dialog->height).size());
    // The title is set only when the template has one; otherwise the host keeps its title.
    if (dialog->title[0] != '\0') {
        host->setWindowTitle(QString::fromUtf8(dialog->title));
    }
    return true;
}

QWidget* findControl(const QWidget* dialog, int id) {
    // Id 0 always gives nullptr, because such controls are never named.
    if (dialog == nullptr || id == 0) {
        return nullptr;
    }
    // Only direct children are searched, so a page's controls must be looked up on the page itself
    // and not on the window that hosts it.
    return dialog->findChild<QWidget*>(controlObjectName(id), Qt::FindDirectChildrenOnly);
}

}  // namespace qlx::app
