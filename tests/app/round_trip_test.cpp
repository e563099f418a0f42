// A whole round trip through the pages with the real jobs on the worker thread: encrypt a
// folder from the encryption page, decrypt it elsewhere from the decryption page, compare;
// then decrypt again over the extracted files, answering the overwrite question.
#include <QComboBox>
#include <QDirIterator>
#include <QLineEdit>
#include <QMessageBox>
#include <QtTest>
#include <memory>

#include "app/decryption_page.h"
#include "app/encryption_page.h"
#include "app/job_thread.h"
#include "app/ui_registry.h"
#include "app_test_env.h"
#include "jobs/job_settings.h"
#include "resources/control_ids.h"

using namespace qlx;
using namespace qlx::testapp;
using Answer = app::test_hooks::Answer;
using ModalKind = app::test_hooks::ModalKind;

namespace {

// Runs real encryption and decryption jobs from an EncryptionPage and a DecryptionPage, both
// children of one bare QWidget registered as the main window. Each start command runs a job on the
// worker thread, and app::waitForWorker blocks until it ends. Dialogs are answered ahead of time
// with pushed Answer values, taken in the order the dialogs open: a chooser's paths, a password,
// or a drive callback that works the real dialog. Shown modals are recorded by kind and filtered
// afterwards. All tests share one QTemporaryDir, and aWrongPasswordExtractsNothing uses the
// docs.qlx left by the first test, so the tests depend on their order.
void writeFile(const QString& path, const QByteArray& content) {
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(content), content.size());
}

// Relative path -> content of every file below `root`.
QMap<QString, QByteArray> tree(const QString& root) {
    QMap<QString, QByteArray> files;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            files.insert(QDir(root).relativeFilePath(path), file.readAll());
        }
    }
    return files;
}

std::vector<std::string> messageTexts() {
    std::vector<std::string> texts;
    for (const auto& record : app::test_hooks::records()) {
        if (record.kind == ModalKind::Message) {
            texts.push_back(record.text);
        }
    }
    return texts;
}

}  // namespace

class RoundTripTest : public QObject {
    Q_OBJECT
    AppTestEnvironment environment;
    QTemporaryDir work;
    std::unique_ptr<QWidget> mainWindow;
    app::EncryptionPage* encryption = nullptr;
    app::DecryptionPage* decryption = nullptr;

private slots:
    void initTestCase() {
        mainWindow = std::make_unique<QWidget>();
        app::registerMainWindow(mainWindow.get());
        encryption = new app::EncryptionPage(mainWindow.get());
        decryption = new app::DecryptionPage(mainWindow.get());
        mainWindow->show();
    }
    void cleanupTestCase() { mainWindow.reset(); }

    void encryptAFolderAndDecryptItElsewhere() {
        const QString source = work.path() + "/docs";
        writeFile(source + "/a.txt", "first file\n");
        // The tree mixes a nested folder, a 70004-byte file and an empty file, so the comparison
        // covers depth and zero length.
        writeFile(source + "/sub/b.bin", QByteArray(70000, '\x5a') + QByteArray("tail", 4));
        writeFile(source + "/sub/empty", QByteArray());
        const auto original = tree(source);

        // Encryption page: folder mode, the folder from the chooser, the password typed twice.
        encryption->sendCommand(ids::kEncFolderMode);
        app::test_hooks::pushAnswer(Answer{1, {source.toStdString()}, {}, {}});
        encryption->sendCommand(ids::kEncBrowseSource);
        const QString qlx = source + ".qlx";
        // The output field is filled in quoted, with ".qlx" appended to the chosen folder.
        QCOMPARE(text(encryption, ids::kEncOutput), "\"" + qlx + "\"");
        Answer typePassword;
        // keyClicks sends press and release pairs, so the real dialog enables OK before the click.
        typePassword.drive = [](QWidget* dialog) {
            QTest::keyClicks(edit(dialog, kPasswordBox), "round trip");
            QTest::keyClicks(edit(dialog, kConfirmationBox), "round trip");
            QTest::mouseClick(button(dialog, kOkButton), Qt::LeftButton);
        };
        app::test_hooks::pushAnswer(typePassword);
        encryption->sendCommand(ids::kEncStart);
        // The page's own state and the records are only final once the worker has finished.
        app::waitForWorker();
        QCOMPARE(messageTexts(), std::vector<std::string>{"Encryption Successful!"});
        QVERIFY(QFileInfo(qlx).isFile());
        QCOMPARE(tree(source), original);
        // The page is back in its idle state.
        QCOMPARE(text(encryption, ids::kEncStart), QString("&Encrypt"));
        QVERIFY(control(encryption, ids::kEncSource)->isEnabled());
        QVERIFY(!jobSettings.jobRunning);
        // The password is cleared from jobSettings after the job.
        QVERIFY(jobSettings.password.empty());

        // Decryption page: the .qlx file into another folder.
        app::test_hooks::clearRecords();
        const QString destination = work.path() + "/restored";
        QVERIFY(QDir().mkpath(destination));
        edit(decryption, ids::kDecSource)->setText("\"" + qlx + "\"");
        edit(decryption, ids::kDecDestination)->setText("\"" + destination + "\"");
        // This answer feeds the decryption page's password dialog.
        app::test_hooks::pushAnswer(Answer{1, {}, "round trip", {}});
        decryption->sendCommand(ids::kDecStart);
        app::waitForWorker();
        QCOMPARE(messageTexts(), std::vector<std::string>{"Decryption Successful!"});
        // Extraction recreates the folder by its own name under the destination.
        QCOMPARE(tree(destination + "/docs"), original);
        QCOMPARE(text(decryption, ids::kDecStart), QString("&Decrypt"));

        // Again into the same folder: the overwrite question reaches the window thread.
        app::test_hooks::clearRecords();
        // One file is changed first, so the final comparison shows it really was overwritten.
        writeFile(destination + "/docs/a.txt", "changed");
        edit(decryption, ids::kDecSource)->setText("\"" + qlx + "\"");
        edit(decryption, ids::kDecDestination)->setText("\"" + destination + "\"");
        app::test_hooks::pushAnswer(Answer{1, {}, "round trip", {}});
        // The second answer goes to the overwrite question that comes after the password. YesToAll
        // covers all three files, so the question is asked only once.
        app::test_hooks::pushAnswer(Answer{static_cast<int>(ui::OverwriteAnswer::YesToAll), {}, {}, {}});
        decryption->sendCommand(ids::kDecStart);
        app::waitForWorker();
        int overwriteQuestions = 0;
        for (const auto& record : app::test_hooks::records()) {
            overwriteQuestions += record.kind == ModalKind::Overwrite ? 1 : 0;
        }
        QCOMPARE(overwriteQuestions, 1);
        QCOMPARE(messageTexts(), std::vector<std::string>{"Decryption Successful!"});
        QCOMPARE(tree(destination + "/docs"), original);
    }

