// The encryption and decryption pages driven by command ids and their real controls, with
// the choosers, the Password center and the questions answered through the test hooks.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QtTest>
#include <atomic>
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

// Registers std::vector<std::string> with Qt's meta-type system so that QTest::addColumn and
// QFETCH can carry a list of chosen paths through a data row.
Q_DECLARE_METATYPE(std::vector<std::string>)

namespace {

// Builds the answer a chooser gets when the user picks these paths: the leading 1 marks a
// confirmed choice, and the two trailing members are left empty.
Answer chosen(std::vector<std::string> paths) {
    return Answer{1, std::move(paths), {}, {}};
}

// Copies out the modal records of one kind, in the order they were opened, so a test can check how
// many such dialogs appeared and read their caption or text. It returns an empty vector when none
// of that kind were shown.
std::vector<app::test_hooks::ModalRecord> recordsOf(ModalKind kind) {
    std::vector<app::test_hooks::ModalRecord> found;
    for (const auto& record : app::test_hooks::records()) {
        if (record.kind == kind) {
            found.push_back(record);
        }
    }
    return found;
}

}  // namespace

// Each test builds a fresh main window with both pages as its children, drives them by command id
// or by real mouse clicks, and checks the field texts, the shared jobSettings flags and the
// records of the modals that opened.
class PagesTest : public QObject {
    Q_OBJECT
    AppTestEnvironment environment;
    // Owns the top-level widget; both pages are Qt children of it, so resetting this pointer also
    // deletes them.
    std::unique_ptr<QWidget> mainWindow;
    // Non-owning; the page is deleted through its parent, mainWindow.
    app::EncryptionPage* encryption = nullptr;
    app::DecryptionPage* decryption = nullptr;

    // The pages report their mode by retitling the registered main window, so title() is how the
    // tests observe that change.
    QString title() const { return mainWindow->windowTitle(); }

private slots:
    // Runs before every test. jobSettings is shared state that outlives a single test, so each
    // flag the tests read is put back to a known value here before new pages are built.
    void init() {
        environment.reset();
        // Clears the registry before the new main window is registered, so no control left from
        // the previous test's deleted pages can still be found.
        app::clearRegistry();
        jobSettings.folderMode = false;
        jobSettings.selfDecrypting = false;
        jobSettings.selfDecryptingFor = StubSystem::Linux;
        jobSettings.deleteAfterEncrypt = false;
        jobSettings.deleteAfterDecrypt = false;
        jobSettings.sourceCount = 0;
        jobSettings.jobRunning = false;
        jobSettings.cancelRequested = false;
        jobSettings.password.clear();
        mainWindow = std::make_unique<QWidget>();
        app::registerMainWindow(mainWindow.get());
        encryption = new app::EncryptionPage(mainWindow.get());
        decryption = new app::DecryptionPage(mainWindow.get());
        // Only the encryption page is visible, as it would be at start; the decryption page still
        // receives commands while hidden.
        decryption->hide();
        mainWindow->show();
    }
    void cleanup() {
        // The worker overrides installed by some tests capture test-local atomics by reference, so
        // the override is cleared here before those locals go out of scope.
        app::test_hooks::setWorkerOverride({});
        mainWindow.reset();
    }

