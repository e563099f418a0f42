// quillox-cli handoff: what a file manager's "Encrypt with quillox" action runs. Writes the
// quoted path list into the settings store's "CmdLine" value and starts the desktop program
// with the matching keyword, which fills its encryption page from it.

#include <string>

#include "bundle/path_helpers.h"
#include "cli/commands.h"
#include "cli/console_job.h"
#include "cli/console_paths.h"
#include "cli/launch_detached.h"
#include "cli/settings_file.h"
#include "platform/files.h"

namespace qlx::cli {
namespace {

struct HandoffKind {
    const char* name;
    const char* keyword;
    bool folder;
};

constexpr HandoffKind kKinds[] = {
    {"encrypt", "dll_encrypt", false},
    {"encrypt-folder", "dll_encryptf", true},
    {"self-decrypt", "dll_selfdecrypt", false},
    {"self-decrypt-folder", "dll_selfdecryptf", true},
};

// The desktop program reads the settings file as UTF-8; other bytes would not survive.
bool validUtf8(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = lead < 0x80           ? 1
                             : (lead >> 5) == 0x6  ? 2
                             : (lead >> 4) == 0xE  ? 3
                             : (lead >> 3) == 0x1E ? 4
                                                   : 0;
        if (length == 0 || i + length > text.size() || (length == 2 && lead < 0xC2)) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
                return false;
            }
        }
        i += length;
    }
    return true;
}

}  // namespace

int runHandoff(const HandoffOptions& options) {
    const HandoffKind* kind = nullptr;
    for (const HandoffKind& candidate : kKinds) {
        if (options.kind == candidate.name) {
            kind = &candidate;
        }
    }
    if (kind == nullptr) {
        return usageError("unknown hand-off kind: " + options.kind);
    }
    if (kind->folder && options.paths.size() != 1) {
        return usageError(options.kind + " takes exactly one folder");
    }

    std::string list;
    for (const std::string& given : options.paths) {
        const std::string path = console::absolutePath(given);
        if (const std::string reason = console::unquotableReason(path); !reason.empty()) {
            return usageError(reason);
        }
        if (!validUtf8(path)) {
            return usageError("the path " + console::printable(given) +
                              " is not valid UTF-8 and cannot be handed to the desktop program");
        }
        if (!platform::pathExists(path)) {
            return usageError("no such file or folder: " + console::printable(given));
        }
        if (kind->folder && !platform::canEnterFolder(path)) {
            return usageError("not a folder: " + console::printable(given));
        }
        if (!list.empty()) {
            list += ' ';
        }
        list += quotePath(path);
    }

    const std::string program = folderOf(platform::executablePath()) + "/quillox";
    const std::string settings = settingsFilePath();
    std::string error;
    if (!writeGeneralValue(settings, "CmdLine", iniQuotedString(list), false, error)) {
        return failure(error);
    }
    const std::string count = kind->folder ? "1" : std::to_string(options.paths.size());
    if (!startDetached(program, {program, kind->keyword, count}, error)) {
        // Nobody will consume the value: take it back so a later start does not pick it up.
        std::string ignored;
        (void)writeGeneralValue(settings, "CmdLine", {}, true, ignored);
        return failure("cannot start the desktop program " + program + ": " + error);
    }
    return console::kExitSuccess;
}

}  // namespace qlx::cli
