#include "resources/dialog_templates.h"

#include <array>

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

constexpr std::array kTemplates{
    DialogTemplate{kPasswordCenterTemplate, "quillox 2.0 - Password center", 201, 107, "MS Sans Serif", 8,
                   kPasswordCenter},
    DialogTemplate{kMainWindowTemplate, "quillox 2.0 - ", 249, 202, "MS Sans Serif", 8, kMainWindow},
    DialogTemplate{kEncryptionPageTemplate, "", 253, 151, "MS Sans Serif", 8, kEncryptionPage},
    DialogTemplate{kDecryptionPageTemplate, "", 253, 151, "MS Sans Serif", 8, kDecryptionPage},
    DialogTemplate{kAboutTemplate, "About quillox...", 204, 146, "MS Sans Serif", 8, kAbout},
    DialogTemplate{kOverwriteTemplate, "quillox 2.0 - Confirm file overwrite", 189, 60, "MS Sans Serif", 8, kOverwrite},
};

}  // namespace

const DialogTemplate* dialogTemplate(int id) {
    for (const DialogTemplate& entry : kTemplates) {
        if (entry.id == id) {
            return &entry;
        }
    }
    return nullptr;
}

std::span<const DialogTemplate> dialogTemplates() {
    return kTemplates;
}

}  // namespace qlx::res