    void choosingTheSourceFillsBothFields_data() {
        QTest::addColumn<bool>("folderMode");
        QTest::addColumn<bool>("selfDecrypting");
        QTest::addColumn<std::vector<std::string>>("paths");
        QTest::addColumn<QString>("source");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("output");
        // One file: the source field gets the quoted path, and the output takes the same folder
        // and stem with the .qlx extension.
        QTest::newRow("one file") << false << false << std::vector<std::string>{"/d/report.txt"} << R"("/d/report.txt")"
                                  << 1 << R"("/d/report.qlx")";
        // Several files are each quoted and followed by a space, trailing one included, and the
        // output name comes from the first file only.
        QTest::newRow("three files") << false << false << std::vector<std::string>{"/d/a.txt", "/d/b.txt", "/d/c.txt"}
                                     << R"("/d/a.txt" "/d/b.txt" "/d/c.txt" )" << 3 << R"("/d/a.qlx")";
        QTest::newRow("two files in the root") << false << false << std::vector<std::string>{"/a.txt", "/b.txt"}
                                               << R"("/a.txt" "/b.txt" )" << 2 << R"("/a.qlx")";
        // With the self-decrypting box on, the derived output uses .exe instead of .qlx.
        QTest::newRow("self-decrypting output") << false << true << std::vector<std::string>{"/d/report.txt"}
                                                << R"("/d/report.txt")" << 1 << R"("/d/report.exe")";
        QTest::newRow("a qlx file") << false << false << std::vector<std::string>{"/d/x.qlx"} << R"("/d/x.qlx")" << 1
                                    << R"("/d/x.qlx.qlx.qlx")";
        // In folder mode the output is named after the folder itself, so /data gives /data.qlx.
        QTest::newRow("a folder") << true << false << std::vector<std::string>{"/data"} << R"("/data")" << 1
                                  << R"("/data.qlx")";
        QTest::newRow("a folder, self-decrypting")
            << true << true << std::vector<std::string>{"/data"} << R"("/data")" << 1 << R"("/data.exe")";
    }
    void choosingTheSourceFillsBothFields() {
        QFETCH(bool, folderMode);
        QFETCH(bool, selfDecrypting);
        QFETCH(std::vector<std::string>, paths);
        QFETCH(QString, source);
        QFETCH(int, count);
        QFETCH(QString, output);
        // The mode toggles are sent before browsing, because the chooser kind, its caption and the
        // derived output extension all depend on them.
        if (folderMode) {
            encryption->sendCommand(ids::kEncFolderMode);
        }
        if (selfDecrypting) {
            encryption->sendCommand(ids::kEncSelfDecrypting);
        }
        // The pushed answer is what the chooser opened by the next command will return, so it has
        // to be queued before the command is sent.
        app::test_hooks::pushAnswer(chosen(paths));
        encryption->sendCommand(ids::kEncBrowseSource);
        QCOMPARE(text(encryption, ids::kEncSource), source);
        QCOMPARE(jobSettings.sourceCount, count);
        QCOMPARE(text(encryption, ids::kEncOutput), output);
        // Exactly one chooser must open, and it must be the folder chooser in folder mode and the
        // file chooser otherwise.
        const auto choosers = recordsOf(folderMode ? ModalKind::FolderChooser : ModalKind::FileChooser);
        QCOMPARE(choosers.size(), std::size_t{1});
        QCOMPARE(choosers[0].caption, std::string(folderMode ? "quillox 2.0 - Choose folder to encrypt"
                                                             : "quillox 2.0 - Choose file(s) to encrypt"));
    }

    // A cancelled chooser and a name containing a double quote or a line break must all leave both
    // fields unchanged. Only the refused names produce an error message.
    void aCancelledOrRefusedChoiceLeavesTheFields_data() {
        QTest::addColumn<bool>("cancelled");
        QTest::addColumn<std::string>("path");
        QTest::newRow("cancelled") << true << std::string();
        QTest::newRow("double quote in the name") << false << std::string("/d/say \"hi\".txt");
        QTest::newRow("line break in the name") << false << std::string("/d/two\nlines.txt");
    }
    void aCancelledOrRefusedChoiceLeavesTheFields() {
        QFETCH(bool, cancelled);
        QFETCH(std::string, path);
        // The fields and the count are pre-filled so the test can show that the old text survives.
        edit(encryption, ids::kEncSource)->setText(R"("/old/a.txt")");
        edit(encryption, ids::kEncOutput)->setText(R"("/old/a.qlx")");
        jobSettings.sourceCount = 1;
        app::test_hooks::pushAnswer(cancelled ? Answer{} : chosen({path}));
        encryption->sendCommand(ids::kEncBrowseSource);
        QCOMPARE(text(encryption, ids::kEncSource), QString(R"("/old/a.txt")"));
        QCOMPARE(text(encryption, ids::kEncOutput), QString(R"("/old/a.qlx")"));
        // The count is still reset to 0 even though the field texts are kept, so after a failed
        // choice jobSettings no longer matches the old source text.
        QCOMPARE(jobSettings.sourceCount, 0);
        const auto messages = recordsOf(ModalKind::Message);
        QCOMPARE(messages.size(), std::size_t{cancelled ? 0u : 1u});
        if (!cancelled) {
            // The error message has to quote the refused path so the user can see which name was
            // rejected.
            QVERIFY(messages[0].text.find(path) != std::string::npos);
            QCOMPARE(messages[0].caption, std::string("quillox Error"));
        }
    }

