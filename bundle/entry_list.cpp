// An entry is packed as its size, then its source path behind its length, then its name; an
// identity as its four numbers.
#include "bundle/entry_list.h"

#include <cstdint>
#include <cstring>
#include <string_view>

namespace qlx {

namespace {

template <typename T>
void take(std::string_view& bytes, T& value) {
    std::memcpy(&value, bytes.data(), sizeof value);
    bytes.remove_prefix(sizeof value);
}

}  // namespace

void EntryList::add(const BundleEntry& entry) {
    std::string packed;
    packed.reserve(sizeof(std::int64_t) + sizeof(std::uint32_t) + entry.sourcePath.size() + entry.name.size());
    const auto pathLength = static_cast<std::uint32_t>(entry.sourcePath.size());
    packed.append(reinterpret_cast<const char*>(&entry.size), sizeof entry.size);
    packed.append(reinterpret_cast<const char*>(&pathLength), sizeof pathLength);
    packed += entry.sourcePath;
    packed += entry.name;
    list_.add(packed);
}

bool EntryList::Cursor::next(BundleEntry& entry) {
    std::string_view record;
    if (!records_.next(record))
        return false;
    std::uint32_t pathLength = 0;
    take(record, entry.size);
    take(record, pathLength);
    entry.sourcePath.assign(record.substr(0, pathLength));
    entry.name.assign(record.substr(pathLength));
    entry.dataOffset = 0;
    return true;
}

void IdentityList::add(const platform::FileIdentity& identity) {
    char packed[4 * sizeof(std::int64_t)];
    std::memcpy(packed, &identity.device, 8);
    std::memcpy(packed + 8, &identity.inode, 8);
    std::memcpy(packed + 16, &identity.size, 8);
    std::memcpy(packed + 24, &identity.modifiedNanoseconds, 8);
    list_.add(std::string_view(packed, sizeof packed));
}

bool IdentityList::Cursor::next(platform::FileIdentity& identity) {
    std::string_view record;
    if (!records_.next(record))
        return false;
    take(record, identity.device);
    take(record, identity.inode);
    take(record, identity.size);
    take(record, identity.modifiedNanoseconds);
    return true;
}

std::vector<BundleEntry> listedEntries(const EntryList& list) {
    std::vector<BundleEntry> entries;
    EntryList::Cursor cursor(list);
    for (BundleEntry entry; cursor.next(entry);)
        entries.push_back(entry);
    return entries;
}

EntryList entryListOf(const std::vector<BundleEntry>& entries) {
    EntryList list;
    for (const BundleEntry& entry : entries)
        list.add(entry);
    return list;
}

}  // namespace qlx
