// Common set-up of the bundle tests: a fresh temporary folder, a clean recorder, no armed
// faults, no pending cancel, and the encryption page's progress bar and status line.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "bundle/gathering.h"
#include "format/bundle_layout.h"
#include "format/little_endian.h"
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
    char bytes[4];
    writeLe32(std::as_writable_bytes(std::span(bytes)), value);
    return std::string(bytes, sizeof bytes);
}

// The raw bytes of a bundle with the given table and data area (which need not agree).
inline std::string rawBundle(const std::vector<std::pair<std::string, std::int32_t>>& table, const std::string& data,
                             std::int32_t count) {
    const auto start = writeBundleStart(count);
    std::string bytes(reinterpret_cast<const char*>(start.data()), start.size());
    for (const auto& [name, size] : table) {
        const auto record = writeEntryRecord(name, size);
        bytes.append(reinterpret_cast<const char*>(record.data()), record.size());
    }
    return bytes + "data" + data + "end";
}

inline std::string rawBundle(const std::vector<std::pair<std::string, std::int32_t>>& table, const std::string& data) {
    return rawBundle(table, data, static_cast<std::int32_t>(table.size()));
}

}  // namespace qlx::test
