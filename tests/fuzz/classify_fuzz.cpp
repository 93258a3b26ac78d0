// Image classification by name and signature: the input is a file name, a NUL, then the file's
// bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "formats/combined_image.h"
#include "formats/combined_writer.h"
#include "formats/image_kind.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const vz::fuzz::Scratch scratch("classify");
    const std::uint8_t* end = data + size;
    const std::uint8_t* nul = std::find(data, std::min(end, data + 200), std::uint8_t{0});
    std::string name(reinterpret_cast<const char*>(data), static_cast<std::size_t>(nul - data));
    const std::uint8_t* content = nul == end ? end : nul + 1;

    // The names only ever come from the file system, so a name that cannot be one is dropped.
    const std::string folder = scratch.EmptyFolder("files");
    if (!vz::IsSafeEntryFileName(name)) name = "image.bin";
    const std::string path = folder + "/" + name;
    std::uint32_t address = 0;
    vz::ParseImageFileName(path, address);
    if (scratch.Write("files/" + name, content, static_cast<std::size_t>(end - content)).empty()) {
        return 0;
    }
    vz::ClassifyImageFile(path);
    vz::MakeDownloadItem(path);
    vz::MakeMergeItem(path);
    return 0;
}
