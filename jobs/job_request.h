// What a job is asked to do, and what it reports back: the typed requests the front ends
// build (the desktop pages from their fields, quillox-cli from its arguments, the stub from
// its own executable) and the outcomes they apply.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "container/stub_system.h"
#include "platform/secure_clear.h"
#include "platform/window_ops.h"

namespace qlx {

// How a job ended, for front ends that need an exit code (the console programs).
// Incomplete: the job finished, but not everything was done (entries kept, files left out,
// sources not all deleted); the user was told what.
enum class JobOutcome { None, Success, Failed, Cancelled, BadPassword, Usage, Incomplete };

// A password a request carries; wiped when the request goes.
struct RequestPassword {
    std::string text;
    RequestPassword() = default;
    explicit RequestPassword(std::string value) : text(std::move(value)) { platform::secureClear(value); }
    RequestPassword(const RequestPassword&) = delete;
    RequestPassword& operator=(const RequestPassword&) = delete;
    RequestPassword(RequestPassword&& other) noexcept : text(std::move(other.text)) {
        platform::secureClear(other.text);
    }
    RequestPassword& operator=(RequestPassword&& other) noexcept {
        if (this != &other) {
            platform::secureClear(text);
            text = std::move(other.text);
            platform::secureClear(other.text);
        }
        return *this;
    }
    ~RequestPassword() { platform::secureClear(text); }
};

struct EncryptRequest {
    std::vector<std::string> sources;  // files, or one folder in folder mode
    bool folderMode = false;
    std::string output;  // "" : the default name beside the first source
    bool selfDecrypting = false;
    StubSystem stubSystem = StubSystem::Linux;  // the system a self-decrypting output runs on
    bool deleteSources = false;
    bool replaceConfirmed = false;  // the user already agreed to replace an existing output
    RequestPassword password;
};

// Where the .qlx data of a self-decrypting file lies inside it.
struct EmbeddedData {
    long long offset = 0;
    long long size = 0;
};

struct DecryptRequest {
    std::string file;                      // the .qlx file, or the self-decrypting file holding the data
    std::optional<EmbeddedData> embedded;  // set for the data inside a self-decrypting file
    std::string destination;               // "" or a folder that cannot be entered: the file's own folder
    bool deleteQlx = false;
    RequestPassword password;
    // Encodings the password is tried in (converted from UTF-8) when, as given, it does not
    // open the file and holds non-ASCII bytes: files keyed on Windows with its code page.
    std::vector<std::string> legacyEncodings;
};

// The box a front end shows once it has put its page back (the success or a warning).
struct ClosingMessage {
    std::string text;
    std::string caption;
    ui::Icon icon = ui::Icon::None;
};

// How far an encryption got, which tells the desktop page what to give back.
enum class EncryptEnd {
    BeforeLock,     // refused before the page was locked
    SourceRefused,  // the source field could not be read as a path list: it goes
    SourceInvalid,  // a listed file cannot be read: the source field goes
    OutputRefused,  // the output cannot be written: the output field goes
    AfterLock,      // ended once the page was locked
    Finished,       // the output was made: both fields go
};

struct EncryptOutcome {
    JobOutcome outcome = JobOutcome::None;
    EncryptEnd end = EncryptEnd::BeforeLock;
    std::string requested;  // the output name the job settled on
    std::string written;    // the name the output was written under ("" when none was made)
    std::optional<ClosingMessage> closing;
};

// How far a decryption got.
enum class DecryptEnd {
    Unstarted,   // refused before anything was read from the file (a password, a field)
    BeforeLock,  // refused before the page was locked
    AfterLock,   // ended once the page was locked
    Finished,    // every step ran: both fields go
};

struct DecryptOutcome {
    JobOutcome outcome = JobOutcome::None;
    DecryptEnd end = DecryptEnd::BeforeLock;
    int entries = 0;       // entries in the bundle
    int notExtracted = 0;  // entries left out because an existing file was kept
    std::optional<ClosingMessage> closing;
};

// An outcome that says only how the job ended and where (`Outcome`: EncryptOutcome or
// DecryptOutcome).
template <typename Outcome>
[[nodiscard]] Outcome endedAt(JobOutcome outcome, decltype(Outcome::end) end) {
    Outcome result;
    result.outcome = outcome;
    result.end = end;
    return result;
}

}  // namespace qlx
