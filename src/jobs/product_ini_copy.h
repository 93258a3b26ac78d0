#pragma once

#include <string>

#include "common/reporter.h"
#include "common/result.h"

namespace vz {

// The configuration copy <work>/product.ini that the packer reads, in the job's own folder: out of
// the combined image when the list holds exactly one (combinedImage, else empty), else a copy of
// the listed product.ini (productIni, else empty). Failures are reported: "Get product.ini
// from combine file fail!", the message box "必须选择product.ini!" (Fault::BadInput), or the
// copy failure line.
// <work>/product.ini.
std::string ProductIniCopyPath(const std::string& workFolder);

Status MakeProductIniCopy(const std::string& workFolder, const std::string& combinedImage,
                          const std::string& productIni, Reporter& reporter);

}  // namespace vz
