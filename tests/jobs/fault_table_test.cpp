// Every file-system call of a whole job, made to fail in turn. A clean run first counts
// the calls of each kind; then for each kind and each n the job runs again with the n-th
// call failing. After every run: no source is lost or changed unless a complete,
// decryptable output stands under its final name; an existing file at the output's name
// is either untouched or replaced by the complete output; the destination holds what it
// held before or the complete result; no temporary file is left behind (unless the failure
// was in removing it and a message names it); and a job that did not succeed said so.
// The table (job, call, n, outcome) is printed.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cipher/blowfish_cipher.h"
#include "container/self_decrypting.h"
#include "format/bundle_layout.h"
#include "format/little_endian.h"
#include "format/qlx_header_layout.h"
#include "format/trailer_layout.h"
#include "jobs/job_settings.h"
#include "jobs/job_worker.h"
#include "platform/fault_injection.h"
#include "platform/secure_clear.h"
#include "resources/control_ids.h"
#include "support/decrypt_fixtures.h"
#include "support/job_state.h"
#include "support/recording_ui.h"
#include "support/temp_folder.h"

namespace qlx {
namespace {

namespace fs = std::filesystem;
using platform::FaultOp;
using test::TreeSnapshot;

constexpr char kPassword[] = "fault table";
constexpr char kStub[] = "#!stub for the fault table\n";

constexpr ui::Control kEncSource{ui::Page::Encryption, ids::kEncSource};
constexpr ui::Control kEncOutput{ui::Page::Encryption, ids::kEncOutput};
constexpr ui::Control kDecSource{ui::Page::Decryption, ids::kDecSource};
constexpr ui::Control kDecDestination{ui::Page::Decryption, ids::kDecDestination};

// The calls made to fail, with the error each fails with.
struct FaultKind {
    FaultOp op;
    const char* name;
    int errorCode;
};
constexpr FaultKind kFaultKinds[] = {
    {FaultOp::Open, "open", EACCES},        {FaultOp::Read, "read", EIO},
    {FaultOp::Write, "write", ENOSPC},      {FaultOp::Rename, "rename", EXDEV},
    {FaultOp::Delete, "delete", EACCES},    {FaultOp::Sync, "fsync", EIO},
    {FaultOp::Truncate, "truncate", EIO},   {FaultOp::Close, "close", EIO},
    {FaultOp::MakeFolder, "mkdir", ENOSPC}, {FaultOp::RemoveFolder, "rmdir", EBUSY},
    {FaultOp::Seek, "seek", EINVAL},
};

const char* outcomeName(JobOutcome outcome) {
    switch (outcome) {
        case JobOutcome::Success:
            return "success";
        case JobOutcome::Failed:
            return "failed";
        case JobOutcome::Cancelled:
            return "cancelled";
        case JobOutcome::BadPassword:
            return "bad password";
        case JobOutcome::Usage:
            return "refused";
        case JobOutcome::Incomplete:
            return "incomplete";
        case JobOutcome::None:
            break;
    }
    return "none";
}

// The entries (name -> contents) of a bundle, or nothing when its layout does not hold.
std::optional<std::map<std::string, std::string>> parseBundle(const std::string& bundle) {
    const Parsed<std::vector<BundleEntry>> table = qlx::parseBundle(byteView(bundle.data(), bundle.size()));
    if (!table)
        return std::nullopt;
    std::map<std::string, std::string> entries;
    for (const BundleEntry& entry : *table)
        entries[entry.name] =
            bundle.substr(static_cast<std::size_t>(entry.dataOffset), static_cast<std::size_t>(entry.size));
    return entries;
}

// The entries of a complete .qlx image under the password, or nothing.
std::optional<std::map<std::string, std::string>> openQlxImage(const std::string& qlx) {
    if (qlx.size() < kQlxHeaderSize)
        return std::nullopt;
    BlowfishCipher cipher;
    cipher.setKey(reinterpret_cast<const std::uint8_t*>(kPassword), sizeof kPassword - 1);
    std::string plain = qlx;
    cipher.decryptBuffer(reinterpret_cast<const std::uint8_t*>(qlx.data()),
                         reinterpret_cast<std::uint8_t*>(plain.data()), plain.size());
    const Parsed<QlxHeader> header =
        parseQlxHeader(byteView(plain.data() + plain.size() - kQlxHeaderSize, kQlxHeaderSize));
    const auto body = static_cast<std::int64_t>(qlx.size() - kQlxHeaderSize);
    if (!header || header->plainSize < 0 || qlxBodyLength(header->plainSize) != body)
        return std::nullopt;
    auto entries = parseBundle(plain.substr(0, static_cast<std::size_t>(header->plainSize)));
    if (entries && static_cast<std::size_t>(header->entryCount) != entries->size())
        return std::nullopt;
    return entries;
}

// The entries of a complete self-decrypting file (our stub, the .qlx data, the trailer).
std::optional<std::map<std::string, std::string>> openSelfDecrypting(const std::string& exe) {
    const std::string stub = kStub;
    if (exe.size() < stub.size() + kTrailerSize || exe.compare(0, stub.size(), stub) != 0)
        return std::nullopt;
    const Parsed<SelfDecryptTrailer> trailer =
        parseTrailer(byteView(exe.data() + exe.size() - kTrailerSize, kTrailerSize));
    if (!trailer || static_cast<std::size_t>(trailer->qlxSize) != exe.size() - kTrailerSize - stub.size())
        return std::nullopt;
    return openQlxImage(exe.substr(stub.size(), static_cast<std::size_t>(trailer->qlxSize)));
}

enum class Job { EncryptList, EncryptFolder, EncryptSelfDecrypting, DecryptList, DecryptFolder };

// One whole job in a folder of its own: sources in src/ (or the .qlx file in in/), the
// output or the destination in out/, the temporary folder in tmp/.
class FaultTableTest : public test::FreshJobState {
public:
    void SetUp() override {
        FreshJobState::SetUp();
        writeTextFile(stubFolder / "qlxstub.exe", kStub);
        setStubPathForTesting(stubFolder / "qlxstub.exe");
    }

