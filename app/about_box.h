// The About box: the program icon, the title in bold, the build label, a short description
// and the version; OK closes it.
#pragma once

#include <QDialog>

namespace qlx::app {

inline constexpr const char* kBuildLabel = "build 2588";

class AboutBox : public QDialog {
    Q_OBJECT
public:
    explicit AboutBox(QWidget* owner);
};

// Shows the About box modally, owned by `owner`; returns its result (0).
int showAboutBox(QWidget* owner);

}  // namespace qlx::app
