// Cipher throughput: our buffer operations on one thread against OpenSSL's Blowfish
// (BF_ecb_encrypt, one block per call) on the same buffer, then the two-core splitter and
// the whole in-place file pass. Prints the ratio ours/OpenSSL after the run.
//
// BF_* are deprecated in OpenSSL 3; here they are only the yardstick.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <benchmark/benchmark.h>
#include <openssl/blowfish.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "cipher/blowfish_cipher.h"
#include "cipher/split_cipher.h"
#include "container/crypt_file.h"
#include "platform/files.h"

namespace {

// Both sizes are multiples of 8, so every Blowfish block in them is whole. The buffer is 1 MiB and
// the file is 64 MiB.
constexpr std::size_t kBufferSize = std::size_t{1} << 20;
constexpr std::size_t kFileSize = std::size_t{64} << 20;
const std::string kKey = "benchmark password";

std::vector<std::uint8_t> sampleBuffer(std::size_t size) {
    std::vector<std::uint8_t> buffer(size);
    for (std::size_t i = 0; i < size; ++i) {
        // The byte is truncated from i × 131 plus i >> 11. Since 131 is odd, the first term alone
        // repeats every 256 bytes, and the second term shifts that pattern every 2048 bytes.
        buffer[i] = static_cast<std::uint8_t>(i * 131 + (i >> 11));
    }
    return buffer;
}

void keyCipher(qlx::BlowfishCipher& cipher) {
    // The key is the size() characters of the string, without a terminating zero.
    cipher.setKey(reinterpret_cast<const std::uint8_t*>(kKey.data()), kKey.size());
}

void BM_EncryptBuffer(benchmark::State& state) {
    qlx::BlowfishCipher cipher;
    keyCipher(cipher);
    std::vector<std::uint8_t> buffer = sampleBuffer(kBufferSize);
    for (auto _ : state) {
        // The buffer is encrypted in place again on each iteration, so every pass starts from the
        // previous pass's output. DoNotOptimize and ClobberMemory keep the compiler from dropping
        // writes that are never read.
        cipher.encryptBuffer(buffer.data(), buffer.data(), buffer.size());
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    // Setting a byte count makes the library report a bytes_per_second counter, which
    // RateCollector picks up for the summary.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * buffer.size()));
}
BENCHMARK(BM_EncryptBuffer);

void BM_DecryptBuffer(benchmark::State& state) {
    qlx::BlowfishCipher cipher;
    keyCipher(cipher);
    std::vector<std::uint8_t> buffer = sampleBuffer(kBufferSize);
    for (auto _ : state) {
        cipher.decryptBuffer(buffer.data(), buffer.data(), buffer.size());
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * buffer.size()));
}
BENCHMARK(BM_DecryptBuffer);

void BM_OpenSSL_BF_ecb_encrypt(benchmark::State& state) {
    BF_KEY key;
    BF_set_key(&key, static_cast<int>(kKey.size()), reinterpret_cast<const unsigned char*>(kKey.data()));
    std::vector<std::uint8_t> buffer = sampleBuffer(kBufferSize);
    for (auto _ : state) {
        // There is one library call per 8-byte block, which is 131,072 calls on the 1 MiB buffer
        // per iteration.
        for (std::size_t off = 0; off < buffer.size(); off += 8) {
            BF_ecb_encrypt(buffer.data() + off, buffer.data() + off, &key, BF_ENCRYPT);
        }
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * buffer.size()));
}
BENCHMARK(BM_OpenSSL_BF_ecb_encrypt);

void BM_SplitEncryptTwoCores(benchmark::State& state) {
    qlx::BlowfishCipher cipher;
    keyCipher(cipher);
    qlx::SplitCipher split(cipher);
    std::vector<std::uint8_t> buffer = sampleBuffer(kBufferSize);
    for (auto _ : state) {
        split.encryptInPlace(buffer.data(), buffer.size());
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * buffer.size()));
}
// UseRealTime makes the rate a wall-clock rate, which is what counts when the work is split across
// cores.
BENCHMARK(BM_SplitEncryptTwoCores)->UseRealTime();

void BM_KeySchedule(benchmark::State& state) {
    qlx::BlowfishCipher cipher;
    for (auto _ : state) {
        keyCipher(cipher);
        benchmark::DoNotOptimize(cipher.pArray().data());
    }
    // This benchmark counts key setups, not bytes, so it reports no bytes_per_second and stays out
    // of the summary.
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_KeySchedule);

