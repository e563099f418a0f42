/*
 * Brings the program up: runProgram creates the application, folds the arguments into one
 * command-line text with commandLineFromArguments, and hands that text to startUp. startUp resets
 * the shared jobSettings, builds the main window, writes first-run defaults, reads the legacy
 * encodings and replays the stored options as page commands. It then reads the handed-over
 * command, and carryOut preselects the page, title, fields and focus. Back in runProgram the
 * window is centred and shown, each refused argument gets an error box, signal handling is
 * installed and the event loop runs; the worker is waited for before the exit code is chosen.
 */
#include "app/startup.h"

#include <QApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QScreen>
#include <algorithm>
#include <array>
#include <charconv>
#include <string_view>

#include "app/choosers.h"
#include "app/decryption_page.h"
#include "app/encryption_page.h"
#include "app/images.h"
#include "app/job_thread.h"
#include "app/main_window.h"
#include "app/settings_store.h"
#include "app/signal_quit.h"
#include "app/ui_registry.h"
#include "bundle/extraction.h"
#include "bundle/path_helpers.h"
#include "jobs/handed_over_command.h"
#include "jobs/job_settings.h"
#include "jobs/password_encodings.h"
#include "resources/control_ids.h"

// The resources live in the static library; this pulls them into the program.
static void initResources() {
    // Q_INIT_RESOURCE cannot be used inside a namespace, hence this global helper.
    Q_INIT_RESOURCE(quillox);
}

