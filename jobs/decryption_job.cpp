// The decryption pipeline: checks the password on the .qlx header, then extracts the bundle
// into the destination folder straight from the .qlx data, deciphered as it is read, and
// undoes the extraction when it fails. The user's file is only read, and no deciphered
// copy of it is written anywhere.
#include "jobs/decryption_job.h"

#include <optional>
#include <string>
#include <vector>

#include "bundle/extraction.h"
#include "bundle/path_helpers.h"
#include "container/crypt_file.h"
#include "container/deciphering_view.h"
#include "container/self_decrypting.h"
#include "jobs/job_fields.h"
#include "jobs/job_settings.h"
#include "jobs/password_encodings.h"
#include "platform/files.h"
#include "platform/messages.h"
#include "platform/text_encoding.h"
#include "platform/window_ops.h"

namespace qlx {

namespace {

constexpr char kErrorCaption[] = "quillox Error";
constexpr char kNotQuillox[] =
    "Error, this is not a valid quillox file!\r\n Make sure your password is typed in correctly!";
constexpr char kNotOnDisk[] =
    "%s could not be written safely to the disk, so the qlx file %s was not deleted.\nReason: %s";
constexpr char kDamaged[] = "The qlx file %s is damaged and cannot be decrypted.";
constexpr char kTooShort[] = "%s is not a qlx file (too short).";
constexpr char kNotRegular[] = "%s is not a regular file.";
constexpr char kQlxKept[] = "%s\nThe qlx file %s was kept.";

void showNamed(std::string_view pattern, const std::string& path) {
    ui::showMessage(formatMessage(pattern, {ui::shownName(path)}), kErrorCaption, ui::Icon::Error);
}

StepResult stepResultOf(ExtractResult result) {
    if (result == ExtractResult::Done)
        return StepResult::Done;
    return result == ExtractResult::Cancelled ? StepResult::Cancelled : StepResult::Failed;
}

// The header of the .qlx data (ending at `end`, -1: the file's end) with the password as
// given, then, when that is not it and it holds non-ASCII bytes, converted to each legacy
// encoding. `key` receives the password that opened the header (or the one given), `probe`
// the header when Valid.
HeaderCheck checkHeader(const std::string& path, const DecryptRequest& request, long long end, RequestPassword& key,
                        QlxHeader& probe) {
    key = RequestPassword(std::string(request.password.text));
    const HeaderCheck given = readQlxHeader(path, key.text, probe, end);
    if (given != HeaderCheck::NotQlx || !holdsNonAscii(key.text))
        return given;
    for (const std::string& encoding : request.legacyEncodings) {
        RequestPassword converted;
        if (platform::convertFromUtf8(request.password.text, encoding, converted.text) !=
                platform::Conversion::Converted ||
            converted.text.size() > kMaxPasswordLength || converted.text == request.password.text)
            continue;
        const HeaderCheck check = readQlxHeader(path, converted.text, probe, end);
        if (check == HeaderCheck::NotQlx)
            continue;
        if (check != HeaderCheck::Unreadable)
            key = std::move(converted);
        return check;
    }
    return given;
}

// What stands at a .qlx path decides what can be said about it before anything is copied:
// something that is not a file, or a file too short to hold a header.
std::optional<DecryptOutcome> refuseUnusableFile(const std::string& path, const platform::FileIdentity& archive) {
    const platform::PathKind kind = platform::pathKind(path);
    if (kind != platform::PathKind::Missing && kind != platform::PathKind::File &&
        kind != platform::PathKind::SymlinkToFile) {
        showNamed(kNotRegular, path);
        return endedAt<DecryptOutcome>(JobOutcome::Usage, DecryptEnd::AfterLock);
    }
    if (archive.known() && archive.size < static_cast<std::int64_t>(kQlxHeaderSize)) {
        showNamed(kTooShort, path);
        return endedAt<DecryptOutcome>(JobOutcome::BadPassword, DecryptEnd::AfterLock);
    }
    return std::nullopt;
}

// The password and the header are checked on the header alone, so a wrong one (or a damaged
// file) writes nothing; `header` is filled when they are right. The body must be exactly what
// the header names. An outcome when the file is refused.
std::optional<DecryptOutcome> refuseHeader(const DecryptRequest& request, RequestPassword& key, QlxHeader& header) {
    const long long end = request.embedded ? request.embedded->offset + request.embedded->size : -1;
    const HeaderCheck check = checkHeader(request.file, request, end, key, header);
    // Embedded data is only known to hold at least the body its header names.
    const bool exactBody = !request.embedded ||
                           qlxHeaderFits(header, request.embedded->size - static_cast<long long>(kQlxHeaderSize), true);
    if (check == HeaderCheck::Valid && exactBody)
        return std::nullopt;
    if (check == HeaderCheck::NotQlx || check == HeaderCheck::Valid) {
        ui::showMessage(kNotQuillox, kErrorCaption, ui::Icon::Error);
    } else if (check == HeaderCheck::Damaged) {
        showNamed(kDamaged, request.file);
    }
    // An unreadable file has had its message from the read; the job's ending follows it.
    ui::showMessage("Error decrypting the qlx file!", kErrorCaption, ui::Icon::Error);
    return endedAt<DecryptOutcome>(check == HeaderCheck::NotQlx ? JobOutcome::BadPassword : JobOutcome::Failed,
                                   DecryptEnd::AfterLock);
}

// What the job works with once the file is accepted.
struct DecryptWork {
    const DecryptRequest& request;
    const std::string& destination;
    platform::FileIdentity archive;         // the user's file, never replaced by an entry
    std::optional<DecipheringView> view{};  // the plain bundle, read from the user's file
    RequestPassword key{};                  // the password that opened the header (maybe converted)
    QlxHeader header{};                     // the checked header of the .qlx data
    Extraction extraction{};                // what the extraction changed, for its undo
    bool synced = true;      // every written file reached the disk (checked only when the .qlx file is to go)
    std::string unsynced{};  // the file that could not be flushed
};

// Extracts the bundle straight from the .qlx data, deciphered as it is read.
StepResult extractFromData(const JobContext& ctx, DecryptWork& work, DecryptOutcome& result) {
    const DecryptRequest& request = work.request;
    const bool flushAfterwards = request.deleteQlx;
    const ExtractionSource source{request.file, work.archive, flushAfterwards};
    const ExtractResult extracted = extractBundleFrom(ctx, work.view->source(), request.file, work.destination,
                                                      work.header, source, work.extraction);
    result.entries = work.extraction.tally.entries;
    result.notExtracted = work.extraction.tally.notExtracted;
    return stepResultOf(extracted);
}

// Opens the user's file for the deciphering view; an outcome when it cannot be read (or the
// job was cancelled) before anything was written.
std::optional<DecryptOutcome> openData(const JobContext& ctx, DecryptWork& work) {
    if (work.view->open() != ViewOpen::Opened) {
        ui::showMessage("Error decrypting the qlx file!", kErrorCaption, ui::Icon::Error);
        return endedAt<DecryptOutcome>(JobOutcome::Failed, DecryptEnd::AfterLock);
    }
    ctx.setStatus(formatMessage("Decrypting file: %s", {work.header.storedNameText()}));
    ctx.setProgressRange(work.header.plainSize);
    if (ctx.cancelled()) {
        ui::showMessage("Operation canceled!", "quillox", ui::Icon::Warning);
        return endedAt<DecryptOutcome>(JobOutcome::Cancelled, DecryptEnd::AfterLock);
    }
    return std::nullopt;
}

// Extraction, then, when the .qlx file is to go, every written file safely on the disk;
// until the .qlx file's deletion starts a cancel still undoes everything. A failed or
// cancelled extraction is undone. False when the job ends here.
bool extractAndSettle(const JobContext& ctx, DecryptWork& work, DecryptOutcome& result) {
    StepResult extracted = extractFromData(ctx, work, result);
    if (extracted == StepResult::Done) {
        ctx.setStatus("Cleaning up...");
        const bool deleteQlx = work.request.deleteQlx && result.notExtracted == 0;
        work.synced = !deleteQlx || syncExtraction(work.extraction, work.unsynced);
        if (ctx.cancelled())
            extracted = StepResult::Cancelled;
    }
    if (extracted == StepResult::Done)
        return true;
    if (extracted == StepResult::Cancelled) {
        ui::showMessage("Operation canceled!", "quillox", ui::Icon::Warning);
    } else {
        ui::showMessage("Error extracting qlx file!", kErrorCaption, ui::Icon::Error);
    }
    rollbackExtraction(work.extraction);
    result.outcome = extracted == StepResult::Cancelled ? JobOutcome::Cancelled : JobOutcome::Failed;
    return false;
}

// Keeps what was extracted.
void keepExtraction(DecryptWork& work) {
    if (!work.synced) {
        const std::string reason = systemErrorText();
        ui::showMessage(
            formatMessage(kNotOnDisk, {ui::shownName(work.unsynced), ui::shownName(work.request.file), reason}),
            kErrorCaption, ui::Icon::Error);
    }
    commitExtraction(work.extraction);
}

// The end once the extraction is kept: the .qlx file goes when asked and every entry was
// written; otherwise it stays and the user is told.
DecryptOutcome finishDecryption(const DecryptRequest& request, DecryptOutcome result) {
    const bool everyEntryWritten = result.notExtracted == 0;
    if (request.deleteQlx && !everyEntryWritten) {
        result.outcome = JobOutcome::Incomplete;
        result.closing = ClosingMessage{
            formatMessage(kQlxKept,
                          {notExtractedText({result.entries, result.notExtracted}), ui::shownName(request.file)}),
            "quillox", ui::Icon::Warning};
        return result;
    }
    if (request.deleteQlx && !platform::deleteFile(request.file)) {
        showSystemError("Error deleting qlx file %s\nReason: %s", request.file);
        result.outcome = JobOutcome::Failed;
        return result;
    }
    result.end = DecryptEnd::Finished;
    result.outcome = everyEntryWritten ? JobOutcome::Success : JobOutcome::Incomplete;
    result.closing = ClosingMessage{"Decryption Successful!", "quillox", ui::Icon::Information};
    return result;
}

}  // namespace

std::optional<DecryptOutcome> takeSelfDecryptingFile(DecryptRequest& request) {
    if (request.embedded || endsWithExtension(request.file, ".qlx") == 1)
        return std::nullopt;
    const platform::PathKind kind = platform::pathKind(request.file);
    if (kind != platform::PathKind::File && kind != platform::PathKind::SymlinkToFile)
        return std::nullopt;
    EmbeddedData data;
    switch (locateEmbeddedQlx(request.file, data.offset, data.size)) {
        case EmbeddedLookup::Found:
            request.embedded = data;
            return std::nullopt;
        case EmbeddedLookup::Unreadable:
            return endedAt<DecryptOutcome>(JobOutcome::Failed, DecryptEnd::BeforeLock);
        case EmbeddedLookup::NoTrailer:
            break;
    }
    return std::nullopt;
}

std::optional<DecryptOutcome> refuseFile(const DecryptRequest& request) {
    if (!request.embedded && endsWithExtension(request.file, ".qlx") != 1) {
        ui::showMessage("This is not a .qlx file, quillox cannot decrypt it!", kErrorCaption, ui::Icon::Error);
        return endedAt<DecryptOutcome>(JobOutcome::Usage, DecryptEnd::BeforeLock);
    }
    return std::nullopt;
}

std::string settleDestination(const DecryptRequest& request) {
    std::string destination;
    if (!request.destination.empty() && platform::canEnterFolder(request.destination))
        destination = request.destination;
    if (destination.empty()) {
        destination = folderOf(request.file);
        if (destination.empty())
            destination.push_back('.');  // a bare file name: the current folder
    }
    if (destination.back() != '/')
        destination += '/';
    return destination;
}

DecryptOutcome decryptAcceptedFile(const JobContext& ctx, const DecryptRequest& request,
                                   const std::string& destination) {
    DecryptWork work{
        .request = request, .destination = destination, .archive = platform::fileIdentity(request.file, true)};
    if (auto refused = request.embedded ? std::nullopt : refuseUnusableFile(request.file, work.archive))
        return *refused;
    if (auto refused = refuseHeader(request, work.key, work.header))
        return *refused;
    work.view.emplace(request.file, request.embedded ? request.embedded->offset : 0, work.key.text, work.header);
    if (auto stopped = openData(ctx, work))
        return *stopped;
    DecryptOutcome result = endedAt<DecryptOutcome>(JobOutcome::Success, DecryptEnd::AfterLock);
    const bool extracted = extractAndSettle(ctx, work, result);
    work.view.reset();  // the user's file is closed before it may be deleted
    if (!extracted)
        return result;
    keepExtraction(work);
    if (!work.synced) {
        result.outcome = JobOutcome::Failed;
        return result;
    }
    return finishDecryption(request, result);
}

DecryptOutcome runDecryption(const JobContext& ctx, const DecryptRequest& request) {
    if (!passwordUsable(request.password.text))
        return endedAt<DecryptOutcome>(JobOutcome::Usage, DecryptEnd::Unstarted);
    if (auto refused = refuseFile(request))
        return *refused;
    return decryptAcceptedFile(ctx, request, settleDestination(request));
}

}  // namespace qlx