    void anExistingOutputIsReplacedOnlyWhenTheUserAgreed() {
        // The first test left folder mode on, and the command toggles it, so it is sent only when
        // the mode is on.
        if (jobSettings.folderMode) {
            encryption->sendCommand(ids::kEncFolderMode);
        }
        const QString source = work.path() + "/replace/report.txt";
        const QString qlx = work.path() + "/replace/report.qlx";
        struct Row {
            const char* name;
            bool chosenInSaveChooser;
            bool typedAfterwards;  // the name typed into the field after it was chosen
            int answer;            // the button pressed in the question: -1 none expected
        };
        // An answer of -1 means no question is expected. A name chosen in the save chooser counts
        // as agreed, and typing it over afterwards brings the question back.
        const std::vector<Row> rows = {
            {.name = "typed name, No",
             .chosenInSaveChooser = false,
             .typedAfterwards = true,
             .answer = QMessageBox::No},
            {.name = "typed name, Yes",
             .chosenInSaveChooser = false,
             .typedAfterwards = true,
             .answer = QMessageBox::Yes},
            {.name = "chosen in the save chooser", .chosenInSaveChooser = true, .typedAfterwards = false, .answer = -1},
            {.name = "chosen, then typed over",
             .chosenInSaveChooser = true,
             .typedAfterwards = true,
             .answer = QMessageBox::No},
        };
        for (const Row& row : rows) {
            qDebug() << row.name;
            // Both files are rewritten for each row, so the previous row's outcome does not carry
            // over.
            writeFile(source, "this year's report");
            writeFile(qlx, "last year's report");
            app::test_hooks::clearRecords();
            edit(encryption, ids::kEncSource)->setText("\"" + source + "\"");
            if (row.chosenInSaveChooser) {
                app::test_hooks::pushAnswer(Answer{1, {qlx.toStdString()}, {}, {}});
                encryption->sendCommand(ids::kEncBrowseOutput);
            }
            if (row.typedAfterwards) {
                QLineEdit* output = edit(encryption, ids::kEncOutput);
                output->clear();
                QTest::keyClicks(output, "\"" + qlx + "\"");
            }
            QCOMPARE(text(encryption, ids::kEncOutput), "\"" + qlx + "\"");
            app::test_hooks::pushAnswer(Answer{1, {}, "replace", {}});
            QString caption;
            QMessageBox::Icon icon = QMessageBox::NoIcon;
            if (row.answer >= 0) {
                Answer press;
                // The callback records the question box's caption and icon, then clicks the
                // standard button of this row.
                press.drive = [&caption, &icon, answer = row.answer](QWidget* box) {
                    auto* question = qobject_cast<QMessageBox*>(box);
                    QVERIFY(question != nullptr);
                    caption = question->windowTitle();
                    icon = question->icon();
                    question->button(static_cast<QMessageBox::StandardButton>(answer))->click();
                };
                app::test_hooks::pushAnswer(press);
            }
            encryption->sendCommand(ids::kEncStart);
            app::waitForWorker();

            std::vector<std::string> questions;
            for (const auto& record : app::test_hooks::records()) {
                if (record.kind == ModalKind::Question) {
                    questions.push_back(record.text);
                }
            }
            if (row.answer >= 0) {
                QCOMPARE(questions, std::vector<std::string>{"The file " + qlx.toStdString() +
                                                             " already exists. Do you want to replace it?"});
                QCOMPARE(caption, QString("quillox"));
                QCOMPARE(icon, QMessageBox::Question);
            } else {
                QVERIFY(questions.empty());
            }
            // Only No keeps the old file. The row with no question also replaces it.
            const bool replaced = row.answer != QMessageBox::No;
            QFile output(qlx);
            QVERIFY(output.open(QIODevice::ReadOnly));
            QCOMPARE(output.readAll() == "last year's report", !replaced);
            QCOMPARE(messageTexts(),
                     replaced ? std::vector<std::string>{"Encryption Successful!"} : std::vector<std::string>{});
            // No gives the page back with its fields.
            QCOMPARE(text(encryption, ids::kEncStart), QString("&Encrypt"));
            QVERIFY(control(encryption, ids::kEncSource)->isEnabled());
            // After a successful job the source field is emptied; after No it keeps the quoted
            // path.
            QCOMPARE(text(encryption, ids::kEncSource), replaced ? QString() : "\"" + source + "\"");
            QVERIFY(!jobSettings.jobRunning);
        }
    }

