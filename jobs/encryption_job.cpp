// The encryption job: reads the encryption page, validates the sources and the output
// name, packs the sources into a bundle under a temporary name beside the output, encrypts
// it in place, optionally turns it into a self-decrypting file, puts the output in place,
// optionally deletes the sources once the output has been read back, and restores the page.
//
// An existing file is never destroyed before the job has succeeded: the output is built
// under a hidden temporary name and renamed over the final name only at the end.
#include <string>
#include <vector>

#include "bundle/bundle_writer.h"
#include "bundle/gathering.h"
#include "bundle/path_helpers.h"
#include "container/crypt_file.h"
#include "container/read_back.h"
#include "container/self_decrypting.h"
#include "jobs/job_fields.h"
#include "jobs/job_settings.h"
#include "jobs/job_worker.h"
#include "platform/error_text.h"
#include "platform/files.h"
#include "platform/secure_clear.h"
#include "platform/window_ops.h"
#include "resources/control_ids.h"

namespace qlx {

namespace {

constexpr ui::Page kPage = ui::Page::Encryption;
constexpr ui::Control kSourceField{kPage, ids::kEncSource};
constexpr ui::Control kOutputField{kPage, ids::kEncOutput};
constexpr ui::Control kStartButton{kPage, ids::kEncStart};

// A quoted path list is at most 8191 bytes; reading one byte more tells a longer one.
constexpr std::size_t kListLimit = 8192;
constexpr std::size_t kOutputLimit = 8192;

constexpr char kErrorCaption[] = "quillox Error";
constexpr char kSyntaxCaption[] = "quillox Syntax Error";
constexpr char kNotQuoted[] = "Please enter a filename inside quotes";
constexpr char kOutputIsSource[] =
    "The encrypted file cannot be saved as one of the files to encrypt or inside the folder to encrypt. Please "
    "choose another name!";
constexpr char kCanceled[] = "Operation canceled!";
constexpr char kDeleteError[] = "Error deleting file %s\nReason: %s";
constexpr char kFilesLeftOut[] =
    "Not every file of the folder went into the encrypted file, so the folder was not deleted.";
constexpr char kReadBackFailed[] =
    "The encrypted file could not be read back correctly, so the sources were not deleted.\nReason: %s";

// What the job works with once validated.
struct JobPaths {
    std::vector<std::string> sources;
    std::string qlxFinal;  // the .qlx file's name (for a self-decrypting output: the name it is made under)
    std::string exeFinal;  // self-decrypting output: the requested executable name
    std::string tempQlx;   // where the bundle is written and encrypted
};

void showError(std::string_view text, std::string_view caption = kErrorCaption) {
    ui::showMessage(text, caption, ui::Icon::Error);
}

void restoreStartButton() {
    ui::setControlText(kStartButton, "&Encrypt");
    ui::updateTooltip(kStartButton, "Press this button to start the encryption process");
}

void dropOneTrailingSpace(std::string& text) {
    if (!text.empty() && text.back() == ' ')
        text.pop_back();
}

// Endings before the page was locked: inputs back on, the password gone, the flag down.
void endUnlocked(JobOutcome outcome) {
    setPageInputsEnabled(kPage, true);
    platform::secureClear(jobSettings.password);
    jobSettings.jobRunning = false;
    setLastJobOutcome(outcome);
}

// Endings after the page was locked.
void endLocked(JobOutcome outcome) {
    restoreStartButton();
    resetJobState(kPage);
    setLastJobOutcome(outcome);
}

// The output field was wrong: empty it and give the page back.
void endOutputRefused() {
    ui::setControlText(kOutputField, "");
    setPageInputsEnabled(kPage, true);
    restoreStartButton();
    platform::secureClear(jobSettings.password);
    jobSettings.jobRunning = false;
    setLastJobOutcome(JobOutcome::Failed);
}

// The source field could not be used (its message has been shown): empty it and give the
// page back.
void endSourceRefused() {
    ui::setControlText(kSourceField, "");
    endUnlocked(JobOutcome::Failed);
}

// Removes the temporary .qlx file after a failure or a cancellation (the message about the
// failure has been shown already), then ends the job.
void failAndCleanUp(const JobPaths& paths, JobOutcome outcome) {
    if (!paths.tempQlx.empty() && platform::pathExists(paths.tempQlx) && !platform::deleteFile(paths.tempQlx)) {
        showSystemError(kDeleteError, paths.tempQlx, kErrorCaption);
    }
    endLocked(outcome);
}

// The canonical form of a path that may not exist yet: its folder resolved, its name kept.
std::string canonicalTarget(const std::string& path) {
    if (platform::pathExists(path)) {
        const std::string resolved = platform::canonicalPath(path);
        if (!resolved.empty())
            return resolved;
    }
    const std::string folder = folderOf(path);
    const std::string resolvedFolder = platform::canonicalPath(folder.empty() ? "." : folder);
    if (resolvedFolder.empty())
        return {};
    return (resolvedFolder == "/" ? "" : resolvedFolder) + "/" + lastComponent(path);
}

// True when writing `output` would replace a source or put the output inside the source folder.
bool outputHitsSources(const std::string& output, const std::vector<std::string>& sources, bool folderMode) {
    const std::string target = canonicalTarget(output);
    if (target.empty())
        return false;  // the folder does not exist; creating the output will fail
    if (folderMode) {
        const std::string folder = platform::canonicalPath(sources.front());
        if (folder.empty())
            return false;
        return target == folder || target.starts_with(folder == "/" ? "/" : folder + "/");
    }
    for (const std::string& source : sources) {
        if (platform::canonicalPath(source) == target)
            return true;
    }
    return false;
}

// The names under which a named output is written; false when the job has ended.
bool settleNamedOutput(std::string name, JobPaths& paths) {
    // A relative name lies beside the first source.
    const std::string& first = paths.sources.front();
    const std::string workingFolder = folderOf(first);
    if (!workingFolder.empty() && !platform::canEnterFolder(workingFolder)) {
        showSystemError("Error setting current directory %s\nReason: %s", first, kErrorCaption);
        endLocked(JobOutcome::Failed);
        return false;
    }
    const bool selfDecrypting = jobSettings.selfDecrypting;
    if (!selfDecrypting && endsWithExtension(name, ".qlx") != 1) {
        showError("Please select a valid qlx file to save!");
        endLocked(JobOutcome::Failed);
        return false;
    }
    if (selfDecrypting && endsWithExtension(name, ".exe") != 1) {
        showError("Please select a valid exe file to save as a self-decryptable!");
        endLocked(JobOutcome::Failed);
        return false;
    }
    if (name.front() != '/' && !workingFolder.empty()) {
        name = (workingFolder.back() == '/' ? workingFolder : workingFolder + "/") + name;
    }
    if (selfDecrypting) {
        paths.exeFinal = name;
        paths.qlxFinal = name.substr(0, name.rfind('.')) + ".qlx";
    } else {
        paths.qlxFinal = name;
    }
    return true;
}

void settleDefaultOutput(JobPaths& paths) {
    std::string base = paths.sources.front();
    if (jobSettings.folderMode) {
        if (base.size() > 1 && base.back() == '/')
            base.pop_back();
    } else {
        const std::size_t dot = base.rfind('.');
        if (dot != std::string::npos)
            base.erase(dot);
    }
    paths.qlxFinal = base + ".qlx";
    if (jobSettings.selfDecrypting)
        paths.exeFinal = base + ".exe";
}

// Whether a file can be put at a named plain output without touching an existing one:
// a folder is refused, an existing file must be writable (opened without truncating).
bool namedOutputWritable(const std::string& output) {
    switch (platform::pathKind(output)) {
        case platform::PathKind::Missing:
        case platform::PathKind::BrokenSymlink:
            return true;
        case platform::PathKind::File:
        case platform::PathKind::SymlinkToFile: {
            const platform::FileHandle file = platform::openFile(output, platform::OpenMode::WriteExisting);
            if (file == platform::kNoFile)
                return false;
            platform::closeFile(file);
            return true;
        }
        default:
            return false;
    }
}

// Flushes a finished file and the folder that holds it to the disk.
bool syncToDisk(const std::string& path) {
    const platform::FileHandle file = platform::openFile(path, platform::OpenMode::Read);
    if (file == platform::kNoFile)
        return false;
    const bool synced = platform::syncFile(file);
    platform::closeFile(file);
    const std::string folder = folderOf(path);
    return synced && platform::syncFolder(folder.empty() ? "." : folder);
}

// True when the folder holds exactly the files that went into the output: a file the walk
// had to leave out (it could not be opened) or one that appeared since would be lost with
// the folder.
bool everyFilePacked(const std::string& folder) {
    fileTotal = 0;
    walkMode = WalkMode::Count;
    const int counted = walkFolder(folder, "*", false);
    walkMode = WalkMode::Add;
    return counted == kDone && static_cast<std::size_t>(fileTotal) == writerEntries().size();
}

// Deletes the listed sources in order; stops at the first that cannot be deleted.
void deleteSourceFiles(const std::vector<std::string>& sources) {
    for (const std::string& source : sources) {
        if (!platform::deleteFile(source)) {
            showSystemError(kDeleteError, source, "Error");
            return;
        }
    }
}

}  // namespace

void runEncryptionJob() {
    // Designations, and the job's own copy of the password.
    jobProgressBar = {kPage, ids::kEncProgress};
    jobSettings.jobRunning = true;
    jobStatusLine = {kPage, ids::kEncStatus};
    JobPassword password{jobSettings.password};

    // A password the cipher and the file format can take, before anything else.
    if (!passwordUsable(password.text)) {
        endUnlocked(JobOutcome::Failed);
        return;
    }

    // The source field, without one trailing space.
    std::string sourceText = ui::controlText(kSourceField, kListLimit);
    if (sourceText.size() >= kListLimit) {
        showError(kNotQuoted, kSyntaxCaption);
        endSourceRefused();
        return;
    }
    dropOneTrailingSpace(sourceText);

    // Quoting.
    if (!isQuotedField(sourceText)) {
        showError(kNotQuoted, kSyntaxCaption);
        endSourceRefused();
        return;
    }

    // The number of entries: the first path in folder mode; in file(s) mode the paths
    // actually in the field, whatever count was left behind by an earlier fill.
    int count = 1;
    if (jobSettings.folderMode) {
        jobSettings.sourceCount = 1;
    } else {
        count = countQuotedPaths(sourceText);
        if (count < 1) {
            showError(kNotQuoted, kSyntaxCaption);
            endSourceRefused();
            return;
        }
        jobSettings.sourceCount = count;
    }

    // Split the list. In file(s) mode the list must consist of exactly these quoted
    // paths, so a stray quote can never make the parser pick a different file.
    JobPaths paths;
    paths.sources.assign(static_cast<std::size_t>(count), std::string{});
    (void)extractQuotedPaths(paths.sources, sourceText, count);
    if (!jobSettings.folderMode) {
        std::string rebuilt;
        for (const std::string& source : paths.sources) {
            rebuilt += (rebuilt.empty() ? "" : " ") + quotePath(source);
        }
        if (rebuilt != sourceText) {
            showError(kNotQuoted, kSyntaxCaption);
            endSourceRefused();
            return;
        }
    }
    for (const std::string& source : paths.sources) {
        if (!quotablePath(source)) {
            showUnquotablePath(source);
            endSourceRefused();
            return;
        }
    }
    sourceList = paths.sources;

    // Every listed file must be readable.
    if (!jobSettings.folderMode) {
        for (const std::string& source : paths.sources) {
            if (probeFile(source, nullptr, false) != 1) {
                showError("Please choose a valid file to encrypt!");
                resetJobState(kPage);
                ui::setControlText(kSourceField, "");
                ui::focusControl(kSourceField);
                setLastJobOutcome(JobOutcome::Failed);
                return;
            }
        }
    }

    // Lock the page; the start button becomes the Cancel button.
    setPageInputsEnabled(kPage, false);
    ui::setControlText(kStartButton, "Cancel");
    ui::updateTooltip(kStartButton, "Cancel operation...");
    ui::enableControl(kStartButton, true);

    // The output field.
    std::string outputText = ui::controlText(kOutputField, kOutputLimit);
    std::string outputName;
    if (!outputText.empty()) {
        dropOneTrailingSpace(outputText);
        if (!isQuotedField(outputText)) {
            showError(kNotQuoted, kSyntaxCaption);
            endOutputRefused();
            return;
        }
        // Unquote: exactly one quoted path.
        std::vector<std::string> slot(1);
        if (extractQuotedPaths(slot, outputText, 1) == 0)
            outputName = slot.front();
        if (quotePath(outputName) != outputText) {
            showError(kNotQuoted, kSyntaxCaption);
            endOutputRefused();
            return;
        }
        if (!quotablePath(outputName)) {
            showUnquotablePath(outputName);
            endOutputRefused();
            return;
        }
    }

    // The output names.
    const bool named = !outputName.empty();
    if (named) {
        if (!settleNamedOutput(outputName, paths))
            return;
    } else {
        settleDefaultOutput(paths);
    }

    // The output must neither replace a source nor lie inside the source folder.
    const std::string& finalOutput = jobSettings.selfDecrypting ? paths.exeFinal : paths.qlxFinal;
    if (outputHitsSources(finalOutput, paths.sources, jobSettings.folderMode)) {
        showError(kOutputIsSource);
        endLocked(JobOutcome::Failed);
        return;
    }

    // Writability, without touching an existing file: the temporary file the bundle will be
    // written to is created beside the output now. It holds the plain contents until the
    // pass has encrypted them, so only the user may read it.
    const bool writable = !named || jobSettings.selfDecrypting || namedOutputWritable(paths.qlxFinal);
    platform::FileHandle temp = platform::kNoFile;
    if (writable)
        temp = createTempBeside(paths.qlxFinal, 0600, paths.tempQlx);
    if (temp == platform::kNoFile) {
        if (named) {
            showError(jobSettings.selfDecrypting ? "Please select a valid filepath to save the self-decrypting file as"
                                                 : "Please select a valid filepath to save the encrypted file as");
            endOutputRefused();
        } else {
            showSystemError("Error opening file %s\nReason: %s", paths.qlxFinal);
            showError("Error creating qlx file!");
            endLocked(JobOutcome::Failed);
        }
        return;
    }
    platform::closeFile(temp);

    // Pack the sources.
    const int built = buildBundle(paths.sources, jobSettings.folderMode, paths.tempQlx);
    if (built != kDone) {
        if (built == kCancelled) {
            ui::showMessage(kCanceled, "quillox", ui::Icon::Warning);
        } else {
            showError("Error creating qlx file!");
        }
        failAndCleanUp(paths, built == kCancelled ? JobOutcome::Cancelled : JobOutcome::Failed);
        return;
    }

    // Encrypt in place; the header names the final file.
    const int encrypted = cryptFileInPlace(paths.tempQlx, password.text, true, paths.qlxFinal);
    if (encrypted != kDone) {
        if (encrypted == kCancelled) {
            ui::showMessage(kCanceled, "quillox", ui::Icon::Warning);
        } else {
            showError("Error encrypting the qlx file!");
        }
        failAndCleanUp(paths, encrypted == kCancelled ? JobOutcome::Cancelled : JobOutcome::Failed);
        return;
    }

    // The finished output under its final name.
    std::string output;
    if (jobSettings.selfDecrypting) {
        output = paths.exeFinal;
        const int made = buildSelfDecryptingFile(paths.tempQlx, output);
        if (made != kDone) {
            if (made == kCancelled) {
                ui::showMessage(kCanceled, "quillox", ui::Icon::Warning);
            } else {
                showError("Error creating the Self-decrypting archive!");
            }
            failAndCleanUp(paths, made == kCancelled ? JobOutcome::Cancelled : JobOutcome::Failed);
            return;
        }
    } else {
        output = paths.qlxFinal;
        const platform::FileHandle file = platform::openFile(paths.tempQlx, platform::OpenMode::Read);
        bool placed = file != platform::kNoFile && platform::syncFile(file);
        if (file != platform::kNoFile)
            platform::closeFile(file);
        placed = placed && platform::renamePath(paths.tempQlx, output);
        if (!placed) {
            showSystemError("Error writing file %s\nReason: %s", output);
            showError("Error creating qlx file!");
            failAndCleanUp(paths, JobOutcome::Failed);
            return;
        }
    }
    paths.tempQlx.clear();

    // Delete the sources, only once the output is on the disk and reads back.
    if (jobSettings.deleteAfterEncrypt) {
        std::string reason;
        const bool onDisk = syncToDisk(output);
        if (!onDisk)
            reason = systemErrorText();
        if (!onDisk || !verifyOutputReadsBack(output, password.text, jobSettings.selfDecrypting, reason)) {
            showError(formatMessage(kReadBackFailed, {reason}));
            endLocked(JobOutcome::Failed);
            return;
        }
        setJobStatus("Cleaning up...");
        if (jobSettings.folderMode && !everyFilePacked(paths.sources.front())) {
            showError(kFilesLeftOut);
            endLocked(JobOutcome::Failed);
            return;
        }
        if (jobSettings.folderMode) {
            if (deleteFolderTree(paths.sources.front()) != kDone) {
                endLocked(JobOutcome::Failed);
                return;
            }
        } else {
            deleteSourceFiles(paths.sources);
        }
    }

    // Success.
    restoreStartButton();
    resetJobState(kPage);
    ui::setControlText(kSourceField, "");
    ui::setControlText(kOutputField, "");
    jobSettings.sourceCount = 0;
    ui::showMessage("Encryption Successful!", "quillox", ui::Icon::Information);
    setLastJobOutcome(JobOutcome::Success);
}

}  // namespace qlx
