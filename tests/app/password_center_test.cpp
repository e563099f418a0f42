// The Password center driven through its real widgets: the OK rule on key releases, the
// single box of the decryption page, the refused empty password, the 127-byte limit, the
// remembered password and its stored form, the strength meter and the Show password
// buttons.
#include "app/password_center.h"

#include <sys/stat.h>

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QtTest>

#include "app/dialog_template.h"
#include "app_test_env.h"
#include "jobs/job_settings.h"

using namespace qlx;
using namespace qlx::testapp;

// Drives the Password center through real key events, mouse clicks and setText calls, then checks
// the OK button, the dialog's result, the shared jobSettings.password, the app::rememberPassword
// flag and the settings store. type sends a release for every press because the tests show that OK
// is only re-evaluated on a key release. confirm runs one whole accepted encryption dialog and is
// the setup step for the remembering tests. init clears the process-wide flag and password before
// each test, since the dialog reads both. Error boxes are not shown; they are recorded, and tests
// read them from app::test_hooks::records().
class PasswordCenterTest : public QObject {
    Q_OBJECT
    AppTestEnvironment environment;

    // Types into a box: every key press comes with its key release.
    static void type(app::PasswordCenter& dialog, int id, const QString& keys) {
        for (const QChar character : keys) {
            // Key_unknown carrying the character as text makes the line edit insert it, whatever
            // key would normally produce it.
            QTest::sendKeyEvent(QTest::Press, edit(&dialog, id), Qt::Key_unknown, QString(character), Qt::NoModifier);
            QTest::sendKeyEvent(QTest::Release, edit(&dialog, id), Qt::Key_unknown, QString(character), Qt::NoModifier);
        }
    }
    static void erase(app::PasswordCenter& dialog, int id, int count) {
        for (int i = 0; i < count; ++i) {
            // keyClick sends both press and release, so every backspace also triggers the
            // release-time check of OK.
            QTest::keyClick(edit(&dialog, id), Qt::Key_Backspace);
        }
    }
    // Opens the dialog, types the password twice, sets the remember box and presses OK.
    static void confirm(const QString& password, bool remember) {
        app::PasswordCenter dialog(ui::Page::Encryption, nullptr);
        dialog.show();
        // A remembered password may already fill both boxes when the dialog opens, so they are
        // emptied before typing.
        edit(&dialog, kPasswordBox)->clear();
        edit(&dialog, kConfirmationBox)->clear();
        type(dialog, kPasswordBox, password);
        type(dialog, kConfirmationBox, password);
        // A click toggles the box, so it is clicked only when its state differs from the one
        // wanted.
        if (button(&dialog, kRememberBox)->isChecked() != remember) {
            QTest::mouseClick(button(&dialog, kRememberBox), Qt::LeftButton);
        }
        QTest::mouseClick(button(&dialog, kOkButton), Qt::LeftButton);
        // A result of 1 is QDialog::Accepted, so the password was taken.
        QCOMPARE(dialog.result(), 1);
    }

private slots:
    void init() {
        environment.reset();
        // Dialog construction sets this flag from the store, so it must start false for every
        // test.
        app::rememberPassword = false;
        jobSettings.password.clear();
    }

    void okFollowsKeyReleasesOnTheEncryptionPage_data() {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<bool>("okEnabled");
        // OK needs both boxes non-empty and exactly equal. "second longer" shows that a matching
        // prefix is not enough, and "letter case differs" shows the comparison is case-sensitive.
        QTest::newRow("nothing typed") << ""
                                       << "" << false;
        QTest::newRow("first box only") << "abc"
                                        << "" << false;
        QTest::newRow("equal") << "abc"
                               << "abc" << true;
        QTest::newRow("second longer") << "abc"
                                       << "abcd" << false;
        QTest::newRow("letter case differs") << "abc"
                                             << "abC" << false;
    }
    void okFollowsKeyReleasesOnTheEncryptionPage() {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(bool, okEnabled);
        app::PasswordCenter dialog(ui::Page::Encryption, nullptr);
        dialog.show();
        // On the encryption page the confirmation box is usable, unlike on the decryption page.
        QVERIFY(edit(&dialog, kConfirmationBox)->isEnabled());
        type(dialog, kPasswordBox, first);
        type(dialog, kConfirmationBox, second);
        QCOMPARE(control(&dialog, kOkButton)->isEnabled(), okEnabled);
    }

