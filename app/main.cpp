// quillox: the desktop program.
#include <cstdio>
#include <string_view>

#include "app/startup.h"
#include "platform/secure_clear.h"
#include "quillox_version.h"

int main(int argc, char** argv) {
    // Only a lone --version argument prints and returns, before protectProcessSecrets and before
    // the program runs.
    if (argc == 2 && std::string_view(argv[1]) == "--version") {
        std::printf("quillox %s\n", qlx::kVersion);
        return 0;
    }
    qlx::platform::protectProcessSecrets();
    return qlx::app::runProgram(argc, argv);
}
