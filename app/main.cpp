// quillox: the desktop program.
#include "app/startup.h"
#include "platform/secure_clear.h"

int main(int argc, char** argv) {
    qlx::platform::protectProcessSecrets();
    return qlx::app::runProgram(argc, argv);
}