namespace qlx::app {
namespace {

constexpr std::string_view kQlxFileKeyword = "qlx_file";

// Resets the shared job options to all off; replayStoredSettings and carryOut switch them on later
// in startUp.
void initialState() {
    jobSettings.folderMode = false;
    jobSettings.selfDecrypting = false;
    jobSettings.selfDecryptingFor = StubSystem::Linux;
    jobSettings.deleteAfterEncrypt = false;
    jobSettings.deleteAfterDecrypt = false;
    jobSettings.sourceCount = 0;
    jobSettings.cancelRequested = false;
    alwaysOnTop = false;
}

// Without "RunBefore" this is the first start: store every option as off.
void writeFirstRunDefaults() {
    // Only the key's presence is checked, so the stored 0 written below still marks later starts
    // as not the first.
    if (settings::contains(settings::kRunBefore)) {
        return;
    }
    for (const char* name :
         {settings::kTopmost, settings::kDeleteOK, settings::kSavedPW, settings::kRunBefore, settings::kDeleteQLX}) {
        settings::writeInt(name, 0);
    }
}

// The encodings a decryption tries a non-ASCII password in: stored with their default when
// the settings file has none, so the user finds the value to change.
void readLegacyEncodings() {
    // Reads the stored list (one with commas comes back joined with ", ") and turns it into the
    // encoding list through its UTF-8 bytes.
    std::optional<QString> stored = settings::readText(kLegacyEncodingsKey);
    if (!stored) {
        stored = QString::fromLatin1(kDefaultLegacyEncodings);
        settings::writeText(kLegacyEncodingsKey, *stored);
    }
    jobSettings.legacyEncodings = parseEncodingList(stored->toStdString());
}

// Only the value 1 turns an option on.
bool storedOn(const char* name) {
    // A missing or non-numeric value is nullopt and compares unequal to 1, so it reads as off, as
    // does a stored 2.
    return settings::readInt(name) == 1;
}

void replayStoredSettings(MainWindow& window) {
    const bool topmost = storedOn(settings::kTopmost);
    const bool deleteOk = storedOn(settings::kDeleteOK);
    const bool deleteQlx = storedOn(settings::kDeleteQLX);
    // Each option is sent as the command a user would give, and the matching shared flag is set to
    // mirror it.
    if (topmost) {
        window.sendCommand(40011);
        alwaysOnTop = true;
    }
    if (deleteQlx) {
        window.decryptionPage()->sendCommand(ids::kDecDeleteQlx);
        jobSettings.deleteAfterDecrypt = true;
    }
    if (deleteOk) {
        window.encryptionPage()->sendCommand(ids::kEncDeleteSources);
        jobSettings.deleteAfterEncrypt = true;
    }
    // Anything but 1 (Windows), also a missing value, is Linux.
    window.encryptionPage()->setSelfDecryptingFor(storedOn(settings::kSelfDecryptingFor) ? StubSystem::Windows
                                                                                         : StubSystem::Linux);
}

void setField(int id, ui::Page page, const std::string& text) {
    ui::setControlText(ui::Control{page, id}, text);
}

// The default output name of the list's first path, in quotes, into the output field.
void fillDefaultOutput(const std::string& list, bool plainQlx) {
    std::vector<std::string> first(1);
    // A nonzero result or an empty first path leaves the output field as it is.
    if (extractQuotedPaths(first, list, 1) != 0 || first[0].empty()) {
        return;  // no quoted path to name the output after
    }
    setField(ids::kEncOutput, ui::Page::Encryption, quotePath(defaultOutputPath(first[0], plainQlx)));
}

void focus(ui::Page page, int id) {
    if (QWidget* control = findControl(ui::Control{page, id}); control != nullptr) {
        control->setFocus(Qt::OtherFocusReason);
    }
}

void carryOut(MainWindow& window, int handOffCase, const std::string& pathText) {
    EncryptionPage& encryption = *window.encryptionPage();
    // The self-decrypting command goes before the folder-mode one for the folder case; qlx_file
    // shows page 1, every other case page 0.
    const bool selfDecrypting = handOffCase == kHandOffSelfDecrypt || handOffCase == kHandOffSelfDecryptFolder;
    if (selfDecrypting) {
        encryption.sendCommand(ids::kEncSelfDecrypting);
    }
    if (handOffCase == kHandOffSelfDecryptFolder) {
        encryption.sendCommand(ids::kEncFolderMode);
    }
    window.showPage(handOffCase == kHandOffQlxFile ? 1 : 0);

    switch (handOffCase) {
        case kHandOffQlxFile:
            setMainWindowTitle(QString::fromUtf8(kTitleDecrypting));
            setField(ids::kDecSource, ui::Page::Decryption, pathText);
            focus(ui::Page::Decryption, ids::kDecDestination);
            return;
        case kHandOffEncryptFolder:
            setField(ids::kEncSource, ui::Page::Encryption, pathText);
            encryption.sendCommand(ids::kEncFolderMode);
            setMainWindowTitle(QString::fromUtf8(kTitleEncryptingFolder));
            break;
        case kHandOffSelfDecrypt:
        case kHandOffSelfDecryptFolder:
            setMainWindowTitle(QString::fromUtf8(kTitleSelfDecrypting));
            setField(ids::kEncSource, ui::Page::Encryption, pathText);
            break;
        default:
            setMainWindowTitle(QString::fromUtf8(kTitleEncryptingFiles));
            setField(ids::kEncSource, ui::Page::Encryption, pathText);
            break;
    }
    // A plain start with no paths has nothing to name an output after, so focus goes to the output
    // field instead.
    if (handOffCase == kHandOffOther && pathText.empty()) {
        focus(ui::Page::Encryption, ids::kEncOutput);
        return;
    }
    // A plain .qlx name is derived unless the output is self-decrypting; focus then goes to Start.
    fillDefaultOutput(pathText, !selfDecrypting);
    focus(ui::Page::Encryption, ids::kEncStart);
}

void centreOnScreen(QWidget& window) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Without a primary screen the window keeps its position.
    if (screen == nullptr) {
        return;
    }
    QRect frame = window.frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window.move(frame.topLeft());
}

}  // namespace

