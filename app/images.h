// The program's images. They are vector drawings, so every display scale (100 %, 150 %,
// 200 %) gets them drawn at its own resolution instead of a blurred enlargement.
#pragma once

#include <QIcon>
#include <QString>

namespace qlx::app {

// The image `name` (toolbar buttons, tabs, the program itself), at any size.
[[nodiscard]] inline QIcon vectorIcon(const char* name) {
    return QIcon(QStringLiteral(":/quillox/%1.svg").arg(QLatin1String(name)));
}

[[nodiscard]] inline QIcon programIcon() {
    return vectorIcon("quillox");
}

}  // namespace qlx::app
