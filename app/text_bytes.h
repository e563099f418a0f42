// Conversions between the core's byte strings (paths and texts in the file system's
// encoding, UTF-8 on this platform) and the widgets' QString. A file name may hold bytes
// that are not UTF-8; Qt's own conversions would replace them, so a name shown in a field
// would no longer lead to its file. Here each such byte becomes the lone surrogate
// U+DC80 + byte and turns back into the same byte, so every name survives the round trip.
#pragma once

#include <QByteArray>
#include <QString>
#include <string>
#include <string_view>
#include <vector>

namespace qlx::app {

[[nodiscard]] QString fromBytes(std::string_view text);
[[nodiscard]] std::string toBytes(const QString& text);

// The local paths of a dropped text/uri-list, as bytes exactly as the URIs spell them
// (percent escapes decoded); comment lines and URIs that are not local files are skipped.
[[nodiscard]] std::vector<std::string> localPathsFromUriList(const QByteArray& uriList);

}  // namespace qlx::app
