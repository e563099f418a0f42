// Unpacking a bundle into a destination folder, with the overwrite question and the
// record that lets the decryption job undo a failed extraction exactly.
#pragma once

#include <string>
#include <vector>

#include "bundle/bundle_reader.h"
#include "bundle/undo_log.h"
#include "format/qlx_header_layout.h"
#include "platform/files.h"
#include "platform/job_context.h"

namespace qlx {

// What an extraction changed, as paths: every file and folder it created (in creation
// order) and, for every file it overwrote, where the original was kept aside. The undo
// itself works from handles and identities (Extraction::undoLog); these paths name them.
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

// How many entries an extraction had, and how many of them it left out because a file was
// kept (the answer No, or the policy never).
struct ExtractionTally {
    int entries = 0;
    int notExtracted = 0;
};

// One extraction, owned by the job that runs it: what it changed (for the undo or the
// commit), what it left out, and the user's Yes to All.
struct Extraction {
    using UndoStep = qlx::UndoStep;

    // The job's own folder for kept copies: where it is, its name and its identity.
    struct KeptFolder {
        std::string root;
        std::string name;
        platform::FileIdentity identity;
        int nextNumber = 1;
    };

    ExtractionTally tally;
    // The first file whose writeback, started while extracting, failed ("" when none), with
    // its error: the flush before the archive is deleted may no longer report it.
    std::string writebackFailure;
    int writebackError = 0;
    // The user answered Yes to All; holds for the rest of this extraction only.
    bool overwriteAll = false;
    // Every change, in order; kept in memory up to its limit, then in a file of its own.
    UndoLog undoLog;
    KeptFolder keptFolder;
    // How much of the bundle's table is held in memory at a time (kTableWindowBytes). This
    // and the undo log's memory limit are kept when an extraction starts afresh.
    std::size_t tableWindowBytes = kTableWindowBytes;
};

// The paths of what the extraction changed, from its undo log.
[[nodiscard]] ExtractionRecord extractionRecord(const Extraction& extraction);

// "%d of %d files were not extracted (existing files were kept)." for `tally`, or "" when
// the extraction wrote every entry.
[[nodiscard]] std::string notExtractedText(const ExtractionTally& tally);

// What the extraction knows of the file being decrypted.
struct ExtractionSource {
    std::string archivePath;         // the user's .qlx (or self-decrypting) file; "" for a bare bundle
    platform::FileIdentity archive;  // never replaced by an entry
    // Everything extracted is flushed to the disk afterwards (the archive is to be deleted):
    // the file systems written to are flushed in rounds while the extraction runs.
    bool writeBackEarly = false;
};

// How an extraction ended. Failed: the bundle is unusable or damaged, or a write failed.
// TargetRefused: a target cannot be created. Messages are shown for both.
enum class ExtractResult { Done, Failed, TargetRefused, Cancelled };

// Extracts every entry of the bundle into `destination` (ends with '/', exists), starting
// `extraction` afresh. `header` is the decrypted header: its folder flag chooses how names
// are read, and the bundle must hold its entry count. The bundle file is used up: what has
// been extracted is given back as the extraction goes on, so it must not be read again
// afterwards. Every folder and file is made through handles
// opened from the destination down, never through a link; each file is written unnamed (or
// under a name in the job's own folder) and appears under its name only when complete. New
// files get mode 0600, new folders 0700 (less the umask); a replaced file keeps its mode.
// Damage is reported naming `source.archivePath`.
[[nodiscard]] ExtractResult extractBundle(const JobContext& ctx, const std::string& bundlePath,
                                          const std::string& destination, const QlxHeader& header,
                                          const ExtractionSource& source, Extraction& extraction);
// The same for the bundle that `bundle` reads, which is only read: nothing of it is given
// back, and it may be read again afterwards. Messages that name the bundle itself name
// `bundleName`; a failed read is reported by the source.
[[nodiscard]] ExtractResult extractBundleFrom(const JobContext& ctx, const BundleSource& bundle,
                                              const std::string& bundleName, const std::string& destination,
                                              const QlxHeader& header, const ExtractionSource& source,
                                              Extraction& extraction);
// Creates `path` and every missing folder above it; failures are ignored. Created folders
// are added to the extraction's undo log.
void createFolderPath(Extraction& extraction, const std::string& path);
// Undoes what the extraction recorded: removes the files and folders it created (newest
// first) and puts back every file it overwrote. Failures are reported and skipped, as is a
// part of the undo log that cannot be read back from its file (reported naming it). The
// undo log is empty afterwards; the tally stays.
void rollbackExtraction(Extraction& extraction);
// Flushes every file the extraction wrote, and the folders holding them, to the disk.
// False when one could not be flushed, also when its early writeback failed or the undo log
// cannot be read back; `failedPath` then names it (the error is recorded).
[[nodiscard]] bool syncExtraction(const Extraction& extraction, std::string& failedPath);
// Forgets the undo log (and deletes the copies kept aside) after a successful extraction;
// the tally stays.
void commitExtraction(Extraction& extraction);

}  // namespace qlx
