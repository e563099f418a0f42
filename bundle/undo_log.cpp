// The undo log. A step is packed as its kind, its identity and four length-prefixed strings.
#include "bundle/undo_log.h"

#include <cstring>
#include <string_view>

namespace qlx {

namespace {

void putBytes(std::string& out, const void* data, std::size_t size) {
    out.append(static_cast<const char*>(data), size);
}

void putString(std::string& out, const std::string& text) {
    const auto length = static_cast<std::uint32_t>(text.size());
    putBytes(out, &length, sizeof length);
    out += text;
}

// Reads a packed step front to back.
struct Unpacker {
    std::string_view bytes;

    template <typename T>
    void get(T& value) {
        std::memcpy(&value, bytes.data(), sizeof value);
        bytes.remove_prefix(sizeof value);
    }
    void get(std::string& text) {
        std::uint32_t length = 0;
        get(length);
        text.assign(bytes.substr(0, length));
        bytes.remove_prefix(length);
    }
};

}  // namespace

void UndoLog::add(const UndoStep& step) {
    std::string packed;
    packed.reserve(64 + step.root.size() + step.folder.size() + step.name.size() + step.keptName.size());
    putBytes(packed, &step.kind, sizeof step.kind);
    putBytes(packed, &step.identity.device, sizeof step.identity.device);
    putBytes(packed, &step.identity.inode, sizeof step.identity.inode);
    putBytes(packed, &step.identity.size, sizeof step.identity.size);
    putBytes(packed, &step.identity.modifiedNanoseconds, sizeof step.identity.modifiedNanoseconds);
    putString(packed, step.root);
    putString(packed, step.folder);
    putString(packed, step.name);
    putString(packed, step.keptName);
    steps_.add(packed);
}

bool UndoLog::forEach(const std::function<void(const UndoStep&)>& visit, bool newestFirst) const {
    UndoStep step;
    return steps_.forEach(
        [&](std::string_view record) {
            Unpacker unpacker{record};
            unpacker.get(step.kind);
            unpacker.get(step.identity.device);
            unpacker.get(step.identity.inode);
            unpacker.get(step.identity.size);
            unpacker.get(step.identity.modifiedNanoseconds);
            unpacker.get(step.root);
            unpacker.get(step.folder);
            unpacker.get(step.name);
            unpacker.get(step.keptName);
            visit(step);
        },
        newestFirst);
}

}  // namespace qlx
