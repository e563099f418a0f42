// The eye of the Show password buttons, drawn for the size and scale asked (crisp at any
// scale factor) in the palette's text colour (readable on light and dark palettes): an
// open eye while the password is hidden, the eye struck through while it is shown.
#pragma once

#include <QIcon>

namespace qlx::app {

// The open eye, or with `struck` the eye struck through (the button to hide the password
// again). Both icon states draw the same, as line edits ask for the Off state only.
[[nodiscard]] QIcon eyeIcon(bool struck);

}  // namespace qlx::app
