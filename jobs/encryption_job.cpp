// The encryption job: reads the encryption page, validates the sources and the output
// name, packs the sources into a bundle under a temporary name beside the output, encrypts
// it in place, optionally turns it into a self-decrypting file, puts the output in place,
// optionally deletes the sources once the output has been read back, and restores the page.
//
// An existing file is never destroyed before the job has succeeded, nor replaced unless the
// user agreed: the output is built in an unnamed file in the output's folder (where the file
// system allows; elsewhere under a hidden temporary name) and given its final name only when
// complete, so however the job ends, no plain contents stay behind under any name.
#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "bundle/bundle_writer.h"
#include "bundle/gathering.h"
#include "bundle/path_helpers.h"
#include "container/crypt_file.h"
#include "container/read_back.h"
#include "container/self_decrypting.h"
#include "jobs/encryption_result.h"
#include "jobs/job_fields.h"
#include "jobs/job_settings.h"
#include "jobs/job_worker.h"
#include "platform/atomic_output.h"
#include "platform/error_text.h"
#include "platform/file.h"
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
constexpr char kSameName[] = "Two of the files to encrypt have the same name: %s and %s. Rename one first.";
constexpr char kReplaceQuestion[] = "The file %s already exists. Do you want to replace it?";
constexpr char kMadeBut[] = "The encrypted file %s was made, but:\n%s";
constexpr char kFilesNotRead[] = "%d files could not be read and are not in it";
constexpr char kItemsNotDeleted[] = "%d items were not deleted: %s";
constexpr char kReadBackFailed[] =
    "The encrypted file could not be read back correctly, so the sources were not deleted.\nReason: %s";

// What the job works with once validated.
struct JobPaths {
    std::vector<std::string> sources;
    std::string qlxFinal;        // the .qlx file's name (for a self-decrypting output: the name it is made under)
    std::string exeFinal;        // self-decrypting output: the requested executable name
    platform::AtomicOutput qlx;  // where the bundle is written and encrypted (opened by qlx.path())
};

EncryptionResult lastResult;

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
void failAndCleanUp(JobPaths& paths, JobOutcome outcome) {
    if (!paths.qlx.discard())
        showSystemError(kDeleteError, paths.qlx.path(), kErrorCaption);
    endLocked(outcome);
}

// Removes the temporary .qlx file once its contents are in the self-decrypting file.
void discardTempQlx(JobPaths& paths) {
    if (!paths.qlx.discard())
        showSystemError(kDeleteError, paths.qlx.path(), "quillox Self-decryptable creation Error");
}

// The first two sources whose file names are equal ignoring ASCII case: their entries
// would take each other's place when the bundle is extracted. False when there are none.
bool findSameNames(const std::vector<std::string>& sources, std::string& first, std::string& second) {
    const auto folded = [](std::string name) {
        for (char& c : name) {
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        }
        return name;
    };
    std::map<std::string, std::size_t> seen;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const auto [at, added] = seen.emplace(folded(lastComponent(sources[i])), i);
        if (!added) {
            first = sources[at->second];
            second = sources[i];
            return true;
        }
    }
    return false;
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
        paths.qlxFinal = withoutExtension(name) + ".qlx";
    } else {
        paths.qlxFinal = name;
    }
    return true;
}

void settleDefaultOutput(JobPaths& paths) {
    paths.qlxFinal = jobDefaultOutput(paths.sources.front(), jobSettings.folderMode, false);
    if (jobSettings.selfDecrypting)
        paths.exeFinal = jobDefaultOutput(paths.sources.front(), jobSettings.folderMode, true);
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
            return platform::File::open(output, platform::OpenMode::WriteExisting).isOpen();
        }
        default:
            return false;
    }
}

// Flushes a finished file and the folder that holds it to the disk.
bool syncToDisk(const std::string& path) {
    const platform::File file = platform::File::open(path, platform::OpenMode::Read);
    if (!file || !platform::syncFile(file.handle()))
        return false;
    const std::string folder = folderOf(path);
    return platform::syncFolder(folder.empty() ? "." : folder);
}

// What each packed source was when it was read, by the path it was read from.
PackedFiles packedFiles(const BuiltBundle& bundle) {
    PackedFiles packed;
    const std::vector<BundleEntry>& entries = bundle.entries;
    const std::vector<platform::FileIdentity>& identities = bundle.identities;
    for (std::size_t i = 0; i < entries.size() && i < identities.size(); ++i)
        packed[entries[i].sourcePath] = identities[i];
    return packed;
}

