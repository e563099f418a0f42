// Nothing is cut at any display scale: every single-line text of the main window, both
// pages, the Password center, the About box and the overwrite dialog fits its control.
// ctest runs this at 100 %, 150 % and 200 % (QT_SCALE_FACTOR).
#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QtTest>
#include <memory>

#include "app/about_box.h"
#include "app/main_window.h"
#include "app/overwrite_dialog.h"
#include "app/password_center.h"
#include "app/startup.h"
#include "app_test_env.h"

using namespace qlx;

namespace {

// The texts in `window` that do not fit their control, as "text (needs N, has M)".
QStringList cutTexts(QWidget& window) {
    QStringList cut;
    const auto check = [&](QWidget* widget, const QString& text, int needed) {
        if (widget->isVisibleTo(&window) && !text.isEmpty() && needed > widget->width()) {
            cut << QStringLiteral("%1 (needs %2, has %3)").arg(text).arg(needed).arg(widget->width());
        }
    };
    for (QLabel* label : window.findChildren<QLabel*>()) {
        if (!label->wordWrap() && label->pixmap().isNull()) {
            check(label, label->text(), label->fontMetrics().horizontalAdvance(label->text()));
        }
    }
    for (QAbstractButton* button : window.findChildren<QAbstractButton*>()) {
        const QString text = QString(button->text()).remove(QLatin1Char('&'));
        const int textWidth = button->fontMetrics().horizontalAdvance(text);
        QStyle* style = button->style();
        if (qobject_cast<QCheckBox*>(button) != nullptr) {
            check(button, text,
                  style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, button) +
                      style->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, button) + textWidth);
        } else if (qobject_cast<QPushButton*>(button) != nullptr) {
            check(button, text, textWidth + 2 * style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button));
        }
        // Tool buttons show their images; their texts are names for screen readers.
    }
    // A drop-down list shows its chosen item beside the arrow: every item must fit there.
    for (QComboBox* list : window.findChildren<QComboBox*>()) {
        QStyleOptionComboBox option;
        option.initFrom(list);
        const QRect field =
            list->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, list);
        for (int item = 0; item < list->count(); ++item) {
            const int needed =
                list->fontMetrics().horizontalAdvance(list->itemText(item)) + list->width() - field.width();
            check(list, list->itemText(item), needed);
        }
        // It sits in a free place of its page, over no other control.
        for (QWidget* other : list->parentWidget()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
            if (other != list && other->isVisibleTo(&window) && other->geometry().intersects(list->geometry())) {
                cut << QStringLiteral("%1 overlaps %2").arg(list->objectName(), other->objectName());
            }
        }
    }
    return cut;
}

}  // namespace

class ScaleTest : public QObject {
    Q_OBJECT
    testapp::AppTestEnvironment environment;

private slots:
    void noTextIsCut() {
        const qreal scale = qApp->devicePixelRatio();
        std::unique_ptr<app::MainWindow> window = app::startUp({});
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        for (int tab : {0, 1}) {
            window->tabBar()->setCurrentIndex(tab);
            QCoreApplication::processEvents();
            const QStringList cut = cutTexts(*window);
            QVERIFY2(cut.isEmpty(),
                     qPrintable(QStringLiteral("at %1x, tab %2: ").arg(scale).arg(tab) + cut.join(", ")));
        }
        for (const ui::Page page : {ui::Page::Encryption, ui::Page::Decryption}) {
            app::PasswordCenter center(page, window.get());
            center.show();
            const QStringList cut = cutTexts(center);
            QVERIFY2(cut.isEmpty(),
                     qPrintable(QStringLiteral("at %1x, Password center: ").arg(scale) + cut.join(", ")));
        }
        app::AboutBox about(window.get());
        about.show();
        QVERIFY2(cutTexts(about).isEmpty(), qPrintable(cutTexts(about).join(", ")));
        app::OverwriteDialog overwrite(QStringLiteral("/home/user/Documents/a rather long folder name/report.txt"),
                                       window.get());
        overwrite.show();
        QVERIFY2(cutTexts(overwrite).isEmpty(), qPrintable(cutTexts(overwrite).join(", ")));
    }
};

QTEST_MAIN(ScaleTest)
#include "scale_test.moc"
