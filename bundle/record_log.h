// An append-only list of records (byte strings) that holds little memory at any length:
// records are gathered in chunks, and past a memory limit whole chunks move to an unnamed
// file of the list's own, made in a folder the owner names. The file is gone when the list
// is. Read front to back with a cursor, or in either order with forEach.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"

namespace qlx {

class RecordLog {
public:
    RecordLog() : RecordLog(kDefaultMemoryBytes) {}
    explicit RecordLog(std::size_t memoryBytes);

    // How many bytes of records a list holds in memory unless told otherwise.
    static constexpr std::size_t kDefaultMemoryBytes = std::size_t{16} << 20;

    // Past the memory limit, records move to an unnamed file made in `folder`, named
    // `shownPath` in messages. With no folder, or where that file cannot be made or written,
    // they stay in memory.
    void spillTo(std::string folder, std::string shownPath);
    void add(std::string_view record);
    [[nodiscard]] std::size_t size() const { return count_; }
    [[nodiscard]] bool empty() const { return count_ == 0; }
    [[nodiscard]] std::size_t memoryLimit() const { return memoryBytes_; }
    // How messages name the list's file.
    [[nodiscard]] const std::string& fileShownPath() const { return shownPath_; }
    // Hands every record to `visit`, oldest first (or newest first). False when records kept
    // in the file could not be read back (error recorded): those of that part are skipped,
    // all others are visited.
    [[nodiscard]] bool forEach(const std::function<void(std::string_view record)>& visit,
                               bool newestFirst = false) const;

    // Reads the records front to back. The list must not change while a cursor reads it.
    class Cursor {
    public:
        explicit Cursor(const RecordLog& log) : log_(log) {}
        // The next record, valid until the next call; false at the end, or when records kept
        // in the file could not be read back (failed(), error recorded).
        [[nodiscard]] bool next(std::string_view& record);
        [[nodiscard]] bool failed() const { return failed_; }

    private:
        const RecordLog& log_;
        std::size_t part_ = 0;  // spilled parts first, then the chunks held
        std::string buffer_;    // a spilled part, read back
        std::string_view rest_;
        bool started_ = false;
        bool failed_ = false;
    };

private:
    // A run of chunks in the file.
    struct Spilled {
        std::int64_t offset = 0;
        std::size_t length = 0;
    };

    void spillHeld();
    [[nodiscard]] bool readSpilled(const Spilled& part, std::string& bytes) const;
    [[nodiscard]] std::size_t partCount() const { return spilled_.size() + held_.size(); }

    std::size_t memoryBytes_;
    std::size_t chunkBytes_;
    std::vector<Spilled> spilled_;   // older than every chunk held
    std::vector<std::string> held_;  // chunks of length-prefixed records, oldest first
    std::size_t heldBytes_ = 0;
    std::size_t count_ = 0;
    std::string spillFolder_;
    std::string shownPath_;
    platform::File file_;
    std::int64_t fileLength_ = 0;
    bool spillRefused_ = false;
};

// Packing the fields of a record: numbers as they lie in memory (only this process reads
// them back), strings behind their length.
template <typename T>
void packValue(std::string& record, const T& value) {
    record.append(reinterpret_cast<const char*>(&value), sizeof value);
}
void packString(std::string& record, std::string_view text);

// Reads the fields of a packed record front to back, in the order they were packed.
struct RecordFields {
    std::string_view rest;

    template <typename T>
    void get(T& value) {
        std::memcpy(&value, rest.data(), sizeof value);
        rest.remove_prefix(sizeof value);
    }
    void get(std::string& text);
};

}  // namespace qlx