    void choosingTheOutputNameFollowsTheOutputKind_data() {
        QTest::addColumn<bool>("selfDecrypting");
        QTest::addColumn<std::string>("title");
        QTest::newRow("qlx") << false << std::string("quillox 2.0 - Choose a name for the encrypted file");
        QTest::newRow("exe") << true << std::string("quillox 2.0 - Choose name for the self-decrypting file");
    }
    void choosingTheOutputNameFollowsTheOutputKind() {
        QFETCH(bool, selfDecrypting);
        QFETCH(std::string, title);
        if (selfDecrypting) {
            encryption->sendCommand(ids::kEncSelfDecrypting);
        }
        edit(encryption, ids::kEncSource)->setText(R"("/src/a.txt")");
        // The chosen name is taken exactly as picked: no extension is added or replaced, and the
        // source field is left alone.
        app::test_hooks::pushAnswer(chosen({"/out/name.x"}));
        encryption->sendCommand(ids::kEncBrowseOutput);
        QCOMPARE(text(encryption, ids::kEncOutput), QString(R"("/out/name.x")"));
        QCOMPARE(text(encryption, ids::kEncSource), QString(R"("/src/a.txt")"));
        // The caption of the output chooser depends only on whether the output is a
        // self-decrypting file.
        QCOMPARE(recordsOf(ModalKind::FileChooser).at(0).caption, title);
    }

    void selfDecryptingToggleRewritesTheExtension_data() {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("on");
        // Each row gives the output text before the box is checked and the text expected once it
        // is checked.
        QTest::newRow("qlx name") << R"("/out/a.qlx")"
                                  << R"("/out/a.exe")";
        // An empty field stays empty; no extension is invented.
        QTest::newRow("empty field") << ""
                                     << "";
        QTest::newRow("name without extension") << R"("/out/a")"
                                                << R"("/out/a.exe")";
        // Only the file name's own extension counts: the dot in out.d is a folder name, so .exe is
        // appended rather than replacing anything.
        QTest::newRow("dot in a folder name only") << R"("/out.d/a")"
                                                   << R"("/out.d/a.exe")";
        // Text without a quoted path is left as it is.
        QTest::newRow("no quoted path") << "plain"
                                        << "plain";
    }
    void selfDecryptingToggleRewritesTheExtension() {
        QFETCH(QString, before);
        QFETCH(QString, on);
        edit(encryption, ids::kEncOutput)->setText(before);
        // One command flips the flag, the checkbox, the output label and the window title
        // together.
        encryption->sendCommand(ids::kEncSelfDecrypting);
        QVERIFY(jobSettings.selfDecrypting);
        QVERIFY(button(encryption, ids::kEncSelfDecrypting)->isChecked());
        QCOMPARE(text(encryption, ids::kEncOutput), on);
        QCOMPARE(text(encryption, kEncOutputLabel), QString("Specify a name for the self-decryptable file:"));
        QCOMPARE(title(), QString("quillox 2.0 - Creating a self-decrypting file"));

        // The second command turns self-decrypting off again, restoring the qlx label and the
        // file(s) title.
        encryption->sendCommand(ids::kEncSelfDecrypting);
        QVERIFY(!jobSettings.selfDecrypting);
        QVERIFY(!button(encryption, ids::kEncSelfDecrypting)->isChecked());
        QCOMPARE(text(encryption, kEncOutputLabel), QString("Specify a name for the qlx file:"));
        QCOMPARE(title(), QString("quillox 2.0 - Encrypting file(s)"));
        // Only the qlx row is checked for a round trip back to .qlx; the other rows assert nothing
        // about the output after the box is turned off.
        if (before == R"("/out/a.qlx")") {
            QCOMPARE(text(encryption, ids::kEncOutput), before);
        }
    }

