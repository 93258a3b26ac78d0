// The combined image reader and everything that walks an image: the integrity test, the
// download's table check, the loaders, the extractions and the split.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/reporter.h"
#include "formats/combined_image.h"
#include "formats/loaded_images.h"
#include "fuzz_support.h"
#include "jobs/split_job.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const vz::fuzz::Scratch scratch("combined");
    vz::NullReporter reporter;
    const std::string image = scratch.Write("image.bin", data, size);

    // Formats fail only for a file they cannot use or cannot read.
    const auto expectFault = [](const vz::Status& status) {
        if (!status && status.fault() != vz::Fault::BadInput &&
            status.fault() != vz::Fault::FileAccess) {
            __builtin_trap();
        }
        return status.ok();
    };
    vz::IsCombinedImage(image);
    expectFault(vz::VerifyCombinedImage(image, reporter));
    const bool whole = expectFault(vz::CheckCombinedEntries(image, reporter));
    if (const auto table = vz::ReadCombinedTable(image)) {
        // The count is never trusted: no more entries than the file can hold.
        if (table->entries.size() > table->header.entryCount ||
            table->entries.size() * vz::kCombinedEntrySize > size) {
            __builtin_trap();
        }
        if (whole && table->entries.size() != table->header.entryCount) __builtin_trap();
    }
    vz::LoadedImages images;
    expectFault(vz::LoadCombinedBootImages(image, images, reporter));
    vz::FindCombinedEntry(image, "nvrofs");

    const std::string out = scratch.EmptyFolder("out");
    expectFault(vz::ExtractCombinedEntry(image, "nvrofs", out, reporter));
    expectFault(vz::ExtractCombinedProductIni(image, out + "/product.ini", reporter));
    std::vector<vz::CombinedImageEntry> parts;
    static_cast<void>(vz::SplitJob({image, scratch.EmptyFolder("split"), {}}, parts, reporter));
    return 0;
}
