// A plain window hosting the two pages under tabs.
#include <QApplication>
#include <QTabBar>
#include <QTabWidget>

#include "app/decryption_page.h"
#include "app/encryption_page.h"
#include "app/job_thread.h"
#include "app/ui_registry.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QTabWidget window;
    qlx::app::registerMainWindow(&window);
    auto* encryption = new qlx::app::EncryptionPage;
    auto* decryption = new qlx::app::DecryptionPage;
    window.addTab(encryption, QStringLiteral("Encryption"));
    window.addTab(decryption, QStringLiteral("Decryption"));
    qlx::app::registerControl(qlx::ui::Page::MainWindow, 1039, window.tabBar());
    window.setWindowTitle(QStringLiteral("quillox 2.0 - Encrypting file(s)"));
    QObject::connect(&window, &QTabWidget::currentChanged, &window, [&](int index) {
        const bool encrypting = index == 0;
        qlx::app::currentPage = encrypting ? qlx::ui::Page::Encryption : qlx::ui::Page::Decryption;
        window.setWindowTitle(encrypting ? QStringLiteral("quillox 2.0 - Encrypting file(s)")
                                         : QStringLiteral("quillox 2.0 - Decrypting a file"));
    });
    window.show();
    const int code = application.exec();
    qlx::app::waitForWorker();
    return code;
}
