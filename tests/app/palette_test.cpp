// The desktop's palette: link labels are pure blue on a light palette and take the
// palette's link colour on a dark one (a light blue when that colour would not stand out),
// they keep following the palette when the desktop switches it, and every text of the
// window and the Password center stays readable on both.
#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTabBar>
#include <QtTest>
#include <memory>

#include "app/encryption_page.h"
#include "app/link_label.h"
#include "app/main_window.h"
#include "app/password_center.h"
#include "app/startup.h"
#include "app/toolbar.h"
#include "app_test_env.h"

using namespace qlx;
using namespace qlx::testapp;

namespace {

// Checks how link labels and other text widgets take their colours from the application palette.
// makePalette builds a light and a dark palette, and init and cleanup put the light one back
// around every test, because the application palette is process-wide. unreadableTexts walks the
// visible text widgets of a window and measures each foreground against the background it is drawn
// on. The tests require that list to be empty. kReadable is the lowest contrast ratio accepted
// everywhere, both for that scan and for the link colours.
constexpr double kReadable = 4.5;

// The QPalette(button text, window) constructor fills every role from those two colours. The
// explicit sets after it pin the roles these tests read, so the result does not depend on how Qt
// derives them.
QPalette makePalette(const QColor& window, const QColor& text, const QColor& base, const QColor& link) {
    QPalette palette(text, window);  // button text, window
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    // lighter(115) raises the HSV value by 15%, so buttons sit a little above the window colour on
    // both palettes.
    palette.setColor(QPalette::Button, window.lighter(115));
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Link, link);
    return palette;
}

QPalette lightPalette() {
    // The light palette's link colour is deliberately not blue. When linkColour still returns pure
    // blue, that shows the light case ignores the palette's link colour.
    return makePalette(QColor(0xef, 0xef, 0xef), Qt::black, Qt::white, QColor(0x80, 0x00, 0x80));
}
QPalette darkPalette() {
    // This link colour comes back unchanged for the dark row of linkColourFollowsThePalette, and
    // it is the colour hovered labels must show on the dark desktop.
    return makePalette(QColor(0x23, 0x26, 0x29), QColor(0xef, 0xf0, 0xf1), QColor(0x1b, 0x1e, 0x20),
                       QColor(0x3d, 0xae, 0xe9));
}

// Texts whose colours are unreadable on their background, as "object name: ratio".
QStringList unreadableTexts(QWidget* window) {
    QStringList found;
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        // Only labels, buttons (check boxes included, being QAbstractButton), line edits and tab
        // bars count as text. Every other widget is skipped.
        const bool text = qobject_cast<QLabel*>(widget) != nullptr ||
                          qobject_cast<QAbstractButton*>(widget) != nullptr ||
                          qobject_cast<QLineEdit*>(widget) != nullptr || qobject_cast<QTabBar*>(widget) != nullptr;
        // Hidden widgets are skipped, such as the pages of tabs that are not current. That is why
        // everyTextStaysReadable visits each tab in turn.
        if (!text || !widget->isVisible()) {
            continue;
        }
        // A label draws on its parent; the others fill their own background.
        const QWidget* ground = qobject_cast<QLabel*>(widget) != nullptr && widget->parentWidget() != nullptr
                                    ? widget->parentWidget()
                                    : widget;
        // foregroundRole differs by widget type: WindowText for a label, Text for a line edit,
        // ButtonText for a button. The matching backgroundRole comes from `ground` below.
        const QColor ink = widget->palette().color(widget->foregroundRole());
        const QColor paper = ground->palette().color(ground->backgroundRole());
        const double ratio = app::contrastRatio(ink, paper);
        if (ratio < kReadable) {
            // An entry reads like "name: 3.21". A widget without an object name gives ": 3.21".
            found << QStringLiteral("%1: %2").arg(widget->objectName()).arg(ratio);
        }
    }
    return found;
}

}  // namespace

// window_ is owned by the fixture so that cleanup can delete the window before the next test
// builds its own.
class PaletteTest : public QObject {
    Q_OBJECT
    AppTestEnvironment environment;
    std::unique_ptr<app::MainWindow> window_;

private slots:
    void init() {
        environment.reset();
        // A previous test may have left the dark palette set, so every test starts from the light
        // one.
        QApplication::setPalette(lightPalette());
    }
    void cleanup() {
        // The window is destroyed first, then the palette restored, so no widget of this test is
        // around when the next one begins.
        window_.reset();
        QApplication::setPalette(lightPalette());
    }

