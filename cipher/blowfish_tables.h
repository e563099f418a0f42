// Blowfish's standard initial tables (the hexadecimal digits of pi), held once, read-only.
#pragma once

#include <array>
#include <cstdint>

namespace qlx {

struct BlowfishTables {
    std::array<std::uint32_t, 18> p;
    std::array<std::array<std::uint32_t, 256>, 4> s;
};

extern const BlowfishTables kBlowfishInitialTables;

}  // namespace qlx
