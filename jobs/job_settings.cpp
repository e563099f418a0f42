#include "jobs/job_settings.h"

#include <array>

#include "bundle/extraction.h"
#include "bundle/gathering.h"
#include "container/qlx_header.h"
#include "platform/error_text.h"
#include "platform/open_file_path.h"
#include "platform/secure_clear.h"
#include "resources/control_ids.h"

namespace qlx {

JobSettings jobSettings;
ui::Control jobProgressBar;
ui::Control jobStatusLine;
std::vector<std::string> sourceList;

namespace {

constexpr std::array kEncryptionInputs = {ids::kEncSource,       ids::kEncDeleteSources, ids::kEncSelfDecrypting,
                                          ids::kEncBrowseSource, ids::kEncBrowseOutput,  ids::kEncOutput,
                                          ids::kEncStart,        ids::kEncFolderMode};
constexpr std::array kDecryptionInputs = {ids::kDecSource, ids::kDecBrowseDestination, ids::kDecBrowseSource,
                                          ids::kDecStart,  ids::kDecDestination,       ids::kDecDeleteQlx};

}  // namespace

void setJobStatus(std::string_view text) {
    if (jobStatusLine.valid()) {
        ui::setControlText(jobStatusLine, text);
    }
}

void setJobProgressRange(long long maximum, ui::ProgressUnit unit) {
    if (jobProgressBar.valid()) {
        ui::setProgressRange(jobProgressBar, maximum, unit);
    }
}

void setJobProgressPosition(long long position) {
    if (jobProgressBar.valid()) {
        ui::setProgressPosition(jobProgressBar, position);
    }
}

void setPageInputsEnabled(ui::Page page, bool enabled) {
    auto apply = [&](const auto& inputs) {
        for (int id : inputs) {
            ui::enableControl({page, id}, enabled);
        }
    };
    if (page == ui::Page::Encryption) {
        apply(kEncryptionInputs);
    } else if (page == ui::Page::Decryption) {
        apply(kDecryptionInputs);
    }
    ui::enableControl({ui::Page::MainWindow, ids::kTabControl}, enabled);
    if (page == ui::Page::Encryption) {
        ui::focusControl({page, kEncryptionInputs.front()});
    } else if (page == ui::Page::Decryption) {
        ui::focusControl({page, kDecryptionInputs.front()});
    }
}

void resetJobState(ui::Page page) {
    setJobStatus("");
    setJobProgressPosition(0);
    jobProgressBar = {};
    jobStatusLine = {};
    qlxHeader = QlxHeader{};
    fileTotal = 0;
    forgetExtractionRecords();
    jobSettings.jobRunning = false;
    jobSettings.cancelRequested = false;
    platform::secureClear(jobSettings.password);
    for (std::string& path : sourceList) {
        path.clear();
    }
    sourceList.clear();
    setPageInputsEnabled(page, true);
    ui::focusPage(page);
}

std::string systemErrorText() {
    return platform::errorText(platform::lastError());
}

std::string formatMessage(std::string_view pattern, std::initializer_list<std::string_view> args) {
    std::string out;
    out.reserve(pattern.size() + 64);
    auto next = args.begin();
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '%' && i + 1 < pattern.size() && (pattern[i + 1] == 's' || pattern[i + 1] == 'd')) {
            if (next != args.end()) {
                out.append(*next++);
            }
            ++i;
        } else {
            out.push_back(pattern[i]);
        }
    }
    return out;
}

void showSystemError(std::string_view pattern, std::string_view path, std::string_view caption) {
    const std::string reason = systemErrorText();
    ui::showMessage(formatMessage(pattern, {ui::shownName(platform::nameInMessages(path)), reason}), caption,
                    ui::Icon::Error);
}

}  // namespace qlx
