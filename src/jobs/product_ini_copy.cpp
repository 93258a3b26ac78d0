#include "jobs/product_ini_copy.h"

#include <filesystem>
#include <system_error>

#include "catalogue/message_catalogue.h"
#include "common/paths.h"
#include "common/posted_failure.h"
#include "common/text.h"
#include "config/ini_file.h"
#include "formats/combined_image.h"
#include "jobs/temp_unpack.h"

namespace vz {

Status MakeProductIniCopy(const std::string& programFolder, const std::string& combinedImage,
                          const std::string& productIni, Reporter& reporter) {
    const std::string copy = ConfigFilePath(programFolder, "product.ini");
    std::error_code ec;
    std::filesystem::create_directories(PathFromUtf8(programFolder + "/config"), ec);
    if (!combinedImage.empty()) {
        const Status extracted = ExtractCombinedProductIni(combinedImage, copy, reporter);
        if (extracted) return {};
        return LoggedFailure(reporter, extracted.fault(),
                             "Get product.ini from combine file fail!");
    }
    if (productIni.empty())
        return ShownFailure(reporter, Fault::BadInput, Msg(msg::kProductIniNotSelected));
    if (CopyFileReplacing(productIni, copy)) return {};
    return LoggedFailure(
        reporter, Fault::FileAccess,
        Format("Copy Files in [%s] to [%s] fail!", productIni.c_str(), copy.c_str()));
}

}  // namespace vz
