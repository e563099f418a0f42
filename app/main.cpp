// quillox: the desktop program.
#include "app/startup.h"

int main(int argc, char** argv) {
    return qlx::app::runProgram(argc, argv);
}