// Deletes the listed sources that are provably in the output; runs to the end of the list.
// A symbolic link was packed as its target's contents: the link goes, its target stays.
void deleteSourceFiles(const std::vector<std::string>& sources, const PackedFiles& packed,
                       std::vector<std::string>& notDeleted) {
    for (const std::string& source : sources) {
        const auto recorded = packed.find(source);
        const platform::PathKind kind = platform::pathKind(source);
        const bool isLink = kind == platform::PathKind::SymlinkToFile;
        const bool unchanged = recorded != packed.end() && (kind == platform::PathKind::File || isLink) &&
                               platform::fileIdentity(source, isLink).unchangedFrom(recorded->second);
        if (!unchanged) {
            notDeleted.push_back(source);
            continue;
        }
        const std::string target = isLink ? platform::canonicalPath(source) : std::string{};
        if (!platform::deleteFile(source)) {
            showSystemError(kDeleteError, source, "Error");
            notDeleted.push_back(source);
        } else if (isLink) {
            notDeleted.push_back(target.empty() ? source + " (its target)" : target);
        }
    }
}

std::string joinNames(const std::vector<std::string>& names) {
    std::string joined;
    for (const std::string& name : names)
        joined += (joined.empty() ? "" : ", ") + name;
    return joined;
}

}  // namespace