// One iteration encrypts a 64 MiB file in place and decrypts it again (page cache, so
// this is the cipher plus the copies in and out of the kernel).
void BM_FilePassEncryptDecrypt(benchmark::State& state) {
    const std::string path = qlx::platform::makeTempFile("qlxbench");
    if (path.empty()) {
        // Skipping marks the benchmark as errored, so it reports no rate and the summary leaves
        // its line out.
        state.SkipWithError("cannot create a temporary file");
        return;
    }
    {
        // The scope frees the 64 MiB vector before timing starts. The temporary ofstream closes at
        // the end of its statement, so the file is complete before the first pass.
        const std::vector<std::uint8_t> data = sampleBuffer(kFileSize);
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), data.size());
    }
    const qlx::JobContext ctx;
    qlx::QlxHeader header;
    for (auto _ : state) {
        if (qlx::cryptFileInPlace(ctx, path, kKey, true, header) != qlx::StepResult::Done ||
            qlx::cryptFileInPlace(ctx, path, kKey, false, header) != qlx::StepResult::Done) {
            state.SkipWithError("the pass failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 2 * kFileSize));
    // The file is removed on the failure path too, since break leads here.
    std::remove(path.c_str());
}
BENCHMARK(BM_FilePassEncryptDecrypt)->UseRealTime()->Unit(benchmark::kMillisecond);

// Keeps the bytes-per-second figure of every benchmark for the summary.
class RateCollector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // With repetitions the median is taken, otherwise the best run.
        for (const Run& run : runs) {
            // Runs without a byte count, such as the key schedule's, are passed over.
            const auto counter = run.counters.find("bytes_per_second");
            if (counter == run.counters.end()) {
                continue;
            }
            const auto value = static_cast<double>(counter->second.value);
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                medians[baseName(run.run_name.function_name)] = value;
            } else if (run.run_type == Run::RT_Iteration) {
                double& rate = rates[baseName(run.run_name.function_name)];
                // rates[] creates a 0.0 entry on first use, so the first max takes the run's
                // value.
                rate = std::max(rate, value);
            }
        }
        // Collecting the rates does not replace the normal console output.
        ConsoleReporter::ReportRuns(runs);
    }

    // The median is preferred when repetitions produced one, then the best run. A benchmark that
    // never ran, for instance one filtered out on the command line, gives 0, and main uses that 0
    // to leave its line out.
    [[nodiscard]] double megabytes(const std::string& name) const {
        if (const auto median = medians.find(name); median != medians.end()) {
            return median->second / 1e6;
        }
        const auto it = rates.find(name);
        return it == rates.end() ? 0.0 : it->second / 1e6;
    }

private:
    // The name is cut at the first '/', so "BM_X/8" and "BM_X" share one entry. A name without '/'
    // is kept whole, because find returns npos and substr(0, npos) takes everything.
    static std::string baseName(const std::string& name) { return name.substr(0, name.find('/')); }
    std::map<std::string, double> rates;
    std::map<std::string, double> medians;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Arguments the library did not consume are reported, and the program stops with status 1.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RateCollector reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const double encrypt = reporter.megabytes("BM_EncryptBuffer");
    const double decrypt = reporter.megabytes("BM_DecryptBuffer");
    const double openssl = reporter.megabytes("BM_OpenSSL_BF_ecb_encrypt");
    const double split = reporter.megabytes("BM_SplitEncryptTwoCores");
    const double pass = reporter.megabytes("BM_FilePassEncryptDecrypt");
    std::printf("\nCipher summary (MB/s = 10^6 bytes per second, %zu KiB buffer):\n", kBufferSize / 1024);
    std::printf("  encryptBuffer, one thread          %8.1f MB/s\n", encrypt);
    std::printf("  decryptBuffer, one thread          %8.1f MB/s\n", decrypt);
    std::printf("  OpenSSL BF_ecb_encrypt             %8.1f MB/s\n", openssl);
    // The guard avoids dividing by zero when the OpenSSL benchmark did not run.
    if (openssl > 0) {
        std::printf("  ratio ours/OpenSSL                 %8.2fx encrypt, %.2fx decrypt (target >= 3x)\n",
                    encrypt / openssl, decrypt / openssl);
    }
    if (split > 0) {
        std::printf("  encrypt split over two cores       %8.1f MB/s (wall clock)\n", split);
    }
    if (pass > 0) {
        std::printf("  file pass, encrypt + decrypt       %8.1f MB/s (wall clock, %zu MiB file)\n", pass,
                    kFileSize >> 20);
    }
    return 0;
}
