// The lists a bundle being built keeps, one item per entry in table order: the entries
// (source path, name, size) and what each source was when it was copied. Both are record
// lists, so a bundle of any number of entries is built in little memory.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "bundle/bundle_format.h"
#include "bundle/record_log.h"
#include "platform/files.h"

namespace qlx {

class EntryList {
public:
    EntryList() = default;
    explicit EntryList(std::size_t memoryBytes) : list_(memoryBytes) {}
    // Past the list's memory, entries move to an unnamed file made in `folder` (RecordLog).
    void spillTo(std::string folder, std::string shownPath) { list_.spillTo(std::move(folder), std::move(shownPath)); }
    void add(const BundleEntry& entry);
    [[nodiscard]] std::size_t size() const { return list_.size(); }
    [[nodiscard]] bool empty() const { return list_.empty(); }
    [[nodiscard]] const std::string& fileShownPath() const { return list_.fileShownPath(); }

    // Reads the entries front to back (their dataOffset is 0).
    class Cursor {
    public:
        explicit Cursor(const EntryList& list) : records_(list.list_) {}
        // The next entry; false at the end or when it could not be read back (failed()).
        [[nodiscard]] bool next(BundleEntry& entry);
        [[nodiscard]] bool failed() const { return records_.failed(); }

    private:
        RecordLog::Cursor records_;
    };

private:
    RecordLog list_;
};

class IdentityList {
public:
    IdentityList() = default;
    explicit IdentityList(std::size_t memoryBytes) : list_(memoryBytes) {}
    void spillTo(std::string folder, std::string shownPath) { list_.spillTo(std::move(folder), std::move(shownPath)); }
    void add(const platform::FileIdentity& identity);
    [[nodiscard]] std::size_t size() const { return list_.size(); }

    class Cursor {
    public:
        explicit Cursor(const IdentityList& list) : records_(list.list_) {}
        [[nodiscard]] bool next(platform::FileIdentity& identity);
        [[nodiscard]] bool failed() const { return records_.failed(); }

    private:
        RecordLog::Cursor records_;
    };

private:
    RecordLog list_;
};

// Every entry of `list`, in order, and a list of `entries` (for lists known to be small).
[[nodiscard]] std::vector<BundleEntry> listedEntries(const EntryList& list);
[[nodiscard]] EntryList entryListOf(const std::vector<BundleEntry>& entries);

}  // namespace qlx
