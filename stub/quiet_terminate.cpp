// What ends the stub when something is thrown and never caught (nothing in the stub throws
// on purpose: every failure comes back as a result): it aborts at once. The C++ runtime's
// own handler would first print the exception's type with its names demangled, and its
// demangler alone is some 45 KiB that every self-decrypting file would carry.
#include <cstdlib>

// The runtime calls this by name when no handler was set; defining it here keeps the
// runtime's verbose one, and the demangler it pulls in, out of the link.
namespace __gnu_cxx {
[[noreturn]] void __verbose_terminate_handler();
void __verbose_terminate_handler() {
    std::abort();
}
}  // namespace __gnu_cxx