void runEncryptionJob() {
    // Designations, and the job's own copy of the password.
    jobProgressBar = {kPage, ids::kEncProgress};
    jobSettings.jobRunning = true;
    jobStatusLine = {kPage, ids::kEncStatus};
    JobPassword password{jobSettings.password};
    platform::lockInMemory(password.text.data(), password.text.capacity());
    const bool replaceConfirmed = jobSettings.replaceConfirmed;
    jobSettings.replaceConfirmed = false;
    lastResult = {};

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
            if (!probeFile(source, nullptr, false)) {
                showError("Please choose a valid file to encrypt!");
                resetJobState(kPage);
                ui::setControlText(kSourceField, "");
                ui::focusControl(kSourceField);
                setLastJobOutcome(JobOutcome::Failed);
                return;
            }
        }
        // Entries with one name would take each other's place when extracted.
        std::string first;
        std::string second;
        if (findSameNames(paths.sources, first, second)) {
            showError(formatMessage(kSameName, {first, second}));
            endUnlocked(JobOutcome::Usage);
            return;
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

    // Writability, without touching an existing file, then the temporary file the bundle is
    // written to, in the output's folder. It holds the plain contents until the pass has
    // encrypted them, so it has no name where the file system allows, and only the user may
    // read it.
    const bool writable = !named || jobSettings.selfDecrypting || namedOutputWritable(paths.qlxFinal);
    if (!writable) {
        showError("Please select a valid filepath to save the encrypted file as");
        endOutputRefused();
        return;
    }

    // An existing file is replaced only when the user agreed (a self-decrypting output never
    // replaces anything: it takes a free name).
    bool replace = false;
    if (!jobSettings.selfDecrypting && platform::pathExists(paths.qlxFinal)) {
        replace = replaceConfirmed || ui::askYesNo(formatMessage(kReplaceQuestion, {paths.qlxFinal}), "quillox");
        if (!replace) {
            endLocked(JobOutcome::Usage);
            return;
        }
    }

    // The temporary file the bundle is assembled in, in the output's folder: unnamed where
    // the file system allows, else under a hidden name only the user may read.
    if (!paths.qlx.open(paths.qlxFinal, 0600)) {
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

    // Pack the sources. A self-decrypting file must stay below 2 GiB with the stub and the
    // trailer around the .qlx data: a source that would pass that is refused before anything
    // is packed.
    std::int64_t selfDecryptingOverhead = 0;
    if (jobSettings.selfDecrypting) {
        const platform::FileIdentity stub = platform::fileIdentity(stubPath(), true);
        selfDecryptingOverhead = (stub.known() ? stub.size : 0) + static_cast<std::int64_t>(kQlxHeaderSize) +
                                 static_cast<std::int64_t>(kTrailerSize);
    }
    BuiltBundle bundle;
    const StepResult builtResult = buildBundle(currentJobContext(), paths.sources, jobSettings.folderMode,
                                               paths.qlx.path(), bundle, selfDecryptingOverhead);
    const int built = builtResult == StepResult::Done        ? kDone
                      : builtResult == StepResult::Cancelled ? kCancelled
                                                             : kFailed;
    QlxHeader header;
    header.entryCount = bundle.entryCount;
    header.fromFolder = bundle.fromFolder ? 1 : 0;
    if (built != kDone) {
        if (built == kCancelled) {
            ui::showMessage(kCanceled, "quillox", ui::Icon::Warning);
        } else {
            showError("Error creating qlx file!");
        }
        failAndCleanUp(paths, built == kCancelled ? JobOutcome::Cancelled : JobOutcome::Failed);
        return;
    }
    const int leftOut = bundle.leftOut;

    // Encrypt in place; the header names the final file.
    const StepResult encrypted =
        cryptFileInPlace(currentJobContext(), paths.qlx.path(), password.text, true, header, paths.qlxFinal);
    if (encrypted != StepResult::Done) {
        if (encrypted == StepResult::Cancelled) {
            ui::showMessage(kCanceled, "quillox", ui::Icon::Warning);
        } else {
            showError("Error encrypting the qlx file!");
        }
        failAndCleanUp(paths, encrypted == StepResult::Cancelled ? JobOutcome::Cancelled : JobOutcome::Failed);
        return;
    }

    // The finished output under its final name.
    std::string output;
    if (jobSettings.selfDecrypting) {
        output = paths.exeFinal;
        const StepResult made = buildSelfDecryptingFile(currentJobContext(), paths.qlx.path(), output, false);
        if (made != StepResult::Done) {
            if (made == StepResult::Cancelled) {
                ui::showMessage(kCanceled, "quillox", ui::Icon::Warning);
            } else {
                showError("Error creating the Self-decrypting archive!");
            }
            failAndCleanUp(paths, made == StepResult::Cancelled ? JobOutcome::Cancelled : JobOutcome::Failed);
            return;
        }
        discardTempQlx(paths);
    } else {
        output = paths.qlxFinal;
        if (!paths.qlx.commit(replace ? platform::ExistingOutput::Replace : platform::ExistingOutput::Keep)) {
            showSystemError("Error writing file %s\nReason: %s", output);
            showError("Error creating qlx file!");
            failAndCleanUp(paths, JobOutcome::Failed);
            return;
        }
    }
    lastResult.requested = jobSettings.selfDecrypting ? paths.exeFinal : paths.qlxFinal;
    lastResult.written = output;

    // Delete the sources, only once the output is on the disk and reads back, and only what
    // is provably in it. Once begun, the deletion runs to its end.
    std::vector<std::string> notDeleted;
    if (jobSettings.deleteAfterEncrypt) {
        std::string reason;
        const bool onDisk = syncToDisk(output);
        if (!onDisk)
            reason = systemErrorText();
        const bool readsBack = onDisk && verifyOutputReadsBack(currentJobContext(), output, password.text,
                                                               jobSettings.selfDecrypting, bundle, reason);
        if (cancelSeen()) {
            ui::showMessage(kCanceled, "quillox", ui::Icon::Warning);
            endLocked(JobOutcome::Cancelled);
            return;
        }
        if (!readsBack) {
            showError(formatMessage(kReadBackFailed, {reason}));
            endLocked(JobOutcome::Failed);
            return;
        }
        setJobStatus("Cleaning up...");
        if (leftOut > 0) {
            // Something that is not in the output would go with the sources.
            notDeleted = paths.sources;
            if (jobSettings.folderMode)
                notDeleted.resize(1);
        } else {
            const PackedFiles packed = packedFiles(bundle);
            if (jobSettings.folderMode) {
                (void)deleteFolderTree(paths.sources.front(), packed, notDeleted);
            } else {
                deleteSourceFiles(paths.sources, packed, notDeleted);
            }
        }
    }

    // The end: success, or what was made and what was not done.
    std::vector<std::string> causes;
    if (leftOut > 0)
        causes.push_back(formatMessage(kFilesNotRead, {std::to_string(leftOut)}));
    if (!notDeleted.empty())
        causes.push_back(formatMessage(kItemsNotDeleted, {std::to_string(notDeleted.size()), joinNames(notDeleted)}));
    restoreStartButton();
    resetJobState(kPage);
    ui::setControlText(kSourceField, "");
    ui::setControlText(kOutputField, "");
    jobSettings.sourceCount = 0;
    if (!causes.empty()) {
        std::string lines;
        for (const std::string& cause : causes)
            lines += (lines.empty() ? "" : "\n") + cause;
        ui::showMessage(formatMessage(kMadeBut, {output, lines}), "quillox", ui::Icon::Warning);
        setLastJobOutcome(JobOutcome::Incomplete);
        return;
    }
    const std::string success = output == lastResult.requested
                                    ? std::string("Encryption Successful!")
                                    : formatMessage("Encryption Successful!\nSaved as %s", {output});
    ui::showMessage(success, "quillox", ui::Icon::Information);
    setLastJobOutcome(JobOutcome::Success);
}

const EncryptionResult& lastEncryptionResult() {
    return lastResult;
}

}  // namespace qlx
