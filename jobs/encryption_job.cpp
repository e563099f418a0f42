// The encryption pipeline: validates the sources and the output name, packs the sources
// into a bundle that goes through the cipher into a temporary file beside the output as it
// is made (one pass), optionally turns it into a self-decrypting file, puts the output in
// place, and optionally deletes the sources once the output has been read back.
//
// An existing file is never destroyed before the job has succeeded, nor replaced unless the
// user agreed: the output is built in an unnamed file in the output's folder (where the file
// system allows; elsewhere under a hidden temporary name) and given its final name only when
// complete, so however the job ends, no plain contents stay behind under any name.
#include "jobs/encryption_job.h"

#include <map>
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
#include "platform/atomic_output.h"
#include "platform/file.h"
#include "platform/files.h"
#include "platform/messages.h"
#include "platform/window_ops.h"

namespace qlx {

namespace {

constexpr char kErrorCaption[] = "quillox Error";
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
constexpr char kPlainNotWritable[] = "Please select a valid filepath to save the encrypted file as";
constexpr char kSelfNotWritable[] = "Please select a valid filepath to save the self-decrypting file as";

// What the work settles and makes.
struct EncryptWork {
    std::string qlxFinal;        // the .qlx file's name (for a self-decrypting output: the name it is made under)
    std::string exeFinal;        // self-decrypting output: the requested executable name
    platform::AtomicOutput qlx;  // where the bundle is written and encrypted (opened by qlx.path())
    bool replace = false;        // the user agreed to replace an existing output
    BuiltBundle bundle;          // what was packed (its leftOut: files that could not be read)
    QlxHeader header;            // the .qlx header, filled by the pass
    std::string output;          // the name the output was written under ("" until then)
};

void showError(std::string_view text) {
    ui::showMessage(text, kErrorCaption, ui::Icon::Error);
}

// Shows how a working step ended when it did not succeed: the cancellation, or the job's own
// message after the step's.
StepResult reportStep(StepResult result, std::string_view failure) {
    if (result == StepResult::Cancelled) {
        ui::showMessage(kCanceled, "quillox", ui::Icon::Warning);
    } else if (result == StepResult::Failed) {
        showError(failure);
    }
    return result;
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
        std::string resolved = platform::canonicalPath(path);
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

// The names under which a named output is written; an outcome when the job has ended.
std::optional<EncryptOutcome> settleNamedOutput(const EncryptRequest& request, EncryptWork& work) {
    // A relative name lies beside the first source.
    const std::string& first = request.sources.front();
    const std::string workingFolder = folderOf(first);
    if (!workingFolder.empty() && !platform::canEnterFolder(workingFolder)) {
        showSystemError("Error setting current directory %s\nReason: %s", first, kErrorCaption);
        return endedAt<EncryptOutcome>(JobOutcome::Failed, EncryptEnd::AfterLock);
    }
    std::string name = request.output;
    if (!request.selfDecrypting && endsWithExtension(name, ".qlx") != 1) {
        showError("Please select a valid qlx file to save!");
        return endedAt<EncryptOutcome>(JobOutcome::Failed, EncryptEnd::AfterLock);
    }
    if (request.selfDecrypting && endsWithExtension(name, ".exe") != 1) {
        showError("Please select a valid exe file to save as a self-decryptable!");
        return endedAt<EncryptOutcome>(JobOutcome::Failed, EncryptEnd::AfterLock);
    }
    if (name.front() != '/' && !workingFolder.empty()) {
        name = (workingFolder.back() == '/' ? workingFolder : workingFolder + "/") + name;
    }
    if (request.selfDecrypting) {
        work.exeFinal = name;
        work.qlxFinal = withoutExtension(name) + ".qlx";
    } else {
        work.qlxFinal = name;
    }
    return std::nullopt;
}

std::optional<EncryptOutcome> settleOutputNames(const EncryptRequest& request, EncryptWork& work) {
    if (!request.output.empty())
        return settleNamedOutput(request, work);
    const std::string& first = request.sources.front();
    work.qlxFinal = jobDefaultOutput(first, request.folderMode, false);
    if (request.selfDecrypting)
        work.exeFinal = jobDefaultOutput(first, request.folderMode, true);
    return std::nullopt;
}

// Whether a file can be put at a named plain output without touching an existing one:
// a folder is refused, an existing file must be writable (opened without truncating).
bool namedOutputWritable(const std::string& output) {
    switch (platform::pathKind(output)) {
        case platform::PathKind::Missing:
        case platform::PathKind::BrokenSymlink:
            return true;
        case platform::PathKind::File:
        case platform::PathKind::SymlinkToFile:
            return platform::File::open(output, platform::OpenMode::WriteExisting).isOpen();
        default:
            return false;
    }
}

// The output must neither replace a source nor lie inside the source folder, must be
// writable, and replaces an existing file only when the user agreed (a self-decrypting
// output never replaces anything: it takes a free name). Then the temporary file the bundle
// is assembled in is made in the output's folder: unnamed where the file system allows,
// else under a hidden name only the user may read.
std::optional<EncryptOutcome> openOutput(const EncryptRequest& request, EncryptWork& work) {
    const bool named = !request.output.empty();
    const std::string& finalOutput = request.selfDecrypting ? work.exeFinal : work.qlxFinal;
    if (outputHitsSources(finalOutput, request.sources, request.folderMode)) {
        showError(kOutputIsSource);
        return endedAt<EncryptOutcome>(JobOutcome::Failed, EncryptEnd::AfterLock);
    }
    if (named && !request.selfDecrypting && !namedOutputWritable(work.qlxFinal)) {
        showError(kPlainNotWritable);
        return endedAt<EncryptOutcome>(JobOutcome::Failed, EncryptEnd::OutputRefused);
    }
    if (!request.selfDecrypting && platform::pathExists(work.qlxFinal)) {
        work.replace =
            request.replaceConfirmed || ui::askYesNo(formatMessage(kReplaceQuestion, {work.qlxFinal}), "quillox");
        if (!work.replace)
            return endedAt<EncryptOutcome>(JobOutcome::Usage, EncryptEnd::AfterLock);
    }
    if (work.qlx.open(work.qlxFinal, 0600))
        return std::nullopt;
    if (named) {
        showError(request.selfDecrypting ? kSelfNotWritable : kPlainNotWritable);
        return endedAt<EncryptOutcome>(JobOutcome::Failed, EncryptEnd::OutputRefused);
    }
    showSystemError("Error opening file %s\nReason: %s", work.qlxFinal);
    showError("Error creating qlx file!");
    return endedAt<EncryptOutcome>(JobOutcome::Failed, EncryptEnd::AfterLock);
}

// Room a self-decrypting file needs around the bundle; 0 for a .qlx output.
std::int64_t selfDecryptingOverhead(const EncryptRequest& request) {
    if (!request.selfDecrypting) {
        return 0;
    }
    const platform::FileIdentity stub = platform::fileIdentity(stubPath(request.stubSystem), true);
    return (stub.known() ? stub.size : 0) + static_cast<std::int64_t>(kQlxHeaderSize) +
           static_cast<std::int64_t>(kTrailerSize);
}

// The bundle's bytes go straight into the cipher stream.
BundleSink sinkInto(CipherStream& stream, bool keepsDigest) {
    BundleSink sink;
    sink.write = [&stream](const unsigned char* data, std::size_t size) {
        switch (stream.write(data, size)) {
            case StreamEnd::Done:
                return SinkWrite::Written;
            case StreamEnd::Cancelled:
                return SinkWrite::Cancelled;
            case StreamEnd::WriteFailed:
                break;
        }
        return SinkWrite::Failed;
    };
    sink.keepsDigest = keepsDigest;
    return sink;
}

// Packs the sources through the cipher into the output in one pass, then appends the header,
// which names the final file. A self-decrypting file must stay below 2 GiB with the stub and
// the trailer around the .qlx data: a source that would pass that is refused before anything
// is packed.
StepResult packAndEncrypt(const JobContext& ctx, const EncryptRequest& request, EncryptWork& work) {
    QlxEncryption encryption;
    const StepResult begun = beginQlxEncryption(ctx, work.qlx.path(), request.password.text, encryption,
                                                request.selfDecrypting ? QlxWrites::Cached : QlxWrites::Direct);
    if (begun != StepResult::Done) {
        return reportStep(begun, "Error encrypting the qlx file!");
    }
    // Only deleting the sources reads the output back and compares it with the digest.
    const BundleSink sink = sinkInto(*encryption.stream, request.deleteSources);
    // The output is unnamed until it is whole: the lists of a large build go beside its final name.
    const std::string outputFolder = folderOf(work.qlxFinal);
    const StepResult built = buildBundle(ctx, request.sources, request.folderMode, sink, work.qlx.path(), work.bundle,
                                         selfDecryptingOverhead(request), outputFolder.empty() ? "." : outputFolder);
    work.header.entryCount = work.bundle.entryCount;
    work.header.fromFolder = work.bundle.fromFolder ? 1 : 0;
    if (reportStep(built, "Error creating qlx file!") != StepResult::Done) {
        return built;
    }
    const StepResult encrypted = finishQlxEncryption(ctx, encryption, work.header, work.qlxFinal);
    return reportStep(encrypted, "Error encrypting the qlx file!");
}

// Builds the self-decrypting file from the encrypted bundle, then lets the bundle go.
StepResult makeSelfDecrypting(const JobContext& ctx, const EncryptRequest& request, EncryptWork& work) {
    work.output = work.exeFinal;
    const StepResult made = buildSelfDecryptingFile(ctx, work.qlx.path(), work.output, false, request.stubSystem);
    if (reportStep(made, "Error creating the Self-decrypting archive!") != StepResult::Done) {
        work.output.clear();
        return made;
    }
    if (!work.qlx.discard())
        showSystemError(kDeleteError, work.qlx.path(), "quillox Self-decryptable creation Error");
    return StepResult::Done;
}

// Gives the encrypted bundle its final name.
StepResult commitQlx(EncryptWork& work) {
    if (!work.qlx.commit(work.replace ? platform::ExistingOutput::Replace : platform::ExistingOutput::Keep)) {
        showSystemError("Error writing file %s\nReason: %s", work.qlxFinal);
        showError("Error creating qlx file!");
        return StepResult::Failed;
    }
    work.output = work.qlxFinal;
    return StepResult::Done;
}

// Packs, encrypts and places the output. However it ends short of that, the temporary file
// goes (the message about the failure or the cancellation has been shown first).
StepResult makeOutput(const JobContext& ctx, const EncryptRequest& request, EncryptWork& work) {
    StepResult result = packAndEncrypt(ctx, request, work);
    if (result == StepResult::Done)
        result = request.selfDecrypting ? makeSelfDecrypting(ctx, request, work) : commitQlx(work);
    if (result != StepResult::Done && !work.qlx.discard())
        showSystemError(kDeleteError, work.qlx.path(), kErrorCaption);
    return result;
}

// Flushes a finished file and the folder that holds it to the disk: the file system that
// holds it at once, or else the file and its folder.
bool syncToDisk(const std::string& path) {
    const platform::File file = platform::File::open(path, platform::OpenMode::Read);
    if (!file)
        return false;
    const platform::FileSystemSync whole = platform::syncFileSystem(file.handle(), path);
    if (whole != platform::FileSystemSync::NotOffered)
        return whole == platform::FileSystemSync::Done;
    if (!platform::syncFile(file.handle()))
        return false;
    const std::string folder = folderOf(path);
    return platform::syncFolder(folder.empty() ? "." : folder);
}

// The output is on the disk and decrypts to exactly the bundle that was written.
bool outputProven(const JobContext& ctx, const EncryptRequest& request, const EncryptWork& work, std::string& reason) {
    if (!syncToDisk(work.output)) {
        reason = systemErrorText();
        return false;
    }
    return verifyOutputReadsBack(ctx, work.output, request.password.text, request.selfDecrypting, work.bundle, reason);
}

// What each packed source was when it was read, by the path it was read from.
PackedFiles packedFiles(const BuiltBundle& bundle) {
    PackedFiles packed;
    EntryList::Cursor entries(bundle.entries);
    IdentityList::Cursor identities(bundle.identities);
    BundleEntry entry;
    platform::FileIdentity identity;
    // A file whose record cannot be read back is not in the map, so it stays.
    while (entries.next(entry) && identities.next(identity))
        packed[entry.sourcePath] = identity;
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

// Deletes what was packed; when a file was left out, nothing (it would go with the sources).
void deletePackedSources(const EncryptRequest& request, const EncryptWork& work, std::vector<std::string>& notDeleted) {
    if (work.bundle.leftOut > 0) {
        notDeleted = request.sources;
        if (request.folderMode)
            notDeleted.resize(1);
        return;
    }
    if (request.folderMode) {
        (void)deletePackedTree(request.sources.front(), work.bundle.entries, work.bundle.identities, notDeleted);
    } else {
        deleteSourceFiles(request.sources, packedFiles(work.bundle), notDeleted);
    }
}

// Deletes the sources when asked, only once the output is on the disk and reads back, and
// only what is provably in it. Once begun, the deletion runs to its end. An outcome when the
// job ends without deleting.
std::optional<EncryptOutcome> deleteSourcesIfAsked(const JobContext& ctx, const EncryptRequest& request,
                                                   const EncryptWork& work, std::vector<std::string>& notDeleted) {
    if (!request.deleteSources)
        return std::nullopt;
    std::string reason;
    const bool proven = outputProven(ctx, request, work, reason);
    if (ctx.cancelled()) {
        ui::showMessage(kCanceled, "quillox", ui::Icon::Warning);
        return endedAt<EncryptOutcome>(JobOutcome::Cancelled, EncryptEnd::AfterLock);
    }
    if (!proven) {
        showError(formatMessage(kReadBackFailed, {reason}));
        return endedAt<EncryptOutcome>(JobOutcome::Failed, EncryptEnd::AfterLock);
    }
    ctx.setStatus("Cleaning up...");
    deletePackedSources(request, work, notDeleted);
    return std::nullopt;
}

std::string joinNames(const std::vector<std::string>& names, std::string_view separator) {
    std::string joined;
    for (const std::string& name : names)
        joined += (joined.empty() ? "" : std::string(separator)) + name;
    return joined;
}

// The end of a job that made its output: success, or what was made and what was not done.
EncryptOutcome finished(const EncryptWork& work, const std::string& requested,
                        const std::vector<std::string>& notDeleted) {
    EncryptOutcome result = endedAt<EncryptOutcome>(JobOutcome::Success, EncryptEnd::Finished);
    std::vector<std::string> causes;
    if (work.bundle.leftOut > 0)
        causes.push_back(formatMessage(kFilesNotRead, {std::to_string(work.bundle.leftOut)}));
    if (!notDeleted.empty())
        causes.push_back(
            formatMessage(kItemsNotDeleted, {std::to_string(notDeleted.size()), joinNames(notDeleted, ", ")}));
    if (!causes.empty()) {
        result.outcome = JobOutcome::Incomplete;
        result.closing = ClosingMessage{formatMessage(kMadeBut, {work.output, joinNames(causes, "\n")}), "quillox",
                                        ui::Icon::Warning};
        return result;
    }
    const std::string text = work.output == requested
                                 ? std::string("Encryption Successful!")
                                 : formatMessage("Encryption Successful!\nSaved as %s", {work.output});
    result.closing = ClosingMessage{text, "quillox", ui::Icon::Information};
    return result;
}

}  // namespace

std::optional<EncryptOutcome> refuseSources(const EncryptRequest& request) {
    if (request.sources.empty()) {
        showError("Please choose a valid file to encrypt!");
        return endedAt<EncryptOutcome>(JobOutcome::Failed, EncryptEnd::SourceInvalid);
    }
    if (request.folderMode)
        return std::nullopt;  // gathering tests the folder
    for (const std::string& source : request.sources) {
        if (!probeFile(source, nullptr, false)) {
            showError("Please choose a valid file to encrypt!");
            return endedAt<EncryptOutcome>(JobOutcome::Failed, EncryptEnd::SourceInvalid);
        }
    }
    // Entries with one name would take each other's place when extracted.
    std::string first;
    std::string second;
    if (findSameNames(request.sources, first, second)) {
        showError(formatMessage(kSameName, {first, second}));
        return endedAt<EncryptOutcome>(JobOutcome::Usage, EncryptEnd::BeforeLock);
    }
    return std::nullopt;
}

EncryptOutcome encryptCheckedSources(const JobContext& ctx, const EncryptRequest& request) {
    EncryptWork work;
    if (auto refused = settleOutputNames(request, work))
        return *refused;
    if (auto refused = openOutput(request, work))
        return *refused;
    const std::string requested = request.selfDecrypting ? work.exeFinal : work.qlxFinal;
    const StepResult made = makeOutput(ctx, request, work);
    if (made != StepResult::Done)
        return endedAt<EncryptOutcome>(made == StepResult::Cancelled ? JobOutcome::Cancelled : JobOutcome::Failed,
                                       EncryptEnd::AfterLock);

    std::vector<std::string> notDeleted;
    EncryptOutcome result;
    if (auto stopped = deleteSourcesIfAsked(ctx, request, work, notDeleted)) {
        result = *stopped;
    } else {
        result = finished(work, requested, notDeleted);
    }
    result.requested = requested;
    result.written = work.output;
    return result;
}

EncryptOutcome runEncryption(const JobContext& ctx, const EncryptRequest& request) {
    if (!passwordUsable(request.password.text))
        return endedAt<EncryptOutcome>(JobOutcome::Failed, EncryptEnd::BeforeLock);
    if (auto refused = refuseSources(request))
        return *refused;
    return encryptCheckedSources(ctx, request);
}

}  // namespace qlx
