// The system a self-decrypting file is made for.
#pragma once

namespace qlx {

// Which stub goes in front of the .qlx data: the Linux one or the Windows one. The data and
// the trailer after it are the same bytes for both.
enum class StubSystem { Linux, Windows };

}  // namespace qlx
