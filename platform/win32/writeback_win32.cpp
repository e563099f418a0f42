// Early writeback on Windows: the stub never deletes the file it extracts from, so nothing
// waits on a flush there; files are left to the system's own writeback.
#include "platform/writeback.h"

namespace qlx::platform {

EarlyWriteback::EarlyWriteback() = default;

EarlyWriteback::~EarlyWriteback() = default;

void EarlyWriteback::add(FileHandle /*file*/, std::uint64_t /*device*/, std::int64_t /*bytes*/,
                         const std::string& /*shownPath*/) {}

bool EarlyWriteback::finish(std::string& failedPath) {
    failedPath.clear();
    return true;
}

}  // namespace qlx::platform
