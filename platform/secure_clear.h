// Wiping secrets (passwords, key material) so they do not linger in memory.
#pragma once

#include <cstddef>
#include <string>

namespace qlx::platform {

// Overwrites `size` bytes with zeros in a way the compiler cannot drop.
void secureClear(void* data, std::size_t size);
// Overwrites the whole capacity of `text` and empties it.
void secureClear(std::string& text);

// Keeps the process's memory out of core dumps and out of reach of other processes of the
// same user (no dump, no ptrace attach): called first thing by every program that holds a
// password.
void protectProcessSecrets();
// Keeps `size` bytes from being written to swap, where the system allows it (best effort).
void lockInMemory(const void* data, std::size_t size);

}  // namespace qlx::platform
