// Wiping secrets (passwords, key material) so they do not linger in memory.
#pragma once

#include <cstddef>
#include <string>

namespace qlx::platform {

// Overwrites `size` bytes with zeros in a way the compiler cannot drop.
void secureClear(void* data, std::size_t size);
// Overwrites the whole capacity of `text` and empties it.
void secureClear(std::string& text);

}  // namespace qlx::platform
