// Our checksums against the references: zlib's crc32 in process, md5sum from bench/run.
// Extra option --md5_file=PATH adds MD5 over that file, read in 32 KiB pieces as md5sum does.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "formats/checksum.h"

namespace {

// 64 MiB. The size is a multiple of 8, so the 8-byte steps that fill the buffer leave no unfilled
// tail.
constexpr std::size_t kBig = std::size_t{64} << 20;

// Filled once, on the first call, and shared by the benchmarks that hash memory, so our CRC and
// zlib's run over the same bytes. The fixed seed repeats the data from run to run.
const std::vector<std::uint8_t>& Buffer() {
    static const std::vector<std::uint8_t> data = [] {
        std::vector<std::uint8_t> v(kBig);
        std::mt19937_64 rng(1);
        for (std::size_t i = 0; i + 8 <= v.size(); i += 8) {
            const std::uint64_t r = rng();
            std::memcpy(v.data() + i, &r, 8);
        }
        return v;
    }();
    return data;
}

// The benchmark's argument is the number of bytes hashed from the front of the buffer, so it must
// not exceed kBig. Buffer() is called ahead of the loop to keep the filling out of the measured
// time.
void Crc32Ours(benchmark::State& state) {
    const auto& data = Buffer();
    const auto n = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(vz::Crc32(0, data.data(), n));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

void Crc32Zlib(benchmark::State& state) {
    const auto& data = Buffer();
    const auto n = static_cast<std::size_t>(state.range(0));
    // crc32_z takes its length as size_t, so n is passed without narrowing.
    for (auto _ : state) benchmark::DoNotOptimize(crc32_z(0, data.data(), n));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

void Md5Ours(benchmark::State& state) {
    const auto& data = Buffer();
    const auto n = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(vz::Md5::Of({data.data(), n}));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

// One iteration opens, reads, hashes and closes the whole file, so the time includes the file
// access that Md5Ours leaves out.
void Md5File(benchmark::State& state, const std::string& path) {
    std::vector<std::uint8_t> piece(32 << 10);
    std::int64_t total = 0;
    for (auto _ : state) {
        std::FILE* f = std::fopen(path.c_str(), "rb");
        if (f == nullptr) {
            // SkipWithError only marks the run as failed; the loop has to be left by hand.
            state.SkipWithError("cannot open the --md5_file");
            break;
        }
        vz::Md5 md5;
        std::size_t n;
        while ((n = std::fread(piece.data(), 1, piece.size(), f)) > 0) {
            md5.Update(piece.data(), n);
            total += static_cast<std::int64_t>(n);
        }
        std::fclose(f);
        benchmark::DoNotOptimize(md5.Final());
    }
    state.SetBytesProcessed(total);
}

BENCHMARK(Crc32Ours)->Arg(4 << 10)->Arg(kBig);
BENCHMARK(Crc32Zlib)->Arg(4 << 10)->Arg(kBig);
BENCHMARK(Md5Ours)->Arg(kBig);

}  // namespace

int main(int argc, char** argv) {
    const std::string option = "--md5_file=";
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind(option, 0) == 0) {
            // Each repetition is a single pass over the file. Registration has to come before
            // RunSpecifiedBenchmarks, which runs what is registered by then.
            benchmark::RegisterBenchmark("Md5File", Md5File, arg.substr(option.size()))
                ->Iterations(1)
                ->Repetitions(3)
                ->Unit(benchmark::kMillisecond);
        } else {
            // Other arguments move down over the ones taken out, since the library would report
            // --md5_file as unrecognized. With "prog --md5_file=a --x", argv[1] becomes "--x" and
            // kept ends at 2.
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
