// The file and folder choosers driven through the real (non-native) file dialog: titles,
// default extensions, overwrite confirmation, existing-file checks, multiple selection,
// and the refusal of names that a quoted path list cannot carry.
#include "app/choosers.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QTimer>
#include <QtTest>

#include "app_test_env.h"

using namespace qlx;
using namespace qlx::testapp;

// QTest data columns and QFETCH need a registered metatype, so this lets the overwrite test keep
// the message-box reply in its data table.
Q_DECLARE_METATYPE(QMessageBox::StandardButton)

namespace {

// Answers the next message box that opens over the file dialog with `answer`.
class NestedBoxAnswerer : public QObject {
public:
    // The chooser's dialog and any message box over it run nested event loops, so a timer is used:
    // it keeps firing inside those loops and answers the box from there, every 10 ms until one is
    // found.
    explicit NestedBoxAnswerer(QMessageBox::StandardButton answer) : answer_(answer) {
        connect(&timer_, &QTimer::timeout, this, [this] {
            // Only a visible QMessageBox counts; a box that was already closed but not yet deleted
            // is skipped.
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(widget);
                if (box != nullptr && box->isVisible()) {
                    // The box text is kept so the test can check which name the box complained
                    // about; it stays empty when no box ever opened.
                    seen = box->text();
                    // QMessageBox::button gives null when the box has no button of that kind, and
                    // the first of its buttons is clicked instead, so the nested loop always ends.
                    QAbstractButton* target = box->button(answer_);
                    (target != nullptr ? target : box->buttons().constFirst())->click();
                    // Stopping here means only the first box is answered; the answerer has to be
                    // built before the chooser runs for its timer to be live during the dialog.
                    timer_.stop();
                    return;
                }
            }
        });
        timer_.start(10);
    }
    QString seen;

private:
    QMessageBox::StandardButton answer_;
    // The timer is a plain member, so polling ends when the test function's local answerer goes
    // out of scope.
    QTimer timer_;
};

// Opening for writing creates an empty file at `path`, which is all the chooser checks need.
void touch(const QString& path) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
}

}  // namespace

// One settings environment and one scratch folder serve every test function; init empties both
// before each one.
class ChoosersTest : public QObject {
    Q_OBJECT
    AppTestEnvironment environment;
    QTemporaryDir folder;

    // Builds an absolute path in the scratch folder, the form the choosers return, so results can
    // be compared as strings.
    QString at(const QString& name) const { return folder.path() + "/" + name; }

    // Runs a chooser whose dialog gets `typed` in its name box and is then accepted; when
    // the dialog is still open afterwards it is cancelled. Returns the chooser's result.
    bool runFileChooser(int kind, bool save, const QString& typed, std::vector<std::string>& paths,
                        QString* title = nullptr, bool* stayedOpen = nullptr) {
        // The hook hands the opened dialog widget to `drive`. `typed` is copied and the rest is
        // captured by reference, which holds because the lambda runs inside chooseFile below.
        app::test_hooks::Answer answer;
        answer.drive = [&, typed](QWidget* widget) {
            auto* dialog = qobject_cast<QFileDialog*>(widget);
            if (title != nullptr) {
                *title = dialog->windowTitle();
            }
            // Pointing the dialog at the scratch folder makes a relative name such as "secret"
            // resolve to at("secret").
            dialog->setDirectory(folder.path());
            dialog->selectFile(typed);
            // accept is virtual, so the call still reaches QFileDialog's own accept with its name
            // checks; when a check refuses, the dialog simply stays visible.
            static_cast<QDialog*>(dialog)->accept();
            if (stayedOpen != nullptr) {
                *stayedOpen = dialog->isVisible();
            }
            // A dialog left open by a refused accept is rejected so that chooseFile can return.
            if (dialog->isVisible()) {
                dialog->reject();
            }
        };
        app::test_hooks::pushAnswer(answer);
        return app::chooseFile(nullptr, paths, save, kind);
    }

private slots:
    // Only files are removed; folders made by other test functions stay.
    void init() {
        environment.reset();
        for (const QString& name : QDir(folder.path()).entryList(QDir::Files)) {
            QFile::remove(at(name));
        }
    }

