// Control and command ids of the dialog templates, shared by the jobs and the pages.
#pragma once

namespace qlx::ids {

// Main window (template 123)
inline constexpr int kTabControl = 1039;
inline constexpr int kPagePlaceholder = 1070;
inline constexpr int kCmdAlwaysOnTop = 40011;

// Encryption page (template 124)
inline constexpr int kEncFolderMode = 1049;
inline constexpr int kEncStart = 1061;
inline constexpr int kEncProgress = 1062;
inline constexpr int kEncBrowseSource = 1066;
inline constexpr int kEncSource = 1067;
inline constexpr int kEncOutput = 1068;
inline constexpr int kEncBrowseOutput = 1069;
inline constexpr int kEncStatus = 1075;
inline constexpr int kEncSelfDecrypting = 1087;
inline constexpr int kEncDeleteSources = 1088;
// Beyond the template's own ids: the system a self-decrypting file is made for.
inline constexpr int kEncSelfDecryptingFor = 1103;

// Decryption page (template 125)
inline constexpr int kDecSource = 1055;
inline constexpr int kDecDestination = 1056;
inline constexpr int kDecBrowseSource = 1059;
inline constexpr int kDecStart = 1060;
inline constexpr int kDecBrowseDestination = 1061;
inline constexpr int kDecProgress = 1063;
inline constexpr int kDecStatus = 1074;
inline constexpr int kDecDeleteQlx = 1098;

// Overwrite dialog (template 154)
inline constexpr int kOverwriteText = 1097;
inline constexpr int kOverwriteYes = 1094;
inline constexpr int kOverwriteNo = 1095;
inline constexpr int kOverwriteYesToAll = 1096;

}  // namespace qlx::ids
