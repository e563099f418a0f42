// Conversions between the core's byte strings (paths and texts in the file system's
// encoding) and the widgets' QString.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <string>
#include <string_view>

namespace qlx::app {

[[nodiscard]] inline QString fromBytes(std::string_view text) {
    return QFile::decodeName(QByteArray(text.data(), static_cast<qsizetype>(text.size())));
}

[[nodiscard]] inline std::string toBytes(const QString& text) {
    return QFile::encodeName(text).toStdString();
}

}  // namespace qlx::app
