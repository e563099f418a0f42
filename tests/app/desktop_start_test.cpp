// Starts the desktop program the way the desktop entries and file managers do, through its
// real start-up (`quillox qlx_file FILE` from the .qlx entry's Exec line, `quillox FILE`),
// and checks the page and the fields it opens with. Each case runs in a child process of
// its own: a program starts once per process.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QLineEdit>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "app/startup.h"
#include "app/ui_registry.h"
#include "resources/control_ids.h"

namespace {

using namespace qlx;

// One start-up scenario: the command line to run, the file to create and then open, and the page
// and field contents the program must show.
struct StartCase {
    const char* name;
    std::vector<std::string> arguments;  // "%f" stands for the file
    const char* file;                    // created in a fresh folder
    ui::Page page;
    int sourceField;
    std::string expectedSource;  // "%f" stands for the file
    std::string expectedOutput;  // "%s" stands for the file without its extension
};

// The Exec line of a desktop entry, split into words (the entries use no quoting).
std::vector<std::string> execWords(const std::string& entry) {
    // QUILLOX_SOURCE_DIR is a build-time path to the source tree, so the test reads the desktop
    // entries that are actually installed rather than a copy of them.
    std::ifstream in(std::string(QUILLOX_SOURCE_DIR) + "/resources/desktop/" + entry);
    std::string line;
    while (std::getline(in, line)) {
        // rfind with position 0 only tests for a prefix, so only a line starting with "Exec="
        // matches.
        if (line.rfind("Exec=", 0) == 0) {
            std::vector<std::string> words;
            // Starting at 5 skips the five characters of "Exec="; a line "Exec=A qlx_file %f" then
            // gives {"A", "qlx_file", "%f"}.
            std::size_t at = 5;
            while (at < line.size()) {
                const std::size_t space = line.find(' ', at);
                words.push_back(line.substr(at, space == std::string::npos ? std::string::npos : space - at));
                // Past the last space the scan jumps to the end of the line, so the final word is
                // taken up to the line's end.
                at = space == std::string::npos ? line.size() : space + 1;
            }
            return words;
        }
    }
    // An entry with no Exec line gives no words, and main reports that as a failure.
    return {};
}

// The first two cases use the .qlx entry's own command and differ only in a space in the file
// name; the third is a bare program-and-file command.
std::vector<StartCase> cases() {
    std::vector<std::string> open = execWords("quillox-open.desktop");
    return {
        {.name = "qlx file from the desktop entry",
         .arguments = open,
         .file = "my letters.qlx",
         .page = ui::Page::Decryption,
         .sourceField = ids::kDecSource,
         .expectedSource = "\"%f\"",
         .expectedOutput = ""},
        {.name = "qlx file without spaces",
         .arguments = open,
         .file = "letters.qlx",
         .page = ui::Page::Decryption,
         .sourceField = ids::kDecSource,
         .expectedSource = "\"%f\"",
         .expectedOutput = ""},
        {.name = "a file to encrypt",
         .arguments = {"quillox", "%f"},
         .file = "report.txt",
         .page = ui::Page::Encryption,
         .sourceField = ids::kEncSource,
         .expectedSource = "\"%f\"",
         .expectedOutput = "\"%s.qlx\""},
    };
}

std::string substitute(std::string text, const std::string& marker, const std::string& value) {
    // The search resumes after the inserted value, so a value that itself contains the marker is
    // not expanded again; "%f.x" with value "a%f" gives "a%f.x".
    for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + value.size())) {
        text.replace(at, marker.size(), value);
    }
    return text;
}

std::string fieldText(ui::Page page, int id) {
    auto* edit = qobject_cast<QLineEdit*>(app::findControl(ui::Control{page, id}));
    return edit != nullptr ? edit->text().toStdString() : "<no field>";
}

// What the started program must show; checked once its window is up.
const StartCase* running = nullptr;
std::string runningFile;

// Registered to run once the application object exists. The zero-delay timer fires only after the
// event loop starts, which is after start-up has built the window and filled its fields.
void checkTheStartedProgram() {
    QTimer::singleShot(0, [] {
        const StartCase& start = *running;
        // The stem drops the text after the last dot of the path: "folder/report.txt" gives
        // "folder/report", so the expected output becomes "folder/report.qlx" in quotes.
        const std::string stem = runningFile.substr(0, runningFile.rfind('.'));
        const std::string source = fieldText(start.page, start.sourceField);
        const std::string output = fieldText(ui::Page::Encryption, ids::kEncOutput);
        const std::string wantedSource = substitute(start.expectedSource, "%f", runningFile);
        const std::string wantedOutput = substitute(start.expectedOutput, "%s", stem);
        bool fine = true;
        // The page is compared before the fields, but both checks are reported, so one run shows
        // every mismatch.
        if (app::currentPage != start.page) {
            std::fprintf(stderr, "%s: the wrong page is shown\n", start.name);
            fine = false;
        }
        if (source != wantedSource || output != wantedOutput) {
            std::fprintf(stderr, "%s: source [%s] output [%s], expected [%s] [%s]\n", start.name, source.c_str(),
                         output.c_str(), wantedSource.c_str(), wantedOutput.c_str());
            fine = false;
        }
        // Leaving the event loop with 0 or 1 makes runProgram return that code, which becomes the
        // child's exit status.
        QCoreApplication::exit(fine ? 0 : 1);
    });
}
Q_COREAPP_STARTUP_FUNCTION(checkTheStartedProgram)

int startProgram(const StartCase& start, const std::string& folder) {
    // `running` points into main's case list, which the forked child holds as its own copy, so the
    // pointer stays valid for the child's whole run.
    running = &start;
    runningFile = folder + "/" + start.file;
    std::ofstream(runningFile) << "contents";
    ::setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
    std::vector<std::string> words;
    for (const std::string& word : start.arguments) {
        words.push_back(substitute(word, "%f", runningFile));
    }
    // argv points into `words`, which lives until runProgram returns; the trailing null follows
    // the usual argv layout.
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    return app::runProgram(static_cast<int>(words.size()), argv.data());
}

}  // namespace

int main() {
    const std::vector<StartCase> all = cases();
    // A change to the desktop entry's command is reported here first, before any case runs with
    // the wrong arguments.
    if (all[0].arguments.size() != 3 || all[0].arguments[1] != "qlx_file") {
        std::fprintf(stderr, "the .qlx desktop entry does not start 'quillox qlx_file %%f'\n");
        return 1;
    }
    int failures = 0;
    for (const StartCase& start : all) {
        // mkdtemp replaces the six trailing X's in place, which is why the buffer must be a
        // writable string.
        std::string folder = "/tmp/quillox-start-XXXXXX";
        if (::mkdtemp(folder.data()) == nullptr) {
            return 1;
        }
        // Each case runs in a forked child, because the program can be started only once per
        // process.
        const pid_t child = ::fork();
        // _exit ends the child at once, so the parent-side teardown copied by the fork never runs
        // in the child.
        if (child == 0) {
            ::_exit(startProgram(start, folder));
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        // A crash or a signal counts as a failure, just like a non-zero exit code.
        const bool passed = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        std::fprintf(stderr, "%s: %s\n", passed ? "PASS" : "FAIL", start.name);
        failures += passed ? 0 : 1;
        // The single quotes keep the folder path as one shell word.
        const std::string remove = "rm -rf '" + folder + "'";
        (void)std::system(remove.c_str());
    }
    return failures == 0 ? 0 : 1;
}