    // The system list is a choice only while the self-decrypting box is checked, and goes
    // dark with the page's other inputs while a job runs.
    void theSystemListFollowsTheBoxAndTheJob_data() {
        QTest::addColumn<int>("boxClicks");
        // Phase 1 disables the page inputs as a running job would, and phase 2 also re-enables
        // them as a finished job would.
        QTest::addColumn<int>("jobPhase");  // 0 no job, 1 running, 2 ended
        QTest::addColumn<bool>("enabled");
        QTest::newRow("box unchecked") << 0 << 0 << false;
        QTest::newRow("box checked") << 1 << 0 << true;
        QTest::newRow("box checked, job running") << 1 << 1 << false;
        QTest::newRow("box checked, job ended") << 1 << 2 << true;
        // Two clicks leave the box unchecked again.
        QTest::newRow("box unchecked again") << 2 << 0 << false;
        QTest::newRow("box unchecked, job ended") << 2 << 2 << false;
    }
    void theSystemListFollowsTheBoxAndTheJob() {
        QFETCH(int, boxClicks);
        QFETCH(int, jobPhase);
        QFETCH(bool, enabled);
        // Real mouse clicks are used, so the checkbox's own click path is tested, not just
        // sendCommand.
        for (int click = 0; click < boxClicks; ++click) {
            QTest::mouseClick(button(encryption, ids::kEncSelfDecrypting), Qt::LeftButton);
        }
        if (jobPhase >= 1) {
            setPageInputsEnabled(ui::Page::Encryption, false);
        }
        if (jobPhase == 2) {
            setPageInputsEnabled(ui::Page::Encryption, true);
        }
        auto* list = qobject_cast<QComboBox*>(control(encryption, ids::kEncSelfDecryptingFor));
        QVERIFY(list != nullptr);
        QCOMPARE(list->isEnabled(), enabled);
        // The self-decrypting box itself is disabled only while a job runs, whatever its checked
        // state.
        QCOMPARE(control(encryption, ids::kEncSelfDecrypting)->isEnabled(), jobPhase != 1);
    }

    // The list has two entries, index 0 for Linux and index 1 for Windows, and starts on Linux,
    // matching the default that init puts in jobSettings.
    void theSystemListSetsTheJobsSystem() {
        auto* list = qobject_cast<QComboBox*>(control(encryption, ids::kEncSelfDecryptingFor));
        QVERIFY(list != nullptr);
        QCOMPARE(list->count(), 2);
        QCOMPARE(list->itemText(0), QString("for Linux"));
        QCOMPARE(list->itemText(1), QString("for Windows"));
        QCOMPARE(list->currentIndex(), 0);
        QVERIFY(!list->accessibleName().isEmpty());
        // The list must sit to the right of the checkbox, its left edge past the box's right edge.
        QVERIFY(list->geometry().left() > control(encryption, ids::kEncSelfDecrypting)->geometry().right());
        encryption->sendCommand(ids::kEncSelfDecrypting);
        // Changing the selected index writes the matching system into jobSettings at once.
        list->setCurrentIndex(1);
        QCOMPARE(jobSettings.selfDecryptingFor, StubSystem::Windows);
        list->setCurrentIndex(0);
        QCOMPARE(jobSettings.selfDecryptingFor, StubSystem::Linux);
        // Setting the system through the page moves the list to the matching index as well as
        // updating jobSettings.
        encryption->setSelfDecryptingFor(StubSystem::Windows);
        QCOMPARE(list->currentIndex(), 1);
        QCOMPARE(jobSettings.selfDecryptingFor, StubSystem::Windows);
        // Turning the box off keeps the choice for the next self-decrypting file.
        encryption->sendCommand(ids::kEncSelfDecrypting);
        QCOMPARE(jobSettings.selfDecryptingFor, StubSystem::Windows);
    }

