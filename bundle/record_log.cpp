// The record list. A chunk holds records one after another, each behind its length (four
// bytes, in the machine's order: only this process reads them back).
#include "bundle/record_log.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/dir_handles.h"
#include "platform/error_text.h"
#include "platform/files.h"

namespace qlx {

namespace {

// The largest chunk; a small memory limit (in tests) makes smaller ones.
constexpr std::size_t kChunkBytes = std::size_t{64} << 10;

// Takes the first record off `bytes`.
std::string_view takeRecord(std::string_view& bytes) {
    std::uint32_t length = 0;
    std::memcpy(&length, bytes.data(), sizeof length);
    const std::string_view record = bytes.substr(sizeof length, length);
    bytes.remove_prefix(sizeof length + length);
    return record;
}

void visitChunk(std::string_view bytes, const std::function<void(std::string_view)>& visit, bool newestFirst) {
    if (!newestFirst) {
        while (!bytes.empty())
            visit(takeRecord(bytes));
        return;
    }
    std::vector<std::string_view> records;
    while (!bytes.empty())
        records.push_back(takeRecord(bytes));
    for (auto it = records.rbegin(); it != records.rend(); ++it)
        visit(*it);
}

}  // namespace

void packString(std::string& record, std::string_view text) {
    packValue(record, static_cast<std::uint32_t>(text.size()));
    record.append(text);
}

void RecordFields::get(std::string& text) {
    std::uint32_t length = 0;
    get(length);
    text.assign(rest.substr(0, length));
    rest.remove_prefix(length);
}

RecordLog::RecordLog(std::size_t memoryBytes)
    : memoryBytes_(memoryBytes), chunkBytes_(std::clamp<std::size_t>(memoryBytes / 4, 1, kChunkBytes)) {}

void RecordLog::spillTo(std::string folder, std::string shownPath) {
    spillFolder_ = std::move(folder);
    shownPath_ = std::move(shownPath);
}

void RecordLog::add(std::string_view record) {
    const auto length = static_cast<std::uint32_t>(record.size());
    // A record that does not fit the chunk's room starts the next chunk, so that chunks never
    // grow past the room they were given.
    if (held_.empty() || held_.back().size() + sizeof length + record.size() > held_.back().capacity()) {
        held_.emplace_back();
        held_.back().reserve(std::max(chunkBytes_, sizeof length + record.size()));
    }
    held_.back().append(reinterpret_cast<const char*>(&length), sizeof length);
    held_.back().append(record);
    heldBytes_ += sizeof length + record.size();
    ++count_;
    if (heldBytes_ > memoryBytes_ && !spillRefused_ && !spillFolder_.empty())
        spillHeld();
}

// Moves every chunk held, but the one being filled, to the file, in order.
void RecordLog::spillHeld() {
    if (!file_) {
        const platform::FolderHandle folder = platform::openFolder(spillFolder_);
        if (folder != platform::kNoFolder)
            file_ = platform::File(platform::openScratchFileIn(folder, shownPath_));
        platform::closeFolder(folder);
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

bool RecordLog::readSpilled(const Spilled& part, std::string& bytes) const {
    bytes.resize(part.length);
    const std::int64_t got = platform::readFileAt(file_.handle(), bytes.data(), bytes.size(), part.offset);
    if (got == static_cast<std::int64_t>(bytes.size()))
        return true;
    if (got >= 0)
        platform::setLastError(EIO);  // the file ended early
    bytes.clear();
    return false;
}

bool RecordLog::forEach(const std::function<void(std::string_view)>& visit, bool newestFirst) const {
    // The first failed read's error is the one recorded at the end, whatever the visits did.
    int firstError = 0;
    std::string bytes;
    const auto visitSpilled = [&](const Spilled& part) {
        if (readSpilled(part, bytes)) {
            visitChunk(bytes, visit, newestFirst);
        } else if (firstError == 0) {
            firstError = platform::lastError() != 0 ? platform::lastError() : EIO;
        }
    };
    if (!newestFirst) {
        std::for_each(spilled_.begin(), spilled_.end(), visitSpilled);
        for (const std::string& chunk : held_)
            visitChunk(chunk, visit, false);
    } else {
        for (auto it = held_.rbegin(); it != held_.rend(); ++it)
            visitChunk(*it, visit, true);
        std::for_each(spilled_.rbegin(), spilled_.rend(), visitSpilled);
    }
    if (firstError != 0)
        platform::setLastError(firstError);
    return firstError == 0;
}

bool RecordLog::Cursor::next(std::string_view& record) {
    while (rest_.empty()) {
        if (started_)
            ++part_;
        started_ = true;
        if (part_ >= log_.partCount())
            return false;
        if (part_ < log_.spilled_.size()) {
            if (!log_.readSpilled(log_.spilled_[part_], buffer_)) {
                failed_ = true;
                part_ = log_.partCount();
                return false;
            }
            rest_ = buffer_;
        } else {
            rest_ = log_.held_[part_ - log_.spilled_.size()];
        }
    }
    record = takeRecord(rest_);
    return true;
}

}  // namespace qlx