    // Each row gives the chooser kind, the name typed into the dialog, the file name expected back
    // and the expected window title.
    void saveChoosersAddTheirExtension_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("result");
        QTest::addColumn<QString>("title");
        QTest::newRow("qlx") << app::kChooseEncryptedFile << "secret"
                             << "secret.qlx"
                             << "quillox 2.0 - Choose a name for the encrypted file";
        QTest::newRow("exe") << app::kChooseSelfDecrypting << "secret"
                             << "secret.exe"
                             << "quillox 2.0 - Choose name for the self-decrypting file";
        // A name that already carries the extension is returned unchanged: "secret.qlx" stays
        // "secret.qlx" and does not become "secret.qlx.qlx".
        QTest::newRow("own extension kept") << app::kChooseEncryptedFile << "secret.qlx"
                                            << "secret.qlx"
                                            << "quillox 2.0 - Choose a name for the encrypted file";
    }
    void saveChoosersAddTheirExtension() {
        QFETCH(int, kind);
        QFETCH(QString, typed);
        QFETCH(QString, result);
        QFETCH(QString, title);
        std::vector<std::string> paths;
        QString shownTitle;
        QVERIFY(runFileChooser(kind, true, typed, paths, &shownTitle));
        QCOMPARE(paths.size(), std::size_t{1});
        QCOMPARE(QString::fromStdString(paths[0]), at(result));
        QCOMPARE(shownTitle, title);
    }

    // Yes makes the chooser succeed and fill `paths`; No makes it fail and leave `paths` empty.
    void anExistingNameIsConfirmedBeforeOverwriting_data() {
        QTest::addColumn<QMessageBox::StandardButton>("reply");
        QTest::addColumn<bool>("chosen");
        QTest::newRow("yes") << QMessageBox::Yes << true;
        QTest::newRow("no") << QMessageBox::No << false;
    }
    void anExistingNameIsConfirmedBeforeOverwriting() {
        QFETCH(QMessageBox::StandardButton, reply);
        QFETCH(bool, chosen);
        // Typing "exists" gets the extension added, giving "exists.qlx", which now exists, so the
        // overwrite question must come up and must name the full file with its extension.
        touch(at("exists.qlx"));
        NestedBoxAnswerer answerer(reply);
        std::vector<std::string> paths;
        QCOMPARE(runFileChooser(app::kChooseEncryptedFile, true, "exists", paths), chosen);
        QVERIFY(answerer.seen.contains("exists.qlx"));
        QCOMPARE(paths.empty(), !chosen);
    }

    void aSaveNameInAMissingFolderIsRefused_data() {
        QTest::addColumn<int>("kind");
        QTest::newRow("encrypted file") << app::kChooseEncryptedFile;
        QTest::newRow("self-decrypting file") << app::kChooseSelfDecrypting;
    }
    // "missing-folder/secret" names a subfolder that does not exist: the dialog refuses it and
    // stays open, a box naming the folder appears, and after the reject the chooser reports
    // failure.
    void aSaveNameInAMissingFolderIsRefused() {
        QFETCH(int, kind);
        NestedBoxAnswerer answerer(QMessageBox::Ok);
        std::vector<std::string> paths;
        bool stayedOpen = false;
        QVERIFY(!runFileChooser(kind, true, "missing-folder/secret", paths, nullptr, &stayedOpen));
        QVERIFY(stayedOpen);
        QVERIFY(paths.empty());
        QVERIFY(answerer.seen.contains("missing-folder"));
    }

    // An open chooser refuses a file that does not exist, keeping the dialog open, and the title
    // checked here is the one for choosing a file to decrypt.
    void openingAMissingQlxFileIsRefused() {
        NestedBoxAnswerer answerer(QMessageBox::Ok);
        std::vector<std::string> paths;
        bool stayedOpen = false;
        QString title;
        QVERIFY(!runFileChooser(app::kChooseQlxFile, false, "missing.qlx", paths, &title, &stayedOpen));
        QVERIFY(stayedOpen);
        QVERIFY(paths.empty());
        QCOMPARE(title, QString("quillox 2.0 - Choose a file to decrypt"));
    }

    // The decryption chooser offers self-decrypting files beside .qlx files, and takes one.
    void theDecryptionChooserOffersSelfDecryptingFiles() {
        touch(at("archive.exe"));
        QStringList filters;
        app::test_hooks::Answer answer;
        answer.drive = [&](QWidget* widget) {
            auto* dialog = qobject_cast<QFileDialog*>(widget);
            filters = dialog->nameFilters();
            dialog->setDirectory(folder.path());
            // The second name filter is the self-decrypting one (the comparison below pins the
            // order); QStringList::value gives an empty string rather than failing if there is no
            // second filter.
            dialog->selectNameFilter(filters.value(1));
            dialog->selectFile(QStringLiteral("archive.exe"));
            static_cast<QDialog*>(dialog)->accept();
            if (dialog->isVisible()) {
                dialog->reject();
            }
        };
        app::test_hooks::pushAnswer(answer);
        std::vector<std::string> paths;
        QVERIFY(app::chooseFile(nullptr, paths, false, app::kChooseQlxFile));
        QCOMPARE(filters, (QStringList{QStringLiteral("quillox Files (*.qlx)"),
                                       QStringLiteral("quillox Self-decrypting files (*.exe)")}));
        QCOMPARE(paths, std::vector<std::string>{at("archive.exe").toStdString()});
    }

    void severalSourceFilesComeBackAsFullPaths() {
        touch(at("a.txt"));
        touch(at("b"));  // no extension: still listed by the all-files filter
        std::vector<std::string> paths;
        // With several files selectable, the name box takes a list of quoted names; the returned
        // order is not part of the contract, so the paths are sorted before the comparison.
        QVERIFY(runFileChooser(app::kChooseSourceFiles, false, R"("a.txt" "b")", paths));
        std::sort(paths.begin(), paths.end());
        QCOMPARE(paths, (std::vector<std::string>{at("a.txt").toStdString(), at("b").toStdString()}));
    }

    // A double quote or a line break cannot be carried in a quoted path list, so such names are
    // refused.
    void namesAListCannotCarryAreRefused_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("double quote") << "say\"hi\".txt";
        QTest::newRow("line break") << "two\nlines.txt";
    }
    void namesAListCannotCarryAreRefused() {
        QFETCH(QString, name);
        std::vector<std::string> paths;
        // A choice of exactly that path is refused with a message naming it.
        app::test_hooks::pushAnswer(app::test_hooks::Answer{1, {at(name).toStdString()}, {}, {}});
        QVERIFY(!app::chooseFile(nullptr, paths, false, app::kChooseSourceFiles));
        // The folder chooser is checked the same way; on refusal it must also leave its output
        // string empty.
        std::string folderPath;
        app::test_hooks::pushAnswer(app::test_hooks::Answer{1, {at(name).toStdString()}, {}, {}});
        QVERIFY(!app::chooseFolder(nullptr, folderPath, app::kChooseSourceFolder));
        QVERIFY(folderPath.empty());
        const auto refusals = app::test_hooks::records();
        // Records come in call order, each chooser followed by its refusal box, so the refusals
        // are at indices 1 and 3.
        QCOMPARE(refusals.size(), std::size_t{4});  // chooser, refusal, chooser, refusal
        for (const std::size_t index : {1u, 3u}) {
            QCOMPARE(refusals[index].kind, app::test_hooks::ModalKind::Message);
            QCOMPARE(refusals[index].caption, std::string("quillox Error"));
            QVERIFY(refusals[index].text.find(at(name).toStdString()) != std::string::npos);
        }
    }

    // The folder chooser returns the dialog's directory once it is accepted with no file selected,
    // and the title names the destination folder.
    void theFolderChooserReturnsTheChosenFolder() {
        QVERIFY(QDir(folder.path()).mkpath("picked"));
        app::test_hooks::Answer answer;
        QString title;
        answer.drive = [&](QWidget* widget) {
            auto* dialog = qobject_cast<QFileDialog*>(widget);
            title = dialog->windowTitle();
            dialog->setDirectory(at("picked"));
            static_cast<QDialog*>(dialog)->accept();
        };
        app::test_hooks::pushAnswer(answer);
        // The preset text shows that the output is overwritten on success.
        std::string chosen = "unchanged";
        QVERIFY(app::chooseFolder(nullptr, chosen, app::kChooseDestinationFolder));
        QCOMPARE(QString::fromStdString(chosen), at("picked"));
        QCOMPARE(title, QString("quillox 2.0 - Choose folder to save the decrypted file to"));

        // An empty Answer makes the chooser fail, and `chosen` must keep the previously chosen
        // folder, so a failed choice leaves the output untouched.
        app::test_hooks::pushAnswer(app::test_hooks::Answer{});
        QVERIFY(!app::chooseFolder(nullptr, chosen, app::kChooseSourceFolder));
        QCOMPARE(QString::fromStdString(chosen), at("picked"));
    }
};

// QTEST_MAIN supplies the application object and main; the moc include is needed because the
// Q_OBJECT class is defined in this .cpp file.
QTEST_MAIN(ChoosersTest)
#include "choosers_test.moc"
