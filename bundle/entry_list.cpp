// An entry is packed as its size, its source path and its name; an identity as its four
// numbers.
#include "bundle/entry_list.h"

namespace qlx {

// Packs the size, then the source path, then the name; Cursor::next reads the fields back in this
// same order, so the two must change together.
void EntryList::add(const BundleEntry& entry) {
    std::string packed;
    // Room for both strings plus 16 spare bytes, so packing usually needs a single allocation.
    packed.reserve(16 + entry.sourcePath.size() + entry.name.size());
    packValue(packed, entry.size);
    packString(packed, entry.sourcePath);
    packString(packed, entry.name);
    list_.add(packed);
}

bool EntryList::Cursor::next(BundleEntry& entry) {
    std::string_view record;
    if (!records_.next(record))
        return false;
    RecordFields fields{record};
    fields.get(entry.size);
    fields.get(entry.sourcePath);
    fields.get(entry.name);
    // dataOffset is not packed, so every entry read back carries 0.
    entry.dataOffset = 0;
    return true;
}

// Packs device, inode, size and modification time in that order, the order
// IdentityList::Cursor::next unpacks them.
void IdentityList::add(const platform::FileIdentity& identity) {
    std::string packed;
    packValue(packed, identity.device);
    packValue(packed, identity.inode);
    packValue(packed, identity.size);
    packValue(packed, identity.modifiedNanoseconds);
    list_.add(packed);
}

bool IdentityList::Cursor::next(platform::FileIdentity& identity) {
    std::string_view record;
    if (!records_.next(record))
        return false;
    RecordFields fields{record};
    fields.get(identity.device);
    fields.get(identity.inode);
    fields.get(identity.size);
    fields.get(identity.modifiedNanoseconds);
    return true;
}

// Holds every entry in memory at once; the loop stops at the end or at the first record that
// cannot be read back.
std::vector<BundleEntry> listedEntries(const EntryList& list) {
    std::vector<BundleEntry> entries;
    EntryList::Cursor cursor(list);
    for (BundleEntry entry; cursor.next(entry);)
        entries.push_back(entry);
    return entries;
}

// Builds a list with default memory and no spill folder, adding the entries in order.
EntryList entryListOf(const std::vector<BundleEntry>& entries) {
    EntryList list;
    for (const BundleEntry& entry : entries)
        list.add(entry);
    return list;
}

}  // namespace qlx
