// The stub as it is shipped: every self-decrypting file carries it, so it stays small, and
// it runs on its own (the C library is the only shared one it needs).

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "cli_process.h"

namespace qlx::test {
namespace {

constexpr std::uintmax_t kStubSizeLimit = 400 * 1024;

TEST(StubBuild, IsSmallAndRuns) {
#ifndef QUILLOX_STUB_FOR_SIZE
    GTEST_SKIP() << "the stub of this build keeps its symbols (sanitizer or debug build)";
#endif
    EXPECT_LE(std::filesystem::file_size(stubPath()), kStubSizeLimit);
    const RunResult result = run(stubPath(), {"--version"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out.rfind("qlxstub.exe (quillox self-decrypting stub) ", 0), 0u) << result.out;
    EXPECT_EQ(result.err, "");
}

}  // namespace
}  // namespace qlx::test
