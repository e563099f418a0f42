/*
 * Holds every dialog of the program as constant tables: one control array per dialog, a template
 * table that gives each array its template id, title, size and font, and a table of screen-reader
 * texts keyed by template id plus control id or control text. All three tables have static storage
 * and are built at compile time, so the pointers and spans the lookups return stay valid for the
 * whole run and need no locking. dialogTemplate and dialogTemplates read the template table.
 * accessibleText reads the screen-reader table independently, so a row there is found even when no
 * control in the matching array carries that id or text.
 */
#include "resources/dialog_templates.h"

#include <array>
#include <cstring>

namespace qlx::res {
namespace {

using K = ControlKind;

// Password center: asks for the password (twice when encrypting).
constexpr std::array kPasswordCenter{
    ControlTemplate{1065, K::PasswordEdit, "", 13, 34, 167, 14, 0, nullptr},
    ControlTemplate{1064, K::PasswordEdit, "", 13, 64, 170, 14, 0, nullptr},
    ControlTemplate{1091, K::CheckBox, "&Remember password", 13, 84, 82, 10, 0, nullptr},
    ControlTemplate{1089, K::DefaultPushButton, "&OK", 103, 82, 42, 18, kStyleDisabled, nullptr},
    ControlTemplate{0, K::Label, "Type in a password:", 13, 23, 130, 9, 0, nullptr},
    ControlTemplate{0, K::Label, "Confirm your password:", 13, 54, 130, 9, 0, nullptr},
    ControlTemplate{1090, K::CenteredLabel, "Password entry", 41, 7, 118, 9, 0, nullptr},
    ControlTemplate{1092, K::PushButton, "Cancel", 147, 82, 38, 18, 0, nullptr},
    // Below the documented 107 units, shown only while encrypting: the strength meter and
    // its verdict.
    ControlTemplate{1101, K::ProgressBar, "", 13, 107, 172, 6, 0, nullptr},
    ControlTemplate{1102, K::Label, "", 13, 116, 175, 9, 0, nullptr},
};

// Main window: tab strip, maker line and the place where the shown page sits.
constexpr std::array kMainWindow{
    ControlTemplate{1039, K::TabControl, "", 0, 18, 249, 15, 0, nullptr},
    ControlTemplate{1069, K::CenteredLabel, "Visit the quillox home page", 63, 190, 123, 8, 0, nullptr},
    ControlTemplate{1070, K::Placeholder, "", 6, 36, 242, 144, kStyleHidden, nullptr},
};

// Encryption page.
constexpr std::array kEncryptionPage{
    ControlTemplate{1083, K::Label, "Specify the file(s) that you want to encrypt:", 12, 12, 162, 9, 0, nullptr},
    ControlTemplate{1067, K::Edit, "", 12, 23, 206, 14, 0, nullptr},
    ControlTemplate{1066, K::PushButton, "&Browse", 169, 41, 49, 14, 0, "Browse for file(s) or folder to encrypt"},
    ControlTemplate{0, K::GroupBox, "", 13, 38, 153, 45, 0, nullptr},
    ControlTemplate{1049, K::CheckBox, "Encrypt a folder recursively", 17, 46, 110, 10, 0,
                    "Check this button to let the program know you will be encrypting a folder"},
    ControlTemplate{1087, K::CheckBox, "Create a self-decrypting file", 17, 58, 100, 10, 0,
                    "Check this button to let the program know you are creating a self-decrypting file"},
    // The system the self-decrypting file runs on; a choice only while box 1087 is checked.
    ControlTemplate{1103, K::DropDownList, "for Linux\nfor Windows", 169, 57, 62, 13, kStyleDisabled,
                    "Windows: for recipients on Windows. Linux: for everyone else"},
    ControlTemplate{1088, K::CheckBox, "Delete files after encryption", 17, 71, 105, 8, 0,
                    "Check this button to have the program delete the files that were just encrypted"},
    ControlTemplate{1093, K::Label, "Specify a name for the qlx file:", 14, 90, 154, 9, 0, nullptr},
    ControlTemplate{1069, K::PushButton, "B&rowse", 170, 84, 49, 14, 0,
                    "Press this button to choose the destination directory of the file(s) or folder you are "
                    "encrypting"},
    ControlTemplate{1068, K::Edit, "", 13, 102, 206, 14, 0,
                    "Name for the encrypted file, if no name or an invalid name is given, the default will be of "
                    "the first/only file or folder chosen"},
    ControlTemplate{1075, K::Label, "", 13, 118, 203, 8, 0, nullptr},
    ControlTemplate{1062, K::ProgressBar, "", 13, 128, 149, 10, 0, nullptr},
    ControlTemplate{1061, K::DefaultPushButton, "&Encrypt", 168, 128, 50, 14, 0,
                    "Press this button to start the encryption process"},
};

// Decryption page.
constexpr std::array kDecryptionPage{
    ControlTemplate{1084, K::Label, "Specify the file that you want to decrypt:", 12, 12, 162, 9, 0, nullptr},
    ControlTemplate{1055, K::Edit, "", 12, 23, 206, 14, 0, nullptr},
    ControlTemplate{1059, K::PushButton, "&Browse", 169, 41, 49, 14, 0, "Browse for file(s) or folder to decrypt"},
    ControlTemplate{1098, K::CheckBox, "Delete .qlx file after decryption", 13, 42, 142, 11, 0, nullptr},
    ControlTemplate{1085, K::Label, "Specify where you would like to save decrypted data:", 12, 67, 172, 9, 0, nullptr},
    ControlTemplate{1056, K::Edit, "", 12, 78, 206, 14, 0,
                    "Decrypted content will be saved to chosen directory, if the directory is invalid the file will "
                    "be saved in the directory of the content being decrypted."},
    ControlTemplate{1061, K::PushButton, "B&rowse", 169, 96, 49, 14, 0,
                    "Press this button to choose the destination directory of the file(s) or folder you are "
                    "decrypting"},
    ControlTemplate{1074, K::Label, "", 12, 118, 205, 8, 0, nullptr},
    ControlTemplate{1063, K::ProgressBar, "", 12, 128, 149, 10, 0, nullptr},
    ControlTemplate{1060, K::DefaultPushButton, "&Decrypt", 168, 128, 50, 14, 0,
                    "Press this button to start the decryption process"},
};

// About box.
constexpr std::array kAbout{
    ControlTemplate{1073, K::Icon, "", 10, 10, 21, 20, 0, nullptr},
    ControlTemplate{1054, K::CenteredLabel, "About quillox 2.0", 40, 12, 124, 10, 0, nullptr},
    ControlTemplate{1072, K::CenteredLabel, "", 40, 26, 124, 8, 0, nullptr},
    ControlTemplate{1071, K::CenteredLabel, "Protects files and folders with a password.", 12, 44, 180, 30,
                    kStyleWordWrap, nullptr},
    ControlTemplate{0, K::CenteredLabel, "Version 2.0\nMade by the quillox developers", 12, 82, 180, 20, kStyleWordWrap,
                    nullptr},
    ControlTemplate{1051, K::DefaultPushButton, "OK", 77, 118, 50, 14, 0, nullptr},
};

// Overwrite question of an extraction.
constexpr std::array kOverwrite{
    ControlTemplate{1097, K::Label, "Would you like to overwrite the file: ", 7, 10, 175, 28, kStyleWordWrap, nullptr},
    ControlTemplate{1094, K::PushButton, "&Yes", 8, 44, 53, 14, 0, nullptr},
    ControlTemplate{1095, K::PushButton, "&No", 64, 44, 53, 14, 0, nullptr},
    ControlTemplate{1096, K::PushButton, "Yes to &All", 120, 44, 53, 14, 0, nullptr},
};

// One entry for each of the six template ids in the header. The spans over the control arrays take
// their lengths from the arrays themselves, so adding a control to an array needs no count changed
// here. Ids must stay unique in this table, because dialogTemplate returns the first entry whose
// id matches.
constexpr std::array kTemplates{
    DialogTemplate{kPasswordCenterTemplate, "quillox 2.0 - Password center", 201, 130, "MS Sans Serif", 8,
                   kPasswordCenter},
    DialogTemplate{kMainWindowTemplate, "quillox 2.0 - ", 249, 202, "MS Sans Serif", 8, kMainWindow},
    DialogTemplate{kEncryptionPageTemplate, "", 253, 151, "MS Sans Serif", 8, kEncryptionPage},
    DialogTemplate{kDecryptionPageTemplate, "", 253, 151, "MS Sans Serif", 8, kDecryptionPage},
    DialogTemplate{kAboutTemplate, "About quillox...", 204, 146, "MS Sans Serif", 8, kAbout},
    DialogTemplate{kOverwriteTemplate, "quillox 2.0 - Confirm file overwrite", 189, 60, "MS Sans Serif", 8, kOverwrite},
};

// Names and descriptions for screen readers ("Password", "Confirm password", ...).
constexpr int kSelf = kDialogItself;
// Rows are grouped by template. Because a row is keyed by template as well as control id, the same
// id can appear under different templates without a clash: 1069 is the home-page line in template
// 123 and the output Browse button in template 124. Rows with control id 0 must carry the
// control's exact text, because accessibleText finds them only by comparing that text. Rows for
// kSelf describe the dialog window itself.
constexpr std::array kAccessibleTexts{
    AccessibleText{kPasswordCenterTemplate, kSelf, nullptr, "Password center", "Type the password for the job"},
    AccessibleText{kPasswordCenterTemplate, 1065, nullptr, "Password",
                   "The password that encrypts or decrypts the files, at most 127 bytes"},
    AccessibleText{kPasswordCenterTemplate, 1064, nullptr, "Confirm password",
                   "The same password again, to rule out a typing mistake; not asked when decrypting"},
    AccessibleText{kPasswordCenterTemplate, 1091, nullptr, nullptr,
                   "Keep the password for next time, scrambled in the settings file"},
    AccessibleText{kPasswordCenterTemplate, 1089, nullptr, nullptr, "Accept the password and start the job"},
    AccessibleText{kPasswordCenterTemplate, 0, "Type in a password:", nullptr, "Label of the Password box"},
    AccessibleText{kPasswordCenterTemplate, 0, "Confirm your password:", nullptr, "Label of the Confirm password box"},
    AccessibleText{kPasswordCenterTemplate, 1090, nullptr, nullptr, "Title of the Password center"},
    AccessibleText{kPasswordCenterTemplate, 1092, nullptr, nullptr,
                   "Close the Password center without starting the job"},
    AccessibleText{kPasswordCenterTemplate, 1101, nullptr, "Password strength",
                   "How hard the password is to guess: weak, fair, good or strong"},
    AccessibleText{kPasswordCenterTemplate, 1102, nullptr, nullptr,
                   "The strength verdict and the estimated number of guesses"},

    AccessibleText{kMainWindowTemplate, kSelf, nullptr, nullptr, "Protects files and folders with a password"},
    AccessibleText{kMainWindowTemplate, 1039, nullptr, "Pages", "Switches between encrypting and decrypting"},
    AccessibleText{kMainWindowTemplate, 1069, nullptr, nullptr, "Opens the quillox home page in the web browser"},
    AccessibleText{kMainWindowTemplate, 1070, nullptr, "Page", "Where the shown page sits"},

    AccessibleText{kEncryptionPageTemplate, kSelf, nullptr, "Encryption page", "Encrypt files or a folder"},
    AccessibleText{kEncryptionPageTemplate, 1083, nullptr, nullptr, "Label of the source field"},
    AccessibleText{kEncryptionPageTemplate, 1067, nullptr, "Files to encrypt",
                   "The files or the folder to encrypt, each path in double quotes"},
    AccessibleText{kEncryptionPageTemplate, 1066, nullptr, "Browse for the source", nullptr},
    AccessibleText{kEncryptionPageTemplate, 0, "", "Options", "How to encrypt"},
    AccessibleText{kEncryptionPageTemplate, 1103, nullptr, "Self-decrypting file for",
                   "The system the self-decrypting file runs on: Windows for recipients on Windows, Linux for "
                   "everyone else"},
    AccessibleText{kEncryptionPageTemplate, 1093, nullptr, nullptr, "Label of the output field"},
    AccessibleText{kEncryptionPageTemplate, 1069, nullptr, "Browse for the output name", nullptr},
    AccessibleText{kEncryptionPageTemplate, 1068, nullptr, "Encrypted file name", nullptr},
    AccessibleText{kEncryptionPageTemplate, 1075, nullptr, "Status", "What the running job is doing"},
    AccessibleText{kEncryptionPageTemplate, 1062, nullptr, "Progress",
                   "How far the running job has got, with its speed and the time left"},

    AccessibleText{kDecryptionPageTemplate, kSelf, nullptr, "Decryption page", "Decrypt a .qlx file"},
    AccessibleText{kDecryptionPageTemplate, 1084, nullptr, nullptr, "Label of the source field"},
    AccessibleText{kDecryptionPageTemplate, 1055, nullptr, "File to decrypt",
                   "The .qlx file to decrypt, in double quotes"},
    AccessibleText{kDecryptionPageTemplate, 1059, nullptr, "Browse for the file to decrypt", nullptr},
    AccessibleText{kDecryptionPageTemplate, 1098, nullptr, nullptr,
                   "Delete the .qlx file once everything has been extracted"},
    AccessibleText{kDecryptionPageTemplate, 1085, nullptr, nullptr, "Label of the destination field"},
    AccessibleText{kDecryptionPageTemplate, 1056, nullptr, "Destination folder", nullptr},
    AccessibleText{kDecryptionPageTemplate, 1061, nullptr, "Browse for the destination folder", nullptr},
    AccessibleText{kDecryptionPageTemplate, 1074, nullptr, "Status", "What the running job is doing"},
    AccessibleText{kDecryptionPageTemplate, 1063, nullptr, "Progress",
                   "How far the running job has got, with its speed and the time left"},

    AccessibleText{kAboutTemplate, kSelf, nullptr, nullptr, "Version and maker of quillox"},
    AccessibleText{kAboutTemplate, 1073, nullptr, "quillox icon", "The program's icon"},
    AccessibleText{kAboutTemplate, 1054, nullptr, nullptr, "Title of the About box"},
    AccessibleText{kAboutTemplate, 1072, nullptr, nullptr, "Build number"},
    AccessibleText{kAboutTemplate, 1071, nullptr, nullptr, "What the program does"},
    AccessibleText{kAboutTemplate, 0, "Version 2.0\nMade by the quillox developers", nullptr, "Version and maker"},
    AccessibleText{kAboutTemplate, 1051, nullptr, nullptr, "Close the About box"},

    AccessibleText{kOverwriteTemplate, kSelf, nullptr, nullptr, "An extracted file would replace one that exists"},
    AccessibleText{kOverwriteTemplate, 1097, nullptr, nullptr, "The file that would be overwritten"},
    AccessibleText{kOverwriteTemplate, 1094, nullptr, nullptr, "Overwrite this file"},
    AccessibleText{kOverwriteTemplate, 1095, nullptr, nullptr, "Keep the existing file"},
    AccessibleText{kOverwriteTemplate, 1096, nullptr, nullptr,
                   "Overwrite this file and every further one of this extraction"},
};

}  // namespace

// Scans the rows in table order and returns the first one that fits, so a duplicated key would
// hide every row after it. A nonzero id, including kDialogItself (-1), needs only the template id
// and control id to match, and the caller's text is then ignored. Id 0 also needs equal text. For
// example, (101, 0, "Type in a password:") returns the row described as "Label of the Password
// box", while (101, 0, "Type in a password") with no colon returns nullptr.
const AccessibleText* accessibleText(int templateId, int controlId, const char* controlText) {
    for (const AccessibleText& entry : kAccessibleTexts) {
        // The template id and control id filter comes first, so a text comparison only ever runs
        // on rows that already have the right template and id 0.
        if (entry.templateId != templateId || entry.controlId != controlId) {
            continue;
        }
        // For id 0 the texts are compared byte for byte with strcmp, so case, '&' mnemonics and
        // the "\n" inside the About box's version text must match exactly. A null text on either
        // side never matches, which keeps strcmp away from a null pointer. Labels of different
        // templates can therefore share a text without mixing up their rows.
        if (controlId != 0 || (entry.controlText != nullptr && controlText != nullptr &&
                               std::strcmp(entry.controlText, controlText) == 0)) {
            // The pointer refers into the static table: callers may keep it and must not free it.
            return &entry;
        }
    }
    // Reached for an unknown template, an unknown id, or an id-0 control whose text has no row.
    // The header leaves the control's own text and its tooltip in charge in that case.
    return nullptr;
}

// A linear search over six entries. It returns nullptr for any id not in the template table, such
// as a control id passed by mistake.
const DialogTemplate* dialogTemplate(int id) {
    for (const DialogTemplate& entry : kTemplates) {
        if (entry.id == id) {
            return &entry;
        }
    }
    // Callers must check for null before reading the controls or the title.
    return nullptr;
}

// The span covers the whole static template table in declaration order, starting with the password
// center (101) and ending with the overwrite question (154).
std::span<const DialogTemplate> dialogTemplates() {
    return kTemplates;
}

}  // namespace qlx::res
