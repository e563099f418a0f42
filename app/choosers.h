// The file and folder choosers behind a fixed set of kinds: each kind fixes the title, the
// single file-type filter, the default extension and the options. Both are modal, run on
// the window thread, and return true when the user picked something. Paths are handed
// back as bytes (the file system's form). A path that holds a double quote or a line
// break cannot travel in a quoted path list and is refused with a message.
#pragma once

#include <QWidget>
#include <string>
#include <vector>

namespace qlx::app {

// File chooser kinds.
inline constexpr int kChooseSourceFiles = 0;     // open, several files
inline constexpr int kChooseQlxFile = 1;         // open, one .qlx file
inline constexpr int kChooseSelfDecrypting = 2;  // save, .exe
inline constexpr int kChooseEncryptedFile = 3;   // save, .qlx
// Folder chooser kinds.
inline constexpr int kChooseSourceFolder = 0;
inline constexpr int kChooseDestinationFolder = 2;

// Runs the file chooser of `kind`. On true `paths` holds the chosen full paths (one, or
// several for kind 0, all in one folder); on false it is empty.
[[nodiscard]] bool chooseFile(QWidget* owner, std::vector<std::string>& paths, bool save, int kind);
// Runs the folder chooser of `kind`; on true `folder` holds the chosen folder, on false it
// is unchanged.
[[nodiscard]] bool chooseFolder(QWidget* owner, std::string& folder, int kind);

// Title of a chooser kind ("" for an unknown kind).
[[nodiscard]] QString fileChooserTitle(int kind);
[[nodiscard]] QString folderChooserTitle(int kind);

}  // namespace qlx::app
