// The stub on every glibc since 2.17 (x86-64 Linux): a self-decrypting file is run on the
// recipient's machine, whose C library may be ten years older than the one the stub was
// linked against. Built only into the shipped Linux stub (see its target in CMakeLists.txt);
// the Windows stub and the sanitizer builds never see this file.
//
// Linking against a new glibc records, for every C library function used, the newest version
// of it (pthread_create@GLIBC_2.34, stat@GLIBC_2.33, ...), and an older glibc refuses to start
// a program that needs a version it lacks. Two ways keep every need at or below GLIBC_2.17:
//
// 1. Functions an old glibc does not have at all (getentropy, explicit_bzero and arc4random;
//    stat, lstat, fstat and fstatat as real functions; _dl_find_object; __libc_single_threaded)
//    are defined here. A definition in the executable itself takes precedence over libc.so's
//    for every object linked into it (our libraries, the static libstdc++ and libgcc); each
//    is hidden, so it is never exported and libc.so and the loader keep their own for
//    themselves. Each is written so that it is right on every version; why is said at each.
//
// 2. Functions an old glibc has under an older version (pthread_create@GLIBC_2.2.5, moved to
//    libc.so.6 as pthread_create@@GLIBC_2.34 in 2.34; pthread_sigmask, given a new version in
//    2.32; __libc_start_main, whose 2.34 version runs the constructors itself) are reached
//    through `--wrap`: the linker renames every reference to X into __wrap_X, defined here
//    to call X@GLIBC_2.2.5 (a `.symver` reference). A new glibc keeps each of these old
//    versions as an alias of the same function, so nothing changes there. An old glibc has
//    the thread functions in libpthread.so.0, which is therefore linked in as well; the
//    loader binds a versioned reference to whichever loaded object defines that name and
//    version, whatever file the link found it in.
//
// The test StubLinkage reads the built stub's needs and fails on any GLIBC_x.y above 2.17.

#include <dlfcn.h>
#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

// ---- 1. Definitions of what an old glibc lacks -----------------------------------------

#if __GLIBC_PREREQ(2, 25)
namespace {

// Fills `buffer` from /dev/urandom: the source of kernels before getrandom (3.17).
int readUrandom(unsigned char* buffer, std::size_t length) {
    const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    std::size_t done = 0;
    while (done < length) {
        const ssize_t got = ::read(fd, buffer + done, length - done);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            const int error = got == 0 ? EIO : errno;
            ::close(fd);
            errno = error;
            return -1;
        }
        done += static_cast<std::size_t>(got);
    }
    ::close(fd);
    return 0;
}

}  // namespace

// glibc's contract: at most 256 bytes, all of them or -1 with errno (and its declaration, not
// noexcept). std::random_device (which platform/ and bundle/ use for temporary names) asks
// for it.
extern "C" [[gnu::visibility("hidden")]] int getentropy(void* buffer, std::size_t length) {
    if (length > 256) {
        errno = EIO;
        return -1;
    }
    auto* bytes = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < length) {
        const long got = ::syscall(SYS_getrandom, bytes + done, length - done, 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return errno == ENOSYS ? readUrandom(bytes + done, length - done) : -1;
        }
        done += static_cast<std::size_t>(got);
    }
    return 0;
}

// A memset the compiler may not drop: the barrier tells it the cleared bytes are read.
extern "C" [[gnu::visibility("hidden")]] void explicit_bzero(void* data, std::size_t size) noexcept {
    ::memset(data, 0, size);
    __asm__ __volatile__("" : : "r"(data) : "memory");
}
#endif

#if __GLIBC_PREREQ(2, 36)
// Like glibc's, it never fails: without any source of randomness the process ends.
extern "C" [[gnu::visibility("hidden")]] std::uint32_t arc4random() noexcept {
    std::uint32_t value = 0;
    if (getentropy(&value, sizeof value) != 0) {
        ::abort();
    }
    return value;
}
#endif

#if __GLIBC_PREREQ(2, 33)
// Before 2.33 these were inline calls of __xstat and friends; on x86-64 the kernel's struct
// stat is glibc's, so the system calls fill it as glibc does. syscall() sets errno.
extern "C" [[gnu::visibility("hidden")]] int fstatat(int folder, const char* path, struct stat* result,
                                                     int flags) noexcept {
    return static_cast<int>(::syscall(SYS_newfstatat, folder, path, result, flags));
}

extern "C" [[gnu::visibility("hidden")]] int stat(const char* path, struct stat* result) noexcept {
    return fstatat(AT_FDCWD, path, result, 0);
}

extern "C" [[gnu::visibility("hidden")]] int lstat(const char* path, struct stat* result) noexcept {
    return fstatat(AT_FDCWD, path, result, AT_SYMLINK_NOFOLLOW);
}

extern "C" [[gnu::visibility("hidden")]] int fstat(int fd, struct stat* result) noexcept {
    return static_cast<int>(::syscall(SYS_fstat, fd, result));
}
#endif

#if __GLIBC_PREREQ(2, 32)
// libstdc++ skips its atomic operations (reference counts, static-local guards) while this
// says the process has one thread. Zero says it may have more: the atomic path, which is
// always right. glibc's own flag (set by its pthread_create) stays glibc's.
extern "C" {
[[gnu::visibility("hidden")]] char __libc_single_threaded = 0;
}
#endif

