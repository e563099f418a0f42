// Telling special files (pipes, sockets, devices) apart from files that can be packed.
#pragma once

#include <string>

#include "platform/files.h"

namespace qlx {

// True when `path`, or what a symbolic link at `path` points to, is a pipe, a socket or a
// device: opening it could block or never end, so it is never packed.
[[nodiscard]] bool isSpecialFile(const std::string& path);
// The same, for a path whose kind was just looked at.
[[nodiscard]] bool isSpecialKind(const std::string& path, platform::PathKind kind);
// Reports a special file named as a source (the build stops).
void showSpecialFileRefused(const std::string& path);
// Reports a special file met inside a folder (it is left out, the walk goes on).
void showSpecialFileLeftOut(const std::string& path);

}  // namespace qlx
