// Unpacking a bundle into a destination folder, with the overwrite question and the
// records that let the decryption job undo a failed extraction exactly.
#pragma once

#include <string>
#include <vector>

#include "platform/files.h"

namespace qlx {

struct QlxHeader;

// The user answered Yes to All during the current extraction.
extern bool overwriteAll;

// What an extraction changed, for the undo: every file and folder it created (in creation
// order) and, for every file it overwrote, where the original was kept aside. The undo
// itself works from handles and identities (see extraction.cpp); these paths name them.
struct ExtractionRecord {
    std::vector<std::string> createdFiles;
    std::vector<std::string> createdFolders;
    struct Replaced {
        std::string target;
        std::string keptCopy;
    };
    std::vector<Replaced> replacedFiles;
    // The job's own folder for kept-aside copies ("" while none was needed): a new folder
    // named ".qlx-kept-" and six random characters at the top of the destination.
    std::string keptFolder;
};
extern ExtractionRecord extractionRecord;
// The first entry's folder (folder mode) and the files created (list mode), as the
// decryption job's messages and tests know them.
extern std::string rollbackFolder;
extern std::vector<std::string> extractedPaths;
extern int extractedCount;

// How many entries the last extraction had, and how many of them it left out because a
// file was kept (the answer No, or the policy never). Set by every extraction.
struct ExtractionTally {
    int entries = 0;
    int notExtracted = 0;
};
extern ExtractionTally extractionTally;
// "%d of %d files were not extracted (existing files were kept)." for the last extraction,
// or "" when it wrote every entry.
[[nodiscard]] std::string notExtractedText();

// What the extraction knows of the file being decrypted.
struct ExtractionSource {
    std::string archivePath;         // the user's .qlx (or self-decrypting) file; "" for a bare bundle
    platform::FileIdentity archive;  // never replaced by an entry
};

// Extracts every entry of the bundle into `destination` (ends with '/', exists). The bundle
// is a working copy that is used up: what has been extracted is given back as the extraction
// goes on, so the bundle file must not be read again afterwards. Every folder and file is
// made through handles opened from the destination down, never through a link; each file
// is written unnamed (or under a name in the job's own folder) and appears under its name
// only when complete. New files get mode 0600, new folders 0700 (less the umask); a replaced
// file keeps its mode. Damage is reported naming `source.archivePath`. `header` is the
// decrypted header: whether the bundle was made from a folder, and its number of entries.
// 0 done; 1 bundle unusable, damaged or a write failed; 2 a target cannot be created;
// 6 cancelled. Messages shown for 1 and 2.
[[nodiscard]] int extractBundle(const std::string& bundlePath, const std::string& destination, const QlxHeader& header,
                                const ExtractionSource& source = {});
// Creates `path` and every missing folder above it; failures are ignored. Created folders
// are added to `extractionRecord`.
void createFolderPath(const std::string& path);
// Undoes what the last extraction recorded: removes the files and folders it created
// (newest first) and puts back every file it overwrote. Failures are reported and skipped.
void rollbackExtraction();
// Flushes every file the last extraction wrote, and the folders holding them, to the disk.
// False when one could not be flushed; `failedPath` then names it (the error is recorded).
[[nodiscard]] bool syncExtraction(std::string& failedPath);
// Forgets the records (and deletes the copies kept aside) after a successful extraction.
void commitExtraction();
// Forgets every record without touching the disk (part of the job-end reset).
void forgetExtractionRecords();

}  // namespace qlx
