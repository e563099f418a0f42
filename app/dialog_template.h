// Builds windows from the dialog templates: one widget per control, placed by converting
// dialog units to pixels with the dialog font's average character size, created in
// template order, with the tab order following the visual order (rows from top to bottom,
// each from left to right) and the names and descriptions screen readers announce taken
// from the template's accessible-text table. Each control carries its id
// as the object name "ctl<id>" and as the property "controlId".
#pragma once

#include <QFont>
#include <QRect>
#include <QWidget>

#include "resources/dialog_templates.h"

namespace qlx::app {

inline constexpr const char* kControlIdProperty = "controlId";

// The font a template's controls are shown in (the desktop's font in the template's size
// when the template's face is not installed).
[[nodiscard]] QFont dialogFont(const res::DialogTemplate& dialog);

// Pixels per four horizontal and per eight vertical dialog units, for `font`.
struct DialogBaseUnits {
    double averageCharWidth = 0;
    int charHeight = 0;
};
[[nodiscard]] DialogBaseUnits dialogBaseUnits(const QFont& font);
// A rectangle in dialog units converted to pixels.
[[nodiscard]] QRect dialogUnitsToPixels(const DialogBaseUnits& units, int x, int y, int width, int height);

// Creates the controls of template `templateId` as children of `host`, gives `host` the
// template's font, fixed size and title. Returns false when there is no such template.
// When the font's letters are wider for their average than the template's font (so that
// some text would be cut), every dialog is widened by one common factor, keeping the
// layouts and keeping the pages in step with the main window that hosts them.
[[nodiscard]] bool buildDialog(QWidget* host, int templateId);

// The control with id `id` among the direct children of `dialog`, or nullptr.
[[nodiscard]] QWidget* findControl(const QWidget* dialog, int id);
// The object name of a control: "ctl<id>".
[[nodiscard]] QString controlObjectName(int id);

}  // namespace qlx::app