    static void writeTextFile(const std::string& path, const std::string& contents) {
        fs::create_directories(fs::path(path).parent_path());
        test::writeTextFile(path, contents);
    }

    // Lays out the job's files afresh and fills the page.
    void arrange(Job job) {
        fs::remove_all(root);
        for (const char* folder : {"src", "out", "tmp", "in"})
            fs::create_directories(root + "/" + folder);
        test::resetRecordingUi();
        jobSettings.folderMode = job == Job::EncryptFolder;
        jobSettings.selfDecrypting = job == Job::EncryptSelfDecrypting;
        jobSettings.deleteAfterEncrypt = true;
        jobSettings.deleteAfterDecrypt = true;
        jobSettings.cancelRequested = false;
        jobSettings.password = kPassword;
        writeTextFile(root + "/out/keep.txt", "not ours");

        switch (job) {
            case Job::EncryptList:
            case Job::EncryptSelfDecrypting:
                writeTextFile(root + "/src/big.bin", big);
                writeTextFile(root + "/src/empty.txt", "");
                writeTextFile(root + "/src/small.txt", "small");
                test::setRecordedText(kEncSource, "\"" + root + "/src/big.bin\" \"" + root + "/src/empty.txt\" \"" +
                                                      root + "/src/small.txt\" ");
                if (job == Job::EncryptList) {
                    output = "out/data.qlx";
                    writeTextFile(root + "/" + output, "an older file under the output's name");
                    jobSettings.replaceConfirmed = true;  // the user agreed to replace it
                } else {
                    output = "out/tool.exe";
                }
                test::setRecordedText(kEncOutput, "\"" + root + "/" + output + "\"");
                break;
            case Job::EncryptFolder:
                writeTextFile(root + "/src/tree/big.bin", big);
                writeTextFile(root + "/src/tree/sub/a.txt", "a");
                writeTextFile(root + "/src/tree/sub/deeper/b.txt", "b");
                fs::create_directories(root + "/src/tree/empty");
                test::setRecordedText(kEncSource, "\"" + root + "/src/tree\"");
                output = "out/tree.qlx";
                test::setRecordedText(kEncOutput, "\"" + root + "/" + output + "\"");
                break;
            case Job::DecryptList:
            case Job::DecryptFolder: {
                const bool folder = job == Job::DecryptFolder;
                const std::string prefix = folder ? "photos\\" : "";
                items = {{prefix + "big.bin", big},
                         {prefix + (folder ? "2001\\b.txt" : "b.txt"), "b"},
                         {prefix + "empty.txt", ""}};
                writeQlx(root + "/in/data.qlx", items, folder);
                writeTextFile(root + "/out/" + (folder ? "photos/big.bin" : "big.bin"), "older contents");
                test::setRecordedText(kDecSource, "\"" + root + "/in/data.qlx\"");
                test::setRecordedText(kDecDestination, "\"" + root + "/out\"");
                auto& recorder = test::recordingUi();
                std::lock_guard lock(recorder.mutex);
                recorder.overwriteAnswers.assign(4, ui::OverwriteAnswer::Yes);
                break;
            }
        }
    }

