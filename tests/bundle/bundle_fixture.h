// Common set-up of the bundle tests: a fresh temporary folder, a clean recorder, no armed
// faults, no pending cancel, and the encryption page's progress bar and status line.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "bundle/gathering.h"
#include "jobs/job_settings.h"
#include "platform/fault_injection.h"
#include "support/job_state.h"
#include "support/recording_ui.h"
#include "support/temp_folder.h"

namespace qlx::test {

class BundleFixture : public test::FreshJobState {
protected:
    BundleFixture() : FreshJobState(ui::Page::Encryption) {}

    [[nodiscard]] std::vector<std::string> messageTexts() const {
        std::vector<std::string> texts;
        for (const RecordedMessage& m : recordedMessages()) {
            texts.push_back(m.text);
        }
        return texts;
    }

    TempFolder temp;
};

inline std::string littleEndian32(std::int32_t value) {
    const auto v = static_cast<std::uint32_t>(value);
    return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
}

// The raw bytes of a bundle with the given table and data area (which need not agree).
inline std::string rawBundle(const std::vector<std::pair<std::string, std::int32_t>>& table, const std::string& data,
                             std::int32_t count) {
    std::string bytes = "start" + littleEndian32(count);
    for (const auto& [name, size] : table) {
        std::string field = name;
        field.resize(259, '\0');
        bytes += field + littleEndian32(size);
    }
    return bytes + "data" + data + "end";
}

inline std::string rawBundle(const std::vector<std::pair<std::string, std::int32_t>>& table, const std::string& data) {
    return rawBundle(table, data, static_cast<std::int32_t>(table.size()));
}

}  // namespace qlx::test