    void linkColourFollowsThePalette_data() {
        QTest::addColumn<QPalette>("palette");
        QTest::addColumn<QColor>("expected");
        QTest::newRow("light: pure blue, whatever the palette's link colour") << lightPalette() << QColor(0, 0, 255);
        QTest::newRow("dark: the palette's link colour") << darkPalette() << QColor(0x3d, 0xae, 0xe9);
        QPalette darkWithBlue = darkPalette();
        darkWithBlue.setColor(QPalette::Link, QColor(0, 0, 255));
        // This row's name calls pure blue on the dark window unreadable. linkColour must then swap
        // in this light blue instead of returning the palette's colour.
        QTest::newRow("dark with an unreadable link colour: a light blue") << darkWithBlue << QColor(0x8a, 0xb4, 0xf8);
    }
    void linkColourFollowsThePalette() {
        QFETCH(QPalette, palette);
        QFETCH(QColor, expected);
        QCOMPARE(app::linkColour(palette, QPalette::Window), expected);
        // The expected colour must itself clear kReadable against that window colour, so no table
        // row can demand an unreadable link.
        QVERIFY(app::contrastRatio(expected, palette.color(QPalette::Window)) >= kReadable);
    }

    void linkLabelsOnADarkDesktop() {
        QApplication::setPalette(darkPalette());
        window_ = app::startUp({});
        window_->show();
        // The pointer moves below only reach the label once the window is really on screen.
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
        for (QLabel* label : {window_->toolbar()->donateLabel(), window_->makerLine()->label()}) {
            // The colour is read while the pointer is over the label, because hovering is what
            // switches it to the link colour.
            QTest::mouseMove(label);
            const QColor shown = label->palette().color(label->foregroundRole());
            QCOMPARE(shown, QColor(0x3d, 0xae, 0xe9));
            // Labels draw on their parent, so contrast is measured against the parent's
            // background, the same rule unreadableTexts uses.
            const QColor paper = label->parentWidget()->palette().color(label->parentWidget()->backgroundRole());
            QVERIFY(app::contrastRatio(shown, paper) >= kReadable);
        }
        // Moving the pointer to a corner of the encryption page takes it off every link, and
        // hoveredLinkId is then expected to read 0.
        QTest::mouseMove(window_->encryptionPage(), QPoint(2, 2));
        QCOMPARE(app::hoveredLinkId(), 0);
        // The scan runs a second time only to build the failure message. qPrintable's temporary
        // lives until QVERIFY2 has used it.
        QVERIFY2(unreadableTexts(window_.get()).isEmpty(), qPrintable(unreadableTexts(window_.get()).join('\n')));
    }

    void linkLabelsKeepFollowingWhenTheDesktopSwitchesToDark() {
        // No palette is set here, so the window starts under the light palette from init.
        window_ = app::startUp({});
        window_->show();
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
        QLabel* donate = window_->toolbar()->donateLabel();
        QTest::mouseMove(donate);
        QCOMPARE(donate->palette().color(donate->foregroundRole()), QColor(0, 0, 255));
        QTest::mouseMove(window_->encryptionPage(), QPoint(2, 2));

        QApplication::setPalette(darkPalette());
        // processEvents delivers the palette change to the widgets before the colours are read.
        QCoreApplication::processEvents();
        // Not hovered, the label shows the dark palette's own colour for its role rather than any
        // link colour.
        QCOMPARE(donate->palette().color(donate->foregroundRole()), darkPalette().color(donate->foregroundRole()));
        QTest::mouseMove(donate);
        QCOMPARE(donate->palette().color(donate->foregroundRole()), QColor(0x3d, 0xae, 0xe9));
        QTest::mouseMove(window_->encryptionPage(), QPoint(2, 2));
        // Plain again in the dark palette's own colour, not the light one it started with.
        QCOMPARE(donate->palette().color(donate->foregroundRole()), darkPalette().color(donate->foregroundRole()));
    }

    void everyTextStaysReadable_data() {
        QTest::addColumn<QPalette>("palette");
        QTest::newRow("light") << lightPalette();
        QTest::newRow("dark") << darkPalette();
    }
    void everyTextStaysReadable() {
        QFETCH(QPalette, palette);
        QApplication::setPalette(palette);
        window_ = app::startUp({});
        window_->show();
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
        // Only the current tab's widgets are visible, so each of the two tabs is made current and
        // scanned on its own.
        for (int tab : {0, 1}) {
            window_->tabBar()->setCurrentIndex(tab);
            QVERIFY2(unreadableTexts(window_.get()).isEmpty(), qPrintable(unreadableTexts(window_.get()).join('\n')));
        }
        app::PasswordCenter dialog(ui::Page::Encryption, window_.get());
        dialog.show();
        // With a password in the box, the strength line shows a real rating rather than its empty
        // text, so that text is scanned as well.
        edit(&dialog, kPasswordBox)->setText(QStringLiteral("Tr0ub4dor&3"));
        QVERIFY2(unreadableTexts(&dialog).isEmpty(), qPrintable(unreadableTexts(&dialog).join('\n')));
    }
};

QTEST_MAIN(PaletteTest)
#include "palette_test.moc"
