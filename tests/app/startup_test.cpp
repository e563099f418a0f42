// Start-up: first-run defaults, stored options replayed, the handed-over command cases and
// the command line built from the program's arguments.
#include "app/startup.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>
#include <optional>

#include "app/decryption_page.h"
#include "app/encryption_page.h"
#include "app/main_window.h"
#include "app/settings_store.h"
#include "app/test_hooks.h"
#include "app/ui_registry.h"
#include "app_test_env.h"
#include "jobs/job_settings.h"
#include "resources/control_ids.h"

using namespace qlx;
using namespace qlx::app;
using qlx::testapp::fieldText;

namespace {

// Returns false both when the lookup finds no check box and when the box is clear, so a missing
// control reads as unchecked and only fails rows that expect the option on.
bool boxChecked(ui::Page page, int id) {
    auto* box = qobject_cast<QCheckBox*>(findControl(ui::Control{page, id}));
    return box != nullptr && box->isChecked();
}

// The null check keeps a window with no focus widget from matching a control lookup that yields
// null.
bool focused(const QWidget& window, ui::Page page, int id) {
    return window.focusWidget() != nullptr && window.focusWidget() == findControl(ui::Control{page, id});
}

// A settings file of a program that ran before, holding `line` besides.
bool writeSettingsOfARunBefore(const QByteArray& line) {
    // The settings folder under the temporary XDG_CONFIG_HOME may not exist yet, and init removes
    // only the file, so the folder is created before writing.
    QDir().mkpath(QFileInfo(settings::settingsFilePath()).absolutePath());
    QFile file(settings::settingsFilePath());
    // RunBefore is present, with the 0 a first start stores, so start-up treats this as a later
    // run and keeps the other values; for example the line "SelfDecryptingFor=1" gives the file
    // "[General]\nRunBefore=0\nSelfDecryptingFor=1\n", and an empty line only adds a blank line.
    return file.open(QIODevice::WriteOnly) && file.write("[General]\nRunBefore=0\n" + line + "\n") > 0;
}

}  // namespace

// Each test starts from a missing settings file and cleared hook records; start-up reads its
// settings from a temporary folder, and the handed-over commands name real files in a second one.
class StartupTest : public QObject {
    Q_OBJECT

private:
    // Holds the settings file once initTestCase points XDG_CONFIG_HOME here.
    QTemporaryDir config_;
    // Holds the files and the folder that the handed-over command rows name, so start-up sees
    // paths that exist.
    QTemporaryDir files_;

