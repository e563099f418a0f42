// The quoted path list, default output names, the extension test, and folder-tree deletion.
#include "bundle/path_helpers.h"

#include <algorithm>
#include <cerrno>

#include "bundle/folder_chain.h"
#include "platform/dir_handles.h"
#include "platform/error_text.h"
#include "platform/files.h"
#include "platform/messages.h"
#include "platform/window_ops.h"

namespace qlx {

int joinMultiSelection(const std::string& folder, const std::vector<std::string>& names, std::string& list,
                       int& sourceCount) {
    // A folder that already ends in a slash, such as "/", gets no second one: "/" with "x" gives
    // "/x", and "/home" with "x" gives "/home/x".
    const bool endsInSlash = !folder.empty() && folder.back() == '/';
    for (const std::string& name : names) {
        std::string path = folder;
        if (!endsInSlash)
            path += '/';
        path += name;
        // Such a path is reported and skipped without raising sourceCount, so the count matches
        // the quoted paths appended.
        if (!quotablePath(path)) {
            showUnquotablePath(path);
            continue;
        }
        list += quotePath(path);
        list += ' ';
        ++sourceCount;
    }
    return sourceCount;
}

int extractQuotedPaths(std::vector<std::string>& slots, std::string_view list, int count) {
    // With nothing to fill, the slots stay untouched and the call succeeds.
    if (count <= 0) {
        return 0;
    }
    // Slots are only grown, never shrunk, and slots past `count` keep what they held.
    if (slots.size() < static_cast<std::size_t>(count)) {
        slots.resize(static_cast<std::size_t>(count));
    }
    std::string_view rest = list;
    // For "a" "b", the first pass takes a from the quote at 0. The second pass finds the quote
    // that closed a, skips the space and the next opening quote, and takes b.
    for (int i = 0; i < count; ++i) {
        const std::size_t quote = rest.find('"');
        if (quote == std::string_view::npos) {
            // When the quotes run out, it returns 1 and the slots filled so far keep their paths.
            return 1;
        }
        // A quote followed by a space closes the previous path: this path starts after the
        // space and the next opening quote.
        std::size_t start = quote + 1;
        if (start < rest.size() && rest[start] == ' ') {
            start += 2;
        }
        if (start > rest.size()) {
            return 1;
        }
        const std::size_t end = rest.find('"', start);
        if (end == std::string_view::npos) {
            return 1;
        }
        const std::string_view path = rest.substr(start, end - start);
        // A path that is a single space leaves its slot as it was.
        if (path != " ") {
            slots[static_cast<std::size_t>(i)] = std::string(path);
        }
        // The view is kept from the start of this path, so the next find lands on this path's
        // closing quote.
        rest = rest.substr(start);
    }
    return 0;
}

std::string defaultOutputPath(const std::string& firstPath, bool plainQlx) {
    std::string output = firstPath;
    // A folder keeps its own name without one trailing slash. "/" keeps its slash, and "/data/"
    // gives "/data.qlx" or "/data.exe".
    if (platform::canEnterFolder(firstPath)) {
        if (output.size() > 1 && output.back() == '/') {
            output.pop_back();
        }
    } else if (endsWithExtension(output, ".qlx") == 0) {
        // "report.txt" loses its extension and becomes "report.exe" or "report.qlx".
        output = withoutExtension(output);
    } else {
        output += ".qlx";
    }
    output += plainQlx ? ".qlx" : ".exe";
    return output;
}

std::string withoutExtension(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = path.rfind('.');
    // There is nothing to remove when there is no dot, or when the last dot lies in a folder name,
    // as in "/a.b/file".
    if (dot == std::string::npos || dot < nameStart) {
        return path;
    }
    // Only dots before it: a hidden name such as ".bashrc", not an extension.
    if (path.find_first_not_of('.', nameStart) >= dot) {
        return path;
    }
    // The cut is at the last dot: "a.tar.gz" gives "a.tar", and "name." gives "name".
    return path.substr(0, dot);
}

std::string jobDefaultOutput(const std::string& firstSource, bool folderMode, bool selfDecrypting) {
    std::string base = firstSource;
    // The folder "/src/" gives "/src.qlx", and the file "notes.txt" gives "notes.qlx" or
    // "notes.exe".
    if (folderMode) {
        if (base.size() > 1 && base.back() == '/') {
            base.pop_back();
        }
    } else {
        base = withoutExtension(base);
    }
    return base + (selfDecrypting ? ".exe" : ".qlx");
}

int endsWithExtension(std::string_view path, std::string_view extension) {
    // Only four-byte extensions such as ".qlx" are compared. Any other length, or a path shorter
    // than four bytes, gives 0.
    if (path.size() < 4 || extension.size() != 4) {
        return 0;
    }
    return path.substr(path.size() - 4) == extension ? 1 : 0;
}

bool quotablePath(std::string_view path) {
    return path.find_first_of("\"\n\r") == std::string_view::npos;
}

std::string quotePath(std::string_view path) {
    std::string quoted;
    quoted.reserve(path.size() + 2);
    quoted += '"';
    quoted += path;
    quoted += '"';
    return quoted;
}

int countQuotedPaths(std::string_view list) {
    std::size_t quotes = 0;
    for (const char c : list) {
        if (c == '"') {
            ++quotes;
        }
    }
    // Each path adds an opening and a closing quote, and a path that passes quotablePath holds
    // none of its own, so half the quotes is the count. An unmatched last quote is dropped by the
    // division.
    return static_cast<int>(quotes / 2);
}

void showUnquotablePath(const std::string& path) {
    ui::showMessage(formatMessage(kUnquotablePathMessage, {path}), "quillox Error", ui::Icon::Error);
}

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return {};
    }
    // A file in the root gets "/" as its folder rather than "": "/x" gives "/", and "a/b/c" gives
    // "a/b".
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string lastComponent(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    // A path ending in '/' gives the empty string.
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

namespace {

char upperAscii(char c) {
    // Only ASCII letters are raised, so every other byte, including each byte of a UTF-8
    // character, compares as it stands.
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return upperAscii(x) == upperAscii(y); });
}

