#include "jobs/product_ini_copy.h"

#include <filesystem>
#include <system_error>

#include "catalogue/message_catalogue.h"
#include "common/paths.h"
#include "common/text.h"
#include "config/ini_file.h"
#include "formats/combined_image.h"
#include "jobs/temp_unpack.h"

namespace vz {

bool MakeProductIniCopy(const std::string& programFolder, const std::string& combinedImage,
                        const std::string& productIni, Reporter& reporter) {
    const std::string copy = ConfigFilePath(programFolder, "product.ini");
    std::error_code ec;
    std::filesystem::create_directories(PathFromUtf8(programFolder + "/config"), ec);
    if (!combinedImage.empty()) {
        if (ExtractCombinedProductIni(combinedImage, copy, reporter)) return true;
        reporter.Log("Get product.ini from combine file fail!");
        return false;
    }
    if (productIni.empty()) {
        reporter.ShowMessage(Msg(993));
        return false;
    }
    if (CopyFileReplacing(productIni, copy)) return true;
    reporter.Log(Format("Copy Files in [%s] to [%s] fail!", productIni.c_str(), copy.c_str()));
    return false;
}

}  // namespace vz