    // Full path of `name` inside the files folder, as std::string because the command line
    // functions take std::string; "a.txt" becomes "<files folder>/a.txt".
    std::string path(const char* name) const {
        return QDir(files_.path()).filePath(QString::fromUtf8(name)).toStdString();
    }

private slots:
    // XDG_CONFIG_HOME is set here, before any test asks for the settings path, so no test touches
    // the user's own settings.
    void initTestCase() {
        QVERIFY(config_.isValid() && files_.isValid());
        qputenv("XDG_CONFIG_HOME", config_.path().toUtf8());
        test_hooks::setActive(true);
        // "photos" is the folder that the folder-mode rows encrypt.
        QDir(files_.path()).mkdir(QStringLiteral("photos"));
        for (const char* name : {"a.txt", "b.txt", "my file.txt", "x y.qlx"}) {
            QFile file(QString::fromStdString(path(name)));
            // Opening for writing creates an empty file, which the QFile destructor closes.
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
    }

    // Removing the file makes every test a first start unless it writes settings itself.
    void init() {
        QFile::remove(settings::settingsFilePath());
        test_hooks::clearRecords();
    }

    void firstStartWritesDefaultsAndShowsAnEmptyEncryptionPage() {
        QVERIFY(!QFile::exists(settings::settingsFilePath()));
        const std::unique_ptr<MainWindow> window = startUp({});

        QVERIFY(QFile::exists(settings::settingsFilePath()));
        // Read and write bits for group and others: the new settings file must carry none of them.
        const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther;
        QVERIFY((QFile::permissions(settings::settingsFilePath()) & others) == 0);
        // All five values a first start writes are 0.
        for (const char* name : {settings::kRunBefore, settings::kTopmost, settings::kDeleteOK, settings::kDeleteQLX,
                                 settings::kSavedPW}) {
            QCOMPARE(settings::readInt(name), std::optional<int>(0));
        }
        QCOMPARE(window->windowTitle(), QStringLiteral("quillox 2.0 - Encrypting file(s)"));
        QCOMPARE(window->tabBar()->currentIndex(), 0);
        QCOMPARE(currentPage, ui::Page::Encryption);
        QCOMPARE(fieldText(ui::Page::Encryption, ids::kEncSource), QString());
        QCOMPARE(fieldText(ui::Page::Encryption, ids::kEncOutput), QString());
        QVERIFY(focused(*window, ui::Page::Encryption, ids::kEncOutput));
        QVERIFY(!alwaysOnTop && !jobSettings.folderMode && !jobSettings.selfDecrypting);
        QVERIFY(!jobSettings.deleteAfterEncrypt && !jobSettings.deleteAfterDecrypt);
        QCOMPARE(jobSettings.sourceCount, 0);
    }

    // The last row shows that only the exact value 1 turns an option on.
    void storedOptionsAreReplayed_data() {
        QTest::addColumn<int>("topmost");
        QTest::addColumn<int>("deleteOk");
        QTest::addColumn<int>("deleteQlx");
        QTest::newRow("topmost and delete sources") << 1 << 1 << 0;
        QTest::newRow("delete qlx only") << 0 << 0 << 1;
        // Topmost 2, delete-sources -1 and delete-qlx 7 must all leave their options off.
        QTest::newRow("values other than 1 leave options off") << 2 << -1 << 7;
    }

    void storedOptionsAreReplayed() {
        QFETCH(int, topmost);
        QFETCH(int, deleteOk);
        QFETCH(int, deleteQlx);
        // Writing RunBefore marks a later start, so the three values below are replayed instead of
        // reset.
        settings::writeInt(settings::kRunBefore, 0);
        settings::writeInt(settings::kTopmost, topmost);
        settings::writeInt(settings::kDeleteOK, deleteOk);
        settings::writeInt(settings::kDeleteQLX, deleteQlx);

        const std::unique_ptr<MainWindow> window = startUp({});

        // The stored flag must reach both the global alwaysOnTop and the window's stay-on-top
        // hint.
        QCOMPARE(alwaysOnTop, topmost == 1);
        QCOMPARE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint), topmost == 1);
        QCOMPARE(boxChecked(ui::Page::Encryption, ids::kEncDeleteSources), deleteOk == 1);
        QCOMPARE(jobSettings.deleteAfterEncrypt, deleteOk == 1);
        QCOMPARE(boxChecked(ui::Page::Decryption, ids::kDecDeleteQlx), deleteQlx == 1);
        QCOMPARE(jobSettings.deleteAfterDecrypt, deleteQlx == 1);
        // Not the first start: nothing was reset to the defaults.
        QCOMPARE(settings::readInt(settings::kDeleteQLX), std::optional<int>(deleteQlx));
    }

    // The system of self-decrypting files: read at start (anything but 1 is Linux), written
    // at close.
    void selfDecryptingSystemIsStoredAtCloseAndReadAtStart_data() {
        // An empty line adds only a blank line to the file, so no value is stored.
        QTest::addColumn<QByteArray>("line");  // "" : no value stored
        QTest::addColumn<int>("index");        // what the list shows at start
        QTest::newRow("absent: Linux") << QByteArray() << 0;
        QTest::newRow("0: Linux") << QByteArray("SelfDecryptingFor=0") << 0;
        QTest::newRow("1: Windows") << QByteArray("SelfDecryptingFor=1") << 1;
        QTest::newRow("other number: Linux") << QByteArray("SelfDecryptingFor=7") << 0;
        QTest::newRow("not a number: Linux") << QByteArray("SelfDecryptingFor=windows") << 0;
    }

    // First checks what the list shows at start, then flips the choice and checks that closing the
    // window stores the new one.
    void selfDecryptingSystemIsStoredAtCloseAndReadAtStart() {
        QFETCH(QByteArray, line);
        QFETCH(int, index);
        QVERIFY(writeSettingsOfARunBefore(line));

        const std::unique_ptr<MainWindow> window = startUp({});
        auto* list =
            qobject_cast<QComboBox*>(findControl(ui::Control{ui::Page::Encryption, ids::kEncSelfDecryptingFor}));
        QVERIFY(list != nullptr);
        QCOMPARE(list->currentIndex(), index);
        QCOMPARE(jobSettings.selfDecryptingFor, index == 1 ? StubSystem::Windows : StubSystem::Linux);
        // The list stays disabled at start whatever value was read.
        QVERIFY(!list->isEnabled());

        // The page gets the self-decrypting command before the list is changed.
        window->encryptionPage()->sendCommand(ids::kEncSelfDecrypting);
        // Flips the choice: row index 0 sets 1, so closing must store 1, and row index 1 sets 0.
        list->setCurrentIndex(1 - index);
        // close() returns true when the window accepted closing, which is when the choice is
        // stored.
        QVERIFY(window->close());
        QCOMPARE(settings::readInt(settings::kSelfDecryptingFor), std::optional<int>(1 - index));
    }

    // The encodings a decryption retries a password in: stored with their default when
    // absent, read as written otherwise (a bare list as QSettings writes one, or one text).
    void legacyEncodingsAreStoredAndRead_data() {
        // An empty line leaves the key out, which must bring in the default.
        QTest::addColumn<QByteArray>("line");  // "" : no value stored
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("absent: the default") << QByteArray() << QStringList{QStringLiteral("WINDOWS-1252")};
        QTest::newRow("bare list") << QByteArray("LegacyPasswordEncodings=IBM850, WINDOWS-1252")
                                   << QStringList{QStringLiteral("IBM850"), QStringLiteral("WINDOWS-1252")};
        QTest::newRow("quoted text") << QByteArray("LegacyPasswordEncodings=\"ISO-8859-15\"")
                                     << QStringList{QStringLiteral("ISO-8859-15")};
    }

    // Checks both the encodings a job will use and the text that start-up stores back.
    void legacyEncodingsAreStoredAndRead() {
        QFETCH(QByteArray, line);
        QFETCH(QStringList, expected);
        QVERIFY(writeSettingsOfARunBefore(line));

        const std::unique_ptr<MainWindow> window = startUp({});

        QStringList read;
        for (const std::string& name : jobSettings.legacyEncodings) {
            read << QString::fromStdString(name);
        }
        QCOMPARE(read, expected);
        // Whatever form was read, the value is stored back as one text joined by ", ", so the bare
        // list "IBM850, WINDOWS-1252" is stored as the same words and an absent value as
        // "WINDOWS-1252".
        QCOMPARE(settings::readText("LegacyPasswordEncodings"), std::optional<QString>(expected.join(", ")));
    }

    // Row names carry the case number the command falls into; keyword rows take their files from
    // the stored "CmdLine" value, and the arguments give only the keyword and the number of
    // sources.
    void handedOverCommands_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("cmdLine");  // "" leaves "CmdLine" unset
        QTest::addColumn<int>("tab");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("source");  // the shown page's source field
        QTest::addColumn<QString>("output");  // the encryption output field
        QTest::addColumn<int>("focusId");
        QTest::addColumn<bool>("folderMode");
        QTest::addColumn<bool>("selfDecrypting");
        QTest::addColumn<int>("sourceCount");

        const QString a = QString::fromStdString(path("a.txt"));
        const QString b = QString::fromStdString(path("b.txt"));
        const QString photos = QString::fromStdString(path("photos"));
        const QString spaced = QString::fromStdString(path("my file.txt"));
        const QString qlx = QString::fromStdString(path("x y.qlx"));
        const QString stem = QString::fromStdString(path("a"));
        // Each path quoted and followed by a blank, as in "\"<dir>/a.txt\" \"<dir>/b.txt\" ".
        const QString twoFiles = QStringLiteral("\"%1\" \"%2\" ").arg(a, b);
        const QString files = QStringLiteral("quillox 2.0 - Encrypting file(s)");
        const QString selfDecrypting = QStringLiteral("quillox 2.0 - Creating a self-decrypting file");

        // The output is named after the first source with its extension replaced: "a.txt" gives
        // "a.qlx"; both sources are counted.
        QTest::newRow("1 dll_encrypt") << QStringList{"dll_encrypt", "2"} << twoFiles << 0 << files << twoFiles
                                       << QStringLiteral("\"%1.qlx\"").arg(stem) << ids::kEncStart << false << false
                                       << 2;
        // A self-decrypting file gets ".exe" in place of ".qlx" and turns selfDecrypting on.
        QTest::newRow("2 dll_selfdecrypt")
            << QStringList{"dll_selfdecrypt", "1"} << QStringLiteral("\"%1\"").arg(a) << 0 << selfDecrypting
            << QStringLiteral("\"%1\"").arg(a) << QStringLiteral("\"%1.exe\"").arg(stem) << ids::kEncStart << false
            << true << 1;
        // qlx_file needs no stored line: it shows the decryption tab with the quoted file as
        // source, leaves the encryption output empty and focuses the destination.
        QTest::newRow("3 qlx_file") << QStringList{"qlx_file", qlx} << QString() << 1
                                    << QStringLiteral("quillox 2.0 - Decrypting a file")
                                    << QStringLiteral("\"%1\"").arg(qlx) << QString() << ids::kDecDestination << false
                                    << false << 0;
        // Without a path the decryption page is still shown, with an empty source.
        QTest::newRow("3 qlx_file without a path")
            << QStringList{"qlx_file"} << QString() << 1 << QStringLiteral("quillox 2.0 - Decrypting a file")
            << QString() << QString() << ids::kDecDestination << false << false << 0;
        // A folder keeps its whole name, so "photos" gives "photos.qlx", and folder mode is set.
        QTest::newRow("4 dll_encryptf") << QStringList{"dll_encryptf", "1"} << QStringLiteral("\"%1\"").arg(photos) << 0
                                        << QStringLiteral("quillox 2.0 - Encrypting a folder")
                                        << QStringLiteral("\"%1\"").arg(photos)
                                        << QStringLiteral("\"%1.qlx\"").arg(photos) << ids::kEncStart << true << false
                                        << 1;
        QTest::newRow("5 dll_selfdecryptf")
            << QStringList{"dll_selfdecryptf", "1"} << QStringLiteral("\"%1\"").arg(photos) << 0 << selfDecrypting
            << QStringLiteral("\"%1\"").arg(photos) << QStringLiteral("\"%1.exe\"").arg(photos) << ids::kEncStart
            << true << true << 1;
        // A lone path falls into case 6 with no count; "my file.txt" still gives "my file.qlx".
        QTest::newRow("6 a quoted path alone")
            << QStringList{spaced} << QString() << 0 << files << QStringLiteral("\"%1\"").arg(spaced)
            << QStringLiteral("\"%1\"").arg(QString::fromStdString(path("my file.qlx"))) << ids::kEncStart << false
            << false << 0;
        QTest::newRow("6 a path without spaces")
            << QStringList{a} << QString() << 0 << files << QStringLiteral("\"%1\"").arg(a)
            << QStringLiteral("\"%1.qlx\"").arg(stem) << ids::kEncStart << false << false << 0;
        // An upper-case keyword is not matched: case 6 shows the whole text as the source with no
        // output, yet the number after it is still counted as 2.
        QTest::newRow("6 keyword in other letter case")
            << QStringList{"DLL_ENCRYPT", "2"} << twoFiles << 0 << files << QStringLiteral("DLL_ENCRYPT 2") << QString()
            << ids::kEncStart << false << false << 2;
    }

    void handedOverCommands() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, cmdLine);
        QFETCH(int, tab);
        QFETCH(QString, title);
        QFETCH(QString, source);
        QFETCH(QString, output);
        QFETCH(int, focusId);
        QFETCH(bool, folderMode);
        QFETCH(bool, selfDecrypting);
        QFETCH(int, sourceCount);
        // An empty cmdLine leaves the key unset instead of storing an empty value.
        if (!cmdLine.isEmpty()) {
            settings::writeBytes(settings::kCmdLine, cmdLine.toUtf8());
        }
        std::vector<std::string> args;
        for (const QString& argument : arguments) {
            args.push_back(argument.toStdString());
        }

        const std::unique_ptr<MainWindow> window = startUp(app::commandLineFromArguments(args));

        const ui::Page page = tab == 0 ? ui::Page::Encryption : ui::Page::Decryption;
        QCOMPARE(window->tabBar()->currentIndex(), tab);
        QCOMPARE(currentPage, page);
        // Only the page of the chosen tab may be visible.
        QCOMPARE(window->encryptionPage()->isVisibleTo(window.get()), tab == 0);
        QCOMPARE(window->decryptionPage()->isVisibleTo(window.get()), tab == 1);
        QCOMPARE(window->windowTitle(), title);
        QCOMPARE(fieldText(page, page == ui::Page::Encryption ? ids::kEncSource : ids::kDecSource), source);
        QCOMPARE(fieldText(ui::Page::Encryption, ids::kEncOutput), output);
        QVERIFY(focused(*window, page, focusId));
        QCOMPARE(jobSettings.folderMode, folderMode);
        QCOMPARE(jobSettings.selfDecrypting, selfDecrypting);
        QCOMPARE(jobSettings.sourceCount, sourceCount);
        // In every row, including those that never needed it, start-up removes "CmdLine".
        QVERIFY(!settings::contains(settings::kCmdLine));
    }

    // For the keyword cases the path text is the stored "CmdLine" value; case 6 returns the line
    // itself.
    void keywordsAndNumbers_data() {
        QTest::addColumn<QString>("commandLine");
        QTest::addColumn<int>("expectedCase");
        QTest::addColumn<int>("sourceCount");
        QTest::addColumn<QString>("pathText");
        const QString handed = QStringLiteral("\"/data/a\" ");
        // An empty line is case 6 with no count and no text.
        QTest::newRow("empty") << QString() << 6 << 0 << QString();
        // Blanks before the keyword are skipped.
        QTest::newRow("leading blanks") << QStringLiteral("  dll_encrypt 3") << 1 << 3 << handed;
        // A plus sign before the number is accepted, giving 4.
        QTest::newRow("sign before the number") << QStringLiteral("dll_selfdecrypt +4") << 2 << 4 << handed;
        // A word in place of the number leaves the count at 0 but keeps the case.
        QTest::newRow("no number") << QStringLiteral("dll_encryptf x") << 4 << 0 << handed;
        // A number that does not fit gives a count of 0, still case 1.
        QTest::newRow("number too large") << QStringLiteral("dll_encrypt 99999999999") << 1 << 0 << handed;
        // "dll_encryptfx" matches no keyword, so it is case 6 with the whole line as text, but the
        // number after it still sets the count to 1.
        QTest::newRow("prefix of a keyword")
            << QStringLiteral("dll_encryptfx 1") << 6 << 1 << QStringLiteral("dll_encryptfx 1");
        // The path text runs from the first quote, so the two blanks before it are dropped and the
        // quotes are kept.
        QTest::newRow("qlx_file takes from the first quote")
            << QStringLiteral("qlx_file  \"/a b.qlx\"") << 3 << 0 << QStringLiteral("\"/a b.qlx\"");
    }

    // The count is set to 42 and the text to "stale" first, so each row shows that every case
    // overwrites both.
    void keywordsAndNumbers() {
        QFETCH(QString, commandLine);
        QFETCH(int, expectedCase);
        QFETCH(int, sourceCount);
        QFETCH(QString, pathText);
        // The stored line is written for every row and must be gone afterwards, whichever case was
        // taken.
        settings::writeBytes(settings::kCmdLine, QByteArrayLiteral("\"/data/a\" "));
        jobSettings.sourceCount = 42;
        std::string text = "stale";
        QCOMPARE(readHandedOverCommand(commandLine.toStdString(), text), expectedCase);
        QCOMPARE(jobSettings.sourceCount, sourceCount);
        QCOMPARE(QString::fromStdString(text), pathText);
        QVERIFY(!settings::contains(settings::kCmdLine));
    }

    // Expected joined text and the arguments left out of it.
    void argumentsBecomeOneCommandLine_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("refused");
        QTest::newRow("none") << QStringList{} << QString() << QStringList{};
        QTest::newRow("keyword and number")
            << QStringList{"dll_encrypt", "2"} << QStringLiteral("dll_encrypt 2") << QStringList{};
        QTest::newRow("qlx_file path is always quoted")
            << QStringList{"qlx_file", "/a/b.qlx"} << QStringLiteral("qlx_file \"/a/b.qlx\"") << QStringList{};
        QTest::newRow("argument with spaces is quoted")
            << QStringList{"/a b/c.txt"} << QStringLiteral("\"/a b/c.txt\"") << QStringList{};
        // Without a leading keyword, every argument counts as a path, so even "2" is quoted.
        QTest::newRow("every path is quoted, spaces or not")
            << QStringList{"/a/c.txt", "2", "/d"} << QStringLiteral("\"/a/c.txt\" \"2\" \"/d\"") << QStringList{};
        // After qlx_file the next word is a path, so "12" is quoted instead of read as a number.
        QTest::newRow("a word after qlx_file is a path")
            << QStringList{"qlx_file", "12"} << QStringLiteral("qlx_file \"12\"") << QStringList{};
        // A path with a quote is left out of the text and listed as refused, leaving "qlx_file"
        // alone.
        QTest::newRow("quote in a path is refused")
            << QStringList{"qlx_file", "/a\"b.qlx"} << QStringLiteral("qlx_file") << QStringList{"/a\"b.qlx"};
        // A path with a line break is refused while the paths after it still get in.
        QTest::newRow("line break in a path is refused")
            << QStringList{"/a\nb c", "/d"} << QStringLiteral("\"/d\"") << QStringList{"/a\nb c"};
    }

    void argumentsBecomeOneCommandLine() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, text);
        QFETCH(QStringList, refused);
        std::vector<std::string> args;
        for (const QString& argument : arguments) {
            args.push_back(argument.toStdString());
        }
        const CommandLine line = app::commandLineFromArguments(args);
        QCOMPARE(QString::fromStdString(line.text), text);
        QStringList refusedPaths;
        for (const std::string& path : line.refused) {
            refusedPaths << QString::fromStdString(path);
        }
        QCOMPARE(refusedPaths, refused);
    }
};

// The .moc include is needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(StartupTest)
#include "startup_test.moc"