namespace {

bool equalIgnoringAsciiCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // Only A to Z are folded, so "QLX_File" matches "qlx_file" while bytes outside
               // ASCII must match exactly.
               const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

// A command keyword in any letter case (the letter case decides its meaning later).
bool isKeyword(std::string_view word) {
    for (const std::string_view keyword : {"dll_encrypt", "dll_selfdecrypt", "dll_encryptf", "dll_selfdecryptf"}) {
        if (equalIgnoringAsciiCase(word, keyword)) {
            return true;
        }
    }
    return equalIgnoringAsciiCase(word, kQlxFileKeyword);
}

bool isNumber(std::string_view word) {
    // Digits only and at least one: "" and "+3" are not numbers.
    return !word.empty() && std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

CommandLine commandLineFromArguments(const std::vector<std::string>& arguments) {
    CommandLine result;
    bool first = true;
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        const std::string& argument = arguments[index];
        // A keyword and the count after a "dll_" keyword stay bare; every other argument is
        // a path and travels quoted, spaces or not.
        const bool keyword = index == 0 && isKeyword(argument);
        // Example: {"dll_encrypt", "2", "/a b"} keeps the first two bare and quotes the path,
        // while after "qlx_file" even "5" goes through quotePath, since that keyword takes no
        // count.
        const bool count = index == 1 && isKeyword(arguments[0]) &&
                           !equalIgnoringAsciiCase(arguments[0], kQlxFileKeyword) && isNumber(argument);
        const bool needsQuotes = !keyword && !count;
        // A refused argument adds no text and no separator; the first flag puts spaces only
        // between kept arguments.
        if (!quotablePath(argument)) {
            result.refused.push_back(argument);
            continue;
        }
        if (!first) {
            result.text += ' ';
        }
        first = false;
        result.text += needsQuotes ? quotePath(argument) : argument;
    }
    return result;
}

int readHandedOverCommand(const std::string& commandLine, std::string& pathText) {
    const HandedOverCommand command = parseHandedOverCommand(commandLine);
    // Without a number the source count is 0.
    jobSettings.sourceCount = command.number.value_or(0);

    std::string handed;
    if (const std::optional<QByteArray> value = settings::readBytes(settings::kCmdLine); value) {
        handed = value->toStdString();
    }
    // The stored value is removed on each start after reading, so a later start finds none unless
    // it is written again.
    settings::removeValue(settings::kCmdLine);
    pathText = handedOverPathText(command.handOffCase, commandLine, handed);
    return command.handOffCase;
}

std::unique_ptr<MainWindow> startUp(const CommandLine& commandLine) {
    initResources();
    initialState();
    auto window = std::make_unique<MainWindow>();
    window->setWindowIcon(programIcon());

    // Defaults are written before the replay, so on a first start every option reads as 0 and
    // stays off.
    writeFirstRunDefaults();
    readLegacyEncodings();
    replayStoredSettings(*window);

    std::string pathText;
    // The handed-over command is carried out after the replay, so its options are set on top of
    // the stored ones.
    const int handOffCase = readHandedOverCommand(commandLine.text, pathText);
    carryOut(*window, handOffCase, pathText);
    return window;
}

int runProgram(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("quillox"));
    QApplication::setDesktopFileName(QStringLiteral("quillox"));

    std::vector<std::string> arguments;
    for (int index = 1; index < argc; ++index) {
        arguments.emplace_back(argv[index]);
    }
    const CommandLine commandLine = commandLineFromArguments(arguments);

    std::unique_ptr<MainWindow> window = startUp(commandLine);
    QApplication::setWindowIcon(programIcon());
    centreOnScreen(*window);
    window->show();
    // One modal error box per refused argument, shown after the window is on screen.
    for (const std::string& path : commandLine.refused) {
        ui::showMessage(formatMessage(kUnquotablePathMessage, {path}), "quillox Error", ui::Icon::Error);
    }
    quitOnSignals(window.get());
    const int exitCode = QApplication::exec();
    // The worker is waited for before the window goes out of scope at return.
    waitForWorker();
    // An ending signal overrides the loop's exit code with 128 plus its number, e.g. 130 for
    // SIGINT.
    return quitSignal() != 0 ? 128 + quitSignal() : exitCode;
}

}  // namespace qlx::app