    // A .qlx file made without the job (the independent cipher use of the tests).
    static void writeQlx(const std::string& path, const std::vector<test::BundleItem>& entries, bool fromFolder) {
        std::string bundle = test::bundleBytes(entries);
        const std::size_t plainSize = bundle.size();
        QlxHeader header;
        header.version = 2;
        header.plainSize = static_cast<std::int32_t>(plainSize);
        header.padCount = static_cast<std::int32_t>(BlowfishCipher::paddedLength(plainSize) - plainSize);
        header.entryCount = static_cast<std::int32_t>(entries.size());
        header.fromFolder = fromFolder ? 1 : 0;
        std::memcpy(header.magic.data(), kQlxMagic, sizeof kQlxMagic);
        header.setStoredName(path);
        bundle.resize(BlowfishCipher::paddedLength(plainSize), '\0');
        const auto record = header.toBytes();
        bundle.append(record.begin(), record.end());
        BlowfishCipher cipher;
        cipher.setKey(reinterpret_cast<const std::uint8_t*>(kPassword), sizeof kPassword - 1);
        (void)cipher.encryptBuffer(reinterpret_cast<const std::uint8_t*>(bundle.data()),
                                   reinterpret_cast<std::uint8_t*>(bundle.data()), bundle.size());
        writeTextFile(path, bundle);
    }

    void runJob(Job job) {
        const bool decrypting = job == Job::DecryptList || job == Job::DecryptFolder;
        EXPECT_EQ(jobWorker(decrypting ? 1 : 0), 0);
    }

    // True when some message shown names `relative` (a file the job could not remove).
    [[nodiscard]] bool reported(const std::string& relative) const {
        const std::string path = root + "/" + relative;
        for (const test::RecordedMessage& message : test::recordedMessages()) {
            if (message.text.find(path) != std::string::npos)
                return true;
        }
        return false;
    }

    // Problems with what a job left behind; empty when every promise held.
    [[nodiscard]] std::vector<std::string> problems(Job job, const TreeSnapshot& before) const {
        std::vector<std::string> found;
        const TreeSnapshot after = test::snapshotTree(root);
        const bool decrypting = job == Job::DecryptList || job == Job::DecryptFolder;

        // Is a complete output / result in place? A folder's file that could not be opened
        // is left out with a message, as documented: such an output is valid but partial,
        // and then no source may be gone.
        bool complete = false;
        bool partial = false;
        if (!decrypting) {
            const auto it = after.find(output);
            if (it != after.end() && it->second.rfind("file:", 0) == 0) {
                const std::string bytes = it->second.substr(5);
                const auto entries =
                    job == Job::EncryptSelfDecrypting ? openSelfDecrypting(bytes) : openQlxImage(bytes);
                const auto expected = expectedEntries(job, before);
                complete = entries && *entries == expected;
                partial = entries && !complete && job == Job::EncryptFolder;
                for (const auto& [name, contents] : expected) {
                    if (!partial)
                        break;
                    const auto packed = entries->find(name);
                    std::string source = "src/" + name;
                    for (char& c : source)
                        c = c == '\\' ? '/' : c;
                    partial = packed != entries->end() ? packed->second == contents : reported(source);
                }
            }
        } else {
            complete = true;
            for (const auto& [relative, contents] : completeDestination(job, before)) {
                const auto it = after.find(relative);
                complete = complete && it != after.end() && it->second == contents;
            }
        }

        // Nothing lost or changed that was there before.
        for (const auto& [relative, state] : before) {
            const auto it = after.find(relative);
            const bool same = it != after.end() && it->second == state;
            if (same || state == "dir")
                continue;
            const bool isSource = relative.rfind("src/", 0) == 0 || relative == "in/data.qlx";
            const bool replacedByOutput = !decrypting && relative == output;
            const bool replacedByResult = decrypting && completeDestination(job, before).count(relative) > 0;
            if ((isSource && it == after.end() && complete) || ((replacedByOutput || replacedByResult) && complete))
                continue;
            found.push_back((it == after.end() ? "lost: " : "changed: ") + relative);
        }
        // Nothing new but the complete output or result, or a leftover a message names.
        for (const auto& [relative, state] : after) {
            if (before.count(relative) > 0 || state == "dir")
                continue;
            const bool isOutput = !decrypting && relative == output && (complete || partial);
            const bool isResult = decrypting && complete && completeDestination(job, before).count(relative) > 0;
            if (isOutput || isResult || reported(relative))
                continue;
            found.push_back("left behind: " + relative);
        }
        // A folder the job created must not stay after a failure (a complete result may keep its own).
        for (const auto& [relative, state] : after) {
            if (state == "dir" && before.count(relative) == 0 && !(decrypting && complete) && !reported(relative))
                found.push_back("folder left behind: " + relative);
        }

        const JobOutcome outcome = lastJobOutcome();
        if (outcome == JobOutcome::Success && !complete)
            found.push_back("success claimed without a complete output");
        if (outcome != JobOutcome::Success) {
            bool error = false;
            for (const test::RecordedMessage& message : test::recordedMessages())
                error = error || message.icon == ui::Icon::Error || message.icon == ui::Icon::Warning;
            if (!error)
                found.push_back("failed without a message");
        }
        if (jobSettings.jobRunning)
            found.push_back("jobRunning still set");
        if (!jobSettings.password.empty())
            found.push_back("password not wiped");
        return found;
    }

