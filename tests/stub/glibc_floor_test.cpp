// The stub's stand-ins for what an old glibc lacks, linked here exactly as into the stub
// (the C++ runtime static, the start-up and thread calls wrapped): the program starts with
// its constructors run once, exceptions unwind through our code and the C library's, threads
// run, and the stat calls, getentropy and explicit_bzero keep the C library's contracts.
// Its own main checks the start-up first, since the tests themselves are registered by
// constructors.

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/temp_folder.h"

namespace {

// Both counters are read by main before any test runs; each must be exactly 1.
int constructorRuns = 0;
int preinitRuns = 0;

// A global whose constructor runs during start-up, so running static constructors twice or not at
// all shows up as a count other than 1.
struct CountsItsConstruction {
    CountsItsConstruction() { ++constructorRuns; }
};
CountsItsConstruction counted;

// Start-up calls entries of .preinit_array with argc, argv and envp before the constructors; this
// one only counts its call.
void countPreinit(int, char**, char**) {
    ++preinitRuns;
}
// gnu::used keeps this pointer in the section although nothing references it.
[[gnu::section(".preinit_array"), gnu::used]] void (*const preinitEntry)(int, char**, char**) = countPreinit;

// Throws from inside a callback, so the exception has to leave through qsort's frames before
// reaching the test.
int throwingComparison(const void*, const void*) {
    throw std::runtime_error("thrown inside qsort");
}

}  // namespace

namespace qlx::test {
namespace {

TEST(GlibcFloor, ExceptionsUnwindThroughOurFramesAndTheCLibrarys) {
    EXPECT_THROW(throw std::logic_error("plain"), std::logic_error);
    // qsort lives in libc.so.6: the unwinder must find that object's tables too.
    std::array<int, 4> values = {3, 1, 2, 0};
    EXPECT_THROW(::qsort(values.data(), values.size(), sizeof(int), throwingComparison), std::runtime_error);
}

// A thread must run its body before join returns, or ran would still be 0.
TEST(GlibcFloor, ThreadsRunAndSignalMasksApply) {
    int ran = 0;
    std::thread worker([&] { ran = 1; });
    worker.join();
    EXPECT_EQ(ran, 1);

    // The flag is shared by both loop turns, so only the first call_once runs the lambda and calls
    // ends at 1.
    static std::once_flag once;
    int calls = 0;
    for (int i = 0; i < 2; ++i) {
        std::call_once(once, [&] { ++calls; });
    }
    EXPECT_EQ(calls, 1);

    sigset_t blocked;
    sigset_t before;
    sigset_t now;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR2);
    // Blocks SIGUSR2 and saves the earlier mask in before; restoring before then reports in now
    // the mask that the first call set, which must contain SIGUSR2.
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &before), 0);
    ASSERT_EQ(pthread_sigmask(SIG_SETMASK, &before, &now), 0);
    EXPECT_EQ(sigismember(&now, SIGUSR2), 1);
}

TEST(GlibcFloor, StatCallsFollowTheCLibrary) {
    const TempFolder folder;
    writeTextFile(folder / "file", "12345");
    std::filesystem::create_symlink("file", folder.fsPath() / "link");
    // Directory descriptor for the fstatat and fstat rows; it is closed after the loop.
    const int dir = ::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0);
    struct Row {
        const char* name;
        // Each row's call receives both the folder path and the descriptor and uses whichever it
        // needs.
        int (*call)(const std::string& folder, int dir, struct stat* result);
        int error;  // the errno of the expected failure, 0 when it succeeds
        mode_t type;
        off_t size;
    };
    // The link's expected size of 4 is the length of its target text "file"; the file's size of 5
    // comes from the five characters written to it.
    const Row rows[] = {
        {.name = "stat of a file",
         .call = [](const std::string& f, int, struct stat* r) { return ::stat((f + "/file").c_str(), r); },
         .error = 0,
         .type = S_IFREG,
         .size = 5},
        {.name = "stat follows a link",
         .call = [](const std::string& f, int, struct stat* r) { return ::stat((f + "/link").c_str(), r); },
         .error = 0,
         .type = S_IFREG,
         .size = 5},
        {.name = "lstat sees the link",
         .call = [](const std::string& f, int, struct stat* r) { return ::lstat((f + "/link").c_str(), r); },
         .error = 0,
         .type = S_IFLNK,
         .size = 4},
        {.name = "stat of a missing name",
         .call = [](const std::string& f, int, struct stat* r) { return ::stat((f + "/none").c_str(), r); },
         .error = ENOENT,
         .type = 0,
         .size = 0},
        {.name = "fstatat below a folder, not following",
         .call = [](const std::string&, int d, struct stat* r) { return ::fstatat(d, "link", r, AT_SYMLINK_NOFOLLOW); },
         .error = 0,
         .type = S_IFLNK,
         .size = 4},
        {.name = "fstat of the folder",
         .call = [](const std::string&, int d, struct stat* r) { return ::fstat(d, r); },
         .error = 0,
         .type = S_IFDIR,
         .size = 0},
        {.name = "fstat of an invalid descriptor",
         .call = [](const std::string&, int, struct stat* r) { return ::fstat(-1, r); },
         .error = EBADF,
         .type = 0,
         .size = 0},
    };
    for (const Row& row : rows) {
        // Zeroes the result and clears errno, so a failing row is judged only by the errno its own
        // call sets.
        struct stat result {};
        errno = 0;
        const int returned = row.call(folder.path(), dir, &result);
        if (row.error != 0) {
            EXPECT_EQ(returned, -1) << row.name;
            EXPECT_EQ(errno, row.error) << row.name;
            continue;
        }
        ASSERT_EQ(returned, 0) << row.name << ": " << strerror(errno);
        EXPECT_EQ(result.st_mode & S_IFMT, row.type) << row.name;
        // A directory row expects size 0, but that value is not compared, because a directory's
        // st_size depends on the file system.
        if (row.type != S_IFDIR) {
            EXPECT_EQ(result.st_size, row.size) << row.name;
        }
    }
    ::close(dir);
}

TEST(GlibcFloor, RandomBytesAndWipingKeepTheirContracts) {
    std::array<unsigned char, 257> bytes{};
    // A request for 256 bytes must succeed; 257 is one byte over getentropy's limit and must fail
    // with EIO.
    EXPECT_EQ(getentropy(bytes.data(), 256), 0);
    EXPECT_NE(std::count(bytes.begin(), bytes.end(), 0), 256);
    errno = 0;
    EXPECT_EQ(getentropy(bytes.data(), 257), -1);
    EXPECT_EQ(errno, EIO);

    // Wipes all 257 bytes, including the last one that getentropy never filled.
    explicit_bzero(bytes.data(), bytes.size());
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 0), 257);
}

}  // namespace
}  // namespace qlx::test

// When a count is not 1, for example 2 after constructors ran twice, main returns 1 without
// registering or running any test.
int main(int argc, char** argv) {
    if (constructorRuns != 1 || preinitRuns != 1) {
        std::fprintf(stderr, "start-up ran the constructors %d times and .preinit_array %d times, not once each\n",
                     constructorRuns, preinitRuns);
        return 1;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
