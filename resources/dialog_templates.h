// The dialog templates of the program as control tables: each dialog's size in dialog
// units, its font and title, and its controls in template order (which is the tab order).
#pragma once

#include <span>

namespace qlx::res {

enum class ControlKind {
    Label,              // static text, left aligned
    CenteredLabel,      // static text, centred
    Edit,               // single-line edit, auto-scrolling, with border
    PasswordEdit,       // single-line edit showing bullets
    PushButton,         // push button
    DefaultPushButton,  // the dialog's default push button
    CheckBox,           // auto check box
    GroupBox,           // frame around other controls
    ProgressBar,        // progress bar with border
    TabControl,         // tab strip
    Placeholder,        // invisible marker of a position
    Icon,               // static showing an icon
    DropDownList,       // a choice of fixed items (the text: the items, one a line)
};

// Style bits of a control beyond its kind.
inline constexpr unsigned kStyleDisabled = 1u << 0;  // disabled at creation
inline constexpr unsigned kStyleHidden = 1u << 1;    // not visible at creation
inline constexpr unsigned kStyleWordWrap = 1u << 2;  // multi-line static text

struct ControlTemplate {
    int id;  // 0 for controls nobody addresses (labels, frames)
    ControlKind kind;
    const char* text;
    int x, y, width, height;  // dialog units
    unsigned style;
    const char* tooltip;  // nullptr: none
};

struct DialogTemplate {
    int id;
    const char* title;  // "" for child dialogs
    int width, height;  // dialog units
    const char* fontFace;
    int pointSize;
    std::span<const ControlTemplate> controls;
};

// Template ids.
inline constexpr int kPasswordCenterTemplate = 101;
inline constexpr int kMainWindowTemplate = 123;
inline constexpr int kEncryptionPageTemplate = 124;
inline constexpr int kDecryptionPageTemplate = 125;
inline constexpr int kAboutTemplate = 128;
inline constexpr int kOverwriteTemplate = 154;

// What screen readers announce for a control: its accessible name and description. A row
// names its control by id, or, for a control without one, by the control's text; the
// dialog itself is control kDialogItself. A null name keeps the control's own text (a
// label's, a button's without mnemonic); a null description falls back to the tooltip.
inline constexpr int kDialogItself = -1;
struct AccessibleText {
    int templateId;
    int controlId;
    const char* controlText;  // only for controls without id
    const char* name;
    const char* description;
};

// The template with the given id, or nullptr.
[[nodiscard]] const DialogTemplate* dialogTemplate(int id);
// The accessible texts of a control of template `templateId` (kDialogItself: of the
// dialog), or nullptr when the table has none.
[[nodiscard]] const AccessibleText* accessibleText(int templateId, int controlId, const char* controlText);
// Every template.
[[nodiscard]] std::span<const DialogTemplate> dialogTemplates();

}  // namespace qlx::res