    // Trace: "secret" in both boxes enables OK. Typing "x" makes the second box "secretx", which
    // disables it. One backspace makes the boxes equal again. Erasing all six letters from both
    // leaves two equal but empty boxes, which keeps OK disabled.
    void aDifferingKeyDisablesOkAgainAndClearingKeepsItDisabled() {
        app::PasswordCenter dialog(ui::Page::Encryption, nullptr);
        dialog.show();
        type(dialog, kPasswordBox, "secret");
        type(dialog, kConfirmationBox, "secret");
        QVERIFY(control(&dialog, kOkButton)->isEnabled());
        type(dialog, kConfirmationBox, "x");
        QVERIFY(!control(&dialog, kOkButton)->isEnabled());
        erase(dialog, kConfirmationBox, 1);
        QVERIFY(control(&dialog, kOkButton)->isEnabled());
        erase(dialog, kPasswordBox, 6);
        erase(dialog, kConfirmationBox, 6);
        QVERIFY(!control(&dialog, kOkButton)->isEnabled());
        // A change without a key release leaves OK alone until the next key release.
        edit(&dialog, kPasswordBox)->setText("p");
        edit(&dialog, kConfirmationBox)->setText("p");
        // Both boxes now hold "p", yet OK stays disabled because setText sends no key release.
        QVERIFY(!control(&dialog, kOkButton)->isEnabled());
        // End changes no text; its release alone re-evaluates the boxes and enables OK.
        QTest::keyClick(edit(&dialog, kPasswordBox), Qt::Key_End);
        QVERIFY(control(&dialog, kOkButton)->isEnabled());
    }

    void okComparesBothBoxesWhenPressed_data() {
        QTest::addColumn<int>("pastedInto");
        QTest::newRow("pasted into the password box") << kPasswordBox;
        QTest::newRow("pasted into the confirmation box") << kConfirmationBox;
    }
    void okComparesBothBoxesWhenPressed() {
        QFETCH(int, pastedInto);
        // A known earlier password shows that a refused OK leaves it untouched.
        jobSettings.password = "earlier";
        app::PasswordCenter dialog(ui::Page::Encryption, nullptr);
        dialog.show();
        type(dialog, kPasswordBox, "secret");
        type(dialog, kConfirmationBox, "secret");
        QVERIFY(control(&dialog, kOkButton)->isEnabled());
        // A mouse paste changes the text without a key release.
        edit(&dialog, pastedInto)->insert(QStringLiteral("pasted"));

        // Clicking OK compares the boxes again, so the enabled button still refuses "secret"
        // against the pasted text. The dialog stays open with one recorded error.
        QTest::mouseClick(button(&dialog, kOkButton), Qt::LeftButton);
        QVERIFY(dialog.isVisible());
        QCOMPARE(jobSettings.password, std::string("earlier"));
        const auto records = app::test_hooks::records();
        QCOMPARE(records.size(), std::size_t{1});
        QCOMPARE(records[0].text, std::string("The passwords do not match!"));
        QCOMPARE(records[0].caption, std::string("quillox Error"));
        QCOMPARE(records[0].icon, ui::Icon::Error);
    }

