// Draws the README's screenshots from the real widgets: the encryption page with a file
// to encrypt, and the Password center with a password typed twice. Run it through
// scripts/screenshots.sh, which starts it under Xvfb with the desktop's own style and fonts.
// Usage: quillox_screenshots OUTPUT_FOLDER
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>

#include "app/main_window.h"
#include "app/password_center.h"
#include "app/startup.h"

namespace {

using namespace qlx;

bool save(QWidget& widget, const QString& path) {
    const bool saved = widget.grab().save(path);
    std::fprintf(stderr, "%s %s\n", saved ? "wrote" : "could not write", qPrintable(path));
    return saved;
}

void type(QLineEdit* box, const QString& text) {
    for (const QChar character : text) {
        QTest::keyClick(box, character.toLatin1());
    }
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: quillox_screenshots OUTPUT_FOLDER\n");
        return 2;
    }
    const QString output = QString::fromLocal8Bit(argv[1]);
    QTemporaryDir home(QStringLiteral("/tmp/u-XXXXXX"));
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
    QDir(home.path()).mkpath(QStringLiteral("Documents"));
    const QString file = home.path() + QStringLiteral("/Documents/tax-return-2026.pdf");
    QFile(file).open(QIODevice::WriteOnly);

    std::unique_ptr<app::MainWindow> window = app::startUp(app::commandLineFromArguments({file.toStdString()}));
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get())) {
        return 1;
    }
    QTest::qWait(200);
    bool fine = save(*window, output + QStringLiteral("/encryption-page.png"));

    app::PasswordCenter center(ui::Page::Encryption, window.get());
    center.show();
    if (!QTest::qWaitForWindowExposed(&center)) {
        return 1;
    }
    type(qobject_cast<QLineEdit*>(center.control(1065)), QStringLiteral("correct horse battery staple"));
    type(qobject_cast<QLineEdit*>(center.control(1064)), QStringLiteral("correct horse battery staple"));
    QTest::qWait(200);
    fine = save(center, output + QStringLiteral("/password-center.png")) && fine;
    return fine ? 0 : 1;
}