    void folderModeToggleKeepsTheFields() {
        edit(encryption, ids::kEncSource)->setText(R"("/d/a.txt" "/d/b.txt" )");
        edit(encryption, ids::kEncOutput)->setText(R"("/d/a.qlx")");
        jobSettings.sourceCount = 2;
        encryption->sendCommand(ids::kEncFolderMode);
        QVERIFY(jobSettings.folderMode);
        QVERIFY(button(encryption, ids::kEncFolderMode)->isChecked());
        QCOMPARE(text(encryption, kEncSourceLabel), QString("Specify the folder that you want to encrypt:"));
        QCOMPARE(title(), QString("quillox 2.0 - Encrypting a folder"));
        QCOMPARE(text(encryption, ids::kEncSource), QString(R"("/d/a.txt" "/d/b.txt" )"));
        QCOMPARE(text(encryption, ids::kEncOutput), QString(R"("/d/a.qlx")"));
        QCOMPARE(jobSettings.sourceCount, 2);
        encryption->sendCommand(ids::kEncFolderMode);
        QVERIFY(!jobSettings.folderMode);
        QCOMPARE(text(encryption, kEncSourceLabel), QString("Specify the file(s) that you want to encrypt:"));
        QCOMPARE(title(), QString("quillox 2.0 - Encrypting file(s)"));
    }

    void deleteTogglesFlipBoxAndFlag() {
        // Round 1 turns both delete options on and round 2 turns them off, so each command acts as
        // a toggle and the box tracks the flag.
        for (int round = 1; round <= 2; ++round) {
            encryption->sendCommand(ids::kEncDeleteSources);
            decryption->sendCommand(ids::kDecDeleteQlx);
            const bool on = round == 1;
            QCOMPARE(jobSettings.deleteAfterEncrypt, on);
            QCOMPARE(jobSettings.deleteAfterDecrypt, on);
            QCOMPARE(button(encryption, ids::kEncDeleteSources)->isChecked(), on);
            QCOMPARE(button(decryption, ids::kDecDeleteQlx)->isChecked(), on);
        }
        // A click on the box itself is the same command.
        QTest::mouseClick(button(encryption, ids::kEncDeleteSources), Qt::LeftButton);
        QVERIFY(jobSettings.deleteAfterEncrypt);
        QVERIFY(button(encryption, ids::kEncDeleteSources)->isChecked());
    }

    void startWithAnEmptySourceOnlyComplains_data() {
        QTest::addColumn<bool>("decrypting");
        QTest::addColumn<std::string>("message");
        QTest::newRow("encryption") << false << std::string("Please enter a valid filepath to encrypt");
        QTest::newRow("decryption") << true << std::string("Please enter a valid filepath to decrypt");
    }
    void startWithAnEmptySourceOnlyComplains() {
        QFETCH(bool, decrypting);
        QFETCH(std::string, message);
        // Counts worker starts; it must stay at 0 because an empty source stops the start before
        // any password is asked for.
        std::atomic<int> started{0};
        // The comma expression increments the counter and then returns 0 from the override.
        app::test_hooks::setWorkerOverride([&](int) { return ++started, 0; });
        if (decrypting) {
            decryption->sendCommand(ids::kDecStart);
        } else {
            encryption->sendCommand(ids::kEncStart);
        }
        const auto records = app::test_hooks::records();
        // A single record means the error message was the only modal shown; in particular the
        // Password center never opened.
        QCOMPARE(records.size(), std::size_t{1});
        QCOMPARE(records[0].kind, ModalKind::Message);
        QCOMPARE(records[0].text, message);
        QCOMPARE(records[0].caption, std::string("quillox Error"));
        QCOMPARE(records[0].icon, ui::Icon::Error);
        QVERIFY(!app::workerActive());
        QCOMPARE(started.load(), 0);
    }

