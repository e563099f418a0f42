// An open file as a value: it owns its descriptor, moves but never copies, and closes it
// once. A close that matters is asked for with close(), which reports its failure; the
// destructor closes quietly whatever was not closed.
#pragma once

#include <string>

#include "platform/files.h"

namespace qlx::platform {

class File {
public:
    File() = default;
    // Takes ownership of an open handle (kNoFile: nothing).
    explicit File(FileHandle handle) : handle_(handle) {}
    File(File&& other) noexcept : handle_(other.release()) {}
    File& operator=(File&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = other.release();
        }
        return *this;
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File() { reset(); }

    // openFile, owned.
    [[nodiscard]] static File open(const std::string& path, OpenMode mode, unsigned permissions = 0666) {
        return File(openFile(path, mode, permissions));
    }
    // openFileToRead, owned.
    [[nodiscard]] static File openToRead(const std::string& path, FileIdentity& opened) {
        return File(openFileToRead(path, opened));
    }

    [[nodiscard]] bool isOpen() const { return handle_ != kNoFile; }
    explicit operator bool() const { return isOpen(); }
    [[nodiscard]] FileHandle handle() const { return handle_; }

    // Closes the file; false when the close reported an error (recorded for
    // systemErrorText). Closing a File that holds nothing succeeds.
    [[nodiscard]] bool close() { return closeFile(release()); }
    // Gives up ownership without closing.
    [[nodiscard]] FileHandle release() {
        const FileHandle handle = handle_;
        handle_ = kNoFile;
        return handle;
    }

private:
    // A close nobody asks about: the error it may report is not recorded over an earlier one.
    void reset();

    FileHandle handle_ = kNoFile;
};

}  // namespace qlx::platform
