// Shared set-up of the desktop program's tests: a private settings folder, the modal
// windows answered by the test hooks, and a few helpers to reach controls by id.
#pragma once

#include <QAbstractButton>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include "app/dialog_template.h"
#include "app/settings_store.h"
#include "app/test_hooks.h"
#include "app/ui_registry.h"

namespace qlx::testapp {

// Controls that the program names only inside their own dialog or page (the shared ones are
// in resources/control_ids.h).
inline constexpr int kPasswordBox = 1065;
inline constexpr int kConfirmationBox = 1064;
inline constexpr int kRememberBox = 1091;
inline constexpr int kOkButton = 1089;
inline constexpr int kCancelButton = 1092;
inline constexpr int kStrengthMeter = 1101;
inline constexpr int kStrengthVerdict = 1102;
inline constexpr int kEncSourceLabel = 1083;
inline constexpr int kEncOutputLabel = 1093;

// Points the settings store at a fresh folder and turns the hooks on.
class AppTestEnvironment {
public:
    AppTestEnvironment() {
        qputenv("XDG_CONFIG_HOME", configHome.path().toUtf8());
        app::test_hooks::setActive(true);
    }
    // Starts from an empty settings file and no recorded windows.
    void reset() {
        QFile::remove(app::settings::settingsFilePath());
        app::test_hooks::setActive(true);
    }
    QTemporaryDir configHome;
};

inline QWidget* control(const QWidget* dialog, int id) {
    QWidget* widget = app::findControl(dialog, id);
    if (widget == nullptr) {
        qFatal("no control %d", id);
    }
    return widget;
}

inline QLineEdit* edit(const QWidget* dialog, int id) {
    return qobject_cast<QLineEdit*>(control(dialog, id));
}
inline QAbstractButton* button(const QWidget* dialog, int id) {
    return qobject_cast<QAbstractButton*>(control(dialog, id));
}
inline QString text(const QWidget* dialog, int id) {
    if (auto* line = qobject_cast<QLineEdit*>(control(dialog, id))) {
        return line->text();
    }
    return control(dialog, id)->property("text").toString();
}

// The text of the line edit `id` on `page` of the running window.
inline QString fieldText(ui::Page page, int id) {
    auto* line = qobject_cast<QLineEdit*>(app::findControl(ui::Control{page, id}));
    return line != nullptr ? line->text() : QStringLiteral("<no field>");
}

}  // namespace qlx::testapp