    void aConfirmedPasswordStartsTheWorkerWithThePagesParameter_data() {
        QTest::addColumn<bool>("decrypting");
        QTest::addColumn<int>("parameter");
        QTest::newRow("encryption") << false << 0;
        // The decryption page starts the worker with 1 here, with its destination field left
        // empty; the encryption page passes 0.
        QTest::newRow("decryption, empty destination") << true << 1;
    }
    void aConfirmedPasswordStartsTheWorkerWithThePagesParameter() {
        QFETCH(bool, decrypting);
        QFETCH(int, parameter);
        // Starts at -1 so it stays distinguishable from both real parameters until the worker has
        // run.
        std::atomic<int> received{-1};
        app::test_hooks::setWorkerOverride([&](int value) { return received = value, 0; });
        // Both sources are filled so that either page gets past the empty-source check and reaches
        // the Password center.
        edit(encryption, ids::kEncSource)->setText(R"("/d/a.txt")");
        edit(decryption, ids::kDecSource)->setText(R"("/d/a.qlx")");
        auto start = [&] {
            decrypting ? decryption->sendCommand(ids::kDecStart) : encryption->sendCommand(ids::kEncStart);
        };
        // Cancelled Password center: no job.
        app::test_hooks::pushAnswer(Answer{});
        start();
        QVERIFY(!app::workerActive());
        QCOMPARE(received.load(), -1);
        // Confirmed: the password is handed over and the worker runs.
        app::test_hooks::pushAnswer(Answer{1, {}, "pw", {}});
        start();
        // The override is read through an atomic and only after waiting for the worker, since the
        // job may run off the test's thread.
        app::waitForWorker();
        QCOMPARE(received.load(), parameter);
        QCOMPARE(jobSettings.password, std::string("pw"));
        // Two records: the cancelled attempt and the confirmed one each opened the Password
        // center.
        QCOMPARE(recordsOf(ModalKind::PasswordCenter).size(), std::size_t{2});
    }

    void theCancelQuestionSetsTheFlagOnYesOnly_data() {
        QTest::addColumn<bool>("decrypting");
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("jobEndsMeanwhile");
        QTest::addColumn<bool>("cancelRequested");
        // Answer 1 stands for Yes and answer 0 for No.
        QTest::newRow("encryption, yes") << false << 1 << false << true;
        QTest::newRow("encryption, no") << false << 0 << false << false;
        QTest::newRow("decryption, yes") << true << 1 << false << true;
        QTest::newRow("decryption, no") << true << 0 << false << false;
        // Even a Yes must not set the flag when the job has already ended by the time it is
        // pressed.
        QTest::newRow("job ended while asking") << false << 1 << true << false;
        // -1: nobody answers; the question must close by itself when the job ends.
        QTest::newRow("job ended while asking, nobody answers") << true << -1 << true << false;
    }
    void theCancelQuestionSetsTheFlagOnYesOnly() {
        QFETCH(bool, decrypting);
        QFETCH(int, answer);
        QFETCH(bool, jobEndsMeanwhile);
        QFETCH(bool, cancelRequested);
        // With a job marked as running, the Start command asks whether to cancel instead of
        // starting a new job.
        jobSettings.jobRunning = true;
        Answer reply{answer, {}, {}, {}};
        if (jobEndsMeanwhile) {
            // The real box opens; the job ends before the user presses Yes.
            reply.drive = [answer](QWidget* box) {
                jobSettings.jobRunning = false;
                if (answer >= 0) {
                    qobject_cast<QMessageBox*>(box)->button(QMessageBox::Yes)->click();
                }
            };
        }
        app::test_hooks::pushAnswer(reply);
        decrypting ? decryption->sendCommand(ids::kDecStart) : encryption->sendCommand(ids::kEncStart);
        // The flag is set only by a Yes given while the job is still running.
        QCOMPARE(jobSettings.cancelRequested.load(), cancelRequested);
        const auto questions = recordsOf(ModalKind::Question);
        QCOMPARE(questions.size(), std::size_t{1});
        QCOMPARE(questions[0].text, std::string("Are you sure you want to cancel the job?"));
        QCOMPARE(questions[0].caption, std::string("quillox"));
        // While a job runs, Start never reaches the Password center.
        QVERIFY(recordsOf(ModalKind::PasswordCenter).empty());
        jobSettings.jobRunning = false;
    }

