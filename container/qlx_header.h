// The header record of the running job; its layout is format/qlx_header_layout.h.
#pragma once

#include "format/qlx_header_layout.h"

namespace qlx {

// The process-wide header record of the running job.
extern QlxHeader qlxHeader;

}  // namespace qlx
