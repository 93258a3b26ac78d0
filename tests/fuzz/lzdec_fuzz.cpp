// lzdec on any input file. The decompressed size field is cut to 1 MiB so that one run stays
// small; everything else in the header is as given.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_support.h"
#include "lzdec_run.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const vz::fuzz::Scratch scratch("lzdec");
    std::vector<std::uint8_t> input(data, data + size);
    if (input.size() >= 13) {
        input[7] &= 0x0F;  // bits 20 and up of the size
        input[8] = 0;
        for (int i = 9; i < 13; ++i) input[static_cast<std::size_t>(i)] = 0;
    }
    const std::string in = scratch.Write("a.lzma", input.data(), input.size());
    const std::string out = scratch.File("a.out");
    const char* argv[] = {"lzdec", "-k", "-o", out.c_str(), in.c_str()};
    vz::lzdec::Run(5, argv);
    return 0;
}