// The device names Windows reserves in every folder; "COM" and "LPT" take a digit 1-9 or a
// superscript 1, 2 or 3.
bool reservedDeviceName(std::string_view stem) {
    // The whole stem must match, in any case: "nul" and "Con" are reserved, but "CONSOLE" is not.
    for (const std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
        if (equalsIgnoringCase(stem, device))
            return true;
    }
    // COM and LPT need at least one byte after the prefix. "COM" alone is not reserved, and
    // "COM10" fails below because its number has two bytes.
    if (stem.size() < 4 ||
        !(equalsIgnoringCase(stem.substr(0, 3), "COM") || equalsIgnoringCase(stem.substr(0, 3), "LPT")))
        return false;
    const std::string_view number = stem.substr(3);
    return (number.size() == 1 && number[0] >= '1' && number[0] <= '9') || number == "\xC2\xB9" ||
           number == "\xC2\xB2" || number == "\xC2\xB3";
}

}  // namespace

bool windowsSafeName(std::string_view name) {
    // An empty name, or one ending in '.' or ' ', is refused before any character is looked at.
    if (name.empty() || name.back() == '.' || name.back() == ' ')
        return false;
    for (const char c : name) {
        // Bytes below 0x20 are control characters. Bytes from 0x80 up, as in UTF-8 names, pass
        // because the compare is unsigned.
        if (static_cast<unsigned char>(c) < 0x20 || std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos)
            return false;
    }
    // The device is named by what comes before the first dot, trailing spaces left out.
    std::string_view stem = name.substr(0, name.find('.'));
    // "con .txt" gives the stem "con ", which becomes "con" and is reserved.
    while (!stem.empty() && stem.back() == ' ')
        stem.remove_suffix(1);
    return !reservedDeviceName(stem);
}

namespace {

std::string joinPath(const std::string& folder, const std::string& name) {
    // "/" with "x" gives "/x". An empty name gives the folder with one trailing slash, which
    // deletePackedFiles uses as its prefix.
    return !folder.empty() && folder.back() == '/' ? folder + name : folder + "/" + name;
}

// A folder's own contents, depth first; its subfolders are removed once empty.
void deletePackedBelow(const std::string& folder, const PackedFiles& packed, std::vector<std::string>& notDeleted) {
    std::vector<platform::FolderEntry> entries;
    // A folder that cannot be listed is reported and kept whole, and nothing below it is touched.
    if (!platform::listFolder(folder, entries)) {
        showSystemError("Error removing directory %s\nReason: %s", folder);
        notDeleted.push_back(folder);
        return;
    }
    for (const platform::FolderEntry& entry : entries) {
        const std::string path = joinPath(folder, entry.name);
        switch (entry.kind) {
            case platform::PathKind::Folder:
                // The subfolder is emptied first, so that removing it can then succeed.
                deletePackedBelow(path, packed, notDeleted);
                // A folder that still holds something stays; what it holds has been listed.
                if (!platform::removeFolder(path) && platform::lastError() != ENOTEMPTY &&
                    platform::lastError() != EEXIST) {
                    showSystemError("Error remnoving directory %s\nReason: %s", path + "/");
                    notDeleted.push_back(path);
                }
                break;
            case platform::PathKind::File: {
                const auto recorded = packed.find(path);
                // A file stays when it is not in `packed` or its identity differs from the
                // recorded one. With an empty map, every file stays and is listed.
                if (recorded == packed.end() || !platform::fileIdentity(path).unchangedFrom(recorded->second)) {
                    notDeleted.push_back(path);
                } else if (!platform::deleteFile(path)) {
                    showSystemError("Error deleting file %s\nReason: %s", path);
                    notDeleted.push_back(path);
                }
                break;
            }
            default:
                // Links and special files were never packed: they stay.
                notDeleted.push_back(path);
                break;
        }
    }
}

}  // namespace