#ifdef DLFO_STRUCT_HAS_EH_DBASE
// libgcc's unwinder, built against glibc 2.35 or later, finds the unwind tables of the code
// at an address only through _dl_find_object (a null eh_frame or a failure ends the search),
// so this one must find every loaded object, as glibc's does: over dl_iterate_phdr, the
// object whose PT_LOAD segment holds the address, and its PT_GNU_EH_FRAME segment
// (.eh_frame_hdr). The unwinder reads only dlfo_eh_frame (and, on targets other than
// x86-64, dlfo_eh_dbase, which this file is never built for); dlfo_link_map stays null.
namespace {

struct ObjectSearch {
    std::uintptr_t address;
    dl_find_object* result;
};

int findObjectHolding(dl_phdr_info* info, std::size_t, void* data) {
    auto& search = *static_cast<ObjectSearch*>(data);
    std::uintptr_t start = UINTPTR_MAX;
    std::uintptr_t end = 0;
    bool holds = false;
    void* ehFrame = nullptr;
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        const std::uintptr_t begin = info->dlpi_addr + segment.p_vaddr;
        if (segment.p_type == PT_LOAD) {
            start = begin < start ? begin : start;
            end = begin + segment.p_memsz > end ? begin + segment.p_memsz : end;
            holds = holds || (search.address >= begin && search.address - begin < segment.p_memsz);
        } else if (segment.p_type == PT_GNU_EH_FRAME) {
            ehFrame = reinterpret_cast<void*>(begin);
        }
    }
    if (!holds) {
        return 0;
    }
    *search.result = dl_find_object{};
    search.result->dlfo_map_start = reinterpret_cast<void*>(start);
    search.result->dlfo_map_end = reinterpret_cast<void*>(end);
    search.result->dlfo_eh_frame = ehFrame;
    return 1;
}

}  // namespace

extern "C" [[gnu::visibility("hidden")]] int _dl_find_object(void* address, dl_find_object* result) noexcept {
    ObjectSearch search{reinterpret_cast<std::uintptr_t>(address), result};
    return ::dl_iterate_phdr(findObjectHolding, &search) != 0 ? 0 : -1;
}
#endif

// ---- 2. The old versions of what moved -------------------------------------------------

// The versions every x86-64 glibc has (GLIBC_2.2.5 is its first), under names of our own.
extern "C" {
using StartInit = void (*)(int, char**, char**);
int qlxStartMain(int (*main)(int, char**, char**), int argc, char** argv, StartInit init, void (*fini)(),
                 void (*loaderFini)(), void* stackEnd);
int qlxThreadCreate(pthread_t* thread, const pthread_attr_t* attributes, void* (*run)(void*), void* argument);
int qlxThreadJoin(pthread_t thread, void** result);
int qlxOnce(pthread_once_t* control, void (*run)());
int qlxKeyCreate(pthread_key_t* key, void (*destroy)(void*));
int qlxSignalMask(int how, const sigset_t* set, sigset_t* old);
}
__asm__(".symver qlxStartMain, __libc_start_main@GLIBC_2.2.5");
__asm__(".symver qlxThreadCreate, pthread_create@GLIBC_2.2.5");
__asm__(".symver qlxThreadJoin, pthread_join@GLIBC_2.2.5");
__asm__(".symver qlxOnce, pthread_once@GLIBC_2.2.5");
__asm__(".symver qlxKeyCreate, __pthread_key_create@GLIBC_2.2.5");
__asm__(".symver qlxSignalMask, pthread_sigmask@GLIBC_2.2.5");

// Start-up. crt1 of glibc 2.34 and later passes no init function: the new __libc_start_main
// runs the program's constructors itself, where the old one ran only the init function it was
// given (before 2.34 crt1 passed __libc_csu_init, which ran _init and .init_array). So the
// program starts through __libc_start_main@GLIBC_2.2.5 with runConstructors as that function:
// an old glibc calls it, and a new one, given a non-null init, calls it instead of running the
// constructors itself (its "legacy program" path; both versions are the same function there).
// Either way they run once. The loader runs .preinit_array of the program (on every version,
// before this), and the destructors (.fini_array, _fini), so neither is done here.
extern "C" {
[[gnu::visibility("hidden")]] extern void (*__init_array_start[])(int, char**, char**);
[[gnu::visibility("hidden")]] extern void (*__init_array_end[])(int, char**, char**);
[[gnu::visibility("hidden")]] void _init();
}

namespace {

void runConstructors(int argc, char** argv, char** environment) {
    _init();
    for (auto* constructor = __init_array_start; constructor != __init_array_end; ++constructor) {
        (*constructor)(argc, argv, environment);
    }
}

}  // namespace

extern "C" {

// An older crt1 (the stub linked on a glibc before 2.34) passes its own init: it is kept.
int __wrap___libc_start_main(int (*main)(int, char**, char**), int argc, char** argv, StartInit init, void (*fini)(),
                             void (*loaderFini)(), void* stackEnd) {
    return qlxStartMain(main, argc, argv, init != nullptr ? init : runConstructors, fini, loaderFini, stackEnd);
}

// Threads (std::thread and libgcc's once-only set-up of its unwinder): the same calls.
int __wrap_pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*run)(void*), void* argument) {
    return qlxThreadCreate(thread, attributes, run, argument);
}

int __wrap_pthread_join(pthread_t thread, void** result) {
    return qlxThreadJoin(thread, result);
}

int __wrap_pthread_once(pthread_once_t* control, void (*run)()) {
    return qlxOnce(control, run);
}

// libstdc++ and libgcc refer to this one weakly, to learn whether threads are linked in:
// defined here, they always are (libpthread.so.0 is a need of the stub's).
int __wrap___pthread_key_create(pthread_key_t* key, void (*destroy)(void*)) {
    return qlxKeyCreate(key, destroy);
}

int __wrap_pthread_sigmask(int how, const sigset_t* set, sigset_t* old) {
    return qlxSignalMask(how, set, old);
}

}  // extern "C"