    void decryptionChoosersFillTheirOwnField() {
        // The pre-filled destination shows that browsing for the source leaves it alone.
        edit(decryption, ids::kDecDestination)->setText(R"("/keep")");
        app::test_hooks::pushAnswer(chosen({"/d/archive.qlx"}));
        decryption->sendCommand(ids::kDecBrowseSource);
        QCOMPARE(text(decryption, ids::kDecSource), QString(R"("/d/archive.qlx")"));
        QCOMPARE(text(decryption, ids::kDecDestination), QString(R"("/keep")"));

        app::test_hooks::pushAnswer(chosen({"/target folder"}));
        decryption->sendCommand(ids::kDecBrowseDestination);
        QCOMPARE(text(decryption, ids::kDecDestination), QString(R"("/target folder")"));
        QCOMPARE(text(decryption, ids::kDecSource), QString(R"("/d/archive.qlx")"));

        // A cancelled destination chooser keeps the previously chosen folder.
        app::test_hooks::pushAnswer(Answer{});
        decryption->sendCommand(ids::kDecBrowseDestination);
        QCOMPARE(text(decryption, ids::kDecDestination), QString(R"("/target folder")"));

        const auto files = recordsOf(ModalKind::FileChooser);
        const auto folders = recordsOf(ModalKind::FolderChooser);
        // The source is picked with a file chooser and the destination with a folder chooser, each
        // with its own caption.
        QCOMPARE(files.at(0).caption, std::string("quillox 2.0 - Choose a file to decrypt"));
        QCOMPARE(folders.at(0).caption, std::string("quillox 2.0 - Choose folder to save the decrypted file to"));
    }

    void clicksOnTheButtonsAreTheirCommands() {
        app::test_hooks::pushAnswer(chosen({"/d/one.txt"}));
        // A real click on a button behaves exactly like sending its command id.
        QTest::mouseClick(button(encryption, ids::kEncBrowseSource), Qt::LeftButton);
        QCOMPARE(text(encryption, ids::kEncSource), QString(R"("/d/one.txt")"));
        QTest::mouseClick(button(encryption, ids::kEncFolderMode), Qt::LeftButton);
        QVERIFY(jobSettings.folderMode);
        QVERIFY(button(encryption, ids::kEncFolderMode)->isChecked());
        // Unknown ids are ignored.
        encryption->sendCommand(4242);
        // An encryption id sent to the decryption page is ignored as well; if it were handled, the
        // folder-mode toggle would flip the flag back to false.
        decryption->sendCommand(ids::kEncFolderMode);
        QVERIFY(jobSettings.folderMode);
    }
};

// Creates the application object and runs every private slot as a test, with init before and
// cleanup after each one.
QTEST_MAIN(PagesTest)
#include "pages_test.moc"
