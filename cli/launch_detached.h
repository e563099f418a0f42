// Starting another program detached from quillox-cli (no shell, not our child).
#pragma once

#include <string>
#include <vector>

namespace qlx::cli {

// Starts `program` with `arguments` (argv[0] first) in a session of its own and does not
// wait for it. False with `error` set when it cannot be started.
[[nodiscard]] bool startDetached(const std::string& program, const std::vector<std::string>& arguments,
                                 std::string& error);

}  // namespace qlx::cli
