#include "container/qlx_header.h"

namespace qlx {

QlxHeader qlxHeader;

}  // namespace qlx
