#pragma once

#include <string>

#include "common/reporter.h"
#include "common/result.h"

namespace vz {

// The configuration copy <program>/config/product.ini that the packer reads: out of the
// combined image when the list holds exactly one (combinedImage, else empty), else a copy of
// the listed product.ini (productIni, else empty). Failures are reported: "Get product.ini
// from combine file fail!", the message box "必须选择product.ini!" (Fault::BadInput), or the
// copy failure line.
Status MakeProductIniCopy(const std::string& programFolder, const std::string& combinedImage,
                          const std::string& productIni, Reporter& reporter);

}  // namespace vz