    // What the output of an encryption job must hold: every source file of the snapshot.
    [[nodiscard]] std::map<std::string, std::string> expectedEntries(Job job, const TreeSnapshot& before) const {
        std::map<std::string, std::string> entries;
        for (const auto& [relative, state] : before) {
            if (relative.rfind("src/", 0) != 0 || state.rfind("file:", 0) != 0)
                continue;
            std::string name = relative.substr(4);
            if (job != Job::EncryptFolder) {
                name = fs::path(name).filename().string();
            } else {
                for (char& c : name)
                    c = c == '/' ? '\\' : c;
            }
            entries[name] = state.substr(5);
        }
        return entries;
    }

    // The files of out/ after a complete extraction: what was there, overwritten by the entries.
    [[nodiscard]] std::map<std::string, std::string> completeDestination(Job, const TreeSnapshot&) const {
        std::map<std::string, std::string> result;
        for (const auto& [name, contents] : items) {
            std::string relative = "out/" + name;
            for (char& c : relative)
                c = c == '\\' ? '/' : c;
            result[relative] = "file:" + contents;
        }
        return result;
    }

    // Runs the whole table for one job and fails on every broken promise.
    void runTable(Job job, const char* label) {
        test::ScopedTmpDir tmpDir{root + "/tmp"};

        arrange(job);
        TreeSnapshot before = test::snapshotTree(root);
        platform::startCountingCalls();
        runJob(job);
        std::map<FaultOp, int> counts;
        for (const FaultKind& kind : kFaultKinds)
            counts[kind.op] = platform::faultCallCount(kind.op);
        platform::clearFaults();
        ASSERT_EQ(lastJobOutcome(), JobOutcome::Success) << label << ": the clean run failed";
        const std::vector<std::string> clean = problems(job, before);
        ASSERT_TRUE(clean.empty()) << label << ": " << clean.front();

        std::printf("\n%s: calls in a clean run:", label);
        for (const FaultKind& kind : kFaultKinds)
            std::printf(" %s %d", kind.name, counts[kind.op]);
        std::printf("\n%-22s %-6s %3s  %-12s %s\n", "job", "call", "n", "outcome", "last message");
        for (const FaultKind& kind : kFaultKinds) {
            for (int n = 1; n <= counts[kind.op]; ++n) {
                arrange(job);
                before = test::snapshotTree(root);
                platform::injectFault(kind.op, n, kind.errorCode);
                runJob(job);
                platform::clearFaults();

                const auto messages = test::recordedMessages();
                std::string last = messages.empty() ? "-" : messages.back().text;
                last = last.substr(0, last.find('\n'));
                const std::vector<std::string> found = problems(job, before);
                std::printf("%-22s %-6s %3d  %-12s %s%s\n", label, kind.name, n, outcomeName(lastJobOutcome()),
                            last.substr(0, 70).c_str(), found.empty() ? "" : "  <-- BROKEN");
                for (const std::string& problem : found)
                    ADD_FAILURE() << label << ", " << kind.name << " #" << n << ": " << problem;
                // Messages name the user's files, never the handle path of an unnamed one.
                for (const auto& message : messages)
                    EXPECT_EQ(message.text.find("/proc/self/fd/"), std::string::npos)
                        << label << ", " << kind.name << " #" << n << ": " << message.text;
            }
        }
        std::fflush(stdout);
    }

    test::TempFolder scratch;
    test::TempFolder stubFolder;
    std::string root = scratch / "job";
    std::string output;  // relative to root
    std::vector<test::BundleItem> items;
    // Larger than one copy buffer, so reads and writes of the contents come in pieces.
    const std::string big = test::patternBytes((std::size_t{1} << 20) + 4099, 7);
};

TEST_F(FaultTableTest, EncryptListDeletingSources) {
    runTable(Job::EncryptList, "encrypt list");
}

TEST_F(FaultTableTest, EncryptFolderDeletingSources) {
    runTable(Job::EncryptFolder, "encrypt folder");
}

TEST_F(FaultTableTest, EncryptSelfDecryptingDeletingSources) {
    runTable(Job::EncryptSelfDecrypting, "encrypt self-decrypting");
}

TEST_F(FaultTableTest, DecryptListOverwritingAFile) {
    runTable(Job::DecryptList, "decrypt list");
}

TEST_F(FaultTableTest, DecryptFolderOverwritingAFile) {
    runTable(Job::DecryptFolder, "decrypt folder");
}

}  // namespace
}  // namespace qlx
