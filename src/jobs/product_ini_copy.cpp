/*
 * Puts the packer's configuration into a job's work folder from one of two sources. A named
 * combined image takes precedence, and the listed file is then not consulted, even when the
 * extraction fails.
 */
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

std::string ProductIniCopyPath(const std::string& workFolder) {
    return workFolder + "/product.ini";
}

Status MakeProductIniCopy(const std::string& workFolder, const std::string& combinedImage,
                          const std::string& productIni, Reporter& reporter) {
    const std::string copy = ProductIniCopyPath(workFolder);
    if (!combinedImage.empty()) {
        const Status extracted = ExtractCombinedProductIni(combinedImage, copy, reporter);
        if (extracted) return {};
        return LoggedFailure(reporter, extracted.fault(),
                             "Get product.ini from combine file fail!");
    }
    // Reached only without a combined image. With neither source there is nothing to copy, so the
    // user gets a message box and the work folder is left as it was.
    if (productIni.empty())
        return ShownFailure(reporter, Fault::BadInput, Msg(msg::kProductIniNotSelected));
    if (CopyFileReplacing(productIni, copy)) return {};
    return LoggedFailure(
        reporter, Fault::FileAccess,
        Format("Copy Files in [%s] to [%s] fail!", productIni.c_str(), copy.c_str()));
}

}  // namespace vz