namespace {

// Deletes each packed file below `top` that is still what was packed. Files of one folder
// come together in the lists, so each folder is opened once for them.
void deletePackedFiles(const std::string& top, const EntryList& entries, const IdentityList& identities) {
    FolderChain chain(top, nullptr);
    if (!chain.openRoot())
        return;  // the walk reports what stays
    // For "/data" the prefix is "/data/", so "/database/x" does not match.
    const std::string prefix = joinPath(top, "");
    EntryList::Cursor entryCursor(entries);
    IdentityList::Cursor identityCursor(identities);
    BundleEntry entry;
    platform::FileIdentity packed;
    // The two lists are read in step, one identity per entry, and the loop ends when either runs
    // out.
    while (entryCursor.next(entry) && identityCursor.next(packed)) {
        if (!entry.sourcePath.starts_with(prefix))
            continue;
        // "sub/dir/f.txt" splits into "sub/dir" and "f.txt". "f.txt" splits into "" (the top
        // folder itself) and "f.txt".
        const std::string relative = entry.sourcePath.substr(prefix.size());
        const std::size_t slash = relative.rfind('/');
        const std::string folder = slash == std::string::npos ? std::string() : relative.substr(0, slash);
        const std::string name = relative.substr(slash == std::string::npos ? 0 : slash + 1);
        const platform::FolderHandle held = chain.open(folder, false);
        platform::EntryStatus status;
        // The status is taken by name inside the opened folder. Only a regular file whose identity
        // still matches what was packed goes on to deletion.
        if (held == platform::kNoFolder || !platform::entryStatus(held, name, status) ||
            status.kind != platform::PathKind::File || !status.identity.unchangedFrom(packed))
            continue;  // changed, or not a file any more: it stays
        // A failed deletion is only shown here. The file stays, and the walk that follows adds it
        // to notDeleted.
        if (!platform::deleteIn(held, name, false, entry.sourcePath))
            showSystemError("Error deleting file %s\nReason: %s", entry.sourcePath);
    }
}

}  // namespace

bool deletePackedTree(const std::string& folder, const EntryList& entries, const IdentityList& identities,
                      std::vector<std::string>& notDeleted) {
    std::string top = folder;
    // Trailing slashes are trimmed, but "/" keeps its one.
    while (top.size() > 1 && top.back() == '/') {
        top.pop_back();
    }
    // Anything but a real folder is left to deleteFolderTree, which reports it. The walk gets an
    // empty PackedFiles, so it deletes no file itself and lists every file still present.
    if (platform::pathKind(top) == platform::PathKind::Folder)
        deletePackedFiles(top, entries, identities);
    // What was deleted is gone; everything that stays is reported by the walk.
    return deleteFolderTree(folder, PackedFiles{}, notDeleted);
}

bool deleteFolderTree(const std::string& folder, const PackedFiles& packed, std::vector<std::string>& notDeleted) {
    std::string top = folder;
    while (top.size() > 1 && top.back() == '/') {
        top.pop_back();
    }
    // A symbolic link given as the folder is not entered: what it points to is not ours.
    if (platform::pathKind(top) != platform::PathKind::Folder) {
        // ENOTDIR is set so that the shown message gives a reason for a link or a non-folder.
        platform::setLastError(ENOTDIR);
        showSystemError("Error removing directory %s\nReason: %s", folder);
        notDeleted.push_back(top);
        return false;
    }
    deletePackedBelow(top, packed, notDeleted);
    if (!platform::removeFolder(top)) {
        // A folder that is not empty is expected when something stays, and that has already been
        // added to notDeleted. So only other errors are shown, and in either case false says the
        // folder remains.
        if (platform::lastError() != ENOTEMPTY && platform::lastError() != EEXIST) {
            showSystemError("Error removing directory %s\nReason: %s", folder);
            notDeleted.push_back(top);
        }
        return false;
    }
    return true;
}

}  // namespace qlx