    // A self-decrypting file for a Windows recipient, made on the encryption page with the
    // system list, opens on the decryption page without being run.
    void aWindowsSelfDecryptingFileOpensWithoutRunningIt() {
#ifndef QUILLOX_WINDOWS_STUB_BUILT
        QSKIP("this build has no Windows stub");
#endif
        if (jobSettings.folderMode) {
            encryption->sendCommand(ids::kEncFolderMode);
        }
        const QString source = work.path() + "/windows/letter.txt";
        writeFile(source, QByteArray("for a Windows reader\n") + QByteArray(9000, '\x07'));
        // The tree is taken before the .exe exists, so it holds letter.txt alone, which is what
        // the decryption must give back.
        const auto original = tree(work.path() + "/windows");
        app::test_hooks::clearRecords();
        app::test_hooks::pushAnswer(Answer{1, {source.toStdString()}, {}, {}});
        encryption->sendCommand(ids::kEncBrowseSource);
        encryption->sendCommand(ids::kEncSelfDecrypting);
        auto* system = qobject_cast<QComboBox*>(control(encryption, ids::kEncSelfDecryptingFor));
        QVERIFY(system != nullptr && system->isEnabled());
        // Choosing entry 1 changes the output name to letter.exe, as the next check requires.
        system->setCurrentIndex(1);
        const QString exe = work.path() + "/windows/letter.exe";
        QCOMPARE(text(encryption, ids::kEncOutput), "\"" + exe + "\"");
        app::test_hooks::pushAnswer(Answer{1, {}, "windows reader", {}});
        encryption->sendCommand(ids::kEncStart);
        app::waitForWorker();
        // Self-decrypting mode is switched off again so that later tests encrypt plain files.
        encryption->sendCommand(ids::kEncSelfDecrypting);
        QCOMPARE(messageTexts(), std::vector<std::string>{"Encryption Successful!"});
        QFile made(exe);
        QVERIFY(made.open(QIODevice::ReadOnly));
        // The made file begins with "MZ", the header of a Windows executable. It is only read
        // here, never run.
        QCOMPARE(made.read(2), QByteArray("MZ"));

        app::test_hooks::clearRecords();
        const QString destination = work.path() + "/from-windows-file";
        QVERIFY(QDir().mkpath(destination));
        edit(decryption, ids::kDecSource)->setText("\"" + exe + "\"");
        edit(decryption, ids::kDecDestination)->setText("\"" + destination + "\"");
        app::test_hooks::pushAnswer(Answer{1, {}, "windows reader", {}});
        decryption->sendCommand(ids::kDecStart);
        app::waitForWorker();
        QCOMPARE(messageTexts(), std::vector<std::string>{"Decryption Successful!"});
        QCOMPARE(tree(destination), original);
    }

    void aWrongPasswordExtractsNothing() {
        // This file is left over from encryptAFolderAndDecryptItElsewhere.
        const QString qlx = work.path() + "/docs.qlx";
        QVERIFY(QFileInfo(qlx).isFile());
        const QString destination = work.path() + "/wrong";
        QVERIFY(QDir().mkpath(destination));
        app::test_hooks::clearRecords();
        edit(decryption, ids::kDecSource)->setText("\"" + qlx + "\"");
        edit(decryption, ids::kDecDestination)->setText("\"" + destination + "\"");
        app::test_hooks::pushAnswer(Answer{1, {}, "not it", {}});
        decryption->sendCommand(ids::kDecStart);
        app::waitForWorker();
        const auto texts = messageTexts();
        // A wrong password must produce some message other than success. The destination must stay
        // empty and the page must be idle again.
        QVERIFY(!texts.empty());
        QVERIFY(std::find(texts.begin(), texts.end(), "Decryption Successful!") == texts.end());
        QVERIFY(tree(destination).isEmpty());
        QVERIFY(control(decryption, ids::kDecSource)->isEnabled());
    }
};

QTEST_MAIN(RoundTripTest)
#include "round_trip_test.moc"
