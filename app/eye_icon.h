// The eye of the Show password buttons, drawn for the size and scale asked (crisp at any
// scale factor) in the palette's text colour (readable on light and dark palettes): an
// open eye while the password is hidden, the eye struck through while it is shown.
#pragma once

#include <QIcon>

namespace qlx::app {

// Off state: the open eye; On state: the eye struck through.
[[nodiscard]] QIcon eyeIcon();

}  // namespace qlx::app
