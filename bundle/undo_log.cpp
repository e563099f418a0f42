// The undo log. A step is packed as its kind, its identity and four length-prefixed
// strings; packed steps are gathered in chunks, and whole chunks move to the log's unnamed
// file once the memory limit is passed. The file is the log's own: it is read back only by
// this process and is gone when the log is.
#include "bundle/undo_log.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "platform/error_text.h"

namespace qlx {

namespace {

// The largest chunk of packed steps; a small memory limit (in tests) makes smaller ones.
constexpr std::size_t kChunkBytes = std::size_t{64} << 10;

void putBytes(std::string& out, const void* data, std::size_t size) {
    out.append(static_cast<const char*>(data), size);
}

void putString(std::string& out, const std::string& text) {
    const auto length = static_cast<std::uint32_t>(text.size());
    putBytes(out, &length, sizeof length);
    out += text;
}

void pack(std::string& out, const UndoStep& step) {
    putBytes(out, &step.kind, sizeof step.kind);
    putBytes(out, &step.identity.device, sizeof step.identity.device);
    putBytes(out, &step.identity.inode, sizeof step.identity.inode);
    putBytes(out, &step.identity.size, sizeof step.identity.size);
    putBytes(out, &step.identity.modifiedNanoseconds, sizeof step.identity.modifiedNanoseconds);
    putString(out, step.root);
    putString(out, step.folder);
    putString(out, step.name);
    putString(out, step.keptName);
}

// Reads packed steps front to back.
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
    void next(UndoStep& step) {
        get(step.kind);
        get(step.identity.device);
        get(step.identity.inode);
        get(step.identity.size);
        get(step.identity.modifiedNanoseconds);
        get(step.root);
        get(step.folder);
        get(step.name);
        get(step.keptName);
    }
};

// Visits the steps of one chunk in either order.
void visitChunk(std::string_view bytes, const std::function<void(const UndoStep&)>& visit, bool newestFirst) {
    Unpacker unpacker{bytes};
    if (!newestFirst) {
        UndoStep step;
        while (!unpacker.bytes.empty()) {
            unpacker.next(step);
            visit(step);
        }
        return;
    }
    std::vector<UndoStep> steps;
    while (!unpacker.bytes.empty())
        unpacker.next(steps.emplace_back());
    for (auto it = steps.rbegin(); it != steps.rend(); ++it)
        visit(*it);
}

}  // namespace

UndoLog::UndoLog(std::size_t memoryBytes)
    : memoryBytes_(memoryBytes), chunkBytes_(std::clamp<std::size_t>(memoryBytes / 4, 1, kChunkBytes)) {}

void UndoLog::add(const UndoStep& step, platform::FolderHandle spillFolder, const std::string& spillShownPath) {
    if (held_.empty() || held_.back().size() >= chunkBytes_) {
        held_.emplace_back();
        held_.back().reserve(chunkBytes_ + 64);
    }
    const std::size_t before = held_.back().size();
    pack(held_.back(), step);
    heldBytes_ += held_.back().size() - before;
    ++count_;
    if (heldBytes_ > memoryBytes_ && !spillRefused_ && spillFolder != platform::kNoFolder)
        spillHeld(spillFolder, spillShownPath);
}

// Moves every chunk held, but the one being filled, to the file, in order.
void UndoLog::spillHeld(platform::FolderHandle folder, const std::string& shownPath) {
    if (!file_) {
        file_ = platform::File(platform::openScratchFileIn(folder, shownPath));
        shownPath_ = shownPath;
        if (!file_) {
            spillRefused_ = true;
            return;
        }
    }
    std::size_t moved = 0;
    for (; moved + 1 < held_.size(); ++moved) {
        const std::string& chunk = held_[moved];
        if (!platform::writeFileAt(file_.handle(), chunk.data(), chunk.size(), fileLength_)) {
            spillRefused_ = true;  // what is left stays in memory, in order after what was moved
            break;
        }
        spilled_.push_back({fileLength_, chunk.size()});
        fileLength_ += static_cast<std::int64_t>(chunk.size());
        heldBytes_ -= chunk.size();
    }
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(moved));
}

bool UndoLog::visitSpilled(const Spilled& part, const std::function<void(const UndoStep&)>& visit,
                           bool newestFirst) const {
    std::string bytes(part.length, '\0');
    const std::int64_t got = platform::readFileAt(file_.handle(), bytes.data(), bytes.size(), part.offset);
    if (got != static_cast<std::int64_t>(bytes.size())) {
        if (got >= 0)
            platform::setLastError(EIO);  // the file ended early
        return false;
    }
    visitChunk(bytes, visit, newestFirst);
    return true;
}

bool UndoLog::forEach(const std::function<void(const UndoStep&)>& visit, bool newestFirst) const {
    bool whole = true;
    if (!newestFirst) {
        for (const Spilled& part : spilled_)
            whole = visitSpilled(part, visit, false) && whole;
        for (const std::string& chunk : held_)
            visitChunk(chunk, visit, false);
        return whole;
    }
    for (auto it = held_.rbegin(); it != held_.rend(); ++it)
        visitChunk(*it, visit, true);
    for (auto it = spilled_.rbegin(); it != spilled_.rend(); ++it)
        whole = visitSpilled(*it, visit, true) && whole;
    return whole;
}

}  // namespace qlx