    void decryptionPageAsksOnceButRefusesAnEmptyPassword() {
        jobSettings.password = "earlier";
        app::PasswordCenter dialog(ui::Page::Decryption, nullptr);
        dialog.show();
        QVERIFY(!control(&dialog, kConfirmationBox)->isEnabled());
        // OK is enabled with an empty box here; the emptiness check happens only when it is
        // pressed.
        QVERIFY(control(&dialog, kOkButton)->isEnabled());

        QTest::mouseClick(button(&dialog, kOkButton), Qt::LeftButton);
        QVERIFY(dialog.isVisible());
        QCOMPARE(jobSettings.password, std::string("earlier"));
        const auto records = app::test_hooks::records();
        QCOMPARE(records.size(), std::size_t{1});
        QCOMPARE(records[0].text, std::string("Please enter a password"));
        QCOMPARE(records[0].caption, std::string("quillox Error"));
        QCOMPARE(records[0].icon, ui::Icon::Error);

        type(dialog, kPasswordBox, "pw");
        QTest::mouseClick(button(&dialog, kOkButton), Qt::LeftButton);
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), 1);
        QCOMPARE(jobSettings.password, std::string("pw"));
        // After it is accepted, the box is emptied, while the password lives on in jobSettings.
        QVERIFY(edit(&dialog, kPasswordBox)->text().isEmpty());
    }

    void escapeAndCloseLeaveTheDialogOpenAndCancelKeepsThePassword() {
        jobSettings.password = "kept";
        app::PasswordCenter dialog(ui::Page::Decryption, nullptr);
        dialog.show();
        type(dialog, kPasswordBox, "other");
        // Neither Escape nor close() hides the dialog. Only Cancel does, with result 0, and it
        // leaves the stored password as it was.
        QTest::keyClick(&dialog, Qt::Key_Escape);
        dialog.close();
        QVERIFY(dialog.isVisible());
        QTest::mouseClick(button(&dialog, kCancelButton), Qt::LeftButton);
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), 0);
        QCOMPARE(jobSettings.password, std::string("kept"));
    }

    void strengthMeterFollowsThePasswordWhileEncryptingAndNeverBlocksOk_data() {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("verdict");
        QTest::addColumn<int>("meter");
        // Each row gives the verdict line and meter value expected after typing the password. The
        // meter's value moves with the password, and the weakest row still gets OK at the end.
        QTest::newRow("weak") << "password"
                              << "Strength: weak, about 1 guess" << 0;
        QTest::newRow("fair") << "Tr0ub4dor&3"
                              << "Strength: fair, about 1.2 × 10^14 guesses" << 47;
        QTest::newRow("strong") << "wJ8-fQ3+nT6=hB1~yV5^"
                                << "Strength: strong, about 7.4 × 10^38 guesses" << 100;
    }
    void strengthMeterFollowsThePasswordWhileEncryptingAndNeverBlocksOk() {
        QFETCH(QString, password);
        QFETCH(QString, verdict);
        QFETCH(int, meter);
        app::PasswordCenter dialog(ui::Page::Encryption, nullptr);
        dialog.show();
        auto* bar = qobject_cast<QProgressBar*>(control(&dialog, kStrengthMeter));
        auto* line = qobject_cast<QLabel*>(control(&dialog, kStrengthVerdict));
        QVERIFY(bar->isVisible() && line->isVisible());
        QCOMPARE(line->text(), QStringLiteral("Strength: no password yet"));
        QCOMPARE(bar->value(), 0);
        // Below the boxes and the buttons, inside the dialog.
        QVERIFY(bar->geometry().top() > control(&dialog, kOkButton)->geometry().bottom());
        QVERIFY(dialog.rect().contains(line->geometry()));

        type(dialog, kPasswordBox, password);
        QCOMPARE(line->text(), verdict);
        QCOMPARE(bar->value(), meter);
        // The verdict line never echoes the password.
        QVERIFY(!line->text().contains(password));
        // Pasted text is measured too (no key release needed).
        edit(&dialog, kPasswordBox)->clear();
        QCOMPARE(line->text(), QStringLiteral("Strength: no password yet"));
        edit(&dialog, kPasswordBox)->setText(password);
        QCOMPARE(line->text(), verdict);

        type(dialog, kConfirmationBox, password);
        // A weak password, such as "password", is still accepted.
        QVERIFY(control(&dialog, kOkButton)->isEnabled());
        QTest::mouseClick(button(&dialog, kOkButton), Qt::LeftButton);
        QCOMPARE(dialog.result(), 1);
        QCOMPARE(jobSettings.password, password.toStdString());
    }

    void decryptingShowsNoMeterAndKeepsTheDialogsSize() {
        app::PasswordCenter dialog(ui::Page::Decryption, nullptr);
        dialog.show();
        type(dialog, kPasswordBox, "Tr0ub4dor&3");
        QVERIFY(!control(&dialog, kStrengthMeter)->isVisible());
        QVERIFY(!control(&dialog, kStrengthVerdict)->isVisible());
        // 107 dialog units high, as documented; the buttons stay inside.
        const QFont font = app::dialogFont(*res::dialogTemplate(res::kPasswordCenterTemplate));
        // Height 107 is converted with the base units of the template's font. The pixel height
        // must match exactly, so the decryption page keeps the template size without a meter.
        QCOMPARE(dialog.height(), app::dialogUnitsToPixels(app::dialogBaseUnits(font), 0, 0, 0, 107).height());
        QVERIFY(dialog.rect().contains(control(&dialog, kOkButton)->geometry()));
        QVERIFY(dialog.rect().contains(control(&dialog, kCancelButton)->geometry()));
    }

    void showPasswordIsOffByDefaultAndOffAgainWhenTheDialogCloses_data() {
        QTest::addColumn<int>("closeWith");
        QTest::newRow("OK") << kOkButton;
        QTest::newRow("Cancel") << kCancelButton;
    }
    void showPasswordIsOffByDefaultAndOffAgainWhenTheDialogCloses() {
        QFETCH(int, closeWith);
        app::PasswordCenter dialog(ui::Page::Encryption, nullptr);
        dialog.show();
        for (const int box : {kPasswordBox, kConfirmationBox}) {
            // Each box has its own checkable eye action that starts unchecked, with the box in
            // Password echo mode.
            QAction* eye = dialog.showPasswordAction(box);
            QVERIFY(eye != nullptr && eye->isCheckable() && !eye->icon().isNull());
            QVERIFY(!eye->isChecked());
            QCOMPARE(edit(&dialog, box)->echoMode(), QLineEdit::Password);
            QCOMPARE(eye->text(), QStringLiteral("Show password"));
        }
        type(dialog, kPasswordBox, "secret");
        type(dialog, kConfirmationBox, "secret");
        // The open-eye icon is captured before any toggle, to compare against after the dialog
        // closes.
        const QImage openEye = dialog.showPasswordAction(kPasswordBox)->icon().pixmap(16, 16).toImage();
        // Each eye shows its own box only, and is struck through while it does.
        dialog.showPasswordAction(kPasswordBox)->trigger();
        QVERIFY(dialog.showPasswordAction(kPasswordBox)->icon().pixmap(16, 16).toImage() != openEye);
        QCOMPARE(edit(&dialog, kPasswordBox)->echoMode(), QLineEdit::Normal);
        QCOMPARE(edit(&dialog, kConfirmationBox)->echoMode(), QLineEdit::Password);
        QCOMPARE(dialog.showPasswordAction(kPasswordBox)->text(), QStringLiteral("Hide password"));
        dialog.showPasswordAction(kConfirmationBox)->trigger();
        QCOMPARE(edit(&dialog, kConfirmationBox)->echoMode(), QLineEdit::Normal);

        // OK is accepted here because both boxes match. Either way of closing must turn both eyes
        // off again and restore Password echo and the open-eye icon.
        QTest::mouseClick(button(&dialog, closeWith), Qt::LeftButton);
        QVERIFY(!dialog.isVisible());
        for (const int box : {kPasswordBox, kConfirmationBox}) {
            QVERIFY(!dialog.showPasswordAction(box)->isChecked());
            QCOMPARE(edit(&dialog, box)->echoMode(), QLineEdit::Password);
            QCOMPARE(dialog.showPasswordAction(box)->icon().pixmap(16, 16).toImage(), openEye);
        }
    }

    void boxesTakeAtMost127Bytes_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("keptCharacters");
        QTest::newRow("ascii") << QString(130, QChar('a')) << 127;
        // U+00E9 takes 2 bytes in UTF-8, so 63 letters make 126 bytes. A 64th letter would make
        // 128, which is over the limit, so typing stops at 63.
        QTest::newRow("two-byte letters") << QString(70, QChar(0xE9)) << 63;
    }
    void boxesTakeAtMost127Bytes() {
        QFETCH(QString, typed);
        QFETCH(int, keptCharacters);
        app::PasswordCenter dialog(ui::Page::Encryption, nullptr);
        dialog.show();
        type(dialog, kPasswordBox, typed);
        QCOMPARE(edit(&dialog, kPasswordBox)->text().size(), keptCharacters);
        QVERIFY(edit(&dialog, kPasswordBox)->text().toUtf8().size() <= 127);
    }

    void rememberedPasswordIsStoredPaddedAndFilledInNextTime_data() {
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("storedBytes");
        // Stored sizes rise in 8-byte steps: 1 byte gives 8, exactly 8 bytes still gives 8, 9
        // bytes gives 16. "päss" is 5 UTF-8 bytes and gives 8.
        QTest::newRow("1 character") << "a" << 8;
        QTest::newRow("8 characters") << "abcdefgh" << 8;
        QTest::newRow("9 characters") << "abcdefghi" << 16;
        QTest::newRow("non-ascii") << QString::fromUtf8("p\xc3\xa4ss") << 8;
    }
    void rememberedPasswordIsStoredPaddedAndFilledInNextTime() {
        QFETCH(QString, password);
        QFETCH(int, storedBytes);
        confirm(password, true);
        QCOMPARE(app::settings::readInt(app::settings::kSavedPW), std::optional<int>(1));
        const QByteArray stored = app::settings::readBytes(app::settings::kSavedPWStr).value_or(QByteArray());
        QCOMPARE(stored.size(), storedBytes);
        // Only longer passwords are searched for in the stored bytes; a one-character password
        // could appear there by chance.
        if (password.size() > 3) {
            QVERIFY(!stored.contains(password.toUtf8()));
        }
        QCOMPARE(QString::fromStdString(app::unscramblePassword(stored)), password);

        // After the password is stored, constructing either page fills both boxes, ticks the
        // remember box and sets the flag. It also enables the confirmation box and OK, even on the
        // decryption page.
        for (const ui::Page page : {ui::Page::Encryption, ui::Page::Decryption}) {
            // The flag is reset before each construction, so the check after it shows the
            // constructor set it.
            app::rememberPassword = false;
            app::PasswordCenter next(page, nullptr);
            QVERIFY(button(&next, kRememberBox)->isChecked());
            QVERIFY(app::rememberPassword);
            QCOMPARE(edit(&next, kPasswordBox)->text(), password);
            QCOMPARE(edit(&next, kConfirmationBox)->text(), password);
            QVERIFY(control(&next, kConfirmationBox)->isEnabled());
            QVERIFY(control(&next, kOkButton)->isEnabled());
        }
    }

    void aStoredCiphertextWithZeroBytesComesBackWhole() {
        // Find a password whose ciphertext holds a zero byte: cutting the value at its
        // first zero would give a different password back.
        for (int n = 0; n < 5000; ++n) {
            const std::string candidate = "pw" + std::to_string(n);
            const QByteArray stored = app::scramblePassword(candidate);
            if (stored.contains('\0')) {
                app::settings::writeBytes(app::settings::kSavedPWStr, stored);
                app::settings::writeInt(app::settings::kSavedPW, 1);
                app::PasswordCenter next(ui::Page::Decryption, nullptr);
                QCOMPARE(edit(&next, kPasswordBox)->text().toStdString(), candidate);
                return;
            }
        }
        QFAIL("no ciphertext with a zero byte found");
    }

    void rememberOffErasesTheStoredPassword() {
        confirm("remembered", true);
        confirm("fresh", false);
        // With remember off, the flag is stored as 0 and the bytes as present but empty, while the
        // new password is still used for the job.
        QCOMPARE(app::settings::readInt(app::settings::kSavedPW), std::optional<int>(0));
        QCOMPARE(app::settings::readBytes(app::settings::kSavedPWStr), std::optional<QByteArray>(QByteArray()));
        QCOMPARE(jobSettings.password, std::string("fresh"));
        app::PasswordCenter next(ui::Page::Encryption, nullptr);
        QVERIFY(!button(&next, kRememberBox)->isChecked());
        QVERIFY(edit(&next, kPasswordBox)->text().isEmpty());
        QVERIFY(!control(&next, kOkButton)->isEnabled());
    }

    void cancelAfterTogglingRememberLeavesTheStoreButKeepsTheFlag() {
        confirm("remembered", true);
        const QByteArray before = app::settings::readBytes(app::settings::kSavedPWStr).value_or(QByteArray());
        app::PasswordCenter dialog(ui::Page::Encryption, nullptr);
        dialog.show();
        // Toggling the box clears the global flag at once, before any button is pressed.
        QTest::mouseClick(button(&dialog, kRememberBox), Qt::LeftButton);
        QVERIFY(!app::rememberPassword);
        QTest::mouseClick(button(&dialog, kCancelButton), Qt::LeftButton);
        QCOMPARE(dialog.result(), 0);
        QVERIFY(!app::rememberPassword);
        // Cancel keeps the flag cleared in memory but leaves the stored flag and bytes exactly as
        // before.
        QCOMPARE(app::settings::readInt(app::settings::kSavedPW), std::optional<int>(1));
        QCOMPARE(app::settings::readBytes(app::settings::kSavedPWStr).value_or(QByteArray()), before);
    }

    void settingsFileIsPrivateToItsOwner() {
        confirm("secret", true);
        struct stat status {};
        QCOMPARE(::stat(QFile::encodeName(app::settings::settingsFilePath()).constData(), &status), 0);
        // Only the owner's read and write bits may be set, which is mode 0600.
        QCOMPARE(status.st_mode & 0777, 0600u);
        QVERIFY(app::settings::settingsFilePath().startsWith(environment.configHome.path() + "/quillox/"));
    }
};

QTEST_MAIN(PasswordCenterTest)
#include "password_center_test.moc"
